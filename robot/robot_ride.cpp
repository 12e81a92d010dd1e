// Riding control: fills a robot's controls each tick from its route: the starting gate,
// following the route at the line's speeds, getting unstuck, and slowing down after the
// finish.
#include <cmath>
#include <cstdlib>

#include "bike/bike.h"
#include "common/units.h"
#include "robot/robot_local.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

constexpr int BLOCKED_TICKS = 256;        // 2 s standing still in recovery: blocked
constexpr int BACK_UP_TICKS = 256;        // then 2 s of backing away
// A bike standing still lying further over than any walking lean holds, rider on: it
// toppled at a walk (too slow for a crash) or leans on another bike, and no control input
// rights it.
constexpr float PINNED_LEAN = 1;          // rad (57 deg)
constexpr int PINNED_TICKS = 128;         // 1 s
constexpr float RIGHTED_LEAN = 0.35f;     // rad (20 deg): stood up again
constexpr float RIGHTING_TORQUE = 4;      // ft, times the bike's weight
constexpr float RIGHTING_DAMPING = 8;     // ft^2/s, times the bike's mass, per rad/s of roll
constexpr float WALKING_PACE = 10;        // ft/s: below it recovery steers with the bars
constexpr float WALKING_BLEND = 7;        // ft/s: below it the bars alone
constexpr float WALKING_STEER_GAIN = 2;   // steer per rad off the target: full lock at ~30 deg
constexpr float OFF_LINE_START = 0.35f;   // rad (20 deg) off the aim point: start slowing
constexpr float OFF_LINE_FULL = 1.05f;    // rad (60 deg) off: down to the turning speed
constexpr float OFF_LINE_SPEED = 8;       // ft/s, the speed to turn round at
// The follower's aim point (pure pursuit): further ahead the faster the bike goes, so that
// the turn it asks for stays one the bike can lean into.
constexpr float LOOK_AHEAD_TIME = 0.5f;   // s of the bike's speed
constexpr float LOOK_AHEAD_BASE = 6;      // ft
constexpr float LOOK_AHEAD_MIN = 8, LOOK_AHEAD_MAX = 40;  // ft
constexpr float FOLLOW_MAX_LEAN = 0.7f;   // rad (40 deg), the most the follower asks for
constexpr float FOLLOW_CRAWL = 15;        // ft/s: never slowed below it for a tight aim,
                                          // or a robot off its line at low speed would stall
constexpr float ROUTE_SPEED_FLOOR = 15;   // ft/s: the least line speed followed on the ground
constexpr float ROLL_RATE_DAMPING = 0.3f; // steer per rad/s of roll rate: no overshoot
// Other racers in the path: a rectangle ahead, one second of travel plus a bike length or so.
constexpr float PATH_AHEAD_TIME = 1;      // s
constexpr float PATH_AHEAD_BASE = 8;      // ft
constexpr float PATH_NEAR = 2;            // ft: nearer is alongside, not ahead
constexpr float PATH_HALF_WIDTH = 3;      // ft, about a bike's width each side
constexpr float FOLLOW_GAP = 6;           // ft kept to the racer ahead
constexpr float FOLLOW_GAIN = 0.5f;       // ft/s of speed per ft of gap beyond it
constexpr float LAUNCH_GAP = 14;          // ft clear ahead before a launch from the grid
// Two bikes side by side at a walk jam: each blocks the turn the other wants, and they
// crawl on together for many seconds. The robot with the higher slot gives way.
constexpr float GIVE_WAY_SPEED = 10;      // ft/s: only at walking pace
constexpr float GIVE_WAY_RADIUS = 4;      // ft between the frames' centres
constexpr float GIVE_WAY_BEHIND = 1;      // ft: a bike further behind than this is ignored
constexpr int GIVE_WAY_TICKS = 192;       // 1.5 s of waiting at most, then ride on
// A bike beside it, further across than this and facing the same way, rides its own lane.
constexpr float GIVE_WAY_ABREAST = 2.75f; // ft across
constexpr float GIVE_WAY_PARALLEL = 0.9f; // cos 25 deg

float uniform(RobotRacer *rr) { return (float)(mt_next(&rr->random) / 4294967296.0); }

// ---- the speed controller ----
struct Output {
  float throttle, clutch, front_brake, rear_brake, steer, sit;
  float back_up;
};

void speed_control(const Bike *bike, float s, float wanted, Output *o) {
  int down = bike->crash_timer > 0;
  if (bike->rear.depth > 0) {
    if (s < wanted - 1) {
      o->throttle = 1;
      o->front_brake = o->rear_brake = 0;
    } else if (s < wanted) {
      o->throttle = 1 - (s - wanted + 1);
      o->front_brake = o->rear_brake = 0;
    } else {
      o->throttle = 0;
      o->front_brake = o->rear_brake = clampf(s - wanted, 0, 1);
    }
    if (down) o->throttle = 0;
    if (bike->gear > 0) {
      o->clutch = 1;
    } else {
      float rpm = bike->engine_speed * 9.549296585513721f;
      float r = bike->settings.auto_clutch_rpms;
      o->clutch = clampf((rpm - (r - 1000)) / 1000, 0, 1);
    }
    return;
  }
  // In the air: level the bike with the throttle (the wheel's gyroscope) and the clutch.
  o->front_brake = o->rear_brake = 0;
  o->clutch = 1;
  dBodyID frame = bike->bodies[FRAME_BODY];
  const dReal *w = dBodyGetAngularVel(frame);
  Vec3 right = frame_axis(bike, 0);
  float pitch_rate = (float)(w[0] * right.x + w[1] * right.y + w[2] * right.z);  // > 0 nose up
  float front = (float)dBodyGetPosition(bike->bodies[FRONT_WHEEL_BODY])[1];
  float rear = (float)dBodyGetPosition(bike->bodies[REAR_WHEEL_BODY])[1];
  if (pitch_rate < -PI / 4 || front > rear) {
    o->throttle = 1;
    o->clutch = 0.125f;
  } else if (front < rear - 1 && pitch_rate >= -PI / 8) {
    o->throttle = 0;
    o->clutch = 0;
  }
  if (down) o->throttle = 0;
}

void write_controls(Bike *bike, const Output &o) {
  set_throttle(bike, o.throttle);
  set_clutch(bike, o.clutch);
  set_front_brake(bike, o.front_brake);
  set_rear_brake(bike, o.rear_brake);
  set_steer(bike, o.steer);
  set_dab(bike, o.sit);
  set_lean(bike, 0);
  set_back_up(bike, o.back_up);
}

// The nearest racer in the bike's path: a rectangle `length` ft ahead and a bike's width to
// each side. Its distance ahead (ft), or -1 when there is none; `speed` receives its speed
// along the bike's heading.
float racer_ahead(int slot, const Bike *bike, float length, float *speed) {
  Vec3 pos = frame_position(bike), forward = frame_axis(bike, 2) * -1.0f;
  float fh = std::hypot(forward.x, forward.z);
  Vec3 fwd = fh > 0 ? vec3(forward.x / fh, 0, forward.z / fh) : vec3(0, 0, -1);
  float nearest = -1;
  int racers = racer_count();  // not in the loop: it scans the slot table
  for (int other = 0; other < racers; other++) {
    const Racer *q = racer_at(other);
    if (other == slot || !q->bike || q->bike->presence <= 0) continue;
    Vec3 qp = frame_position(q->bike);
    float dx = qp.x - pos.x, dz = qp.z - pos.z;
    float along = dx * fwd.x + dz * fwd.z, across = dz * fwd.x - dx * fwd.z;
    if (along < PATH_NEAR || along > length || std::fabs(across) > PATH_HALF_WIDTH) continue;
    if (nearest < 0 || along < nearest) {
      nearest = along;
      Vec3 qv = frame_velocity(q->bike);
      *speed = qv.x * fwd.x + qv.z * fwd.z;
    }
  }
  return nearest;
}

// ---- the start ----
void hold_at_gate(Bike *bike, float throttle, Output *o) {
  int down = bike->crash_timer > 0;
  o->clutch = 0;
  o->front_brake = o->rear_brake = 1;
  o->steer = 0;
  bike->gear = 0;
  o->sit = down ? 0 : 1;
  o->throttle = down ? 0 : throttle;
}

// Returns 0 once the launch is over (the follower takes the bike).
int start_procedure(Racer *racer, int slot, RobotRacer *rr, Output *o) {
  Bike *bike = racer->bike;
  const SessionClock *c = session_clock();
  const Personality *pers = personality_at(rr->personality);
  double now = now_seconds();
  double mark5 = c->gate_lead * TICK;
  double start = c->start_tick * TICK;
  if (now < mark5) {
    if (rr->reaction_mark == 0) rr->reaction_mark = 2.0 * uniform(rr);
    if (rr->reaction_mark > 0) {
      if (now >= rr->reaction_mark) rr->reaction_mark = -(now + 0.25 + 0.5 * uniform(rr));
    } else if (now >= -rr->reaction_mark) {
      double next = now + 2 + 0.5 * uniform(rr);
      rr->reaction_mark = next < mark5 ? next : mark5;
    }
    hold_at_gate(bike, rr->reaction_mark < 0 ? 1.0f : 0.0f, o);
    return 1;
  }
  if (rr->reaction_mark <= mark5) rr->reaction_mark = mark5 + 0.125 + 0.375 * uniform(rr);
  if (rr->reaction_mark < start) {
    if (now < rr->reaction_mark) {
      hold_at_gate(bike, 0, o);
      return 1;
    }
    rr->reaction_mark = start + pers->reaction_min +
                        uniform(rr) * (pers->reaction_max - pers->reaction_min) + rr->launch_delay;
  }
  if (now < rr->reaction_mark) {
    hold_at_gate(bike, 1, o);
    return 1;
  }
  if (now > rr->reaction_mark + 2) return 0;
  // A bike on the grid row ahead that has not pulled away yet: wait on the clutch, and
  // launch once it is clear (a blind launch rides into it).
  float ahead_speed = 0;
  if (now < rr->reaction_mark + 0.25 && racer_ahead(slot, bike, LAUNCH_GAP, &ahead_speed) >= 0) {
    hold_at_gate(bike, 1, o);
    rr->reaction_mark = now;
    return 1;
  }
  float a = clampf((float)(4 * (now - rr->reaction_mark)), 0, 1);
  o->throttle = 1;
  o->clutch = a;
  o->sit = 1 - a;
  o->front_brake = o->rear_brake = 0;
  o->steer = 0;
  if (a < 0.75f) {
    bike->gear = 0;
    bike->setup_flags &= (uint8_t)~SETUP_AUTO_SHIFT;
  }
  return 1;
}

// The robot rides with the arcade lean control, as a player does by default: the steer
// input sets the roll the rider control holds (-steer * pi/4), so the wanted lean gives
// the steer, corrected by the lean error and damped by the roll rate.
float lean_steer(Bike *bike, float wanted_lean, float lean) {
  if (!bike_arcade_disabled()) bike->setup_flags2 |= SETUP2_ARCADE;
  const dReal *av = dBodyGetAngularVel(bike->bodies[FRAME_BODY]);
  Vec3 back = frame_axis(bike, 2);
  float roll_rate = (float)(av[0] * back.x + av[1] * back.y + av[2] * back.z);
  return clampf(-wanted_lean * (4 / PI) + (lean - wanted_lean) + ROLL_RATE_DAMPING * roll_rate,
                -1, 1);
}

// ---- picking up a fallen bike ----
void right_bike(Bike *bike, RobotRacer *rr) {
  dBodyID frame = bike->bodies[FRAME_BODY];
  if (bike->crash_timer > 0 || std::fabs(roll_angle(frame)) < RIGHTED_LEAN) {
    rr->righting = 0;
    return;
  }
  Vec3 up = frame_axis(bike, 1), back = frame_axis(bike, 2);
  const dReal *av = dBodyGetAngularVel(frame);
  float roll_rate = (float)(av[0] * back.x + av[1] * back.y + av[2] * back.z);
  // up x vertical turns the up axis toward the vertical; gravity's lever is under 2 ft.
  float k = RIGHTING_TORQUE * bike->total_mass * GRAVITY;
  float d = RIGHTING_DAMPING * bike->total_mass;
  dBodyAddTorque(frame, -up.z * k - roll_rate * d * back.x, -roll_rate * d * back.y,
                 up.x * k - roll_rate * d * back.z);
}

// ---- recovery ----
void recovery(Racer *racer, RobotRacer *rr, Output *o) {
  Bike *bike = racer->bike;
  int tick = session_clock()->tick;
  int n = rr->route.count;
  if (n == 0) return;
  if ((tick - rr->last_advance) * TICK > 40) {
    // A new target further on: the route point after the target nearest to the bike. Never
    // back along the route, which would send the robot back through the field past the
    // gates it has taken; and never a point picked at random, which may lie laps of route
    // ahead, across the infield, where the robot wanders for minutes.
    rr->mode = 3;
    Vec3 at = frame_position(bike);
    const LinePoint *p = route_points(rr);
    int nearest = -1;
    float nearest_d = 0;
    for (int i = rr->target + 1; i < n; i++) {
      float d = horizontal_distance(at, p[i]);
      if (nearest < 0 || d < nearest_d) nearest = i, nearest_d = d;
    }
    if (nearest >= 0) rr->target = nearest;
    rr->last_advance = tick;
  }
  const LinePoint &w = route_points(rr)[rr->target];
  int down = bike->crash_timer > 0;
  Vec3 pos = frame_position(bike);
  Vec3 right = frame_axis(bike, 0), back = frame_axis(bike, 2);
  float gx = w.x - pos.x, gy = w.y - pos.y, gz = w.z - pos.z;
  float x = gx * right.x + gy * right.y + gz * right.z;
  float z = gx * back.x + gy * back.y + gz * back.z;  // negative ahead
  // Standing still against a bale, a berm or another bike: back away for a while, turning
  // toward the target, then ride again.
  if (rr->still_ticks >= BLOCKED_TICKS && !down) {
    rr->still_ticks = 0;
    rr->back_up_ticks = BACK_UP_TICKS;
  }
  if (rr->back_up_ticks > 0) {
    rr->back_up_ticks--;
    o->throttle = o->clutch = o->front_brake = o->rear_brake = 0;
    o->sit = 1;
    o->back_up = 1;
    o->steer = clampf(std::atan2(x, -z) * (4 / PI), -1, 1);
    return;
  }
  if ((tick - rr->last_advance) * TICK > 19) {
    const dReal *wp = dBodyGetPosition(bike->bodies[FRONT_WHEEL_BODY]);
    float dx = w.x - (float)wp[0], dz = w.z - (float)wp[2];
    float len = std::sqrt(dx * dx + dz * dz);
    if (len > 0) assist_hold(bike, FRONT_WHEEL_BODY, 2000, vec3(5 * dx / len, 0, 5 * dz / len));
    dBodyAddForce(bike->bodies[FRAME_BODY], 0, 16 * bike->total_mass, 0);
    float bar = (float)dJointGetHingeAngle(bike->joints[STEERING_JOINT]);
    float rate = (float)dJointGetHingeAngleRate(bike->joints[STEERING_JOINT]);
    o->steer = clampf(-(bar + rate) * 0.25f, -1, 1);
    o->sit = down ? 0 : 1;
    o->throttle = o->clutch = o->front_brake = o->rear_brake = 0;
    return;
  }
  // Ride slowly toward the target.
  Vec3 vel = frame_velocity(bike);
  float speed = vec3_length(vel);
  float lean = roll_angle(bike->bodies[FRAME_BODY]);
  float limit = 0.5f, wanted_speed = 15;  // rad, ft/s
  o->sit = 0;
  if (speed < 10) {
    o->sit = down ? 0 : 1;
    if (std::fabs(lean) > 1.0f / 6) {
      limit = 1.0f / 6;
      wanted_speed = 5;
    }
  } else if (speed < 20) {
    limit = (1.0f / 6 + (speed - 10) / 60) * limit;
  }
  // A target to the side or behind is turned to at walking pace: at 15 ft/s the small lean
  // allowed circles around a target that lies inside the turn.
  if (std::fabs(x) > -z) wanted_speed = 5;
  // The lean toward the target: leaning right (negative roll) for a target on the right.
  float want;
  if (std::fabs(x) > -z) want = x > 0 ? -limit : limit;
  else want = clampf(-x * 0.5f / -z, -limit, limit);
  o->steer = lean_steer(bike, want, lean);
  // At walking pace the bars turn the bike, not the lean: the small lean allowed holds
  // only a few degrees of bar, and the bike circles around a target inside its turn. Point
  // the bars at the target instead, full lock from 30 degrees off.
  if (speed < WALKING_PACE) {
    float off = std::atan2(x, -z);  // rad, > 0 target on the right
    float direct = clampf(off * WALKING_STEER_GAIN, -1, 1);
    float k = clampf((WALKING_PACE - speed) / (WALKING_PACE - WALKING_BLEND), 0, 1);
    o->steer += (direct - o->steer) * k;
  }
  speed_control(bike, speed, wanted_speed, o);
  // Back to following once the target is well ahead or a jump is near.
  float place = route_place(rr, bike);
  int airborne_near = 0;
  const LinePoint *p = route_points(rr);
  for (int i = place < 0 ? 0 : (int)place; i < n && i <= (int)place + 8; i++)
    if (p[i].speed < 0) airborne_near = 1;
  if (!(-z >= 4 * std::fabs(x)) && !airborne_near) rr->mode = 3;
}

// At a walk, a robot gives way to a lower slot's bike that is up against it (beside or
// ahead): it waits while the other rides clear. A bike abreast that rides the same way is
// in its own lane, and both ride on side by side.
int must_give_way(int slot, const Bike *bike) {
  Vec3 vel = frame_velocity(bike);
  if (vel.x * vel.x + vel.z * vel.z >= GIVE_WAY_SPEED * GIVE_WAY_SPEED) return 0;
  Vec3 pos = frame_position(bike), f = frame_axis(bike, 2) * -1.0f;
  float fh = std::hypot(f.x, f.z);
  for (int other = 0; other < slot; other++) {
    const Racer *q = racer_at(other);
    if (!q || !q->bike || q->bike->presence <= 0) continue;
    Vec3 qp = frame_position(q->bike);
    float dx = qp.x - pos.x, dz = qp.z - pos.z;
    if (dx * dx + dz * dz > GIVE_WAY_RADIUS * GIVE_WAY_RADIUS) continue;
    float along = dx * f.x + dz * f.z, across = std::fabs(dz * f.x - dx * f.z);
    if (along < -GIVE_WAY_BEHIND) continue;
    Vec3 qf = frame_axis(q->bike, 2) * -1.0f;
    float same_way = (qf.x * f.x + qf.z * f.z) / (fh * std::hypot(qf.x, qf.z) + 1e-6f);
    if (across > std::fabs(along) && across >= GIVE_WAY_ABREAST * fh &&
        same_way > GIVE_WAY_PARALLEL)
      continue;
    return 1;
  }
  return 0;
}

void follower(Racer *racer, int slot, RobotRacer *rr, Output *o) {
  Bike *bike = racer->bike;
  int tick = session_clock()->tick;
  if ((tick - rr->last_advance) * TICK > 3) {
    rr->mode = 3;
    return;
  }
  o->sit = 0;
  const LinePoint *p = route_points(rr);
  int n = rr->route.count;
  float place = route_place(rr, bike);
  if (place < 0) place = 0;
  float route_speed = route_speed_at(rr, place);
  // A learnt line can hold a stretch where its rider was held up and stood (a crowd, a
  // fall): ridden at those speeds the robot crawls and stalls the bikes behind it. Until
  // the finish, the line's speed is never taken below a steady ride.
  if (!rr->finished_seen && route_speed < ROUTE_SPEED_FLOOR) route_speed = ROUTE_SPEED_FLOOR;
  float wanted = route_speed;
  Vec3 pos = frame_position(bike), vel = frame_velocity(bike);
  Vec3 forward = frame_axis(bike, 2) * -1.0f;
  float fh = std::hypot(forward.x, forward.z);
  Vec3 fwd = fh > 0 ? vec3(forward.x / fh, 0, forward.z / fh) : vec3(0, 0, -1);
  Vec3 rgt = vec3(-fwd.z, 0, fwd.x);
  float speed = vec3_length(vel);

  // Time to take-off: the first pair of airborne points within the next 20.
  float takeoff = 1000000;
  int base = (int)place;
  for (int i = base; i + 1 < n && i < base + 20; i++) {
    if (p[i].speed < 0 && p[i + 1].speed < 0) {
      float d = std::hypot(p[i].x - pos.x, p[i].z - pos.z);
      takeoff = 0.25f * (i - base) + d / (speed > 1 ? speed : 1);
      break;
    }
  }

  // Aim point: a look-ahead distance that grows with speed (pure pursuit).
  float look = clampf(LOOK_AHEAD_TIME * speed + LOOK_AHEAD_BASE, LOOK_AHEAD_MIN, LOOK_AHEAD_MAX);
  LinePoint aim = route_ahead(rr, place, look);
  float ax = aim.x - pos.x, az = aim.z - pos.z;
  float ahead = ax * fwd.x + az * fwd.z, side = ax * rgt.x + az * rgt.z;
  float dist2 = ax * ax + az * az;
  float angle = std::atan2(side, ahead);  // rad, > 0 to the right
  float curvature = dist2 > 1 ? 2 * side / dist2 : 0;  // 1/ft, > 0 turning right
  float v = speed > 2 ? speed : 2;
  // Balanced lean: right turns lean right (negative roll).
  const float max_lean = FOLLOW_MAX_LEAN;
  float wanted_lean = clampf(-std::atan(v * v * curvature / GRAVITY), -max_lean, max_lean);
  // Too fast for the turn at the largest lean: slow down to the balanced speed.
  // (Never below a crawl: off the line at low speed the aim point turns tight, and a
  // robot that slows for it would stall.)
  if (std::fabs(curvature) > 1e-4f) {
    float balanced = std::sqrt(GRAVITY * std::tan(max_lean) / std::fabs(curvature));
    float crawl = wanted < FOLLOW_CRAWL ? wanted : FOLLOW_CRAWL;
    if (balanced < wanted) wanted = balanced > crawl ? balanced : crawl;
  }

  // Limit the lean against the ground's bank at the next five points.
  const Terrain *terrain = terrain_current();
  int limited = 0;
  for (int i = base + 1; i < n && i <= base + 5 && terrain && terrain->heights; i++) {
    Vec3 normal;
    terrain_normal(terrain, p[i].x, p[i].z, &normal);
    float bank = std::atan2(-(normal.x * rgt.x + normal.z * rgt.z), normal.y);  // rad, > 0 left
    float lo = bank - 3 * PI / 8, hi = bank + 3 * PI / 8;
    if (wanted_lean < lo || wanted_lean > hi) {
      wanted_lean = clampf(wanted_lean, lo, hi);
      limited = 1;
    }
  }
  if (limited && std::fabs(curvature) > 1e-4f) {
    float balanced = std::sqrt(GRAVITY * std::fabs(std::tan(wanted_lean)) / std::fabs(curvature));
    if (balanced < wanted) wanted = balanced;
    rr->lean_limit_tick = tick;
  }

  // Follow the nearest racer in the path ahead.
  float nearest_speed = 0;
  float nearest = racer_ahead(slot, bike, speed * PATH_AHEAD_TIME + PATH_AHEAD_BASE, &nearest_speed);
  if (nearest < 0) nearest_speed = -1;
  if (nearest_speed >= 0) {
    float follow = nearest_speed + (nearest - FOLLOW_GAP) * FOLLOW_GAIN;
    if (follow < wanted) wanted = follow < 0 ? 0 : follow;
  }

  // Facing well away from the aim point (knocked round in a crowd): slow to a walk and
  // turn on the bars first. At the route's speed the far aim point gives so wide a turn
  // that the bike runs off the track before it comes round.
  float off_k = clampf((std::fabs(angle) - OFF_LINE_START) / (OFF_LINE_FULL - OFF_LINE_START), 0, 1);
  if (wanted > OFF_LINE_SPEED) wanted -= (wanted - OFF_LINE_SPEED) * off_k;

  // Into a take-off: keep the line's speed and straighten up.
  if (takeoff < 3) {
    float keep = route_speed + 2;
    if (wanted < keep) wanted = keep;
    float k = clampf((3 - takeoff) / 2, 0, 1);
    wanted_lean *= 1 - k;
  }

  // Steering from the lean error, with a feed-forward of the balanced lean; at walking
  // pace straight toward the aim point.
  float lean = roll_angle(bike->bodies[FRAME_BODY]);
  float steer_lean = lean_steer(bike, wanted_lean, lean);
  float steer_heading = clampf(angle * WALKING_STEER_GAIN, -1, 1);
  float blend = clampf((speed - 2) / 2, 0, 1);
  // Turning round at a walk steers on the bars as recovery does.
  float walk = off_k * clampf((WALKING_PACE - speed) / (WALKING_PACE - WALKING_BLEND), 0, 1);
  if (1 - walk < blend) blend = 1 - walk;
  o->steer = steer_heading + (steer_lean - steer_heading) * blend;
  float lock = (1 + 4 * clampf(std::fabs(angle) / PI, 0, 1));  // degrees
  if (lock > 45) lock = 45;
  set_full_lock_speed(bike, 1);
  set_restricted_lock_speed(bike, 50);
  set_restricted_lock(bike, lock);

  speed_control(bike, speed, wanted, o);
  // Traction and rate limit on the throttle.
  float traction = 1;
  if (bike->front.depth > 0) {
    Vec3 sv = bike->front.point_velocity;
    float slide = std::sqrt(sv.x * sv.x + sv.z * sv.z);
    traction = clampf((16 - slide) / 16, 0, 1);
  }
  float blend_t = clampf((speed - 7.5f) / 2.5f, 0, 1);
  traction = 1 + (traction - 1) * blend_t;
  float throttle = o->throttle * traction;
  float last = rr->throttle_memory;
  if ((tick - rr->lean_limit_tick) * TICK < 0.125 && rr->lean_limit_tick > 0) {
    if (throttle > last) throttle = last;
    if (throttle < last - 1.0f / 32) throttle = last - 1.0f / 32;
  } else if (throttle > last + 1.0f / 32) {
    throttle = last + 1.0f / 32;
  }
  if (bike->crash_timer > 0) throttle = 0;
  o->throttle = throttle;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The auto pilot
// ---------------------------------------------------------------------------------------
void auto_pilot_reset(Racer *racer, int slot) {
  RobotRacer *rr = robot_racer(slot);
  if (!rr) return;
  growable_clear(&rr->route);
  for (int &id : rr->riding) id = 0;
  rr->target = 0;
  rr->mode = 0;
  rr->next_section = 0;
  rr->last_advance = 0;
  rr->picked_once = 0;
  rr->reaction_mark = 0;
  rr->throttle_memory = 0;
  rr->lean_limit_tick = 0;
  rr->finished_seen = 0;
  rr->still_ticks = 0;
  rr->righting = 0;
  rr->back_up_ticks = 0;
  rr->give_way_ticks = 0;
  rr->launch_delay = 0;
  rr->crash_flag = 0;
  rr->crash_seen = 0;
  mt_seed(&rr->random, (uint32_t)(slot * 7919 + session_clock()->tick + 1));
  if (racer) racer->auto_pilot = rr;
}

namespace {
void pilot_tick(Racer *racer, int slot, int pick) {
  RobotRacer *rr = robot_racer(slot);
  Bike *bike = racer->bike;
  const SessionClock *c = session_clock();
  int tick = c->tick;
  bike->setup_flags |= SETUP_STOP_WHEELIES | SETUP_STOP_STOPPIES | SETUP_FRONT_ANTILOCK |
                       SETUP_REAR_ANTILOCK | SETUP_AUTO_SHIFT;

  // After the finish, the rest of the route slows down.
  if (bike->timing && bike->timing->finished && !rr->finished_seen) {
    rr->finished_seen = 1;
    float place = route_place(rr, bike);
    int end = rr->route.count - 1;
    LinePoint *p = route_points(rr);
    if (place >= 0 && end > place)
      for (int i = (int)std::ceil(place); i <= end; i++)
        p[i].speed *= 0.25f + 0.75f * (end - i) / (end - place);
  }

  // Advance the target.
  Vec3 pos = frame_position(bike);
  if (rr->route.count > 0) {
    LinePoint *p = route_points(rr);
    const LinePoint &w = p[rr->target];
    float d = horizontal_distance(pos, w);
    if (d < (rr->mode == 3 ? 30 : 60)) {
      int hold_back = 0;
      if (d > 4 && rr->target > 0) {
        const LinePoint &prev = p[rr->target - 1];
        float sx = w.x - prev.x, sz = w.z - prev.z;
        Vec3 f = frame_axis(bike, 2) * -1.0f;
        if (sx * sx + sz * sz > 1 && f.x * sx + f.z * sz < 0) hold_back = 1;
      }
      if (!hold_back) {
        rr->target++;
        rr->last_advance = tick;
        if (rr->mode > 0) rr->mode--;
        if (rr->target >= rr->route.count) {
          growable_clear(&rr->route);
          rr->target = 0;
        }
      }
    }
  }
  // Keep the route filled.
  if (pick && rr->target >= rr->route.count - 10) pick_line(slot);

  // How long the bike has stood still (under 2 ft/s) since the launch, rider up.
  const dReal *v = dBodyGetLinearVel(bike->bodies[FRAME_BODY]);
  if (tick < c->start_tick + c->gate_lead || bike->crash_timer > 0 || rr->back_up_ticks > 0 ||
      v[0] * v[0] + v[2] * v[2] >= 4)
    rr->still_ticks = 0;
  else
    rr->still_ticks++;
  // Lying on its side at a standstill: a slow topple is no crash, so the rider stays on a
  // bike no control input can right, and a bike caught over it is held there too. The
  // robot picks the bike up: a torque turning the frame's up axis back to the vertical,
  // damped, until it stands.
  if (rr->still_ticks >= PINNED_TICKS && bike->crash_timer <= 0 &&
      std::fabs(roll_angle(bike->bodies[FRAME_BODY])) > PINNED_LEAN)
    rr->righting = 1;
  if (rr->righting) right_bike(bike, rr);

  // The controls.
  Output o = {0, 0, 1, 1, 0, 1, 0};
  int wait = tick >= c->start_tick + c->gate_lead && bike->crash_timer <= 0 &&
             must_give_way(slot, bike);
  rr->give_way_ticks = wait ? rr->give_way_ticks + 1 : 0;
  if (rr->route.count == 0 || rr->target >= rr->route.count) {
    o.throttle = 0;
    o.clutch = 0;
    o.front_brake = o.rear_brake = 1;
    o.steer = 0;
    o.sit = 1;
  } else if (tick < c->start_tick + c->gate_lead && start_procedure(racer, slot, rr, &o)) {
  } else if (rr->mode > 0) {
    recovery(racer, rr, &o);
  } else {
    follower(racer, slot, rr, &o);
    if (rr->mode > 0) return;  // dropped into recovery: nothing else this tick
  }
  if (wait && rr->give_way_ticks <= GIVE_WAY_TICKS) {
    // Off the throttle but not braked: a bike caught against the other one rolls free.
    o.throttle = 0;
    o.front_brake = o.rear_brake = 0;
    o.back_up = 0;
  }
  rr->throttle_memory = o.throttle;
  write_controls(bike, o);
}
}  // namespace

void auto_pilot_tick(Racer *racer, int slot) {
  RobotRacer *rr = robot_racer(slot);
  if (!racer || !rr || !racer->bike || rr->personality == 0) return;
  pilot_tick(racer, slot, 1);
}

void ride_route(Racer *racer, int slot) {
  if (!racer || !racer->bike || !robot_racer(slot)) return;
  pilot_tick(racer, slot, 0);
}

