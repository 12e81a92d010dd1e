// The simulation tick: one step of 1/128 s for the racers, the world, the timing, the
// starting gate, the results and the demo, in that order.
#include <algorithm>
#include <cmath>

#include "bike/bike.h"
#include "common/units.h"
#include "race/demo.h"
#include "race/race_local.h"
#include "terrain/terrain.h"

// ---- the start ----
constexpr double FALSE_START_HOLD = 15;   // s after the gate drop a false starter waits
constexpr double GATE_POSE_TIME = 10;     // s after the drop the gate pieces stop moving
constexpr double GATE_FALL_RATE = 8;      // drop-angle units per second once it falls

static float frame_speed_squared(const Bike *bike) {
  const dReal *v = dBodyGetLinearVel(bike->bodies[FRAME_BODY]);
  return (float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

static int simulated_here(const Racer *r) { return r->bike && r->kind != RACER_REMOTE; }

// Offline racer interactions: every local bike against the track's objects, then every
// pair of them, fastest first. Hooks, when installed, stand in for the bike's passes.
static void collide_racers(const SessionHooks *h, int32_t tick) {
  int list[MAX_RACERS], count = 0;
  int racers = racer_count();
  for (int slot = 0; slot < racers; slot++) {
    Racer *r = racer_at(slot);
    if (!simulated_here(r)) continue;
    if (h->object_contact_pass)
      h->object_contact_pass(r->bike);
    else
      object_contact_pass(r->bike, terrain_current(), tick);
    list[count++] = slot;
  }
  if (count < 2) return;
  struct Moving {
    int slot;
    float speed2;  // ft^2/s^2, frame body
    Vec3 frame;    // ft
    float reach;   // ft, bike_contact_reach
  } moving[MAX_RACERS];
  for (int i = 0; i < count; i++) {
    const Bike *bike = racer_at(list[i])->bike;
    const dReal *p = dBodyGetPosition(bike->bodies[FRAME_BODY]);
    moving[i] = {list[i], frame_speed_squared(bike), Vec3{(float)p[0], (float)p[1], (float)p[2]},
                 bike_contact_reach(bike)};
  }
  std::stable_sort(moving, moving + count,
                   [](const Moving &a, const Moving &b) { return a.speed2 > b.speed2; });
  for (int i = 0; i < count; i++) {
    Bike *a = racer_at(moving[i].slot)->bike;
    for (int j = i + 1; j < count; j++) {
      if (h->bike_contact_pass) {
        h->bike_contact_pass(a, racer_at(moving[j].slot)->bike, 0);
        continue;
      }
      // Most pairs are far apart: the pass would find nothing.
      float apart = moving[i].reach + moving[j].reach + 1e-3f;  // a hair over, for rounding
      Vec3 d = moving[j].frame - moving[i].frame;
      if (vec3_dot(d, d) > apart * apart) continue;
      bike_contact_pass(a, racer_at(moving[j].slot)->bike, 0, tick);
    }
  }
}

// Connected to a race server: the racer this machine simulates (the client's slot).
static int connected() { return session_options()->online && remote_view()->connected; }
static int warm_up() { return connected() && remote_view()->racing_slot >= HISTORY_SLOTS; }
static Racer *local_racer() {
  Racer *r = racer_at(remote_view()->own_slot);
  return r && r->bike && r->kind != RACER_REMOTE ? r : nullptr;
}
static Vec3 frame_position(const Bike *bike) {
  const dReal *p = dBodyGetPosition(bike->bodies[FRAME_BODY]);
  return vec3((float)p[0], (float)p[1], (float)p[2]);
}

// Online racer interactions: the local racer against the track's objects and against the
// remote racers that are shown (fresh states, not off course), fastest first.
static void collide_online(const SessionHooks *h, int32_t tick) {
  Racer *local = local_racer();
  if (!local) return;
  struct Candidate {
    int slot;
    float speed2;
  } list[MAX_RACERS];
  int count = 0;
  for (int slot = 0; slot < racer_count(); slot++) {
    Racer *r = racer_at(slot);
    if (!r->bike || r->kind != RACER_REMOTE || racer_hidden(slot)) continue;
    list[count++] = {slot, frame_speed_squared(r->bike)};
  }
  if (h->object_contact_pass)
    h->object_contact_pass(local->bike);
  else
    object_contact_pass(local->bike, terrain_current(), tick);
  if (warm_up()) return;
  std::stable_sort(list, list + count,
                   [](const Candidate &a, const Candidate &b) { return a.speed2 > b.speed2; });
  for (int i = 0; i < count; i++) {
    Bike *other = racer_at(list[i].slot)->bike;
    if (h->bike_contact_pass)
      h->bike_contact_pass(local->bike, other, 1);
    else
      bike_contact_pass(local->bike, other, 1, tick);
    if (other->presence > 0) {
      if (h->object_contact_pass)
        h->object_contact_pass(other);
      else
        object_contact_pass(other, terrain_current(), tick);
    }
  }
}

// Online, the local racer before the gate drops: moving 3 ft from the start position
// costs the time up to 15 s after the gate, during which the bike is held.
static void false_start_step(Racer *r, const SessionClock *c) {
  FalseStart *fs = false_start();
  if (c->tick <= c->start_tick && fs->penalty <= 0) {
    Vec3 d = frame_position(r->bike) - fs->reference;
    if (vec3_dot(d, d) >= 9) {
      fs->penalty = c->start_tick + (int32_t)(FALSE_START_HOLD / TICK) - c->tick;
      show_message("15 second false start penalty");
    }
  }
  if (fs->penalty > 0) {
    fs->penalty--;
    set_front_brake(r->bike, 1);
    set_rear_brake(r->bike, 1);
    set_throttle(r->bike, 0);
    set_back_up(r->bike, 0);
    set_clutch(r->bike, 0);
    set_dab(r->bike, 1);
  }
}

// The bike's own physics for the tick.
static void step_bike(const SessionHooks *h, Racer *r, int slot, const SessionClock *c) {
  if (h->sample_line) h->sample_line(r, slot);
  if (h->physics_step) {
    h->physics_step(r->bike, c->tick);
    return;
  }
  BikeStep step = {};
  step.terrain = terrain_current();
  step.tick = c->tick;
  step.start_tick = c->start_tick;
  step.race_running = c->tick >= c->start_tick && !c->results_final;
  if (h->line_point) step.has_line_point = h->line_point(r, slot, &step.line_point);
  physics_step(r->bike, &step);
}

// The starting gate: raised pieces tilt by their drop angle about their own x axis, then
// the angle falls after the gate drops. A piece a bike touched this tick stays as it is, so
// the contact just made with it still holds.
static void pose_starting_gate(const SessionClock *c) {
  // In the server's warm-up the racers are shown 127 ticks late, and so is the gate.
  int32_t tick = warm_up() ? c->tick - 127 : c->tick;
  if (tick >= c->start_tick + (int32_t)(GATE_POSE_TIME / TICK)) return;
  for (int i = 0; i < start_gate_count(); i++) {
    StartGatePiece *p = start_gate_piece(i);
    if (!(p->drop_angle > 0)) continue;
    Statue *st = p->statue >= 0 ? statue_at(p->statue) : nullptr;
    if (st && st->touch_tick == c->tick) continue;
    float angle = p->drop_angle;
    if (tick > c->start_tick) p->drop_angle = std::max(0.0f, p->drop_angle - (float)(GATE_FALL_RATE * TICK));
    if (!st) continue;
    float base[9];
    object_orientation(base, st->x, st->z, st->heading);
    // The tick the angle reaches 0 lays the piece flat, or it would stay a fall step up.
    // A drop angle of 1 tilts the piece by 3 pi / 16 rad (33.75 deg).
    float a = (p->drop_angle > 0 ? angle : 0) * PI * 3 / 16;
    float ca = std::cos(a), sa = std::sin(a);
    // base x Rx(a): the y and z columns turn about the x column.
    for (int row = 0; row < 3; row++) {
      float y = base[row * 3 + 1], z = base[row * 3 + 2];
      st->orientation[row * 3 + 0] = base[row * 3 + 0];
      st->orientation[row * 3 + 1] = y * ca + z * sa;
      st->orientation[row * 3 + 2] = -y * sa + z * ca;
    }
  }
}

void run_tick() {
  const SessionClock *c = session_clock();
  const SessionHooks *h = session_hooks();
  int count = racer_count();

  // Racers simulated elsewhere (server, demo) take their pose from their history first,
  // so the local bikes meet them where they are this tick.
  for (int slot = 0; slot < count; slot++) {
    Racer *r = racer_at(slot);
    if (r->bike && r->kind == RACER_REMOTE && h->place_remote) h->place_remote(r, slot, c->tick);
  }

  // Time trial: the lap counts before the tick, to see whose lap this tick completes.
  int laps0 = 0, laps1 = 0;
  if (c->time_trial) {
    if (racer_timing(0)) laps0 = laps_completed(racer_timing(0));
    if (racer_timing(1)) laps1 = laps_completed(racer_timing(1));
  }

  // Bike-to-bike contact before the world moves.
  int online = connected();
  if (online)
    collide_online(h, c->tick);
  else
    collide_racers(h, c->tick);

  // Roost, in an order that rotates with the tick so no slot always throws first.
  if (h->roost_emit && count > 0) {
    for (int k = 0; k < count; k++) {
      Racer *r = racer_at((c->tick % count + count + k) % count);
      if (r->bike) h->roost_emit(r->bike, r->kind != RACER_REMOTE);
    }
  }

  // The world moves.
  physics_world_step();

  // Wheels wear the ground where bikes ride here.
  if (session_options()->erosion > 0 && h->erode)
    for (int slot = 0; slot < count; slot++)
      if (simulated_here(racer_at(slot))) h->erode(racer_at(slot)->bike);

  // Every racer in slot order: controls, physics, gates.
  GateField field;
  Racer *local = online ? local_racer() : nullptr;
  for (int slot = 0; slot < count; slot++) {
    Racer *r = racer_at(slot);
    if (!r->bike) continue;
    if (r->kind == RACER_ROBOT && h->auto_pilot_tick) h->auto_pilot_tick(r, slot);
    if (r->kind == RACER_HUMAN && h->human_controls) h->human_controls(r, slot);
    if (online && r->kind == RACER_REMOTE) {
      // Remote bikes within 10 ft of the local one become solid.
      float d = 10000;
      if (local) d = vec3_length(frame_position(r->bike) - frame_position(local->bike));
      set_presence(r->bike, clampf((10 - d) / 10, 0, 1));
    }
    if (online && r == local) false_start_step(r, c);
    if (r->kind != RACER_REMOTE) step_bike(h, r, slot, c);
    if (online && r != local) continue;  // online only the local racer's gates count here
    race_gate_field(&field);
    const dReal *wheel = dBodyGetPosition(r->bike->bodies[FRONT_WHEEL_BODY]);
    check_gate_crossing(r->bike->timing, slot,
                        vec3((float)wheel[0], (float)wheel[1], (float)wheel[2]), &field);
  }

  // Roost particles move.
  if (h->roost_update) h->roost_update();

  // The starting gate drops or stands.
  pose_starting_gate(c);

  // The clock advances; online the results board is brought up to date every 512 ticks.
  clock_advance();
  if (online && c->tick % 512 == 511) update_results();

  // The tick is written to the demo being recorded and read from the one playing.
  demo_write_tick(0);
  demo_read_tick();

  // Time trial: a lap completed this tick replaces the ghost or starts the next lap.
  if (c->time_trial) {
    if (racer_timing(1) && laps_completed(racer_timing(1)) != laps1) time_trial_ghost_lap();
    if (racer_timing(0) && laps_completed(racer_timing(0)) != laps0) time_trial_lap_completed();
  }
}
