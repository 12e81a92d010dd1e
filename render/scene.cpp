// Scene front end: render statistics, the current camera, billboard keys with their radix
// sort and optimiser, flagger phases, flare placement and key-frame cameras. No GL calls.
#include <math.h>
#include <string.h>

#include "race/race.h"
#include "render/scene.h"
#include "terrain/terrain.h"
#include "track/track.h"

// ---- per run ----
static struct {
  // stats is zeroed at the start of each draw_scene, while max only grows; render_stats_keep_max
  // walks both as flat uint32_t arrays, so every RenderStats field must stay a uint32_t.
  RenderStats stats, max;
  SceneCamera camera;
  SceneHooks hooks;
  SceneOptions options = {0, 0, 0};
} s_scene;

RenderStats *render_stats() { return &s_scene.stats; }
const RenderStats *render_stats_max() { return &s_scene.max; }
const SceneCamera *scene_camera() { return &s_scene.camera; }
void scene_set_camera_velocity(Vec3 v) { s_scene.camera.velocity = v; }
// A null pointer installs empty hooks: scene_hooks()->view is then null, and render_view only
// clears the frame.
void scene_set_hooks(const SceneHooks *hooks) { s_scene.hooks = hooks ? *hooks : SceneHooks{}; }
const SceneHooks *scene_hooks() { return &s_scene.hooks; }
void scene_set_options(const SceneOptions *o) { s_scene.options = *o; }
const SceneOptions *scene_options() { return &s_scene.options; }

// Written by draw_scene: the camera it draws from, and the statistics' maxima.
void scene_store_camera(Vec3 position, const float rotation[9], float fov) {
  s_scene.camera.position = position;
  memcpy(s_scene.camera.rotation, rotation, sizeof s_scene.camera.rotation);
  s_scene.camera.fov = fov;
}

// Walks both structs through pointers to their first member, so the loop covers every counter only
// while model_polygons comes first and all fields are uint32_t.
void render_stats_keep_max() {
  const uint32_t *a = &s_scene.stats.model_polygons;
  uint32_t *m = &s_scene.max.model_polygons;
  for (size_t i = 0; i < sizeof(RenderStats) / sizeof(uint32_t); i++)
    if (a[i] > m[i]) m[i] = a[i];
}

// Zeroes the statistics, their maxima and the camera, and puts the options back to zeros, but
// keeps the hooks the frame loop installed.
void scene_reset() {
  SceneHooks hooks = s_scene.hooks;
  s_scene = {};
  s_scene.options = SceneOptions{0, 0, 0};
  s_scene.hooks = hooks;
}

// ---- billboards ----
int billboard_key(float depth) { return (int)floor(double(depth) * 1024.0 + 16777216.0); }

// A billboard is listed when its key is below the camera's, that is, when its depth along z (plus
// its width for a particle) is less than the camera's. Example: camera at the origin, z = (0, 0,
// 1): a billboard at z = -5 keys 16772096, below 16777216, so it is listed; a particle 6 wide at z
// = -5 keys from a depth of 1 and is dropped.
int billboard_collect(Billboard *billboards, int count, int particles, Vec3 z, Vec3 camera, int *list) {
  int camera_key = billboard_key(vec3_dot(z, camera));
  int kept = 0;
  for (int i = 0; i < count; i++) {
    Billboard *b = &billboards[i];
    if (!b->texture || b->colour[3] == 0) continue;
    float e = i < particles ? b->size * b->aspect : 0;
    b->sort_key = billboard_key(z.x * b->x + z.y * b->y + z.z * b->z + e);
    if (b->sort_key < camera_key) list[kept++] = i;
  }
  return kept;
}

// A least-significant-byte radix sort: each of the four passes is a stable counting sort on one
// byte, switching between list and scratch, so keys end ascending, which is farthest first because
// the camera looks along -z.
void billboard_sort(const Billboard *billboards, int *list, int count, int *scratch) {
  int *from = list, *to = scratch;
  for (int shift = 0; shift < 32; shift += 8) {
    // Counts go one slot up, so after the running sum buckets[d] is the first output place for
    // digit d.
    int buckets[257] = {};
    // The sign bit flipped so negative keys come first.
    auto digit = [&](int index) {
      // With the sign bit flipped, key -1 becomes 0x7FFFFFFF and key 0 becomes 0x80000000, so
      // unsigned byte order matches signed key order.
      return int(((uint32_t(billboards[index].sort_key) ^ 0x80000000u) >> shift) & 255u);
    };
    for (int i = 0; i < count; i++) buckets[digit(from[i]) + 1]++;
    for (int d = 0; d < 256; d++) buckets[d + 1] += buckets[d];
    for (int i = 0; i < count; i++) to[buckets[digit(from[i])]++] = from[i];
    int *swap = from;
    from = to;
    to = swap;
  }
  // Four passes: the result is back in `list`.
}

static float cross_xz(float ax, float az, float bx, float bz) { return ax * bz - az * bx; }

// Whether billboards a and b overlap as seen from the camera, heights ignored.
static int overlap(const Billboard *a, const Billboard *b, Vec3 camera, Vec3 right) {
  float ha = a->size * a->aspect * 0.5f, hb = b->size * b->aspect * 0.5f;
  float ax = a->x - camera.x, az = a->z - camera.z, bx = b->x - camera.x, bz = b->z - camera.z;
  float la_x = ax - right.x * ha, la_z = az - right.z * ha, ra_x = ax + right.x * ha, ra_z = az + right.z * ha;
  float lb_x = bx - right.x * hb, lb_z = bz - right.z * hb, rb_x = bx + right.x * hb, rb_z = bz + right.z * hb;
  // The angular spans meet when, by the sign of the xz cross product, each billboard's right edge
  // lies past the other's left edge.
  return cross_xz(rb_x, rb_z, la_x, la_z) < 0 && cross_xz(ra_x, ra_z, lb_x, lb_z) < 0;
}

// Example with lookahead 4 and textures A B C A: at i = 0 the second A is w = 3 away; if neither B
// nor C overlaps it, the list becomes A A B C. Only billboards that do not overlap the moved one
// are jumped, so the far-to-near order among overlapping ones holds.
void billboard_optimize(const Billboard *billboards, int *list, int count, int lookahead, Vec3 camera,
                        Vec3 right) {
  if (lookahead <= 1) return;
  for (int i = 0; i + 2 < count; i++) {
    uint32_t texture = billboards[list[i]].texture;
    int w = 0;
    // k stays below lookahead, so a lookahead of 2 sees only the neighbour and nothing moves; a
    // move needs at least 3.
    for (int k = 1; k < lookahead && i + k < count; k++)
      if (billboards[list[i + k]].texture == texture) {
        w = k;
        break;
      }
    if (w < 2) continue;
    const Billboard *h = &billboards[list[i + w]];
    bool blocked = false;
    for (int k = 1; k < w && !blocked; k++) blocked = overlap(&billboards[list[i + k]], h, camera, right);
    if (blocked) continue;
    int moved = list[i + w];
    // Entries i+1 ... i+w-1 shift one place back over the moved entry's old place, which `moved`
    // saved.
    memmove(list + i + 2, list + i + 1, sizeof(int) * size_t(w - 1));
    list[i + 1] = moved;
  }
}

int roost_to_billboards(const RoostParticle *p, Billboard *billboards, int slots) {
  int placed = 0;
  for (; p && placed < slots; p = p->next, placed++) {
    Billboard *b = &billboards[placed];
    b->x = p->position.x, b->y = p->position.y, b->z = p->position.z;
    b->size = p->size;
    b->aspect = 1;
    // A particle without a type gets texture 0, which billboard_collect skips.
    b->texture = p->type ? p->type->texture : 0;
    for (int c = 0; c < 4; c++) b->colour[c] = p->colour[c];
  }
  for (int i = placed; i < slots; i++) billboards[i].texture = 0;
  return placed;
}

// ---- flaggers ----
int start_flagger_phase(double t, double d, float walk_time, float *walk) {
  // The walk starts one second after d and lasts walk_time; with walk_time 0 the fraction jumps
  // from 0 to 1 at d + 1. Example: d = 10, walk_time = 2, t = 11.5 gives walk 0.25 and index 3; t
  // = 13 gives walk 1 and index 4.
  double p = walk_time > 0 ? (t - (d + 1)) / walk_time : (t >= d + 1 ? 1 : 0);
  *walk = float(p < 0 ? 0 : p > 1 ? 1 : p);
  if (t < d + 0.1) return 0;
  if (t < d + 0.4) return 1;
  if (t < d + 1) return 2;
  if (t >= d + 1 + walk_time) return 4;
  return 3;
}

int lap_board_phase(int c, int first_gates, int normal_gates, int lap_limit, int halfway_lap) {
  int r = 0;
  // r is 1 once the crossing reaches the first lap's gates, then one more per normal lap. Example:
  // first_gates 10, normal_gates 8: c = 9 gives 1 and c = 17 gives 2. With no normal gates r stays
  // 0.
  if (c + 1 >= first_gates && normal_gates > 0) r = (c + 1 - first_gates) / normal_gates + 1;
  if (r >= lap_limit) return 3;
  // With lap_limit 5, r = 4 gives 2; when the halfway lap is also the last lap, this index wins.
  if (r == lap_limit - 1) return 2;
  if (r == halfway_lap) return 1;
  return 0;
}

float ghost_fade(float d, float fade_distance) {
  if (!(fade_distance > 0)) return 1;
  // 0 up to half the fade distance, rising to 1 at the full distance: with 100 ft, 50 ft gives 0
  // and 75 ft gives 0.5. A non-positive or NaN distance gives 1 above.
  float f = (d - fade_distance * 0.5f) / (fade_distance * 0.5f);
  return f < 0 ? 0 : f > 1 ? 1 : f;
}

float racer_scene_fade(const RacerFadeCase *c, float fade_distance) {
  if (c->hidden) return 0;
  // Only a remote racer, while there is no race server connection and a local human exists, fades
  // by distance; hidden overrides every other case.
  if (c->kind == RACER_REMOTE && !c->connected && c->human_found) return ghost_fade(c->distance, fade_distance);
  return 1;
}

// ---- lens flares ----

float linear_depth(float z, float n, float f) { return (n * f / (f - z * (f - n)) - n) / (f - n); }

FlarePlace flare_place(const Flare *flare, Vec3 camera, const float r[9], float w, float h, int vw, int vh) {
  FlarePlace p{};
  // Kind 0 is a point, taken relative to the camera; any other kind is a direction, so it stays in
  // the same place on screen however the camera moves.
  Vec3 v = flare->kind == 0 ? vec3(flare->position[0], flare->position[1], flare->position[2]) - camera
                            : vec3(flare->position[0], flare->position[1], flare->position[2]);
  // Into camera coordinates: the rotation's columns are the camera axes.
  float ex = v.x * r[0] + v.y * r[3] + v.z * r[6];
  float ey = v.x * r[1] + v.y * r[4] + v.z * r[7];
  float ez = v.x * r[2] + v.y * r[5] + v.z * r[8];
  if (!(ez < 0) || fabsf(ex) > -w * ez || fabsf(ey) > -h * ez) return p;
  p.sx = -ex / ez;
  p.sy = -ey / ez;
  // The extents -w ... w map to pixels 0 ... vw; sx = w clamps to vw, which the next test rejects.
  p.px = (int)floorf(clampf((p.sx + w) / (2 * w), 0, 1) * vw);
  p.py = (int)floorf(clampf((p.sy + h) / (2 * h), 0, 1) * vh);
  if (p.px < 0 || p.py < 0 || p.px >= vw || p.py >= vh) return p;
  p.visible_candidate = 1;
  p.depth_needed = flare->kind == 1 ? 0.4f : clampf((-ez - 0.25f) * 0.00020001f, 0, 1);
  // The flare fades over 1/32 of the smaller half extent inside each edge: with w = 1 and h =
  // 0.75, m is about 0.0234, and sx = 0.99 gives ax of about 0.43.
  float m = (w < h ? w : h) / 32;
  float ax = p.sx < 0 ? clampf((p.sx + w) / m, 0, 1) : clampf((w - p.sx) / m, 0, 1);
  float ay = p.sy < 0 ? clampf((p.sy + h) / m, 0, 1) : clampf((h - p.sy) / m, 0, 1);
  p.intensity = ax < ay ? ax : ay;
  return p;
}

// ---- view culling ----
int sphere_in_view(Vec3 c, float radius, Vec3 camera, const float r[9], float w, float h) {
  Vec3 v = c - camera;
  float ex = v.x * r[0] + v.y * r[3] + v.z * r[6];
  float ey = v.x * r[1] + v.y * r[4] + v.z * r[7];
  float d = -(v.x * r[2] + v.y * r[5] + v.z * r[8]);  // depth along the view
  // Only a sphere wholly behind the camera is rejected here; no far limit is tested.
  if (d < -radius) return 0;
  // Side planes through the camera: |e| = w d at the edge; the plane's unit normal is
  // (1, -w) / sqrt(1 + w^2) in (e, d), so the sphere is out past radius of that distance.
  if (fabsf(ex) - w * d > radius * sqrtf(1 + w * w)) return 0;
  if (fabsf(ey) - h * d > radius * sqrtf(1 + h * h)) return 0;
  return 1;
}

// ---- key-frame cameras ----
int key_frame_camera(const CameraKeyFrame *k, int count, int tick, Vec3 *position, float rot[9], float *fov) {
  // With no key frames the outputs are left untouched.
  if (count <= 0) return 0;
  int i = 0;
  while (i < count && k[i].tick <= tick) i++;
  float q[4];
  // i is the first frame after tick: between two frames the pose is blended; before the first
  // frame or past the last, that end frame is held.
  if (i > 0 && i < count) {
    const CameraKeyFrame &a = k[i - 1], &b = k[i];
    float f = b.tick == a.tick ? 0 : clampf(float(tick - a.tick) / float(b.tick - a.tick), 0, 1);
    *position = a.position + (b.position - a.position) * f;
    *fov = a.fov + (b.fov - a.fov) * f;
    float dot = 0;
    for (int c = 0; c < 4; c++) dot += a.quaternion[c] * b.quaternion[c];
    // Negating a when the quaternions point apart makes the blend take the shorter arc.
    float sign = dot < 0 ? -1.0f : 1.0f, len = 0;
    for (int c = 0; c < 4; c++) {
      // A normalised linear blend of the quaternions, so the angular speed is not constant across
      // the interval.
      q[c] = a.quaternion[c] * sign + (b.quaternion[c] - a.quaternion[c] * sign) * f;
      len += q[c] * q[c];
    }
    len = len > 0 ? 1.0f / sqrtf(len) : 0;
    for (float &c : q) c *= len;
  } else {
    const CameraKeyFrame &a = k[i < count ? i : count - 1];
    *position = a.position;
    *fov = a.fov;
    memcpy(q, a.quaternion, sizeof q);
  }
  float x = q[0], y = q[1], z = q[2], w = q[3];
  float m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  // Negating the first and third rows turns the pose half round the world y axis: every camera
  // axis keeps its y and changes the sign of its x and z.
  for (int c = 0; c < 3; c++) m[c] = -m[c], m[6 + c] = -m[6 + c];
  memcpy(rot, m, sizeof m);
  return 1;
}
