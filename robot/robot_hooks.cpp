// Robot module wiring: every racer's learning and auto pilot record, the session hooks
// that line learning and the auto pilot ride on, and the reset for tests.
#include <cmath>
#include <cstdio>

#include "bike/bike.h"
#include "common/units.h"
#include "robot/robot_local.h"

namespace {

// ---- per session: every racer's learning and auto pilot record ----
struct PilotState {
  RobotRacer racers[MAX_RACERS];
  int initialised;
};
PilotState g_pilot;

void init_racers() {
  if (g_pilot.initialised) return;
  for (RobotRacer &rr : g_pilot.racers) {
    growable_init(&rr.buffers[0], sizeof(LinePoint));
    growable_init(&rr.buffers[1], sizeof(LinePoint));
    growable_init(&rr.route, sizeof(LinePoint));
  }
  g_pilot.initialised = 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared measurements
// ---------------------------------------------------------------------------------------
RobotRacer *robot_racer(int slot) {
  if (slot < 0 || slot >= MAX_RACERS) return nullptr;
  init_racers();
  return &g_pilot.racers[slot];
}

char *robot_state_text(const Racer *racer, int slot, char *out, size_t size) {
  if (!size) return out;
  out[0] = 0;
  const RobotRacer *rr = robot_racer(slot);
  const Bike *b = racer ? racer->bike : nullptr;
  if (!rr || !rr->personality || !b) return out;
  const dReal *m = dBodyGetRotation(b->bodies[FRAME_BODY]);
  size_t n = 0;
  auto add = [&](const char *format, auto... args) {
    if (n < size) {
      int k = snprintf(out + n, size - n, format, args...);
      if (k > 0) n += (size_t)k;
    }
  };
  add("facing %4.0f  mode %d", std::atan2(-m[2], -m[10]) * 180 / PI, rr->mode);
  if (rr->target < rr->route.count) {
    const LinePoint &w = ((const LinePoint *)rr->route.data)[rr->target];
    add(" target %.1f %.1f", w.x, w.z);
  }
  if (b->crash_timer > 0) add(" down");
  if (rr->back_up_ticks > 0) add(" backing");
  if (rr->give_way_ticks > 0) add(" giving-way");
  if (rr->still_ticks > 0) add(" still %.1f s", rr->still_ticks * TICK);
  return out;
}

Vec3 frame_position(const Bike *bike) {
  const dReal *p = dBodyGetPosition(bike->bodies[FRAME_BODY]);
  return vec3((float)p[0], (float)p[1], (float)p[2]);
}

Vec3 frame_velocity(const Bike *bike) {
  const dReal *v = dBodyGetLinearVel(bike->bodies[FRAME_BODY]);
  return vec3((float)v[0], (float)v[1], (float)v[2]);
}

Vec3 frame_axis(const Bike *bike, int column) {
  const dReal *r = dBodyGetRotation(bike->bodies[FRAME_BODY]);
  return vec3((float)r[column], (float)r[4 + column], (float)r[8 + column]);
}

// ---------------------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------------------
// The racer's reference line for the realignment after a fall, four samples ahead.
int robot_line_point(Racer *, int slot, Vec3 *out) { return reference_line_point(slot, 4, out); }

void robot_sample_line(Racer *, int slot) { learn_tick(slot); }

// A session starts: every racer's learning state is wiped before the robots are named.
void robot_lines_load(int skill) {
  for (int slot = 0; slot < MAX_RACERS; slot++) learn_reset_racer(slot);
  lines_load(skill);
}

void robot_reset() {
  robot_lines_reset();
  robot_route_reset();
  init_racers();
  for (RobotRacer &rr : g_pilot.racers) {
    growable_clear(&rr.buffers[0]);
    growable_clear(&rr.buffers[1]);
    growable_clear(&rr.route);
    Growable b0 = rr.buffers[0], b1 = rr.buffers[1], route = rr.route;
    rr = RobotRacer{};
    rr.buffers[0] = b0;
    rr.buffers[1] = b1;
    rr.route = route;
  }
}
