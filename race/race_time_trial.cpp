// The time trial: one rider laps alone against the ghost of the fastest lap, which is
// kept as a demo beside the track.
#include <cmath>
#include <cstdio>

#include "bike/bike.h"
#include "files/files.h"
#include "race/demo.h"
#include "race/race_local.h"

// Releases every slot but the human's.
static void release_ghosts() {
  demo_close_playback();
  demo_write_tick(1);
  demo_stop_recording();
  demo_forget_racers();
  release_all_but_human();
}

void restart_time_trial_lap() {
  release_ghosts();
  Racer *human = racer_at(0);
  if (!human->bike || !track_has_timing()) return;
  int f = first_lap_gates();
  int index = f < 2 ? 0 : f - 2;
  const TimingGate *g = timing_gate(gate_of_crossing(index));
  if (!g) return;
  float yaw = std::atan2(-g->dx, -g->dz);
  place_bike(human->bike, g->x, g->z, yaw);
  if (physics_contact_group()) dJointGroupEmpty(physics_contact_group());
  truncate_crossings(human->bike->timing, index);
  clock_set_trial_laps(0, session_clock()->best_lap);
  update_results();
}

// The ticks from crossing a to crossing b when every crossing from a to b is valid.
static int32_t valid_span(const RacerTiming *t, int a, int b) {
  if (a < 0 || b < a) return 0;
  for (int i = a; i <= b; i++)
    if (crossing_tick(t, i) < 0) return 0;
  return crossing_tick(t, b) - crossing_tick(t, a);
}

static int copy_data_file(const char *from, const char *to) {
  DataFile *in = datafile_open(from, "rb");
  if (!in) return 0;
  DataFile *out = datafile_open(to, "=wb");  // the old copy stays until this one is whole
  if (!out) {
    datafile_close(in);
    return 0;
  }
  char buffer[16384];
  size_t n;
  int ok = 1;
  while ((n = datafile_read(in, buffer, sizeof buffer)) > 0)
    if (datafile_write(out, buffer, n) != n) ok = 0;
  datafile_close(in);
  return datafile_finish(out, ok);
}

void time_trial_ghost_lap() {
  const RacerTiming *t = racer_timing(1);
  if (!t || !track_has_timing()) return;
  int f = first_lap_gates(), n = normal_lap_gates();
  int32_t lap = valid_span(t, f - 1, f + n - 1);
  const SessionClock *c = session_clock();
  if (lap > 0 && (c->best_lap == 0 || lap < c->best_lap)) clock_set_trial_laps(c->last_lap, lap);
}

void time_trial_lap_completed() {
  RacerTiming *human = racer_timing(0);
  if (!human || !track_has_timing()) return;
  int f = first_lap_gates(), n = normal_lap_gates();
  // The lap just ridden, when every gate of it was taken.
  int32_t lap = valid_span(human, f - 1, f + n - 1);
  if (lap > 0) {
    int32_t best = session_clock()->best_lap;
    clock_set_trial_laps(lap, best == 0 || lap < best ? lap : best);
  }
  // The ghost goes; the new lap replaces the fastest lap when it beat the ghost.
  const RacerTiming *ghost = racer_timing(1);
  int ahead = !ghost || crossing_count(human) > crossing_count(ghost);
  release_ghosts();
  char fast[600], last[600];
  snprintf(fast, sizeof fast, "@%s/fastlap.dvdemo", track_directory());
  snprintf(last, sizeof last, "@%s/lastlap.dvdemo", track_directory());
  DataFile *probe = datafile_open(fast, "rb");
  int have_fast = probe != nullptr;
  datafile_close(probe);
  if (!have_fast || (ahead && lap >= 1)) copy_data_file(last, fast);
  // The ghost of the fastest lap rides in slots 1, 2, ... (the demo player places it);
  // the new lap starts on this tick.
  Racer *h = racer_at(0);
  truncate_crossings(human, f - 1);
  GateField field;
  race_gate_field(&field);
  const dReal *wheel = dBodyGetPosition(h->bike->bodies[FRONT_WHEEL_BODY]);
  check_gate_crossing(human, 0, vec3((float)wheel[0], (float)wheel[1], (float)wheel[2]), &field);
  // The next lap is recorded as it is ridden.
  char name[600];
  snprintf(name, sizeof name, "@%s/lastlap.dvdemo", track_directory());
  demo_start_recording(name);
  demo_write_tick(1);
  update_results();
}
