// Reading a typical configuration file (goal: well under 1 ms, the counter read_us), against
// reading the same file's lines without applying them, in the same run (the ratio).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_pair.h"
#include "files/config.h"
#include "files/files.h"

namespace {

std::string s_dir, s_path;

void cleanup() {
  std::string cmd = "rm -rf '" + s_dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "bench_config: could not remove %s\n", s_dir.c_str());
}

// A configuration as the game writes it after a player changed a few settings, in a home
// directory of our own; the game data of the build directory feeds the texture lists.
void prepare() {
  if (!s_path.empty()) return;
  s_dir = "/tmp/bench_config_" + std::to_string((long)getpid());
  atexit(cleanup);
  setenv("XDG_DATA_HOME", s_dir.c_str(), 1);
  setenv("DV_HOME", DV_BINARY_DIR, 1);
  datafile_reset_for_tests();
  config_reset_defaults();
  config_build_texture_lists();
  for (const char *line : {"laps=12", "skill=Expert", "bike=kx250f(2013)", "stability=60",
                           "name=Bench Rider", "number=42", "fov=95", "server_name_hist00=example.net",
                           "throttle_key=(-1.000000,1.000000)joystick-a-y"})
    config_apply_line(line);
  s_path = s_dir + "/config";
  if (!config_write_file(s_path.c_str())) abort();
}

// Reads the file's lines without applying them: the baseline.
void read_lines_only() {
  DataFile *f = datafile_open(s_path.c_str(), "rb");
  char line[1024];
  int n = 0;
  while (datafile_gets(f, line, sizeof line)) n++;
  datafile_close(f);
  benchmark::DoNotOptimize(n);
}

void BM_ConfigReadVsLinesOnly(benchmark::State &state) {
  prepare();
  bench_pair::PairTimes t = bench_pair::time_pair(
      state, [] { benchmark::DoNotOptimize(config_read_file(s_path.c_str())); }, read_lines_only);
  state.counters["read_us"] = 1e6 * t.subject_cpu / (double)state.iterations();
}
BENCHMARK(BM_ConfigReadVsLinesOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
