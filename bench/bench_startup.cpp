// Start-up cost up to the first frame that shows the track, without the window: the
// headless start-up (game data check, configuration, command line, catalogues) with the
// world and the start session on rabbithill, against the bare load of the same track in
// the same run, in turn. The window and GL context add what the platform takes on top.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_pair.h"
#include "bike/bike.h"
#include "core/core.h"
#include "core/game.h"
#include "files/config.h"
#include "files/files.h"
#include "platform/velk.h"
#include "race/race.h"
#include "track/track.h"

namespace {

void prepare_environment() {
  static bool done = false;
  if (done) return;
  if (!getenv("DV_HOME")) setenv("DV_HOME", DV_BINARY_DIR, 1);
  std::string home = "/tmp/dv_bench_startup_" + std::to_string(getpid());
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  dInitODE2(0);
  done = true;
}

// What the last side left behind, taken down untimed before the next side runs.
bool g_session_up = false, g_track_up = false;
void take_down() {
  if (g_session_up) {
    session_end();
    track_unload();
    physics_world_destroy();
    velk_log(nullptr);
  }
  if (g_track_up) track_unload();
  g_session_up = g_track_up = false;
}

void start_up_to_session(benchmark::State &state) {
  const char *args[] = {"dirtvane", "--track", "rabbithill", "--nosound"};
  velk_reset_for_tests();
  datafile_reset_for_tests();
  startup_reset();
  std::vector<char *> argv;
  for (const char *a : args) argv.push_back(const_cast<char *>(a));
  argv.push_back(nullptr);
  if (startup_headless(4, argv.data()) >= 0) {
    state.SkipWithError("start-up failed");
    return;
  }
  physics_world_create();
  g_session_up = true;
  game_install_session_hooks();
  racer_table_reset();
  int lineup[MAX_RACERS] = {LINEUP_HUMAN};
  if (!start_session(lineup, 0, 0, 0, 1000, 0)) state.SkipWithError("no session");
}

// The baseline: loading the same track alone.
void load_track_only(benchmark::State &state) {
  velk_reset_for_tests();
  datafile_reset_for_tests();
  config_reset_defaults();
  track_select("rabbithill", nullptr);
  g_track_up = true;
  if (!track_load()) state.SkipWithError("track load failed");
}

void BM_StartupToSessionVsTrackLoad(benchmark::State &state) {
  prepare_environment();
  bench_pair::PairTimes t = bench_pair::time_pair(
      state, take_down, [&] { start_up_to_session(state); }, [&] { load_track_only(state); });
  take_down();
  state.counters["startup_ms"] = 1e3 * t.subject_wall / (double)state.iterations();
}
BENCHMARK(BM_StartupToSessionVsTrackLoad)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace

BENCHMARK_MAIN();
