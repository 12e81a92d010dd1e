// Drawing the start gate under llvmpipe at 640 x 480: a frame with 40 racers in view
// against the same view with none, interleaved in each iteration, with the model shaders
// on and off. "ratio" is (racers frame) / (empty frame) in wall-clock time, taken after
// glFinish (llvmpipe renders on threads of its own, so thread CPU time misses most of it).
// The empty view is this harness's sky and ground, not the full scene.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bike/bike_local.h"
#include "files/files.h"
#include "platform/velk.h"
#include "platform/velk_window.h"
#include "render/glcaps.h"
#include "render/model.h"
#include "render/racer_draw.h"
#include "render/render.h"
#include "render/texture.h"

namespace {

constexpr int W = 640, H = 480;

struct Gate {
  VelkWindow *window = nullptr;
  std::vector<Bike *> bikes;
  bool shaders = false;
};

Gate &gate() {
  static Gate g = [] {
    Gate s;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (!getenv("DV_HOME")) setenv("DV_HOME", DV_BINARY_DIR, 1);
    setenv("XDG_DATA_HOME", "/tmp/dv_bench_racers_home", 1);
    datafile_reset_for_tests();
    s.window = velk_gl_open("Dirtvane", W, H, 32, 0, 24, 0, 0);
    if (!s.window) return s;
    gl_capabilities();
    texture_gl_install();
    s.shaders = gl_caps()->vertex_shader && shaders_build();
    dInitODE2(0);
    physics_world_create();
    for (int i = 0; i < 40; i++) {
      const BikeModel &m = bike_model_table()[i % BIKE_MODEL_COUNT];
      Bike *b = build_racer(m.name, i, std::to_string(i + 1).c_str(), nullptr, nullptr, nullptr, nullptr);
      translate_racer(b, (i - 19.5f) * 3.3f, 0, 0);
      s.bikes.push_back(b);
    }
    return s;
  }();
  return g;
}

void frame(const Gate &g, bool racers) {
  glViewport(0, 0, W, H);
  glClearColor(0.55f, 0.72f, 0.9f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-0.35f * W / H, 0.35f * W / H, -0.35f, 0.35f, 0.75f, 3000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glRotatef(12, 1, 0, 0);
  glTranslatef(1.65f, -8, -24);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  const GLfloat sun[4] = {0.45f, 0.8f, 0.4f, 0};
  glLightfv(GL_LIGHT0, GL_POSITION, sun);
  glEnable(GL_LIGHT0);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  glColor3f(0.5f, 0.4f, 0.3f);
  glVertex3f(-2000, 0, -2000), glVertex3f(-2000, 0, 2000), glVertex3f(2000, 0, 2000), glVertex3f(2000, 0, -2000);
  glEnd();
  glColor3f(1, 1, 1);
  if (racers)
    for (Bike *b : g.bikes) draw_bike(b, 0, Vec3{-1.65f, 8, 24});
  glFinish();
}

void BM_StartGate(benchmark::State &state) {
  Gate &g = gate();
  if (!g.window) {
    state.SkipWithError("no GL window");
    return;
  }
  bool use_shaders = state.range(0) != 0;
  if (use_shaders && !g.shaders) {
    state.SkipWithError("no shaders on this driver");
    return;
  }
  // Model shaders off: the fixed pipeline and skinning on the processor.
  if (!use_shaders && shaders_ready()) shaders_free();
  if (use_shaders && !shaders_ready()) shaders_build();
  using Clock = std::chrono::steady_clock;
  double with = 0, without = 0;
  bool racers_first = true;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; pass++) {
      bool racers = (pass == 0) == racers_first;
      auto t0 = Clock::now();
      frame(g, racers);
      (racers ? with : without) += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    racers_first = !racers_first;
  }
  state.counters["ratio"] = with / without;
  state.counters["racers_ms"] = with * 1000 / state.iterations();
  state.counters["empty_ms"] = without * 1000 / state.iterations();
}

}  // namespace

// Shaders off first: building the programs again afterwards is cheap.
BENCHMARK(BM_StartGate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
