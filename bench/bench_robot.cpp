// A 40-robot race on rabbithill: whole simulation ticks (auto pilot, physics, collisions,
// timing) against real time on one core, the auto pilot's own share of the tick, and the
// ratio to the same race's ticks with the pilot's hook empty, timed in turn; the same ticks
// against the world step's own share of them; and a sweep of races on two processes
// against one.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/bench_pair.h"
#include "bike/bike.h"
#include "core/game.h"
#include "files/config.h"
#include "files/files.h"
#include "race/race.h"
#include "robot/robot.h"
#include "track/track.h"

namespace {

// A cheap clock for the auto pilot's many short calls: the thread's CPU clock is a system
// call, which would cost more than a robot's tick and swell the share it measures.
double monotonic_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The auto pilot's tick, timed.
double g_pilot_seconds = 0;
void (*g_pilot_tick)(Racer *, int) = nullptr;
void timed_pilot_tick(Racer *racer, int slot) {
  double t0 = monotonic_seconds();
  g_pilot_tick(racer, slot);
  g_pilot_seconds += monotonic_seconds() - t0;
}

// The shipped lines of the source tree, whatever the data directory holds.
void load_shipped_lines(int skill) {
  lines_read_file((std::string(DV_SOURCE_DIR) + "/tools/lines/rabbithill/" +
                   lines_file_name(skill)).c_str());
  lines_analyse();
}

// A fresh 40-robot race on rabbithill under the given hooks, 20 s past the gate drop so the
// field is spread along the first lap; false, with the benchmark skipped, without the data.
bool start_forty_robot_race(benchmark::State &state, const SessionHooks &h) {
  char home[] = "/tmp/dv_bench_robot_XXXXXX";
  if (mkdtemp(home)) setenv("XDG_DATA_HOME", home, 1);
  setenv("DV_HOME", DV_BINARY_DIR, 1);
  datafile_reset_for_tests();
  config_reset_defaults();
  dInitODE2(0);
  physics_world_create();
  racer_table_reset();
  install_session_hooks(&h);
  track_select("rabbithill", nullptr);
  int lineup[MAX_RACERS] = {};
  for (int i = 0; i < 40; i++) lineup[i] = LINEUP_ROBOT;
  if (!start_session(lineup, 0, 0, 0, 5, 1)) {
    state.SkipWithError("rabbithill not found (build the starter data)");
    physics_world_destroy();
    dCloseODE();
    return false;
  }
  const SessionClock *c = session_clock();
  while (c->tick < c->start_tick + 20 * 128) run_tick();
  return true;
}

void end_forty_robot_race() {
  session_end();
  track_unload();
  set_session_hooks(nullptr);
  physics_world_destroy();
  dCloseODE();
}

void BM_FortyRobotRace(benchmark::State &state) {
  SessionHooks h = robot_session_hooks();
  g_pilot_tick = h.auto_pilot_tick;
  h.auto_pilot_tick = timed_pilot_tick;
  h.lines_load = load_shipped_lines;
  if (!start_forty_robot_race(state, h)) return;
  // Each iteration: one tick with the auto pilot, and as the same-run baseline one tick of
  // the same race with the pilot's hook left empty (the robots keep their last controls).
  SessionHooks with_pilot = h, without_pilot = h;
  without_pilot.auto_pilot_tick = [](Racer *, int) {};
  g_pilot_seconds = 0;
  int ticks = 0;
  double pilot_wall = 0;
  bench_pair::PairTimes t = bench_pair::time_pair(
      state,
      [&] {
        set_session_hooks(&with_pilot);
        double w0 = monotonic_seconds();
        run_tick();
        pilot_wall += monotonic_seconds() - w0;
        ticks++;
      },
      [&] {
        set_session_hooks(&without_pilot);
        run_tick();
      });
  set_session_hooks(&with_pilot);
  state.counters["times_real_time"] = ticks * TICK / t.subject_cpu;
  state.counters["pilot_share"] = g_pilot_seconds / pilot_wall;
  int moving = 0;
  for (int slot = 0; slot < racer_count(); slot++) {
    Racer *r = racer_at(slot);
    if (!r->bike) continue;
    const dReal *v = dBodyGetLinearVel(r->bike->bodies[FRAME_BODY]);
    moving += v[0] * v[0] + v[2] * v[2] > 25;
  }
  state.counters["robots_moving"] = moving;
  end_forty_robot_race();
}
BENCHMARK(BM_FortyRobotRace)->Iterations(128 * 10)->Unit(benchmark::kMillisecond);

// The world step's own share of a tick: the race calls the roost hook for every racer just
// before it steps the world and the auto pilot for the first racer just after, so the time
// from the last roost call to the first pilot call is the step (the contact group emptied
// with it). Ratio = whole tick / that step, the goal at most 1.4. Both are timed in the
// thread's CPU time, as the same-run pairs are: on a shared machine wall time mostly
// measures the neighbours. The clock is read four times a tick, a few microseconds of the
// tick's several hundred.
double g_before_step = 0, g_step_seconds = 0;
int g_step_open = 0, g_roost_calls = 0, g_bikes = 0;
void stamp_before_step(Bike *, int) {
  if (++g_roost_calls < g_bikes) return;  // the tick's last roost call
  g_before_step = bench_pair::thread_cpu_seconds();
  g_step_open = 1;
}
void pilot_after_step(Racer *racer, int slot) {
  if (g_step_open) {
    g_step_seconds += bench_pair::thread_cpu_seconds() - g_before_step;
    g_step_open = 0;
  }
  g_pilot_tick(racer, slot);
}

void BM_FortyRobotTickAgainstWorldStep(benchmark::State &state) {
  SessionHooks h = robot_session_hooks();
  g_pilot_tick = h.auto_pilot_tick;
  h.lines_load = load_shipped_lines;
  if (!start_forty_robot_race(state, h)) return;
  h.roost_emit = stamp_before_step;
  h.auto_pilot_tick = pilot_after_step;
  set_session_hooks(&h);
  g_step_seconds = 0;
  g_bikes = 0;
  for (int slot = 0; slot < racer_count(); slot++) g_bikes += racer_at(slot)->bike != nullptr;
  double tick_seconds = 0;
  for (auto _ : state) {
    g_roost_calls = 0;
    double t0 = bench_pair::thread_cpu_seconds();
    run_tick();
    tick_seconds += bench_pair::thread_cpu_seconds() - t0;
  }
  if (g_step_seconds > 0) state.counters["ratio"] = tick_seconds / g_step_seconds;
  state.counters["step_ms"] = 1000 * g_step_seconds / state.iterations();
  end_forty_robot_race();
}
BENCHMARK(BM_FortyRobotTickAgainstWorldStep)->Iterations(128 * 10)->Unit(benchmark::kMillisecond);

// Eight independent races with `dvrace --jobs 2` against the same eight with `--jobs 1`, in
// turn, wall time (the point is the second core). Counter "speedup" = jobs 1 / jobs 2.
double run_sweep(int jobs) {
  std::string cmd = std::string("DV_HOME=") + DV_BINARY_DIR + " " + DV_BINARY_DIR +
                    "/dvrace --tracks practice --seeds 1-8 --robots 6 --laps 1 --jobs " +
                    std::to_string(jobs) + " > /dev/null 2>&1";
  auto t0 = std::chrono::steady_clock::now();
  int status = system(cmd.c_str());
  (void)status;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SweepOfEightRacesOnTwoJobs(benchmark::State &state) {
  double two = 0, one = 0;
  bool two_first = true;
  for (auto _ : state) {
    if (two_first) {
      two += run_sweep(2);
      one += run_sweep(1);
    } else {
      one += run_sweep(1);
      two += run_sweep(2);
    }
    two_first = !two_first;
  }
  if (two > 0) state.counters["speedup"] = one / two;
  state.counters["jobs1_s"] = one / state.iterations();
  state.counters["jobs2_s"] = two / state.iterations();
}
BENCHMARK(BM_SweepOfEightRacesOnTwoJobs)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
