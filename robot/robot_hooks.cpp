// Robot module wiring: every racer's learning and auto pilot record, the session hooks
// that line learning and the auto pilot ride on, and the reset for tests.
#include "bike/bike.h"
#include "robot/robot_local.h"

namespace {

// ---- per session: every racer's learning and auto pilot record ----
struct PilotState {
  RobotRacer racers[MAX_RACERS];
  int initialised;
};
PilotState g_pilot;

// ---- per program: the hook the sampling rides on ----
void (*g_physics_step)(Bike *, int) = nullptr;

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
namespace {
void sampling_physics_step(Bike *bike, int tick) {
  if (g_physics_step) g_physics_step(bike, tick);
  if (bike) learn_tick(bike->slot);
}

void hook_set_personality(Racer *racer, int slot, const char *name) {
  set_personality(racer, slot, name);
}

// The racer's reference line for the realignment after a fall. The bike's own physics
// step asks for it once per tick for every racer simulated here, before the crossing
// test, which is where the line sampling belongs too.
int hook_line_point(Racer *racer, int slot, Vec3 *out) {
  (void)racer;
  learn_tick(slot);
  return reference_line_point(slot, 4, out);
}

// A session starts: every racer's learning state is wiped before the robots are named.
void hook_lines_load(int skill) {
  for (int slot = 0; slot < MAX_RACERS; slot++) learn_reset_racer(slot);
  lines_load(skill);
}
}  // namespace

void robot_install_hooks() {
  SessionHooks h = *session_hooks();
  h.lines_save = lines_save;
  h.lines_load = hook_lines_load;
  h.set_personality = hook_set_personality;
  h.auto_pilot_reset = auto_pilot_reset;
  h.auto_pilot_tick = auto_pilot_tick;
  h.learn_crossing = learn_crossing;
  h.allocate_lines = allocate_lines;
  h.line_point = hook_line_point;
  if (h.physics_step && h.physics_step != sampling_physics_step) {
    g_physics_step = h.physics_step;
    h.physics_step = sampling_physics_step;
  }
  set_session_hooks(&h);
  bike_set_contact_hook(clear_riding_lines);
}


void robot_reset() {
  robot_lines_reset();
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
