// The 3D scene: one view of the track from a camera (sky, terrain, racers, statues,
// billboards, lens flares), the views that call it, the loading screen and the render
// statistics. The front-end parts (billboard keys, sort and optimiser, flaggers, flare
// placement, key-frame cameras) are plain functions without GL.
#pragma once
#include <cstdint>

#include "common/common.h"

struct Billboard;
struct Flare;
struct RoostParticle;

// ---- render statistics, zeroed by every draw_scene ----
struct RenderStats {
  uint32_t model_polygons, model_vertices;
  uint32_t billboards;
  uint32_t texture_changes;
  uint32_t shader_changes;
  uint32_t ground_polygons;  // by the terrain
  uint32_t decals;
};
RenderStats *render_stats();
// The largest value each counter has shown (the HUD shows both).
const RenderStats *render_stats_max();

// ---- the current camera (written by draw_scene; read by the terrain and engine sound) ----
struct SceneCamera {
  Vec3 position;      // ft
  float rotation[9];  // columns: the camera's x, y, z axes in world coordinates (row-major)
  Vec3 velocity;      // ft/s
  float fov;          // degrees
};
const SceneCamera *scene_camera();
void scene_set_camera_velocity(Vec3 velocity);

// ---- what the views need from the frame loop (core fills it) ----
struct SceneView {
  Vec3 position;
  float rotation[9];
  Vec3 velocity;
  float fov;     // degrees
  int own_slot;  // racer seen from inside (first person), or -1
  int camera;    // 1 for the camera view (track, free or key-frame camera)
};
struct SceneHooks {
  // The pose of the view mode's camera this frame; 0 when the mode has none.
  int (*view)(int mode, SceneView *out);
};
void scene_set_hooks(const SceneHooks *hooks);
const SceneHooks *scene_hooks();

// ---- options (start-up) ----
struct SceneOptions {
  int flat_shading;  // --fugly: clear instead of the sky box
  int debug_level;
  int no_vertex_arrays;  // --novertexarrays: immediate mode (terrain, models)
};
void scene_set_options(const SceneOptions *options);
const SceneOptions *scene_options();

// ---- billboards (front end) ----
// Key of a depth along the camera's z axis: floor(depth x 1024 + 2^24).
int billboard_key(float depth);
// Step 1: keys the drawable billboards and lists those in front of the camera (key below
// the camera's). `z_axis` is the camera's z axis. The first `particles` billboards are
// roost particles, kept only at least their width in front. Returns the count listed.
int billboard_collect(Billboard *billboards, int count, int particles, Vec3 z_axis, Vec3 camera,
                      int *list);
// Step 2: sorts the listed indices by key, farthest first (radix over four bytes);
// `scratch` holds as many ints.
void billboard_sort(const Billboard *billboards, int *list, int count, int *scratch);
// Step 4: gathers billboards of one texture within `lookahead` places when no billboard
// between overlaps the one moved forward (as seen from the camera, right vector `right`).
void billboard_optimize(const Billboard *billboards, int *list, int count, int lookahead,
                        Vec3 camera, Vec3 right);

// The roost in the air onto the first `slots` billboards (the roost's own): each live
// particle's position, size, texture and colour; the slots left over hidden. Returns the
// particles placed.
int roost_to_billboards(const RoostParticle *live, Billboard *billboards, int slots);

// ---- flaggers (front end) ----
// Start flagger texture index (0 ... 4) and walk fraction at time t (s) for a start at
// d = floor(start tick x tick length) (s).
int start_flagger_phase(double t, double d, float walk_time, float *walk);
// Lap board texture index (0 ... 3) for the leader's next crossing c.
int lap_board_phase(int c, int first_gates, int normal_gates, int lap_limit, int halfway_lap);
// Fade of a racer simulated elsewhere at distance d from the local human.
float ghost_fade(float distance, float fade_distance);
// The fade a racer is drawn with: 0 when hidden; offline, a racer simulated elsewhere fades
// by its distance from the local human (when there is one); everyone else 1.
struct RacerFadeCase {
  int kind;         // RacerKind
  int hidden;       // racer_hidden
  int connected;    // to a race server
  int human_found;  // a local human with a bike
  float distance;   // ft, frame to the human's frame
};
float racer_scene_fade(const RacerFadeCase *c, float fade_distance);

// ---- lens flares (front end) ----
struct FlarePlace {
  int visible_candidate;  // inside the view and viewport
  float sx, sy;           // place on the plane at distance 1
  int px, py;             // pixel to read back
  float intensity;        // edge fade
  float depth_needed;     // linear depth fraction the pixel must reach
};
// Steps 1-5 without the read-back: where a flare falls for a camera and what its pixel
// must show. `half_w`, `half_h` are the view's half extents at distance 1.
FlarePlace flare_place(const Flare *flare, Vec3 camera, const float rotation[9], float half_w,
                       float half_h, int viewport_w, int viewport_h);
// Linear depth fraction of a depth-buffer value between the near and far planes.
float linear_depth(float z, float near_plane, float far_plane);

// ---- view culling ----
// Whether a sphere can show in a view: the camera at `camera` with axes `rotation` (looking
// along -z), the view's half extents at distance 1 `half_w`, `half_h`. Conservative: a
// sphere touching any side plane counts as in view.
int sphere_in_view(Vec3 centre, float radius, Vec3 camera, const float rotation[9], float half_w,
                   float half_h);

// ---- key-frame camera paths ----
struct CameraKeyFrame {
  Vec3 position;
  float quaternion[4];  // x, y, z, w
  float fov;            // degrees
  int tick;
};
// The camera at `tick` along key frames in tick order; 0 when there are none.
int key_frame_camera(const CameraKeyFrame *frames, int count, int tick, Vec3 *position,
                     float rotation[9], float *fov);

// ---- drawing (scene_gl.cpp) ----
void draw_scene(Vec3 camera, const float rotation[9], float fov, int own_slot);
void draw_statues(Vec3 camera);
void draw_flares(Vec3 camera, const float rotation[9]);
// The views of the frame loop's view modes, from the camera the hooks give.
void first_person_view(const SceneView *view);
void camera_view(const SceneView *view);
// The drawable size the views draw into (set by render_view).
void scene_set_viewport(int width, int height);
// The GL context is going: forget its names (no GL calls).
void scene_gl_forget();

// Where the time of draw_scene goes (benchmarks): with profiling on, GL is finished after
// each part and its seconds kept.
enum ScenePart { SCENE_PART_SKY, SCENE_PART_TERRAIN, SCENE_PART_STATUES, SCENE_PART_BILLBOARDS,
                 SCENE_PART_FLARES, SCENE_PARTS };
void scene_set_profiling(int on);
const double *scene_profile();  // seconds of the last draw_scene, by ScenePart

// Test support.
void scene_reset();
