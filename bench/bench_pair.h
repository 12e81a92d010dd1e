// Same-run baselines: a benchmark's subject and its baseline are timed in turn in every
// iteration (the order alternating, so neither always runs on a warm cache), in thread CPU
// time (the machine is shared, so wall time mostly measures the neighbours) and in wall
// time. The counters "ratio" and "wall_ratio" are subject time / baseline time.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace bench_pair {

inline double thread_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

struct PairTimes {
  double subject_cpu, baseline_cpu;    // s, summed over the iterations
  double subject_wall, baseline_wall;  // s
};

// `prepare` runs untimed before each side (e.g. to put a playback back where it started).
template <class Prepare, class Subject, class Baseline>
PairTimes time_pair(benchmark::State &state, Prepare prepare, Subject subject, Baseline baseline) {
  using Clock = std::chrono::steady_clock;
  PairTimes t = {};
  bool subject_first = false;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; pass++) {
      bool do_subject = (pass == 0) == subject_first;
      prepare();
      auto w0 = Clock::now();
      double c0 = thread_cpu_seconds();
      if (do_subject) subject();
      else baseline();
      double cpu = thread_cpu_seconds() - c0;
      double wall = std::chrono::duration<double>(Clock::now() - w0).count();
      (do_subject ? t.subject_cpu : t.baseline_cpu) += cpu;
      (do_subject ? t.subject_wall : t.baseline_wall) += wall;
    }
    subject_first = !subject_first;
  }
  if (t.baseline_cpu > 0) state.counters["ratio"] = t.subject_cpu / t.baseline_cpu;
  if (t.baseline_wall > 0) state.counters["wall_ratio"] = t.subject_wall / t.baseline_wall;
  return t;
}

template <class Subject, class Baseline>
PairTimes time_pair(benchmark::State &state, Subject subject, Baseline baseline) {
  return time_pair(state, [] {}, subject, baseline);
}

}  // namespace bench_pair
