// Race session costs: the results update of a full field against the bare sort of its
// running order, and run_tick of eight bikes (bike physics and bike-to-bike contacts left
// out, so the session's own share shows) against the bare ground contacts and world step
// of the same bodies. Each pair is timed in turn in every iteration; "ratio" compares them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/bench_pair.h"
#include "bike/bike.h"
#include "files/config.h"
#include "files/files.h"
#include "race/race.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

// ---- a full field of 160 racers with 100 crossings each, none finished ----
struct Field {
  bool made = false;
  void make() {
    if (made) return;
    dInitODE2(0);
    physics_world_create();
    TimingGate gates[4] = {{0, 0, 0, 0, 0, -1, 5}, {0, 0, -50, -1, 0, 0, 5},
                           {-50, 0, -50, 0, 0, 1, 5}, {-50, 0, 0, 1, 0, 0, 5}};
    int lap[4] = {0, 1, 2, 3};
    set_timing_gates(gates, 4, lap, 4, lap, 4);
    racer_table_reset();
    for (int slot = 0; slot < MAX_RACERS; slot++) {
      Racer *r = racer_at(slot);
      r->kind = RACER_ROBOT;
      r->bike = build_racer("kx125", slot, "1", nullptr, nullptr, nullptr, nullptr);
      for (int i = 0; i < 100; i++) store_crossing(r->bike->timing, i, 1000 + i * 300 + slot * 7 % 50);
    }
    const SessionClock *c = session_clock();
    clock_set_race(1000, c->duration, 1000);
    clock_set_laps(1000, c->halfway_lap);
    made = true;
  }
} field;

// update_results against only the sort of the same 160 entries, in turn.
void BM_UpdateResults160VsSort(benchmark::State &state) {
  field.make();
  clock_set_results_final(0);
  update_results();
  int count;
  const RunningOrder *order = running_order(&count);
  RunningOrder entries[MAX_RACERS], copy[MAX_RACERS];
  for (int i = 0; i < count; i++) entries[i] = order[i];
  bench_pair::time_pair(
      state,
      [] {
        clock_set_results_final(0);
        update_results();
        benchmark::ClobberMemory();
      },
      [&] {
        for (int i = 0; i < count; i++) copy[(i * 37) % count] = entries[i];
        sort_running_order(copy, count);
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_UpdateResults160VsSort);

// ---- eight bikes on rabbithill: run_tick against the world step alone ----
int wheels_on_ground(Bike *bike) {
  int touching = wheel_ground_contact(terrain_current(), &bike->front, 1);
  return touching | wheel_ground_contact(terrain_current(), &bike->rear, 1);
}

int no_bike_contacts(Bike *, Bike *, int) { return 0; }
void no_rider(Bike *, int) {}

bool start_rabbithill() {
  static int started = -1;
  if (started >= 0) return started == 1;
  if (!getenv("DV_HOME")) setenv("DV_HOME", DV_BINARY_DIR, 1);
  std::string home = "/tmp/dv_bench_race_" + std::to_string(getpid());
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  datafile_reset_for_tests();
  config_reset_defaults();
  field.make();
  session_end();
  clear_timing_gates();
  SessionHooks h = {};
  h.object_contact_pass = wheels_on_ground;
  h.bike_contact_pass = no_bike_contacts;
  h.physics_step = no_rider;  // the session's own share: the racers' force laws left out
  set_session_hooks(&h);
  track_select("rabbithill", nullptr);
  int lineup[MAX_RACERS] = {};
  for (int i = 0; i < 8; i++) lineup[i] = LINEUP_ROBOT;
  started = start_session(lineup, 0, 0, 0, 3, 1);
  return started == 1;
}

// run_tick against the ground contacts and world step of the same eight bikes, in turn
// on the same race (each side moves it on one tick, so neither runs on a later state).
void step_world_only() {
  for (int slot = 0; slot < 8; slot++) wheels_on_ground(racer_at(slot)->bike);
  physics_world_step();
}

void BM_RunTick8VsWorldStep(benchmark::State &state) {
  if (!start_rabbithill()) {
    state.SkipWithError("rabbithill is not there");
    return;
  }
  bench_pair::time_pair(state, run_tick, step_world_only);
}
BENCHMARK(BM_RunTick8VsWorldStep);

}  // namespace

BENCHMARK_MAIN();
