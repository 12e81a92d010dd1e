// Drawing the rider's view of rabbithill under the machine's GL (llvmpipe offscreen) with
// the Normal graphics settings, at 640 x 480 and 1280 x 720, at the starting gate and on
// the longest straight. Each iteration draws the scene and, interleaved, an empty frame
// (clear only); both end with glFinish. Counters: "fps" of the scene, "ratio" = scene
// time / empty-frame time in the same run, and the milliseconds of each part of the scene
// (sky, terrain with its texture upkeep, statues, billboards, flares) from every eighth
// frame drawn again with profiling. Wall time: llvmpipe
// draws on threads of its own, so thread CPU time would miss the work.
#include <benchmark/benchmark.h>
#include <GL/gl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_game.h"
#include "bench/bench_pair.h"
#include "core/core.h"
#include "core/frame.h"
#include "core/game.h"
#include "race/race.h"
#include "render/render.h"
#include "render/terrain_draw.h"
#include "render/scene.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

constexpr int SETTLE_PASSES = 150;  // the clipmap is painted by then

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The free camera at rider height at the start of the longest stretch between two
// timing gates, looking along it.
void place_on_straight() {
  int best = 0;
  float longest = -1;
  int count = timing_gate_count();
  for (int i = 0; i + 1 < count; i++) {
    const TimingGate *a = timing_gate(i), *b = timing_gate(i + 1);
    float d = std::hypot(b->x - a->x, b->z - a->z);
    if (d > longest) longest = d, best = i;
  }
  ViewCamera *c = camera_view_free();
  camera_view_select(-1);
  const TimingGate *a = timing_gate(best), *b = timing_gate(best + 1 < count ? best + 1 : best);
  c->position = vec3(a->x, terrain_height(terrain_current(), a->x, a->z) + 3.5f, a->z);
  c->yaw = std::atan2(b->x - a->x, b->z - a->z);
  c->pitch = -0.05f;
}

void bm_scene(benchmark::State &state) {
  int width = (int)state.range(0), height = (int)state.range(1);
  bool straight = state.range(2) != 0;
  int mode = straight ? VIEW_CAMERA : VIEW_RIDER;
  if (straight) place_on_straight();
  frame_set_view_mode(mode);
  for (int i = 0; i < 30; i++) render_view(mode, width, height);  // textures follow
  // The parts are measured on frames of their own: finishing GL after each part splits the
  // rasteriser's work, so profiled frames are slower than the ones that are counted.
  double scene = 0, empty = 0, parts[SCENE_PARTS] = {};
  int profiled = 0;
  for (auto _ : state) {
    double t0 = now();
    render_view(mode, width, height);
    glFinish();
    double t1 = now();
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    double t2 = now();
    scene += t1 - t0;
    empty += t2 - t1;
    state.SetIterationTime(t1 - t0);
    if (state.iterations() % 8 == 0) {
      scene_set_profiling(1);
      render_view(mode, width, height);
      scene_set_profiling(0);
      for (int p = 0; p < SCENE_PARTS; p++) parts[p] += scene_profile()[p];
      profiled++;
    }
  }
  double n = (double)state.iterations();
  state.counters["fps"] = n / scene;
  state.counters["ratio"] = scene / empty;
  static const char *const names[SCENE_PARTS] = {"sky_ms", "terrain_ms", "statues_ms", "billboards_ms",
                                                  "flares_ms"};
  for (int p = 0; p < SCENE_PARTS; p++) state.counters[names[p]] = profiled ? parts[p] / profiled * 1000 : 0;
  state.counters["model_polys"] = render_stats()->model_polygons;
  state.counters["ground_tris"] = render_stats()->ground_polygons;
}
BENCHMARK(bm_scene)
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->ArgNames({"w", "h", "straight"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same views, the ground normal mapped through the terrain program (the Normal preset)
// against the ground drawn as Hardware/Direct draws it (fixed pipeline, one texture), in
// turn in every iteration. "wall_ratio" is the cost of the layers; "fps" the subject's.
void bm_normal_mapped(benchmark::State &state) {
  int width = (int)state.range(0), height = (int)state.range(1);
  bool straight = state.range(2) != 0;
  int mode = straight ? VIEW_CAMERA : VIEW_RIDER;
  if (straight) place_on_straight();
  frame_set_view_mode(mode);
  for (int i = 0; i < 30; i++) render_view(mode, width, height);
  auto frame = [&](int fixed) {
    terrain_draw_set_fixed_pipeline(fixed);
    render_view(mode, width, height);
    glFinish();
  };
  bench_pair::PairTimes t = bench_pair::time_pair(state, [&] { frame(0); }, [&] { frame(1); });
  terrain_draw_set_fixed_pipeline(0);
  state.counters["fps"] = t.subject_wall > 0 ? double(state.iterations()) / t.subject_wall : 0;
  state.counters["baseline_fps"] = t.baseline_wall > 0 ? double(state.iterations()) / t.baseline_wall : 0;
  state.counters["normal_mapped"] = terrain_current()->normal_mapped;
}
BENCHMARK(bm_normal_mapped)
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->ArgNames({"w", "h", "straight"})
    ->Unit(benchmark::kMillisecond);

int g_passes = 0;
void bench_pass(VelkWindow *) {
  if (++g_passes < SETTLE_PASSES) return;
  benchmark::RunSpecifiedBenchmarks();
  frame_request_quit();
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  return bench_game::run("scene", "1280", "720", bench_pass);
}
