// Start-up to the first drawn main menu under the offscreen driver, from a cold process:
// the game started as a child process (this program again, in child mode) with a home of
// its own, timed from the fork to the moment its first frame with the main menu has been
// drawn and presented; against a child that only opens the bare window and GL context and
// presents one cleared frame. The two alternate, one of each per iteration. "wall_ratio" is
// the subject's wall time over the baseline's, "ratio" the same for the children's CPU
// time; "menu_ms" is the wall time to the menu (goal: below 1000 on this machine).
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/game.h"
#include "core/menu.h"
#include "platform/velk_window.h"

namespace {

// ---- the children: each writes one byte to fd 3 when its first frame is on screen ----
// (the menu's once the frame holding it has been presented; the bare window's after its
// cleared frame)
constexpr int READY_FD = 3;

void ready() {
  glFinish();
  char c = 'r';
  if (write(READY_FD, &c, 1) != 1) _exit(2);
  _exit(0);  // the measurement is over; no need to tear down
}

bool g_watch_menu;
}  // namespace

// Every frame the game presents passes here (the link wraps the symbol): the first one
// presented with the main menu open is the menu on screen.
extern "C" {
struct SDL_Window;
void __real_SDL_GL_SwapWindow(SDL_Window *window);
void __wrap_SDL_GL_SwapWindow(SDL_Window *window) {
  bool menu = g_watch_menu && menu_state() == MENU_MAIN;
  __real_SDL_GL_SwapWindow(window);
  if (menu) ready();
}
}

namespace {

int child_game() {
  g_watch_menu = true;
  game_install_render_hooks();
  const char *args[] = {"dirtvane", "--nosound", "--width", "1024", "--height", "768", nullptr};
  return game_main(6, const_cast<char **>(args));
}

int child_window() {
  VelkWindow *w = velk_gl_open("Dirtvane", 1024, 768, 32, 0, 24, 0, 0);
  if (!w) return 1;
  if (!velk_gl_begin_frame(w)) return 1;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  velk_gl_end_frame(w);
  ready();
  return 0;
}

// ---- the parent ----
std::string g_self;

double children_cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Runs the child in `mode` with a fresh home; the wall time until it is ready (s), or -1.
double run_child(const char *mode, double *cpu) {
  static int run = 0;
  std::string home = "/tmp/dv_bench_startup_" + std::to_string(getpid()) + "_" + std::to_string(run++);
  (void)system(("mkdir -p " + home + "/Dirtvane && echo video_mode=Windowed > " + home +
                "/Dirtvane/config").c_str());
  int fds[2];
  if (pipe(fds) != 0) return -1;
  double cpu0 = children_cpu_seconds();
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // The write end becomes fd 3 (the read end may hold that number: dup2 replaces it).
    if (fds[0] != READY_FD) close(fds[0]);
    if (fds[1] != READY_FD) {
      dup2(fds[1], READY_FD);
      close(fds[1]);
    }
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!getenv("DV_HOME")) setenv("DV_HOME", DV_BINARY_DIR, 1);
    execl(g_self.c_str(), g_self.c_str(), mode, (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  char c;
  bool ok = pid > 0 && read(fds[0], &c, 1) == 1;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  *cpu = children_cpu_seconds() - cpu0;
  (void)system(("rm -rf " + home).c_str());
  return ok ? wall : -1;
}

void BM_StartupToMainMenuVsBareWindow(benchmark::State &state) {
  double menu_wall = 0, window_wall = 0, menu_cpu = 0, window_cpu = 0;
  bool menu_first = true;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; pass++) {
      bool menu = (pass == 0) == menu_first;
      double cpu = 0, wall = run_child(menu ? "--child-menu" : "--child-window", &cpu);
      if (wall < 0) {
        state.SkipWithError(menu ? "the game never showed its menu" : "no window");
        return;
      }
      (menu ? menu_wall : window_wall) += wall;
      (menu ? menu_cpu : window_cpu) += cpu;
    }
    menu_first = !menu_first;
  }
  double n = (double)state.iterations();
  state.counters["menu_ms"] = 1e3 * menu_wall / n;
  state.counters["window_ms"] = 1e3 * window_wall / n;
  state.counters["wall_ratio"] = window_wall > 0 ? menu_wall / window_wall : 0;
  state.counters["ratio"] = window_cpu > 0 ? menu_cpu / window_cpu : 0;
}
BENCHMARK(BM_StartupToMainMenuVsBareWindow)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && !strcmp(argv[1], "--child-menu")) return child_game();
  if (argc > 1 && !strcmp(argv[1], "--child-window")) return child_window();
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  g_self = n > 0 ? std::string(self, (size_t)n) : std::string(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
