// The race runner's setup comparison: one robot rides the same track from the same seed
// once with each of two bike setups, and the laps, the sections between timing gates and
// the top speeds of the two rides are printed side by side.
#pragma once
#include <ode/ode.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "files/config.h"
#include "race/race.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace setup_compare {

constexpr int MAX_CROSSINGS = 4096;
constexpr int MAX_LAPS = 256;
constexpr double FTPS_TO_MPH = 3600.0 / 5280.0;

// What one ride leaves, plain data so that a child process can hand it over a pipe.
struct Ride {
  int ok;  // the setup was read and the session started
  char model[64];
  char number[8];
  int finished;
  int32_t start_tick;
  int first_gates, normal_gates;      // crossings of the first lap and of each later lap
  int crossings;                      // entries in `crossing`
  int32_t crossing[MAX_CROSSINGS];    // tick, -1 skipped (a drag run: at each mark)
  float mark_speed[MAX_CROSSINGS];    // mph, a drag run's speed at each mark
  int laps;                           // laps completed
  float top_speed[MAX_LAPS];          // mph, per lap (index 0 = lap 1)
};

struct Plan {
  const char *track;
  int laps, skill;
  uint32_t seed;
  double max_minutes;
  int drag;         // a full-throttle run from the gate instead of the robot's laps
  int drag_length;  // ft, of the drag run
};

// The drag run: full throttle from the gate straight ahead with automatic shifting on a
// flat strip, timed at every DRAG_MARK feet and at the end of the run. The default length
// lets a stock 250 reach its top speed with either extreme of the rear sprocket.
constexpr int DRAG_MARK = 100;          // ft
constexpr int DRAG_LENGTH = 1500;       // ft, the default
constexpr int DRAG_MAX_LENGTH = 20000;  // ft
constexpr double DRAG_SECONDS = 30;     // s after the gate drop, plus DRAG_PACE for the length
constexpr double DRAG_PACE = 1.0 / 40;  // s per ft
inline int drag_marks(int length) { return (length + DRAG_MARK - 1) / DRAG_MARK; }
inline int drag_mark_at(int k, int length) { return (k + 1) * DRAG_MARK < length ? (k + 1) * DRAG_MARK : length; }

// Lays the drag strip over the loaded track, in memory only: the ground flat at the height
// under the bike's frame and all of the surface under it (the edge samples repeat past the
// edge of the field, so the strip goes on as far as the run needs), and the track's objects
// other than the starting gate sunk out of reach. The bike, the gate and the start are the
// track's own.
inline void lay_drag_strip(const Bike *bike) {
  Terrain *t = terrain_current();
  const dReal *p = dBodyGetPosition(bike->bodies[FRAME_BODY]);
  float ground = terrain_height(t, (float)p[0], (float)p[2]);
  int tile = terrain_tile_at(t, (float)p[0], (float)p[2]);
  for (int i = 0; i < t->samples * t->samples; i++) t->heights[i] = ground;
  int tiles = 1 << t->size_log2;
  memset(t->tile_map, tile, (size_t)tiles * tiles);
  for (int i = 0; i < statue_count(); i++) {
    int gate = 0;
    for (int k = 0; k < start_gate_count(); k++) gate |= start_gate_piece(k)->statue == i;
    if (!gate) statue_at(i)->y = -1e6f;
  }
}

// The drag rider: held at the gate, then full throttle with the clutch let out by the
// engine's speed in first gear (as the robots launch), automatic shifting, and the bars
// keeping the heading the bike had at the gate.
inline void drag_rider(Racer *racer, int) {
  static float heading[MAX_RACERS];  // rad, the heading at the gate
  Bike *bike = racer->bike;
  const SessionClock *c = session_clock();
  const dReal *r = dBodyGetRotation(bike->bodies[FRAME_BODY]);
  float yaw = (float)std::atan2(-r[2], -r[10]);  // rad, of the forward axis (-z)
  bike->setup_flags |= SETUP_AUTO_SHIFT | SETUP_STOP_WHEELIES | SETUP_REAR_ANTILOCK;
  bike->setup_flags2 |= SETUP2_ARCADE;
  set_dab(bike, 0);
  set_lean(bike, 0);
  if (c->tick < c->start_tick) {
    heading[bike->slot] = yaw;
    set_throttle(bike, 0);
    set_clutch(bike, 0);
    set_front_brake(bike, 1);
    set_rear_brake(bike, 1);
    set_steer(bike, 0);
    return;
  }
  float off = std::remainder(yaw - heading[bike->slot], 2 * (float)M_PI);  // > 0 turned left
  set_steer(bike, std::fmax(-1.0f, std::fmin(1.0f, off * 4)));
  set_throttle(bike, 1);
  set_front_brake(bike, 0);
  set_rear_brake(bike, 0);
  float rpm = engine_rpm(bike), engage = bike->settings.auto_clutch_rpms;
  set_clutch(bike, bike->gear > 0 ? 1 : std::fmax(0.0f, std::fmin(1.0f, (rpm - (engage - 1000)) / 1000)));
}

// One ride of a lone robot with the setup in `file`.
inline void ride(const Plan &plan, const char *file, Ride *out) {
  memset(out, 0, sizeof *out);
  setup_reset_defaults();
  if (!setup_read_file(file)) return;
  int lineup[MAX_RACERS] = {};
  lineup[0] = LINEUP_ROBOT;
  clock_set_tick((int32_t)plan.seed);
  track_select(plan.track, nullptr);
  if (!start_session(lineup, 0, 0, 0, plan.laps, plan.skill)) return;
  Racer *r = racer_at(0);
  if (!r || !r->bike || !apply_setup(r->bike, bike_setup(), 0)) return;
  out->ok = 1;
  snprintf(out->model, sizeof out->model, "%s", r->bike->model_name);
  snprintf(out->number, sizeof out->number, "%s", r->number);
  const SessionClock *c = session_clock();
  out->start_tick = c->start_tick;
  if (plan.drag) {
    lay_drag_strip(r->bike);
    const dReal *p = dBodyGetPosition(r->bike->bodies[FRAME_BODY]);
    double x0 = p[0], z0 = p[2];
    int marks = drag_marks(plan.drag_length);
    int32_t limit = c->start_tick + (int32_t)((DRAG_SECONDS + plan.drag_length * DRAG_PACE) / TICK);
    while (c->tick < limit && out->crossings < marks) {
      run_tick();
      p = dBodyGetPosition(r->bike->bodies[FRAME_BODY]);
      const dReal *v = dBodyGetLinearVel(r->bike->bodies[FRAME_BODY]);
      float speed = (float)(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * FTPS_TO_MPH);
      if (c->tick > c->start_tick && speed > out->top_speed[0]) out->top_speed[0] = speed;
      double run = std::hypot(p[0] - x0, p[2] - z0);
      while (out->crossings < marks && run >= drag_mark_at(out->crossings, plan.drag_length)) {
        out->mark_speed[out->crossings] = speed;
        out->crossing[out->crossings++] = c->tick;
      }
    }
    out->finished = out->crossings == marks;
    session_end();
    return;
  }
  out->first_gates = first_lap_gates();
  out->normal_gates = normal_lap_gates();
  int32_t limit = c->tick + (int32_t)(plan.max_minutes * 60 / TICK);
  while (!c->results_final && c->tick < limit) {
    run_tick();
    const RacerTiming *t = r->bike->timing;
    int lap = laps_completed(t);
    const dReal *v = dBodyGetLinearVel(r->bike->bodies[FRAME_BODY]);
    float speed = (float)(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * FTPS_TO_MPH);
    if (c->tick > c->start_tick && lap < MAX_LAPS && speed > out->top_speed[lap])
      out->top_speed[lap] = speed;
  }
  const RacerTiming *t = r->bike->timing;
  out->finished = c->results_final;
  out->laps = laps_completed(t);
  if (out->laps > plan.laps) out->laps = plan.laps;
  out->crossings = crossing_count(t) < MAX_CROSSINGS ? crossing_count(t) : MAX_CROSSINGS;
  for (int i = 0; i < out->crossings; i++) out->crossing[i] = crossing_tick(t, i);
  session_end();
}

// Lap `lap` (1-based) ends at this crossing index.
inline int lap_end(const Ride &r, int lap) { return r.first_gates - 1 + (lap - 1) * r.normal_gates; }

inline int32_t tick_of(const Ride &r, int crossing) {
  if (crossing < 0) return r.start_tick;
  return crossing < r.crossings ? r.crossing[crossing] : -1;
}

// Ticks from crossing a to crossing b (-1 = the gate drop); -1 when either is unknown.
inline int32_t span(const Ride &r, int a, int b) {
  int32_t from = tick_of(r, a), to = tick_of(r, b);
  return from < 0 || to < 0 ? -1 : to - from;
}

// One row: A's and B's times and who gains, without the line's end.
inline void print_pair_cells(const char *label, int32_t a, int32_t b) {
  printf("  %-12s", label);
  if (a < 0) printf(" %9s", "-");
  else printf(" %9.3f", a * TICK);
  if (b < 0) printf(" %9s", "-");
  else printf(" %9.3f", b * TICK);
  if (a >= 0 && b >= 0) {
    double d = (b - a) * TICK;
    printf(" %+9.3f  %-7s", d, d < 0 ? "B gains" : d > 0 ? "A gains" : "even");
  } else {
    printf(" %9s  %-7s", "", "");
  }
}

inline void print_pair(const char *label, int32_t a, int32_t b) {
  print_pair_cells(label, a, b);
  printf("\n");
}

// A ride in a child process of its own, so that each ride starts from the same fresh state
// whether the two run one after the other or side by side.
struct Child {
  pid_t pid = -1;
  int fd = -1;
};

inline Child start_ride(const Plan &plan, const char *file) {
  Child c;
  int fds[2];
  if (pipe(fds) != 0) return c;
  fflush(stdout);
  c.pid = fork();
  if (c.pid == 0) {
    close(fds[0]);
    static Ride r;
    ride(plan, file, &r);
    const char *p = (const char *)&r;
    size_t left = sizeof r;
    while (left > 0) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0) _exit(1);
      p += n;
      left -= (size_t)n;
    }
    _exit(0);
  }
  close(fds[1]);
  if (c.pid < 0) close(fds[0]);
  else c.fd = fds[0];
  return c;
}

// Collects a child's ride; not ok when it could not be read whole.
inline void finish_ride(Child c, Ride *out) {
  memset(out, 0, sizeof *out);
  if (c.pid < 0) return;
  size_t got = 0;
  while (got < sizeof *out) {
    ssize_t n = read(c.fd, (char *)out + got, sizeof *out - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(c.fd);
  int status;
  waitpid(c.pid, &status, 0);
  if (got != sizeof *out) out->ok = 0;
}

// Rides both setups (side by side when jobs > 1) and prints the comparison. Returns the
// exit status.
inline int compare(const Plan &plan, const char *file_a, const char *file_b, int jobs) {
  static Ride a, b;
  Child ca = start_ride(plan, file_a);
  if (jobs < 2) finish_ride(ca, &a);
  Child cb = start_ride(plan, file_b);
  if (jobs >= 2) finish_ride(ca, &a);
  finish_ride(cb, &b);
  if (!a.ok || !b.ok) {
    fprintf(stderr, "dvrace: can't ride the setup '%s' (unreadable setup or track)\n", a.ok ? file_b : file_a);
    return 1;
  }
  printf("Setup A: %s\nSetup B: %s\n", file_a, file_b);
  if (plan.drag) {
    // Each stretch of the run with the speeds at its end, then the speeds reached: a taller
    // gearing shows as time lost off the line, then as a higher speed and time gained.
    int marks = drag_marks(plan.drag_length);
    printf("Full throttle from the gate on a flat strip at %s, %s, %d ft\n", plan.track, a.model,
           plan.drag_length);
    if (!a.finished || !b.finished)
      printf("Not finished: %s%s\n", a.finished ? "" : "A ", b.finished ? "" : "B");
    printf("\n  %-12s %9s %9s %9s  %-7s %9s %9s\n", "stretch", "A (s)", "B (s)", "B - A", "",
           "A (mph)", "B (mph)");
    for (int k = 0; k < marks; k++) {
      char label[32];
      snprintf(label, sizeof label, "%d-%d ft", k ? drag_mark_at(k - 1, plan.drag_length) : 0,
               drag_mark_at(k, plan.drag_length));
      print_pair_cells(label, span(a, k - 1, k), span(b, k - 1, k));
      if (k < a.crossings) printf(" %9.1f", a.mark_speed[k]);
      else printf(" %9s", "-");
      if (k < b.crossings) printf(" %9.1f", b.mark_speed[k]);
      else printf(" %9s", "-");
      printf("\n");
    }
    print_pair("total", span(a, -1, marks - 1), span(b, -1, marks - 1));
    printf("\n  %-12s %9s %9s\n", "top speed", "A (mph)", "B (mph)");
    printf("  %-12s %9.1f %9.1f\n", "run", a.top_speed[0], b.top_speed[0]);
    return 0;
  }
  printf("Robot %s on %s, %s, %d laps, seed %u\n", a.number, plan.track, a.model, plan.laps, plan.seed);
  if (!a.finished || !b.finished)
    printf("Not finished: %s%s\n", a.finished ? "" : "A ", b.finished ? "" : "B");
  printf("\n  %-10s %9s %9s %9s\n", "lap", "A (s)", "B (s)", "B - A");
  int laps = a.laps < b.laps ? a.laps : b.laps;
  int32_t total_a = 0, total_b = 0;
  for (int lap = 1; lap <= laps; lap++) {
    char label[16];
    snprintf(label, sizeof label, "%d", lap % 10000);
    int32_t ta = span(a, lap == 1 ? -1 : lap_end(a, lap - 1), lap_end(a, lap));
    int32_t tb = span(b, lap == 1 ? -1 : lap_end(b, lap - 1), lap_end(b, lap));
    print_pair(label, ta, tb);
    total_a = ta < 0 || total_a < 0 ? -1 : total_a + ta;
    total_b = tb < 0 || total_b < 0 ? -1 : total_b + tb;
  }
  print_pair("total", laps ? total_a : -1, laps ? total_b : -1);

  // Sections: the first lap's (timed from the gate drop) on their own, then each section of
  // the later laps summed over those laps.
  printf("\n  %-10s %9s %9s %9s\n", "section", "A (s)", "B (s)", "B - A");
  for (int k = 0; laps >= 1 && k < a.first_gates; k++) {
    char label[24];
    snprintf(label, sizeof label, "lap 1 S%d", k + 1);
    print_pair(label, span(a, k - 1, k), span(b, k - 1, k));
  }
  for (int k = 0; laps >= 2 && k < a.normal_gates; k++) {
    int32_t sa = 0, sb = 0;
    for (int lap = 2; lap <= laps; lap++) {
      int end = lap_end(a, lap - 1) + 1 + k;
      int32_t x = span(a, end - 1, end), y = span(b, end - 1, end);
      sa = x < 0 || sa < 0 ? -1 : sa + x;
      sb = y < 0 || sb < 0 ? -1 : sb + y;
    }
    char label[24];
    snprintf(label, sizeof label, "S%d", k + 1);
    print_pair(label, sa, sb);
  }

  printf("\n  %-10s %9s %9s\n", "top speed", "A (mph)", "B (mph)");
  float top_a = 0, top_b = 0;
  for (int lap = 1; lap <= laps && lap <= MAX_LAPS; lap++) {
    printf("  %-10d %9.1f %9.1f\n", lap, a.top_speed[lap - 1], b.top_speed[lap - 1]);
    if (a.top_speed[lap - 1] > top_a) top_a = a.top_speed[lap - 1];
    if (b.top_speed[lap - 1] > top_b) top_b = b.top_speed[lap - 1];
  }
  printf("  %-10s %9.1f %9.1f\n", "best", top_a, top_b);
  return 0;
}

}  // namespace setup_compare
