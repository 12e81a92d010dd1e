// Drawing one racer: the bike's part models on their bodies, the rider mesh bent to the
// pose, the head looking ahead, the number plates, then the reflections of the shiny parts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "bike/bike_local.h"
#include "files/config.h"
#include "race/race.h"
#include "render/glcaps_gl.h"
#include "render/model.h"
#include "render/model_draw.h"
#include "render/racer_draw.h"
#include "render/scene.h"
#include "robot/robot.h"
#include "terrain/terrain.h"
#include "track/track.h"

static struct {
  float fade = 1;
  bool fold_coats = true;  // gloss coats drawn in the lit pass when the programs can
  bool merge_far = true;   // far racers' models of one texture drawn as one
} s_racer;

void racer_batching_for_tests(int fold_coats, int merge_far) {
  s_racer.fold_coats = fold_coats != 0, s_racer.merge_far = merge_far != 0;
}

void set_racer_fade(float fade) { s_racer.fade = fade; }
float racer_fade() { return s_racer.fade; }

void body_transform(dxBody *body, float position[3], float rotation[9]) {
  const dReal *p = dBodyGetPosition(body), *r = dBodyGetRotation(body);
  for (int i = 0; i < 3; i++) {
    position[i] = (float)p[i];
    for (int j = 0; j < 3; j++) rotation[3 * i + j] = (float)r[4 * i + j];
  }
  const GLfloat m[16] = {rotation[0], rotation[3], rotation[6], 0, rotation[1], rotation[4], rotation[7], 0,
                         rotation[2], rotation[5], rotation[8], 0, position[0], position[1], position[2], 1};
  glPushMatrix();
  glMultMatrixf(m);
}

static bool model_shaders() { return shaders_ready() != 0; }

static void unit_texture(GLenum unit, uint32_t id) {
  gl_procs()->ActiveTextureARB(unit);
  if (id) {
    glBindTexture(GL_TEXTURE_2D, id);
    glEnable(GL_TEXTURE_2D);
  } else {
    glDisable(GL_TEXTURE_2D);
  }
}

void bind_part_textures(uint32_t base, uint32_t normal_map, uint32_t specular_map) {
  if (model_shaders()) {
    unit_texture(GL_TEXTURE2_ARB, normal_map && specular_map ? specular_map : 0);
    unit_texture(GL_TEXTURE1_ARB, normal_map);
    gl_procs()->ActiveTextureARB(GL_TEXTURE0_ARB);
    shader_use(normal_map && specular_map ? SHADER_NORM_SPEC_LIT : normal_map ? SHADER_NORM_LIT : SHADER_LIT);
  }
  glBindTexture(GL_TEXTURE_2D, base);
}

void unbind_part_textures() {
  unit_texture(GL_TEXTURE2_ARB, 0);
  unit_texture(GL_TEXTURE1_ARB, 0);
  gl_procs()->ActiveTextureARB(GL_TEXTURE0_ARB);
  shader_use(SHADER_FIXED);
}

void bind_reflection_textures(uint32_t normal_map) {
  if (!model_shaders()) return;
  unit_texture(GL_TEXTURE1_ARB, normal_map);
  gl_procs()->ActiveTextureARB(GL_TEXTURE0_ARB);
  shader_use(normal_map ? SHADER_NORM_ENV : SHADER_ENV);
}

namespace {

// The environment programs' turn from the eye's frame back to the world's: the upper-left
// block of the camera's modelview (taken while it is current), read by rows.
struct EnvMat {
  float m[9];
};
EnvMat camera_envmat() {
  GLfloat mv[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, mv);
  return {{mv[0], mv[1], mv[2], mv[4], mv[5], mv[6], mv[8], mv[9], mv[10]}};
}

struct Placed {
  float position[3], rotation[9];
};

float distance_to(const float p[3], Vec3 camera) {
  float dx = p[0] - camera.x, dy = p[1] - camera.y, dz = p[2] - camera.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// What a pass has bound, shared by the racers drawn together: a racer whose textures are
// those bound already (the wheels, the gear, the helmet of every racer) binds nothing.
struct Bound {
  bool any = false;
  uint32_t base = 0, normal_map = 0, specular_map = 0;
  uint32_t sky = 0;         // the reflections' environment texture
  bool reflecting = false;  // the reflection state is set: a model at its level of detail shines
  GLint depth_func = GL_LESS;
  int opaque = -1;          // alpha testing and blending off (1), on (0), as found (-1)
  bool alpha_test = false;  // alpha testing was on when the racers began
};

// The view's six planes in the world, from the current projection and modelview (the
// camera's): a x + b y + c z + d >= 0 inside.
struct Frustum {
  float plane[6][4];

  void from_gl() {
    GLfloat p[16], m[16], c[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int col = 0; col < 4; col++)
      for (int row = 0; row < 4; row++) {
        float sum = 0;
        for (int k = 0; k < 4; k++) sum += p[k * 4 + row] * m[col * 4 + k];
        c[col * 4 + row] = sum;
      }
    for (int i = 0; i < 6; i++) {
      int axis = i / 2;
      float sign = i % 2 ? -1.0f : 1.0f;
      for (int k = 0; k < 4; k++) plane[i][k] = c[k * 4 + 3] + sign * c[k * 4 + axis];
    }
  }

  bool sphere_outside(Vec3 centre, float radius) const {
    for (const float *q : plane) {
      float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
      if (q[0] * centre.x + q[1] * centre.y + q[2] * centre.z + q[3] < -radius * length) return true;
    }
    return false;
  }
};

// The models of a racer in drawing order; the racers drawn together group the steps so
// that textures and materials are set as seldom as can be (draw_steps).
enum Step { S_FRAME, S_FORK_UPPER, S_FORK_LOWER, S_SWINGARM, S_FRONT_WHEEL, S_REAR_WHEEL, S_RIDER, S_HEAD,
            S_FRONT_PLATE, S_SIDE_PLATES, S_RIDER_PLATE, STEPS };

// One pass over the racer's models: the normal pass or the reflections.
struct Pass {
  Bike *b;
  int mode;
  Vec3 camera;
  bool reflections;
  bool leave_out_rear;   // own view, rider up: no swingarm, no rear wheel
  const ModelBones *bones;
  const float *head_position, *head_rotation;
  Bound *bound;
  const Frustum *view;  // the parts wholly outside it are left out (none: all drawn)
  bool coats;           // gloss coats can be drawn in the lit pass (programs, sky, reflections)
  int at_step = 0;      // the step being drawn
  // The steps whose gloss coats the lit pass drew: the reflection pass leaves them out.
  bool folded[STEPS] = {};

  // Whether a model's variant at this distance, its origin at `at`, lies wholly outside
  // the view: the racers at the edges of the view show only some of their parts.
  bool outside(Model *m, const float at[3]) const {
    if (!view) return false;
    const Model *v = model_lod(m, distance_to(at, camera));
    return view->sphere_outside(vec3(at[0], at[1], at[2]), v->bounding_radius);
  }

  // Whether the model's variant at this distance has anything for the pass: the far
  // variants have no chrome, so a far racer skips the reflection pass and its state.
  bool drawn(Model *m, const float at[3]) const {
    if (!reflections) return true;
    const Model *v = model_lod(m, distance_to(at, camera));
    return folded[at_step] ? v->bare_environment_mapped : v->environment_mapped;
  }

  // From 32 ft on the bumps and the shine of the normal and specular maps are finer than
  // a pixel: the model's variant there takes the plain lit program, one texture read a pixel.
  static bool plain(Model *m, const float at[3], Vec3 camera) {
    const Model *v = model_lod(m, distance_to(at, camera));
    return v != m && v->lod_distance >= 32;
  }

  // The reflection pass's state, set before its first model: unlit, added on, the sky.
  void enter_reflections() {
    bound->reflecting = true;
    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE, GL_ONE);
    glGetIntegerv(GL_DEPTH_FUNC, &bound->depth_func);
    glDepthFunc(GL_LEQUAL);
    if (model_shaders()) {
      unit_texture(GL_TEXTURE2_ARB, 0);
      gl_procs()->ActiveTextureARB(GL_TEXTURE0_ARB);
      shader_set_envmat(camera_envmat().m);
    }
    glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, bound->sky);
    bound->any = false;
  }

  // A racer in full view drawn with a texture without alpha is opaque: its alpha is 1
  // everywhere, so alpha testing and blending change nothing, and without them the
  // rasteriser tests depth before shading a fragment; the racers go nearest first, so the
  // hidden parts of those behind cost little. The plates (clear rims) and the fading
  // racers keep both.
  void set_opaque(bool opaque) {
    if (bound->opaque == (int)opaque) return;
    bound->opaque = opaque;
    if (opaque) {
      glDisable(GL_ALPHA_TEST);
      glDisable(GL_BLEND);
    } else {
      if (bound->alpha_test) glEnable(GL_ALPHA_TEST);
      glEnable(GL_BLEND);
    }
  }

  // A rigid model on its body.
  void rigid(Model *m, int body, int group) {
    if (!m) return;
    const dReal *p = dBodyGetPosition(b->bodies[body]);
    const float where[3] = {(float)p[0], (float)p[1], (float)p[2]};
    if (!drawn(m, where) || outside(m, where)) return;
    begin_group(group, plain(m, where, camera));
    Placed at;
    body_transform(b->bodies[body], at.position, at.rotation);
    draw(m, at, nullptr);
    glPopMatrix();
  }

  void skinned(Model *m, int group, dBodyID reference) {
    if (!m || !bones) return;
    Placed at;
    const dReal *p = dBodyGetPosition(reference);
    for (int i = 0; i < 3; i++) at.position[i] = (float)p[i];
    if (!drawn(m, at.position)) return;
    begin_group(group, plain(m, at.position, camera));
    // Skinned vertices are in the world already: no rotation for the reflections.
    Placed world = {{0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    float d = distance_to(at.position, camera);
    if (reflections)
      model_draw_reflections(m, world.position, world.rotation, d, bones, s_racer.fade, &camera.x);
    else
      model_draw(m, world.position, world.rotation, d, bones);
  }

  void head(Model *m) {
    if (!m || !drawn(m, head_position) || outside(m, head_position)) return;
    begin_group(HELMET_TEXTURE, plain(m, head_position, camera));
    Placed at;
    for (int i = 0; i < 3; i++) at.position[i] = head_position[i];
    for (int i = 0; i < 9; i++) at.rotation[i] = head_rotation[i];
    const float *r = head_rotation;
    const GLfloat mat[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0, 0, 0, 0, 1};
    glPushMatrix();
    glTranslatef(at.position[0], at.position[1], at.position[2]);
    glMultMatrixf(mat);
    draw(m, at, nullptr);
    glPopMatrix();
  }

  // A rigid model. An ordinary racer drawn opaque with the programs takes its gloss coats
  // in the lit pass: the sky's reflection added in the same fragment, the part drawn once.
  void draw(Model *m, const Placed &at, const ModelBones *with) {
    float d = distance_to(at.position, camera);
    if (!reflections) folded[at_step] = coats && mode == 0 && s_racer.fade >= 1 && bound->opaque == 1;
    model_draw_fold_coats(folded[at_step], s_racer.fade);
    if (reflections)
      model_draw_reflections(m, at.position, at.rotation, d, with, s_racer.fade, &camera.x);
    else
      model_draw(m, at.position, at.rotation, d, with);
    model_draw_fold_coats(0, 0);
  }

  // The textures of a group (4: the number plate), bound unless they are bound already;
  // only the base texture when plain.
  void begin_group(int group, bool plain) {
    if (reflections && !bound->reflecting) enter_reflections();
    uint32_t base = reflections ? bound->sky : group < 4 ? b->textures[group] : b->number_texture;
    uint32_t normal_map = group < 4 && !plain ? b->normal_maps[group] : 0;
    uint32_t specular_map = group < 4 && !reflections && !plain ? b->specular_maps[group] : 0;
    if (bound->any && base == bound->base && normal_map == bound->normal_map && specular_map == bound->specular_map)
      return;
    bound->any = true, bound->base = base, bound->normal_map = normal_map, bound->specular_map = specular_map;
    if (reflections) {
      bind_reflection_textures(normal_map);
      return;
    }
    bind_part_textures(base, normal_map, specular_map);
    GLint alpha_bits = 0;
    if (group < 4 && s_racer.fade >= 1) glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alpha_bits);
    set_opaque(group < 4 && s_racer.fade >= 1 && alpha_bits == 0);
  }

  // From 32 ft on, a racer's models are a few dozen triangles each, and each draw of its
  // own costs the rasteriser more than they do: the far racers' models that share a
  // texture are drawn as one (draw_merged), each taken into the world on the processor,
  // with the first one's material (the highlights there are a pixel or two). Adds the
  // models of the steps to that draw, or nothing (false) when one of them cannot go.
  bool merge(std::initializer_list<int> steps, const ModelPart **material, int *group) {
    if (reflections || mode != 0 || !s_racer.merge_far || scene_options()->no_vertex_arrays) return false;
    struct Item {
      ModelPart *part;
      const ModelBones *skin;
      float position[3], rotation[9];
    } items[4];
    int n = 0;
    for (int k : steps) {
      static const int of_step[STEPS][3] = {
          {FRAME_MODEL, FRAME_BODY, BIKE_TEXTURE},
          {FORK_UPPER_MODEL, FORK_UPPER_BODY, BIKE_TEXTURE},
          {FORK_LOWER_MODEL, FORK_LOWER_BODY, BIKE_TEXTURE},
          {SWINGARM_MODEL, SWINGARM_BODY, BIKE_TEXTURE},
          {FRONT_WHEEL_MODEL, FRONT_WHEEL_BODY, WHEEL_TEXTURE},
          {REAR_WHEEL_MODEL, REAR_WHEEL_BODY, WHEEL_TEXTURE},
          {RIDER_MODEL, RIDER_BODY, GEAR_TEXTURE},
          {HEAD_MODEL, -1, HELMET_TEXTURE},
          {FRONT_PLATE_MODEL, FORK_UPPER_BODY, 4},
          {SIDE_PLATES_MODEL, FRAME_BODY, 4},
          {RIDER_PLATE_MODEL, RIDER_BODY, 4}};
      const int *at = of_step[k];
      Model *m = b->models[at[0]];
      if (!m) continue;
      bool skinned = k == S_RIDER || k == S_RIDER_PLATE;
      if (skinned && !bones) continue;
      Item &it = items[n];
      it.skin = skinned ? bones : nullptr;
      if (at[1] < 0) {
        memcpy(it.position, head_position, sizeof it.position);
        memcpy(it.rotation, head_rotation, sizeof it.rotation);
      } else {
        const dReal *p = dBodyGetPosition(b->bodies[at[1]]), *r = dBodyGetRotation(b->bodies[at[1]]);
        for (int i = 0; i < 3; i++) {
          it.position[i] = (float)p[i];
          for (int j = 0; j < 3; j++) it.rotation[3 * i + j] = (float)r[4 * i + j];
        }
      }
      float d = distance_to(it.position, camera);
      const Model *v = model_lod(m, d);
      ModelPart *part = v->parts;
      if (d < 32 || (v != m && v->lod_distance < 32) || !part || part->next || part->environment_mapped ||
          part->shininess <= -2 || (part->bone_count != 0) != skinned || (skinned && part->bone_count != bones->count))
        return false;
      if (!skinned && outside(m, it.position)) continue;
      it.part = part;
      *group = at[2];
      n++;
    }
    for (int i = 0; i < n; i++) {
      if (!*material) *material = items[i].part;
      if (items[i].skin) model_merge_add_skinned(items[i].part, items[i].skin);
      else model_merge_add(items[i].part, items[i].position, items[i].rotation);
    }
    return true;
  }

  void step(int k) {
    at_step = k;
    Model **m = b->models;
    bool own_view = mode == 1 || mode == 2;
    bool down = b->crash_timer != 0;
    // The reflections of the own view also leave out what is below the rider's eye.
    bool hide_low = reflections && own_view && !down;
    switch (k) {
      case S_FRAME: rigid(m[FRAME_MODEL], FRAME_BODY, BIKE_TEXTURE); break;
      case S_FORK_UPPER: rigid(m[FORK_UPPER_MODEL], FORK_UPPER_BODY, BIKE_TEXTURE); break;
      case S_FORK_LOWER:
        if (!hide_low) rigid(m[FORK_LOWER_MODEL], FORK_LOWER_BODY, BIKE_TEXTURE);
        break;
      case S_SWINGARM:
        if (!leave_out_rear && !hide_low) rigid(m[SWINGARM_MODEL], SWINGARM_BODY, BIKE_TEXTURE);
        break;
      case S_FRONT_WHEEL:
        if (!hide_low) rigid(m[FRONT_WHEEL_MODEL], FRONT_WHEEL_BODY, WHEEL_TEXTURE);
        break;
      case S_REAR_WHEEL:
        if (!leave_out_rear && !hide_low) rigid(m[REAR_WHEEL_MODEL], REAR_WHEEL_BODY, WHEEL_TEXTURE);
        break;
      case S_RIDER:
        if (mode != 1 && m[RIDER_MODEL])
          skinned(mode == 2 && m[RIDER_FP_MODEL] ? m[RIDER_FP_MODEL] : m[RIDER_MODEL], GEAR_TEXTURE,
                  b->bodies[RIDER_BODY]);
        break;
      case S_HEAD:
        if (mode == 0 && m[HEAD_MODEL]) head(m[HEAD_MODEL]);
        break;
      case S_FRONT_PLATE: rigid(m[FRONT_PLATE_MODEL], FORK_UPPER_BODY, 4); break;
      case S_SIDE_PLATES: rigid(m[SIDE_PLATES_MODEL], FRAME_BODY, 4); break;
      case S_RIDER_PLATE:
        if (mode == 0 && bones) skinned(m[RIDER_PLATE_MODEL], 4, b->bodies[RIDER_BODY]);
        break;
    }
  }
};

// A ball round everything of a racer that is drawn.
struct Bounds {
  Vec3 centre;
  float radius = 0;
  void take(Vec3 p, float r) {
    float d = vec3_length(p - centre) + r;
    if (d > radius) radius = d;
  }
};

// How far a skinned rider's mesh reaches from the joint of the nearest bone: the torso's
// joint is at the hips, its shoulders and neck above.
constexpr float BONE_REACH = 3.5f;  // ft

// A racer made ready for drawing: the rider leaned back, posed, the head placed.
struct Ready {
  Bike *b;
  int mode;
  RiderPlacement saved;
  int leaned;
  RiderPose pose;
  ModelBones bones;
  bool posed;
  Vec3 head_at;
  float head_rotation[9];

  void prepare(Bike *bike, int draw_mode) {
    b = bike, mode = draw_mode;
    leaned = rider_lean_back(b, &saved);
    bones = {pose.centre, pose.position, pose.rotation, RIDER_BONES};
    posed = mode != 1 && b->models[RIDER_MODEL];
    if (posed) pose_rider(b, terrain_current(), &pose);
    head_at = {0, 0, 0};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(head_rotation, identity, sizeof head_rotation);
    if (mode == 0) head_pose(b, &head_at, head_rotation);
  }

  // Whether no part of the racer can reach into the view.
  bool outside(const Frustum &view) const {
    static const int on_body[][2] = {{FRAME_MODEL, FRAME_BODY}, {SIDE_PLATES_MODEL, FRAME_BODY},
                                     {FORK_UPPER_MODEL, FORK_UPPER_BODY}, {FRONT_PLATE_MODEL, FORK_UPPER_BODY},
                                     {FORK_LOWER_MODEL, FORK_LOWER_BODY}, {SWINGARM_MODEL, SWINGARM_BODY},
                                     {FRONT_WHEEL_MODEL, FRONT_WHEEL_BODY}, {REAR_WHEEL_MODEL, REAR_WHEEL_BODY}};
    Bounds ball;
    ball.centre = body_position(b->bodies[FRAME_BODY]);
    for (const auto &mb : on_body)
      if (const Model *m = b->models[mb[0]]) ball.take(body_position(b->bodies[mb[1]]), m->bounding_radius);
    if (posed)
      for (const auto &joint : pose.position) ball.take(vec3(joint[0], joint[1], joint[2]), BONE_REACH);
    if (mode == 0 && b->models[HEAD_MODEL]) ball.take(head_at, b->models[HEAD_MODEL]->bounding_radius);
    return view.sphere_outside(ball.centre, ball.radius);
  }

  Pass pass(Vec3 camera, bool reflections, Bound *bound, const Frustum *view, bool coats) {
    bool own_view = mode == 1 || mode == 2;
    return Pass{b, mode, camera, reflections, own_view && b->crash_timer == 0, posed ? &bones : nullptr,
                &head_at.x, head_rotation, bound, view, coats};
  }
};

// The auto pilot's route, for debugging: per point a black 3 x 3 ft square at its height
// between two 2 x 2 ft squares, yellow at the target, red where the recording was in the
// air, green elsewhere.
void draw_route(int slot) {
  int count = 0;
  const LinePoint *route = robot_route(slot, &count);
  if (!route || count <= 0) return;
  int target = robot_target(slot);
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glBegin(GL_QUADS);
  auto square = [](const LinePoint &p, float y, float half) {
    glVertex3f(p.x - half, y, p.z - half);
    glVertex3f(p.x + half, y, p.z - half);
    glVertex3f(p.x + half, y, p.z + half);
    glVertex3f(p.x - half, y, p.z + half);
  };
  for (int i = 0; i < count; i++) {
    const LinePoint &p = route[i];
    glColor3f(0, 0, 0);
    square(p, p.y, 1.5f);
    float e = i == target ? 0.25f : 0.125f;
    if (i == target) glColor3f(1, 0.9f, 0);
    else if (p.speed < 0) glColor3f(1, 0.1f, 0.1f);
    else glColor3f(0.1f, 0.9f, 0.2f);
    square(p, p.y + e, 1);
    square(p, p.y - e, 1);
  }
  glEnd();
  glPopAttrib();
}

// The steps of a pass for racers drawn together. The heads and riders first: from the
// usual cameras, behind and beside, they hide much of the bikes, whose hidden pixels the
// depth test then turns away before shading. The parts in a racer's own bike texture
// (frame, forks, swingarm), its wheels and its number (the plates) go racer by racer, one
// binding each (the wheels' texture is shared), a far racer's in one draw per texture
// (Pass::merged); the heads and riders, whose textures all racers share, step by step.
// The far racers' models of the steps drawn as one after the others' step by step (each
// racer's own when `own`, its bike's and number's textures being its own).
void draw_merged(std::vector<Pass> &passes, std::initializer_list<int> steps, bool own) {
  const ModelPart *material = nullptr;
  Pass *textured = nullptr;
  int group = -1;
  model_merge_begin();
  for (Pass &p : passes) {
    const ModelPart *first = nullptr;
    if (!p.merge(steps, own ? &first : &material, &group)) {
      for (int k : steps) p.step(k);
      continue;
    }
    if (!textured) textured = &p;
    if (own && first) {
      p.begin_group(group, true);
      model_merge_draw(first);
    }
  }
  if (!own && material) {
    textured->begin_group(group, true);
    model_merge_draw(material);
  }
}

void draw_steps(std::vector<Pass> &passes) {
  draw_merged(passes, {S_HEAD}, false);
  draw_merged(passes, {S_RIDER}, false);
  draw_merged(passes, {S_FRAME, S_FORK_UPPER, S_FORK_LOWER, S_SWINGARM}, true);
  draw_merged(passes, {S_FRONT_WHEEL, S_REAR_WHEEL}, false);
  draw_merged(passes, {S_FRONT_PLATE, S_SIDE_PLATES, S_RIDER_PLATE}, true);
}

}  // namespace

// Both passes for racers drawn together, nearest first: every racer's normal pass in the
// steps of draw_steps (all the heads and riders, each racer's bike, all the wheels, each
// racer's plates), then the reflections likewise.
// Each racer's reflections still come after its own normal pass, and the reflections add
// only where their own surface won the depth test, so the picture is that of drawing the
// racers one after another.
void draw_bikes(Bike *const *bikes, const int *draw_modes, int count, Vec3 camera) {
  std::vector<Ready> ready;
  ready.reserve(size_t(count > 0 ? count : 0));
  for (int i = 0; i < count; i++)
    if (bikes[i]) ready.emplace_back(), ready.back().prepare(bikes[i], draw_modes ? draw_modes[i] : 0);
  if (ready.empty()) return;
  bool shaders = model_shaders();

  // State: lit, white material at the fade's alpha, blended, textured.
  glEnable(GL_LIGHTING);
  const float material[4] = {1, 1, 1, s_racer.fade};
  glMaterialfv(GL_FRONT, GL_AMBIENT, material);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, material);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_NORMALIZE);  // skinned normals are weighted sums

  Bound bound;
  bound.alpha_test = glIsEnabled(GL_ALPHA_TEST);
  std::vector<Pass> passes;
  passes.reserve(ready.size());
  // Racers wholly outside the view are left out, and so are the rigid parts and heads of
  // the others that are: the rasteriser would light and clip every vertex of them only to
  // throw the triangles away.
  Frustum view;
  view.from_gl();
  // Gloss coats in the lit pass: the sky on unit 3, turned as the reflection pass turns it.
  const Lighting *light = track_lighting();
  uint32_t sky = light ? light->sky_env : 0;
  bool reflections = config()->reflections.index != 0 && sky;  // the Enable Reflections setting
  bool coats = shaders && reflections && s_racer.fold_coats && gl_caps()->texture_units >= 4;
  if (coats) {
    gl_procs()->ActiveTextureARB(GL_TEXTURE3_ARB);
    glBindTexture(GL_TEXTURE_2D, sky);
    gl_procs()->ActiveTextureARB(GL_TEXTURE0_ARB);
    shader_set_envmat(camera_envmat().m);
  }
  for (Ready &r : ready)
    if (!r.outside(view)) passes.push_back(r.pass(camera, false, &bound, &view, coats));
  // Nearest first, so that the depth test turns away what they hide.
  std::vector<float> away(passes.size());
  for (size_t i = 0; i < passes.size(); i++) {
    const dReal *p = dBodyGetPosition(passes[i].b->bodies[FRAME_BODY]);
    const float at[3] = {(float)p[0], (float)p[1], (float)p[2]};
    away[i] = distance_to(at, camera);
  }
  std::vector<size_t> order(passes.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return away[a] < away[b]; });
  std::vector<Pass> sorted;
  sorted.reserve(passes.size());
  for (size_t i : order) sorted.push_back(passes[i]);
  passes.swap(sorted);
  model_draw_batch_begin();
  draw_steps(passes);
  model_draw_batch_end();

  if (coats) {
    gl_procs()->ActiveTextureARB(GL_TEXTURE3_ARB);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_procs()->ActiveTextureARB(GL_TEXTURE0_ARB);
  }

  // Reflections of the shiny parts, added over them.
  if (reflections) {
    Bound shine;
    shine.sky = sky;
    for (Pass &p : passes) p.reflections = true, p.bound = &shine;
    draw_steps(passes);
    if (shine.reflecting) {
      glDepthFunc((GLenum)shine.depth_func);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glEnable(GL_LIGHTING);
    }
  }
  if (bound.alpha_test) glEnable(GL_ALPHA_TEST);
  glEnable(GL_BLEND);
  if (shaders) unbind_part_textures();
  if (session_options()->debug_level >= 2)
    for (Ready &r : ready) draw_route(r.b->slot);
  for (size_t i = ready.size(); i-- > 0;)
    if (ready[i].leaned) rider_restore(ready[i].b, &ready[i].saved);
}

void draw_bike(Bike *b, int draw_mode, Vec3 camera) { draw_bikes(&b, &draw_mode, 1, camera); }

void draw_racer(Racer *racer, int draw_mode, Vec3 camera) {
  if (racer && racer->bike) draw_bike(racer->bike, draw_mode, camera);
}
