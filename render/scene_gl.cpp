// The 3D scene, GL side: projection, sky box, fog and sun, terrain, racers, statues,
// billboards, learnt lines, lens flares, the views and the loading screen.
#include <GL/gl.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "bike/bike.h"
#include "files/config.h"
#include "platform/velk.h"
#include "race/demo.h"
#include "race/race.h"
#include "render/glcaps.h"
#include "render/model.h"
#include "render/model_draw.h"
#include "render/racer_draw.h"
#include "render/scene.h"
#include "render/terrain_draw.h"
#include "render/texture.h"
#include "robot/robot.h"
#include "track/track.h"

constexpr float SKY_SCALE = 2886;  // ft, half size of the sky box
constexpr float TEX_LO = 1.0f / 128, TEX_HI = 127.0f / 128;

// Defined in scene.cpp but not declared in scene.h; here only draw_scene calls them, once per
// frame.
void scene_store_camera(Vec3 position, const float rotation[9], float fov);
void render_stats_keep_max();

// ---- per run ----
static struct {
  // Defaults until scene_set_viewport and set_projection run; culling and flare placement read
  // half_w and half_h as the last projection left them.
  int width = 640, height = 480;
  float half_w = 1, half_h = 0.75f;  // view half extents at distance 1
  // Sized one past the billboard count so the sorted list can end with -1.
  std::vector<int> list, scratch;    // billboard sort list and its scratch half
  int profiling;
  double profile[SCENE_PARTS];       // s
  double mark;                       // s, end of the last part measured
  // sky_list, sky_faces and sky_haze together form the cache key draw_sky compares; a zero list
  // name forces a rebuild.
  uint32_t sky_list;                 // display list of the sky box's faces
  uint32_t sky_faces[5];             // the sky textures it binds
  float sky_haze[3];                 // the colour of missing side faces
} s_gl;

// The context is going: its display list means nothing in the next one.
void scene_gl_forget() {
  // No glDeleteLists, since the context is going; the zero name makes the next draw_sky build a
  // list in the new context. The haze is kept, but the zero name already fails the cache test.
  s_gl.sky_list = 0;
  memset(s_gl.sky_faces, 0, sizeof s_gl.sky_faces);
}

void scene_set_profiling(int on) { s_gl.profiling = on; }
const double *scene_profile() { return s_gl.profile; }

// Profiling: the time since the last mark goes to `part`.
static void profile_part(int part) {
  // glFinish makes the GL work issued so far count towards the part that issued it. Part -1 only
  // sets the mark, and a part measured twice (the terrain) adds both spans.
  if (!s_gl.profiling) return;
  glFinish();
  double now = velk_clock_seconds();
  if (part >= 0) s_gl.profile[part] += now - s_gl.mark;
  s_gl.mark = now;
}

void scene_set_viewport(int width, int height) {
  // Clamped to 1 so set_projection never divides by a zero width or height.
  s_gl.width = width > 0 ? width : 1;
  s_gl.height = height > 0 ? height : 1;
}

static const Config *cfg() { return config(); }
static bool setting_on(const ChoiceSetting *c) { return strcmp(choice_text(c), "Yes") == 0; }

// ---- projection ----
static void set_projection(int width, int height, float fov, float near_plane, float far_plane) {
  glViewport(0, 0, width, height);
  // a is half the field of view in radians.
  float a = fov * 3.14159265f / 360.0f;
  float w, h;
  // Wider than 4:3, the height is fixed at what a 4:3 view would have and the width grows;
  // otherwise the width is fixed. Example: fov 90 gives tan(a) = 1; 640x480 gets w = 1, h = 0.75;
  // 1280x720 gets h = 0.75, w about 1.33.
  if (float(width) / float(height) > 4.0f / 3.0f) {
    h = tanf(a) * 0.75f;
    w = h * float(width) / float(height);
  } else {
    w = tanf(a);
    h = w * float(height) / float(width);
  }
  s_gl.half_w = w;
  s_gl.half_h = h;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Scaling the half extents by the near distance puts them on the near plane while keeping the
  // same view angles.
  glFrustum(-w * near_plane, w * near_plane, -h * near_plane, h * near_plane, near_plane, far_plane);
  glMatrixMode(GL_MODELVIEW);
}

// Model-view = the transpose of the camera rotation (world to camera axes).
static void load_camera_rotation(const float r[9]) {
  // glLoadMatrixf reads column-major, so laying r's rows out as GL columns loads its transpose.
  const float m[16] = {r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, 0, 0, 0, 1};
  glLoadMatrixf(m);
}

// ---- sky ----
static void draw_sky(const Lighting *l) {
  // Four side faces and the top; there is no bottom face.
  static const float corners[5][4][3] = {
      {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
      {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},
      {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},
      {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},
      {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}}};
  static const float uv[4][2] = {{TEX_LO, TEX_LO}, {TEX_LO, TEX_HI}, {TEX_HI, TEX_HI}, {TEX_HI, TEX_LO}};
  // Depth writes stay off so the sky, drawn at the far end after the ground, leaves the depth
  // buffer as the terrain set it.
  glDepthMask(GL_FALSE);
  glDisable(GL_BLEND);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glDisable(GL_CULL_FACE);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glColor4f(1, 1, 1, 1);
  // The faces go into a display list made the first time a track's sky is drawn, and made
  // again when another track brings other sky textures.
  bool same = s_gl.sky_list && memcmp(s_gl.sky_faces, l->sky, sizeof s_gl.sky_faces) == 0 &&
              memcmp(s_gl.sky_haze, l->fog_colour, sizeof s_gl.sky_haze) == 0;
  // The fog colour is part of the key because missing side faces are drawn in it.
  if (same) {
    glCallList(s_gl.sky_list);
  } else {
    if (s_gl.sky_list) glDeleteLists(s_gl.sky_list, 1);
    // glGenLists may give 0; the faces are then drawn directly and nothing is recorded, so the
    // next frame builds again.
    s_gl.sky_list = glGenLists(1);
    memcpy(s_gl.sky_faces, l->sky, sizeof s_gl.sky_faces);
    memcpy(s_gl.sky_haze, l->fog_colour, sizeof s_gl.sky_haze);
    // GL_COMPILE_AND_EXECUTE draws the faces this frame while recording them.
    if (s_gl.sky_list) glNewList(s_gl.sky_list, GL_COMPILE_AND_EXECUTE);
    for (int f = 0; f < 5; f++) {
      // A face that could not be loaded is a plain colour: the haze at the sides, blue above.
      if (!l->sky[f]) {
        glDisable(GL_TEXTURE_2D);
        if (f < 4) glColor3f(l->fog_colour[0], l->fog_colour[1], l->fog_colour[2]);
        else glColor3f(0.35f, 0.55f, 0.85f);
      } else {
        glEnable(GL_TEXTURE_2D);
        glColor3f(1, 1, 1);
        glBindTexture(GL_TEXTURE_2D, l->sky[f]);
      }
      glBegin(GL_QUADS);
      for (int k = 0; k < 4; k++) {
        glTexCoord2fv(uv[k]);
        glVertex3f(corners[f][k][0] * SKY_SCALE, corners[f][k][1] * SKY_SCALE, corners[f][k][2] * SKY_SCALE);
      }
      glEnd();
    }
    if (s_gl.sky_list) glEndList();
  }
  // Restores the state the rest of the scene expects: depth writes, culling, and modulated
  // texturing.
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

static void set_fog(const Lighting *l) {
  // Exponential fog; a density of zero or less turns fog off.
  if (l->fog_density > 0) {
    float colour[4] = {l->fog_colour[0], l->fog_colour[1], l->fog_colour[2], 1};
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, l->fog_density);
    glFogfv(GL_FOG_COLOR, colour);
    glEnable(GL_FOG);
  } else {
    glDisable(GL_FOG);
  }
}

static void set_lights(const Lighting *l) {
  float global[4] = {l->global_ambient[0], l->global_ambient[1], l->global_ambient[2], 1};
  float position[4] = {l->sun_vector[0], l->sun_vector[1], l->sun_vector[2], 0};
  float ambient[4] = {l->ambient[0], l->ambient[1], l->ambient[2], 1};
  float sun[4] = {l->sun_colour[0], l->sun_colour[1], l->sun_colour[2], 1};
  glEnable(GL_LIGHT0);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
  // w = 0 makes LIGHT0 a direction; GL transforms it by the model-view at this call, so it must
  // follow the camera's rotation.
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, sun);
  glLightfv(GL_LIGHT0, GL_SPECULAR, sun);
}

// ---- flaggers and yellow flags ----
static void show_texture(Billboard *b, uint32_t texture, int tick) {
  // A texture already shown is left running; only a change pauses the old animation and starts the
  // new one at the current tick, so calling this every frame does not restart it.
  if (b->texture == texture) return;
  if (b->texture) texture_animation_pause(b->texture);
  if (texture) texture_animation_start(texture, tick);
  b->texture = texture;
}

static void update_flaggers() {
  int f = first_lap_gates(), n = normal_lap_gates();
  // A track without timing gates has no flaggers to update.
  if (f + n <= 0) return;
  const SessionClock *clock = session_clock();
  // d is the start time rounded down to whole seconds, the base of the flagger's phases.
  double t = clock->tick * TICK, d = floor(clock->start_tick * TICK);
  const StartFlagger *s = start_flagger();
  if (s && s->billboard >= 0 && billboard_at(s->billboard)) {
    Billboard *b = billboard_at(s->billboard);
    float p;
    int phase = start_flagger_phase(t, d, s->walk_time, &p);
    b->x = s->from[0] + p * (s->to[0] - s->from[0]);
    b->z = s->from[2] + p * (s->to[2] - s->from[2]);
    // The walk's y values are offsets above the terrain height at the current x, z.
    b->y = terrain_height(terrain_current(), b->x, b->z) + s->from[1] + p * (s->to[1] - s->from[1]);
    show_texture(b, s->textures[phase], clock->tick);
  }
  const LapBoard *lap = lap_board();
  if (lap && lap->billboard >= 0 && billboard_at(lap->billboard)) {
    int leader = race_leader();
    // With no leader, c = 0 and the board shows the phase for that crossing.
    const RacerTiming *lt = leader >= 0 ? racer_timing(leader) : nullptr;
    int c = lt ? lt->next_gate : 0;
    int phase = lap_board_phase(c, f, n, clock->lap_limit, clock->halfway_lap);
    show_texture(billboard_at(lap->billboard), lap->textures[phase], clock->tick);
  }
  // Yellow flags: the gate each spoiled, unfinished racer's next crossing expects.
  std::vector<uint8_t> yellow(size_t(timing_gate_count() > 0 ? timing_gate_count() : 1), 0);
  int count = 0;
  const RunningOrder *order = running_order(&count);
  for (int i = 0; i < count; i++) {
    Racer *r = racer_at(order[i].slot);
    if (!r || !r->bike || !r->bike->lap_spoiled) continue;
    RacerTiming *rt = racer_timing(order[i].slot);
    if (!rt || rt->finished) continue;
    int gate = gate_sequence_entry(gate_slot(rt->next_gate));
    // Sequence entries above 99999 have 100000 taken off before they are used as a gate index.
    if (gate > 99999) gate -= 100000;
    if (gate >= 0 && gate < (int)yellow.size()) yellow[size_t(gate)] = 1;
  }
  for (int i = 0; i < flagger_count(); i++) {
    const Flagger *fl = flagger_at(i);
    Billboard *b = billboard_at(fl->billboard);
    if (!b) continue;
    bool flag = false;
    // A flagger shows textures[1] when any of its gates is marked.
    for (int g : fl->gates)
      if (g >= 0 && g < (int)yellow.size() && yellow[size_t(g)]) flag = true;
    show_texture(b, fl->textures[flag ? 1 : 0], clock->tick);
  }
}

// ---- racers ----
static Vec3 frame_position(const Racer *r) {
  const dReal *p = dBodyGetPosition(r->bike->bodies[FRAME_BODY]);
  return vec3(float(p[0]), float(p[1]), float(p[2]));
}

static float racer_fade_of(int slot, int human) {
  Racer *r = racer_at(slot);
  RacerFadeCase c{};
  c.kind = r->kind;
  c.hidden = racer_hidden(slot);
  c.connected = remote_view()->connected;
  c.human_found = human >= 0;
  // With no local human, distance stays 0 and human_found 0, so racer_scene_fade gives 1 unless
  // the racer is hidden.
  if (human >= 0) c.distance = vec3_length(frame_position(r) - frame_position(racer_at(human)));
  return racer_scene_fade(&c, float(cfg()->ghost_fade_distance.value));
}

// The opaque racers are drawn together (their part kinds' state set once for all); the
// fading ones one at a time, each at its own fade.
static void draw_racers(Vec3 camera, int own_slot, bool faded_pass) {
  int human = -1;
  for (int s = 0; s < racer_count() && human < 0; s++)
    if (racer_at(s) && racer_at(s)->kind == RACER_HUMAN && racer_at(s)->bike) human = s;
  Bike *together[MAX_RACERS];
  int modes[MAX_RACERS], n = 0;
  for (int s = 0; s < racer_count(); s++) {
    Racer *r = racer_at(s);
    if (!r || !r->bike) continue;
    // Mode 0 for every racer but own_slot; the own racer gets 1 when hide_rider is "Yes", else 2.
    int mode = s != own_slot ? 0 : setting_on(&cfg()->hide_rider) ? 1 : 2;
    float fade = racer_fade_of(s, human);
    // The opaque pass takes fades of 1 or more, the faded pass those below 1, so each racer is
    // drawn in exactly one pass.
    if ((fade >= 1) == faded_pass) continue;
    // Fully faded (hidden, or a ghost inside the rider): nothing to blend, and its
    // additive reflections must not show either.
    if (fade <= 0) continue;
    if (!faded_pass) {
      if (n < MAX_RACERS) together[n] = r->bike, modes[n++] = mode;
      continue;
    }
    set_racer_fade(fade);
    draw_racer(r, mode, camera);
    // Back to 1 so later drawing, the statues included, which read racer_fade, is not faded.
    set_racer_fade(1);
  }
  if (n) draw_bikes(together, modes, n, camera);
}

// ---- statues ----
static float statue_distance(const Statue *s, Vec3 camera) {
  return vec3_length(vec3(s->x, s->y, s->z) - camera);
}

// Whether a statue is drawn at all, and its orientation turned towards the camera.
static bool statue_prepare(Statue *s, Vec3 camera, float distance) {
  double detail = cfg()->model_detail.value;
  // At model detail 10 or below, statues farther than 20 x detail squared are skipped; detail 5
  // gives 500 ft. Above 10 there is no distance cut.
  if (detail <= 10 && distance > 20 * detail * detail) return false;
  if (s->special != 0) {
    float scale, bias;
    model_detail(&scale, &bias);
    float a = distance * scale, b = s->special - bias;
    // Past the point where the scaled distance outweighs the special value less the bias, the
    // statue turns about the vertical to face the camera.
    if (a * a > b * b) {
      Vec3 z = vec3(camera.x - s->x, 0, camera.z - s->z);
      z = vec3_normalize(z);
      if (vec3_length(z) > 0) {
        Vec3 y = vec3(0, 1, 0), x = vec3_cross(y, z);
        // Row-major with the columns x, y, z, matching SceneCamera's layout; z points horizontally
        // towards the camera, and only a non-zero direction replaces the orientation.
        float m[9] = {x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z};
        memcpy(s->orientation, m, sizeof m);
      }
    }
  }
  return true;
}

// Statues wholly outside the view cost vertex work and state changes for nothing.
static bool statue_in_view(const Statue *s, Vec3 camera) {
  // Uses the rotation draw_scene stored this frame and the half extents set_projection just
  // computed.
  return sphere_in_view(vec3(s->x, s->y, s->z), s->model->bounding_radius, camera, scene_camera()->rotation,
                        s_gl.half_w, s_gl.half_h);
}

// Draws one statue's normal or reflection pass at its place.
static void draw_statue(Statue *s, float distance, Vec3 camera, bool reflection) {
  const float position[3] = {s->x, s->y, s->z}, *o = s->orientation;
  // Column-major: the orientation's columns become the GL matrix's axes and the statue's place its
  // translation.
  const float m[16] = {o[0], o[3], o[6], 0, o[1], o[4], o[7], 0, o[2], o[5], o[8], 0, s->x, s->y, s->z, 1};
  glPushMatrix();
  glMultMatrixf(m);
  if (reflection) model_draw_reflections(s->model, position, o, distance, nullptr, 1, &camera.x);
  else model_draw(s->model, position, o, distance, nullptr);
  glPopMatrix();
}

void draw_statues(Vec3 camera) {
  // With the model shaders the statues take the racers' programs: lit, with the normal
  // and specular maps they have.
  bool shaders = shaders_ready() != 0;
  shader_use(shaders ? SHADER_LIT : SHADER_FIXED);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  float fade = racer_fade();
  float white[4] = {1, 1, 1, fade};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_NORMALIZE);
  RenderStats *stats = render_stats();
  // An all-ones sentinel, so the first statue drawn always binds its maps.
  uint32_t bound[3] = {0xffffffffu, 0xffffffffu, 0xffffffffu};
  bool any_env = false;
  for (int i = 0; i < statue_count(); i++) {
    Statue *s = statue_at(i);
    if (!s->model || !s->texture) continue;
    float d = statue_distance(s, camera);
    if (!statue_prepare(s, camera, d)) continue;
    if (!statue_in_view(s, camera)) continue;
    uint32_t maps[3] = {s->texture, shaders ? s->normal_texture : 0, shaders ? s->specular_texture : 0};
    if (memcmp(maps, bound, sizeof maps) != 0) {
      // Only changes of the colour texture are counted, not of the normal or specular maps.
      if (maps[0] != bound[0]) stats->texture_changes++;
      bind_part_textures(maps[0], maps[1], maps[2]);
      memcpy(bound, maps, sizeof bound);
    }
    glColor4f(1, 1, 1, fade);
    draw_statue(s, d, camera, false);
    any_env = any_env || s->model->environment_mapped;
  }
  if (shaders) unbind_part_textures();
  glDisable(GL_NORMALIZE);
  // Reflection pass: additive sky over the environment-mapped parts.
  const Lighting *l = track_lighting();
  // The reflection pass runs only when some statue drawn in the first pass was environment-mapped,
  // reflections are set to "Yes", and the track has a sky environment texture.
  if (any_env && setting_on(&cfg()->reflections) && l->sky_env) {
    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE, GL_ONE);
    glBindTexture(GL_TEXTURE_2D, l->sky_env);
    stats->texture_changes++;
    uint32_t normal_bound = 0xffffffffu;
    for (int i = 0; i < statue_count(); i++) {
      Statue *s = statue_at(i);
      if (!s->model || !s->texture || !s->model->environment_mapped) continue;
      float d = statue_distance(s, camera);
      double detail = cfg()->model_detail.value;
      // Repeats the detail distance cut but not statue_prepare, since the first pass already
      // turned the statues this frame.
      if (detail <= 10 && d > 20 * detail * detail) continue;
      if (!statue_in_view(s, camera)) continue;
      if (shaders && s->normal_texture != normal_bound) {
        bind_reflection_textures(s->normal_texture);
        normal_bound = s->normal_texture;
      }
      draw_statue(s, d, camera, true);
    }
    if (shaders) unbind_part_textures();
  }
  glDisable(GL_BLEND);
  glDisable(GL_LIGHTING);
}

// ---- billboards ----
static void draw_billboards(Vec3 camera, const float rot[9]) {
  int count = billboard_count();
  if (count <= 0) return;
  Billboard *all = billboard_at(0);
  // The first ROOST_BILLBOARDS slots, or all slots when there are fewer, belong to the roost and
  // are rewritten each frame.
  roost_to_billboards(roost_live(), all, count < ROOST_BILLBOARDS ? count : ROOST_BILLBOARDS);
  // The third column of the rotation: the camera's z axis.
  Vec3 z = vec3(rot[2], rot[5], rot[8]);
  // Grows only, so the buffers keep their largest size across frames.
  if ((int)s_gl.list.size() < count + 1) {
    s_gl.list.resize(size_t(count) + 1);
    s_gl.scratch.resize(size_t(count) + 1);
  }
  int *list = s_gl.list.data();
  int kept = billboard_collect(all, count, ROOST_BILLBOARDS, z, camera, list);
  billboard_sort(all, list, kept, s_gl.scratch.data());
  list[kept] = -1;
  // A camera looking straight up or down has no horizontal right vector, so no billboard is drawn.
  if (z.x * z.x + z.z * z.z == 0) return;
  // A horizontal vector perpendicular to the view, so every billboard stands upright, square to
  // the camera's heading.
  Vec3 right = vec3_normalize(vec3(z.z, 0, -z.x));
  billboard_optimize(all, list, kept, cfg()->billboard_optimize_lookahead, camera, right);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  // Culling is off so quads show from either side; depth writes are off so translucent billboards,
  // drawn back to front, do not hide those behind.
  glDepthMask(GL_FALSE);
  RenderStats *stats = render_stats();
  uint32_t bound = 0;
  bool open = false;
  for (int k = 0; k < kept; k++) {
    const Billboard *b = &all[list[k]];
    // glBindTexture is not allowed between glBegin and glEnd, so a texture change closes the batch
    // of quads and opens a new one.
    if (b->texture != bound || !open) {
      if (open) glEnd();
      glBindTexture(GL_TEXTURE_2D, b->texture);
      bound = b->texture;
      stats->texture_changes++;
      glBegin(GL_QUADS);
      open = true;
    }
    // Each quad is size x aspect wide and size high, standing on b->y: size 4 with aspect 1.5
    // spans 3 ft either side of the centre.
    float h = b->size * b->aspect * 0.5f;
    float lx = b->x - right.x * h, lz = b->z - right.z * h, rx = b->x + right.x * h, rz = b->z + right.z * h;
    glColor4ub(b->colour[0], b->colour[1], b->colour[2], b->colour[3]);
    glTexCoord2f(0, 1), glVertex3f(lx, b->y, lz);
    glTexCoord2f(1, 1), glVertex3f(rx, b->y, rz);
    glTexCoord2f(1, 0), glVertex3f(rx, b->y + b->size, rz);
    glTexCoord2f(0, 0), glVertex3f(lx, b->y + b->size, lz);
  }
  if (open) glEnd();
  stats->billboards += uint32_t(kept);
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
  glDisable(GL_BLEND);
}

// ---- learnt lines (debug level 2) ----
static void draw_lines(Vec3 camera) {
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthMask(GL_FALSE);
  for (int s = 0; s < line_section_count(); s++) {
    LineSlot *slots = line_slots(s);
    if (!slots) continue;
    for (int k = 0; k < LINE_SLOTS; k++) {
      if (slots[k].count <= 0) continue;
      glBegin(GL_LINE_STRIP);
      for (int i = 0; i < slots[k].count; i++) {
        const LinePoint &p = slots[k].points[i];
        float d = vec3_length(vec3(p.x, p.y, p.z) - camera);
        // Alpha falls with the square of distance: 10 ft gives 0.9, and beyond about 30.6 ft it is
        // held at 1/16.
        float a = 1 - 0.001f * d * d;
        glColor4f(1, 1, 1, a < 0.0625f ? 0.0625f : a > 1 ? 1 : a);
        glVertex3f(p.x, p.y, p.z);
      }
      glEnd();
    }
  }
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

// ---- lens flares ----
void draw_flares(Vec3 camera, const float rot[9]) {
  const Lighting *l = track_lighting();
  if (!setting_on(&cfg()->lens_flare) || l->flares.count <= 0) return;
  int vw = s_gl.width, vh = s_gl.height;
  float w = s_gl.half_w, h = s_gl.half_h;
  std::vector<FlarePlace> places(size_t(l->flares.count));
  for (int i = 0; i < l->flares.count; i++) {
    const Flare *f = (const Flare *)growable_at((Growable *)&l->flares, i);
    FlarePlace p = flare_place(f, camera, rot, w, h, vw, vh);
    if (p.visible_candidate) {
      uint8_t colour[4] = {0, 0, 0, 0};
      float depth = 0;
      // Reads the finished frame at the flare's pixel; GL counts rows from the bottom, as py does,
      // since sy = -h maps to 0.
      glReadPixels(p.px, p.py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, colour);
      glReadPixels(p.px, p.py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
      // A flare shows only where the pixel is near white and the depth buffer lies at least as
      // deep as required there, so nearer geometry hides it.
      bool bright = colour[0] > 223 && colour[1] > 223 && colour[2] > 223;
      if (!bright || linear_depth(depth, l->near_plane, l->far_plane) < p.depth_needed) p.intensity = 0;
    } else {
      p.intensity = 0;
    }
    places[size_t(i)] = p;
  }
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // With identity model-view and the near plane at 1, vertices at z = -1 land in the same sx, sy
  // units that flare_place gave.
  glFrustum(-w, w, -h, h, 1, 2);
  glMatrixMode(GL_MODELVIEW);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  // Additive blending, so intensity scales the colour to dim the flare.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  for (int i = 0; i < l->flares.count; i++) {
    const FlarePlace &p = places[size_t(i)];
    if (p.intensity == 0) continue;
    const Flare *f = (const Flare *)growable_at((Growable *)&l->flares, i);
    for (int e = 0; e < f->element_count; e++) {
      const FlareElement &el = f->elements[e];
      // Elements sit in a frame turned with the flare: place[1] runs along the line from the view
      // centre to the flare and place[0] across it. Example: place (0, 1) puts the element on the
      // flare; (0, -1) mirrors it through the centre.
      float cx = el.place[0] * p.sy + el.place[1] * p.sx, cy = -el.place[0] * p.sx + el.place[1] * p.sy;
      float z = el.size;
      glBindTexture(GL_TEXTURE_2D, el.texture);
      glColor4f(p.intensity * el.colour[0], p.intensity * el.colour[1], p.intensity * el.colour[2], 1);
      glBegin(GL_QUADS);
      glTexCoord2f(0, 1), glVertex3f(cx - z, cy + z, -1);
      glTexCoord2f(0, 0), glVertex3f(cx - z, cy - z, -1);
      glTexCoord2f(1, 0), glVertex3f(cx + z, cy - z, -1);
      glTexCoord2f(1, 1), glVertex3f(cx + z, cy + z, -1);
      glEnd();
    }
  }
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

// ---- the scene ----
void draw_scene(Vec3 camera, const float rot[9], float fov, int own_slot) {
  // Statistics.
  RenderStats *stats = render_stats();
  *stats = RenderStats{};
  // The profile holds only this frame's seconds; the -1 mark starts the first span.
  for (double &p : s_gl.profile) p = 0;
  profile_part(-1);
  // The shader switches before the scene, so the difference at the end counts this frame's
  // changes.
  uint32_t shader_switches = shader_switch_count();
  const Lighting *l = track_lighting();
  Terrain *t = terrain_current();
  // 2.-3. Flaggers and texture animations.
  if (track_loaded()) update_flaggers();
  texture_animation_step(session_clock()->tick);
  // The current camera; the ground textures follow it.
  scene_store_camera(camera, rot, fov);
  t->camera_position = camera;
  // The negated z axis: the camera looks along -z.
  t->view_direction = vec3(-rot[2], -rot[5], -rot[8]);
  terrain_textures_update(t);
  stats->decals = uint32_t(terrain_decal_count());
  profile_part(SCENE_PART_TERRAIN);
  // Projection and the camera's rotation.
  set_projection(s_gl.width, s_gl.height, fov, l->near_plane, l->far_plane);
  load_camera_rotation(rot);
  if (shaders_ready()) shader_set_envmat(rot);
  // Sky. The box lies behind everything, so it is drawn after the ground at the far
  // end of the depth range: the ground's pixels then skip the sky's texturing, which is
  // most of a frame's fill on a software rasteriser; the picture is the same.
  glEnable(GL_DEPTH_TEST);
  // Until the sky is drawn, depth is written but never tested, as the terrain is drawn with
  // GL_ALWAYS.
  glDepthFunc(GL_ALWAYS);
  bool flat = scene_options()->flat_shading;
  // Flat shading has no sky box, so colour is cleared; otherwise the sky covers every pixel the
  // ground leaves, and only depth needs clearing.
  glClear(flat ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_DEPTH_BUFFER_BIT);
  // Fog. The camera's position and the sun.
  set_fog(l);
  // Applied after the rotation, so world points are moved by the camera position first.
  glTranslatef(-camera.x, -camera.y, -camera.z);
  // After the camera transform, so the sun direction is taken in world coordinates.
  set_lights(l);
  // Terrain.
  terrain_draw(t);
  stats->ground_polygons = uint32_t(terrain_triangle_count());
  profile_part(SCENE_PART_TERRAIN);
  if (!flat) {
    // The rotation alone, without the translation, keeps the box centred on the camera.
    glPushMatrix();
    load_camera_rotation(rot);
    glDepthFunc(GL_LEQUAL);
    // Every sky fragment gets depth 1, and with GL_LEQUAL it passes only where the cleared depth
    // of 1 remains, which is where no ground was drawn.
    glDepthRange(1, 1);
    draw_sky(l);
    glDepthRange(0, 1);
    glPopMatrix();
    // draw_sky turned fog off; the rest of the scene needs it back.
    set_fog(l);
  }
  profile_part(SCENE_PART_SKY);
  // 10.-11. Opaque racers with alpha testing.
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_ALPHA_TEST);
  // The opaque pass keeps only texels of alpha 0.75 or more, without blending.
  glAlphaFunc(GL_GEQUAL, 0.75f);
  draw_racers(camera, own_slot, false);
  // Statues. Billboards. Fading racers over everything.
  draw_statues(camera);
  glDisable(GL_ALPHA_TEST);
  profile_part(SCENE_PART_STATUES);
  draw_billboards(camera, rot);
  profile_part(SCENE_PART_BILLBOARDS);
  // Faded racers come last so their blending covers everything drawn before.
  draw_racers(camera, own_slot, true);
  // Back to the fixed pipeline. Learnt lines at debug level 2.
  shader_use(SHADER_FIXED);
  if (scene_options()->debug_level >= 2) draw_lines(camera);
  // Flares over the finished picture.
  glDisable(GL_FOG);
  // Identity before the flares and again after, so no camera transform is left for later drawing.
  glLoadIdentity();
  glDepthFunc(GL_ALWAYS);
  draw_flares(camera, rot);
  glLoadIdentity();
  profile_part(SCENE_PART_FLARES);
  // Only this frame's shader switches are counted.
  stats->shader_changes = shader_switch_count() - shader_switches;
  render_stats_keep_max();
}

void first_person_view(const SceneView *v) {
  scene_set_camera_velocity(v->velocity);
  draw_scene(v->position, v->rotation, v->fov, v->own_slot);
}

void camera_view(const SceneView *v) {
  scene_set_camera_velocity(v->velocity);
  // Passes -1 as the own slot, so every racer is drawn in mode 0.
  draw_scene(v->position, v->rotation, v->fov, -1);
}

