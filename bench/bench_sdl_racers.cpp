// Drawing the full start gate of rabbithill under llvmpipe at 640 x 480: the game's own
// scene (terrain, sky, statues, billboards, flares) with 40 racers waiting at the gate,
// against the same view with the racers left out, interleaved in each iteration, with the
// model shaders on and off. "ratio" is (racers frame) / (empty frame) in wall-clock time,
// taken after glFinish (llvmpipe renders on threads of its own, so thread CPU time misses
// most of it); "cpu_ratio" is the same in this thread's CPU time, which covers all the
// drawing with LP_NUM_THREADS=0 (llvmpipe then rasterises here too) and so stays steady
// on a loaded machine. Two views: a camera behind the gate that frames the whole row, and the
// chase camera of the rider in the middle of the gate (held as a free camera there).
// For profiling: DV_BENCH_DRAW=racers (or empty) draws that side in both passes, and
// DV_BENCH_NO_REFLECTIONS=1 turns the Enable Reflections setting off.
#include <benchmark/benchmark.h>
#include <GL/gl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bike/bike_local.h"
#include "bench/bench_game.h"
#include "bench/bench_pair.h"
#include "core/core.h"
#include "core/frame.h"
#include "core/game.h"
#include "files/config.h"
#include "race/race.h"
#include "render/glcaps.h"
#include "render/render.h"
#include "render/scene.h"
#include "render/texture.h"
#include "terrain/terrain.h"

namespace {

constexpr int W = 640, H = 480;
constexpr int RACERS = 40;
constexpr int SETTLE_PASSES = 150;  // the clipmap is painted by then

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The gate's middle and the direction the bikes face (horizontal, unit).
void gate_line(Vec3 *middle, Vec3 *ahead, float *width) {
  Vec3 lo = {1e9f, 0, 1e9f}, hi = {-1e9f, 0, -1e9f}, sum = {0, 0, 0}, facing = {0, 0, 0};
  int n = 0;
  for (int s = 0; s < racer_count(); s++) {
    Racer *r = racer_at(s);
    if (!r || !r->bike) continue;
    Vec3 p = body_position(r->bike->bodies[FRAME_BODY]);
    const dReal *R = dBodyGetRotation(r->bike->bodies[FRAME_BODY]);
    facing = facing - vec3(float(R[2]), 0, float(R[10]));  // bikes face their -z
    sum = sum + p;
    lo = vec3(std::fmin(lo.x, p.x), 0, std::fmin(lo.z, p.z));
    hi = vec3(std::fmax(hi.x, p.x), 0, std::fmax(hi.z, p.z));
    n++;
  }
  *middle = n ? sum * (1.0f / n) : sum;
  *ahead = vec3_normalize(facing);
  *width = vec3_length(hi - lo);
}

// A camera behind the gate, high enough to see over the row, framing all of it.
void place_behind_gate() {
  Vec3 middle, ahead;
  float width;
  gate_line(&middle, &ahead, &width);
  ViewCamera *c = camera_view_free();
  camera_view_select(-1);
  c->position = middle - ahead * (0.4f * width) + vec3(0, 0.12f * width, 0);
  c->yaw = std::atan2(ahead.x, ahead.z);
  c->pitch = -0.25f;
}

// The free camera where the chase view of the rider in the middle of the gate is, so that
// the view stays when the racers (and so the chase camera's target) are left out.
void place_at_chase() {
  frame_set_view_mode(VIEW_CHASE);
  CameraPose pose;
  if (!frame_view_pose(&pose)) return;
  ViewCamera *c = camera_view_free();
  camera_view_select(-1);
  const float *r = pose.rotation;
  Vec3 ahead = vec3(-r[2], -r[5], -r[8]);
  c->position = pose.position;
  c->yaw = std::atan2(ahead.x, ahead.z);
  c->pitch = std::asin(ahead.y < -1 ? -1 : ahead.y > 1 ? 1 : ahead.y);
  if (pose.fov > 0) c->fov = pose.fov;
}

// The racers are left out by hiding their bikes for the frame (nothing runs in between).
void draw_frame(int mode, bool racers) {
  Bike *hidden[MAX_RACERS] = {};
  if (!racers)
    for (int s = 0; s < racer_count(); s++) hidden[s] = racer_at(s)->bike, racer_at(s)->bike = nullptr;
  render_view(mode, W, H);
  glFinish();
  if (!racers)
    for (int s = 0; s < racer_count(); s++) racer_at(s)->bike = hidden[s];
}

void bm_start_gate(benchmark::State &state) {
  bool use_shaders = state.range(0) != 0;
  bool chase = state.range(1) != 0;
  int built = 0;
  for (int s = 0; s < racer_count(); s++) built += racer_at(s)->bike != nullptr;
  if (built != RACERS) {
    state.SkipWithError("the gate is not full");
    return;
  }
  if (use_shaders && !shaders_ready() && !shaders_build()) {
    state.SkipWithError("no shaders on this driver");
    return;
  }
  // Model shaders off: the fixed pipeline and skinning on the processor.
  if (!use_shaders && shaders_ready()) shaders_free();
  if (getenv("DV_BENCH_NO_REFLECTIONS")) config_set_choice("reflections", 0);
  int mode = VIEW_CAMERA;
  if (chase) place_at_chase();
  else place_behind_gate();
  frame_set_view_mode(mode);
  for (int i = 0; i < 20; i++) draw_frame(mode, (i & 1) != 0);  // textures and lists follow
  if (const char *dir = getenv("DV_BENCH_SHOTS")) {  // the views measured, to look at
    std::vector<unsigned char> rgb(size_t(W) * H * 3);
    std::string name = std::string(dir) + "/gate_" + (chase ? "chase" : "behind") + (use_shaders ? "_shaders" : "") + ".png";
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) fprintf(stderr, "GL error %#x before the shot\n", error);
    if (!render_read_pixels(W, H, rgb.data()) || !png_write_rgb(name.c_str(), rgb.data(), W, H))
      fprintf(stderr, "can't save %s\n", name.c_str());
  }
  const char *only = getenv("DV_BENCH_DRAW");
  double with = 0, without = 0, with_cpu = 0, without_cpu = 0;
  uint32_t model_polygons = 0;
  bool racers_first = true;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; pass++) {
      bool racers = (pass == 0) == racers_first;
      if (only) racers = !strcmp(only, "racers");
      double t0 = now(), c0 = bench_pair::thread_cpu_seconds();
      draw_frame(mode, racers);
      (racers ? with : without) += now() - t0;
      (racers ? with_cpu : without_cpu) += bench_pair::thread_cpu_seconds() - c0;
      if (racers) model_polygons = render_stats()->model_polygons;
    }
    racers_first = !racers_first;
  }
  if (!use_shaders) shaders_build();
  double n = (double)state.iterations();
  state.counters["ratio"] = with / without;
  state.counters["cpu_ratio"] = with_cpu / without_cpu;
  state.counters["racers_ms"] = with * 1000 / n;
  state.counters["empty_ms"] = without * 1000 / n;
  state.counters["model_tris"] = model_polygons;
}
// The shaders-on views first: once the programs have been freed, the ground keeps the
// shading of the fixed pipeline until the next track load, so a shaders-on view measured
// after a shaders-off one would time the racers against a ground the game with shaders
// never draws.
BENCHMARK(bm_start_gate)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->ArgNames({"shaders", "chase"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The race: the human in the middle of the gate, robots in every other place.
int g_passes = 0;
void bench_pass(VelkWindow *) {
  g_passes++;
  // The race starts late enough that the gate has not dropped when the frames are timed
  // (no simulation runs while they are).
  if (g_passes == SETTLE_PASSES - 10) {
    int lineup[MAX_RACERS] = {};
    for (int i = 0; i < RACERS; i++) lineup[i] = i == RACERS / 2 ? LINEUP_HUMAN : LINEUP_ROBOT;
    start_session(lineup, 0, 0, 0, 3, 1);
  }
  if (g_passes < SETTLE_PASSES) return;
  frame_set_menu_open(false);  // the ride, not the main menu over it
  benchmark::RunSpecifiedBenchmarks();
  frame_request_quit();
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  return bench_game::run("racers", "640", "480", bench_pass);
}
