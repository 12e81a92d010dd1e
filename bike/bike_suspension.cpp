// Fork and shock laws, the setup defaults and the setters of the rider's bike setup.
#include <cmath>
#include <cstring>

#include "bike/bike_local.h"

// ---- per session: the setup-out-of-range flag and the refusal clock ----
static SetupState s_setup = {0, -20, 0};

// Hands out the session's one setup state; in this file the out-of-range flag is only set by limit
// and only cleared by bike_setup_reset, but callers get a pointer and can change it too.
SetupState *bike_setup_state() { return &s_setup; }
// Restores the same three values the static is initialised with.
void bike_setup_reset() { s_setup = SetupState{0, -20, 0}; }
int setup_out_of_range() { return s_setup.out_of_range; }

// Limits v to lo .. hi; a value more than an eighth of the range outside it raises the flag.
static float limit(float v, float lo, float hi) {
  // Values within an eighth of the range past either end are clamped quietly: with lo 0 and hi 100
  // the slack is 12.5, so 110 is stored as 100 with no flag, while 120 is also stored as 100 but
  // raises it.
  float slack = (hi - lo) / 8;
  // v != v is true only for NaN, which compares false with both bounds and so needs its own test.
  // The flag is sticky: nothing here clears it.
  if (v < lo - slack || v > hi + slack || v != v) s_setup.out_of_range = 1;
  // NaN is mapped to lo before clampf sees it.
  if (v != v) return lo;
  return clampf(v, lo, hi);
}

static float midpoint(float a, float b) { return a + (b - a) * 0.5f; }

// Damping starts at the model's own values, which is what the damping setters give for an
// adjustment of 50. Springs and preloads start mid-range, which is what between gives for 50. The
// fork's air length starts at its minimum, which is oil level adjustment 0.
void bike_setup_defaults(Bike *b) {
  const BikeModel *m = b->model;
  BikeSettings &s = b->settings;
  // Sprockets start unadjusted; set_sprockets recomputes this ratio from floored tooth counts.
  b->final_ratio = m->rear_sprocket_teeth / m->countershaft_teeth;
  s.fork_compression_damping = m->fork_compression_damping;
  s.fork_rebound_damping = m->fork_rebound_damping;
  s.fork_spring_rate = midpoint(m->fork_spring_rate_min, m->fork_spring_rate_max);
  s.fork_preload = midpoint(m->fork_preload_min, m->fork_preload_max);
  s.fork_air_length = m->fork_air_length_min;
  s.shock_compression_damping = m->shock_compression_damping;
  s.shock_rebound_damping = m->shock_rebound_damping;
  s.shock_spring_rate = midpoint(m->shock_spring_rate_min, m->shock_spring_rate_max);
  s.shock_preload = midpoint(m->shock_preload_min, m->shock_preload_max);
  // 0.5 is what the rider setters store for an adjustment of 50.
  s.rider_yspring = s.rider_ydamping = s.rider_zspring = s.rider_zdamping = 0.5f;
  s.roll_damping = 60;
  s.leveling = 20;
  s.roll_limit_factor = 10;
  s.roll_limit_angle = PI / 4;
  s.steering_damping = 45;
  s.steering_strength = 75;
  s.max_steering_force = 400;
  s.direct_steering = 1;
  s.slow_damping_speed = 0;
  s.slow_damping_factor = 1;
  s.land_damping_falloff = 0.25f;
  s.land_damping_factor = 2;
  s.auto_clutch_rpms = 5000;
  s.brake_torque = 250;
  s.rear_brake_torque = 250;
  // Kept in the unit set_max_dab_speed stores, feet per second, not mph.
  s.max_dab_speed = 30;
  s.full_lock_speed = 10;
  s.restricted_lock_speed = 50;
  // Stored in radians, the unit set_restricted_lock converts degrees into.
  s.restricted_lock = 0.0872665f;
  // Front antilock, stoppie prevention and auto-align start on; rear antilock, wheelie prevention,
  // auto shift and auto dab start off, and the second flag word, with arcade, is cleared.
  b->setup_flags = SETUP_ALWAYS | SETUP_STOP_STOPPIES | SETUP_FRONT_ANTILOCK | SETUP_AUTO_ALIGN;
  b->setup_flags2 = 0;
}

// ---- suspension laws ----

float fork_force_law(const Bike *b, float x, float v) {
  const BikeModel *m = b->model;
  const BikeSettings &s = b->settings;
  float c = -x;  // ft of compression
  // Damping always opposes the rate: extension (v >= 0) uses the rebound coefficient, compression
  // the compression one.
  float damping = -v * (v >= 0 ? s.fork_rebound_damping : s.fork_compression_damping);
  // x is negative when compressed, so the spring force grows with compression and preload adds a
  // constant offset.
  float spring = s.fork_spring_rate * (s.fork_preload - x);
  // The trapped air column compressed adiabatically from atmospheric pressure.
  float column = m->fork_travel + s.fork_air_length;
  // Compression is held to the travel, and extension counts as none, so the air term stays zero
  // when topped out.
  float squeezed = clampf(c, 0, m->fork_travel);
  float air = 82.46169f * (powf(column / (column - squeezed), 1.4f) - 1);
  // The force fades in over the first 1/32 of the stroke so a topped-out fork stays quiet.
  float k = 32 * c / m->fork_travel;
  // Past top-out (c < 0) every term, damping included, is dropped. With a travel of 0.8 ft, c =
  // 0.0125 ft gives k = 0.5 and half the summed force; from c = 0.025 ft on, the full force
  // applies.
  if (k < 0) return 0;
  return (air + spring + damping) * fminf(k, 1);
}

float shock_torque_law(const Bike *b, float theta, float omega) {
  const BikeModel *m = b->model;
  const BikeSettings &st = b->settings;
  float travel = m->swingarm_travel;
  // s grows as the hinge angle goes negative, that is, as the swingarm compresses.
  float s = -theta / travel;
  // The leverage moves linearly from its start value, having changed by (end - start) when s
  // reaches travel.
  float lever = m->shock_leverage_start +
                (m->shock_leverage_end - m->shock_leverage_start) * s / travel;
  // stroke is the integral of lever over s from 0, so its slope at any s equals lever.
  float stroke = m->shock_leverage_start * s +
                 (m->shock_leverage_end - m->shock_leverage_start) * s * s / (2 * travel);
  float damping =
      -omega * (omega >= 0 ? st.shock_rebound_damping : st.shock_compression_damping);
  // The spring acts through the leverage once; the damping acts through it twice, because it works
  // on the shock's own speed.
  float torque = lever * (stroke + st.shock_preload) * st.shock_spring_rate +
                 lever * lever * damping;
  // As with the fork, the torque is zero past full extension and fades in over the first 1/32 of
  // s.
  if (s < 0) return 0;
  return torque * fminf(32 * s, 1);
}

float fork_position(const Bike *b) { return (float)dJointGetSliderPosition(b->joints[FORK_JOINT]); }
float fork_rate(const Bike *b) { return (float)dJointGetSliderPositionRate(b->joints[FORK_JOINT]); }

// A positive force drives the joint's motor apart with exactly that force; a negative one
// only brakes the motion.
void fork_force(Bike *b) {
  dJointID j = b->joints[FORK_JOINT];
  float f = fork_force_law(b, fork_position(b), fork_rate(b));
  dJointSetSliderParam(j, dParamVel, f >= 0 ? 100 : 0);
  dJointSetSliderParam(j, dParamFMax, fabsf(f));
}

void shock_torque(Bike *b) {
  dJointID j = b->joints[SWINGARM_JOINT];
  float t = shock_torque_law(b, (float)dJointGetHingeAngle(j), (float)dJointGetHingeAngleRate(j));
  // This is the same motor scheme as fork_force, applied to the swingarm hinge: a target speed of
  // 100 with the torque as the limit pushes with the whole torque, while target 0 only brakes.
  dJointSetHingeParam(j, dParamVel, t >= 0 ? 100 : 0);
  dJointSetHingeParam(j, dParamFMax, fabsf(t));
}

// ---- setters ----

void set_leveling(Bike *b, float v) { b->settings.leveling = limit(v, 0, 100); }
void set_roll_damping(Bike *b, float v) { b->settings.roll_damping = limit(v, 0, 100); }
void set_roll_limit_angle(Bike *b, float deg) {
  // Takes degrees and stores radians in 0..PI, so the silent slack is PI/8 either side.
  b->settings.roll_limit_angle = limit(deg * PI / 180, 0, PI);
}
void set_roll_limit_factor(Bike *b, float v) { b->settings.roll_limit_factor = limit(v, 0, 64); }
void set_steering_damping(Bike *b, float v) { b->settings.steering_damping = limit(v, 0, 100); }
void set_steering_strength(Bike *b, float v) { b->settings.steering_strength = limit(v, 0, 100); }
void set_max_steering_force(Bike *b, float v) {
  b->settings.max_steering_force = limit(v, 0, 1000);
}
// A 0..1 value: anything past 1.125 or below -0.125 raises the flag.
void set_direct_steering(Bike *b, float v) { b->settings.direct_steering = limit(v, 0, 1); }
void set_slow_damping_speed(Bike *b, float v) {
  b->settings.slow_damping_speed = limit(v, 0, 100);
}
void set_slow_damping_factor(Bike *b, float v) {
  b->settings.slow_damping_factor = limit(v, 1, 10);
}
void set_land_damping_falloff(Bike *b, float v) {
  b->settings.land_damping_falloff = limit(v, 0, 0.5f);
}
void set_land_damping_factor(Bike *b, float v) {
  b->settings.land_damping_factor = limit(v, 1, 3);
}
void set_full_lock_speed(Bike *b, float v) { b->settings.full_lock_speed = limit(v, 1, 100); }
void set_restricted_lock_speed(Bike *b, float v) {
  b->settings.restricted_lock_speed = limit(v, 1, 100);
}
void set_restricted_lock(Bike *b, float deg) {
  b->settings.restricted_lock = limit(deg * PI / 180, 0, PI / 4);
}
void set_auto_clutch_rpms(Bike *b, float v) { b->settings.auto_clutch_rpms = limit(v, 0, 5000); }
void set_brake_torque(Bike *b, float v) { b->settings.brake_torque = limit(v, 0, 500); }
void set_rear_brake_torque(Bike *b, float v) { b->settings.rear_brake_torque = limit(v, 0, 500); }
void set_max_dab_speed(Bike *b, float mph) {
  // Takes mph and stores ft/s (1 mph is 1.4666667 ft/s), so 30 mph becomes 44 ft/s; anything below
  // 7 ft/s is raised to 7.
  b->settings.max_dab_speed = limit(mph * 1.4666667f, 7, 100);
}

void set_sprockets(Bike *b, float front_adjustment, float rear_adjustment) {
  // The adjustment is limited to ±2 before flooring, so 13 teeth with +1.7 gives floor(14.7) = 14.
  float front = floorf(b->model->countershaft_teeth + limit(front_adjustment, -2, 2));
  float rear = floorf(b->model->rear_sprocket_teeth + limit(rear_adjustment, -2, 2));
  // Each count is held to at least 3 teeth, which keeps the divisor nonzero; for example, rear 48
  // over front 14 gives about 3.43.
  b->final_ratio = fmaxf(rear, 3) / fmaxf(front, 3);
}

float damping_multiplier(float adjustment) {
  // Maps adjustments of 0..100 exponentially onto 0.5..2: 0 gives 0.5, 50 gives 1 (the model's own
  // damping) and 100 gives 2.
  float m = exp2f(adjustment * 0.02f - 1);
  // A range of 1.5 gives a slack of 0.1875, so the flag rises only when the multiplier leaves
  // 0.3125..2.1875.
  return limit(m, 0.5f, 2);
}

// The position of a spring, preload or oil level adjustment between the model's two ends.
static float between(float adjustment, float lo, float hi) {
  // The adjustment is a percentage: 25 between 10 and 30 gives 15. The 0..1 fraction has a slack
  // of 0.125, so values below -12.5 or above 112.5 raise the flag.
  return lo + limit(adjustment * 0.01f, 0, 1) * (hi - lo);
}

void set_fork_compression(Bike *b, float a) {
  // The damping setters scale the model's value, not the current setting, so repeated calls don't
  // compound.
  b->settings.fork_compression_damping = damping_multiplier(a) * b->model->fork_compression_damping;
}
void set_fork_rebound(Bike *b, float a) {
  b->settings.fork_rebound_damping = damping_multiplier(a) * b->model->fork_rebound_damping;
}
void set_fork_spring_rate(Bike *b, float a) {
  b->settings.fork_spring_rate =
      between(a, b->model->fork_spring_rate_min, b->model->fork_spring_rate_max);
}
void set_fork_preload(Bike *b, float a) {
  b->settings.fork_preload = between(a, b->model->fork_preload_min, b->model->fork_preload_max);
}
void set_fork_oil_level(Bike *b, float a) {
  // A higher adjustment gives a longer air column, which softens the air term in fork_force_law.
  b->settings.fork_air_length =
      between(a, b->model->fork_air_length_min, b->model->fork_air_length_max);
}
void set_shock_compression(Bike *b, float a) {
  b->settings.shock_compression_damping =
      damping_multiplier(a) * b->model->shock_compression_damping;
}
void set_shock_rebound(Bike *b, float a) {
  b->settings.shock_rebound_damping = damping_multiplier(a) * b->model->shock_rebound_damping;
}
void set_shock_spring_rate(Bike *b, float a) {
  b->settings.shock_spring_rate =
      between(a, b->model->shock_spring_rate_min, b->model->shock_spring_rate_max);
}
void set_shock_preload(Bike *b, float a) {
  b->settings.shock_preload = between(a, b->model->shock_preload_min, b->model->shock_preload_max);
}
// Takes a percentage and stores a fraction: 50 gives the default 0.5.
void set_rider_yspring(Bike *b, float a) { b->settings.rider_yspring = limit(a * 0.01f, 0, 1); }
void set_rider_ydamping(Bike *b, float a) { b->settings.rider_ydamping = limit(a * 0.01f, 0, 1); }
void set_rider_zspring(Bike *b, float a) { b->settings.rider_zspring = limit(a * 0.01f, 0, 1); }
void set_rider_zdamping(Bike *b, float a) { b->settings.rider_zdamping = limit(a * 0.01f, 0, 1); }

void set_rider_mass_distribution(Bike *b, float d) {
  // d is limited to 0.33..0.5 before frame_and_rider_mass uses it; nothing in the settings records
  // it.
  d = limit(d, 0.33f, 0.5f);
  dMass frame, rider;
  frame_and_rider_mass(&frame, &rider, b->model, d);
  // Both bodies are set from the same d, so the pair stays consistent.
  dBodySetMass(b->bodies[FRAME_BODY], &frame);
  dBodySetMass(b->bodies[RIDER_BODY], &rider);
}

// bit may hold several flags; all of them are set or cleared together.
static void set_flag(uint8_t *flags, uint8_t bit, int on) {
  if (on)
    *flags |= bit;
  else
    *flags &= (uint8_t)~bit;
}
// A null choice matches nothing, so the setters given null leave their flags alone.
static int is(const char *choice, const char *text) { return choice && !strcmp(choice, text); }

void set_front_brake_mode(Bike *b, const char *c) {
  // Only the two exact texts act; any other text keeps the current mode.
  if (is(c, "Antilock") || is(c, "Normal"))
    set_flag(&b->setup_flags, SETUP_FRONT_ANTILOCK, is(c, "Antilock"));
}
void set_rear_brake_mode(Bike *b, const char *c) {
  if (is(c, "Antilock") || is(c, "Normal"))
    set_flag(&b->setup_flags, SETUP_REAR_ANTILOCK, is(c, "Antilock"));
}
void set_stop_wheelies(Bike *b, const char *c) {
  // No clears both stops, Yes sets both, and Front Only keeps stoppies stopped but allows
  // wheelies; any other text changes nothing.
  if (is(c, "No")) {
    set_flag(&b->setup_flags, SETUP_STOP_WHEELIES | SETUP_STOP_STOPPIES, 0);
  } else if (is(c, "Yes")) {
    set_flag(&b->setup_flags, SETUP_STOP_WHEELIES | SETUP_STOP_STOPPIES, 1);
  } else if (is(c, "Front Only")) {
    set_flag(&b->setup_flags, SETUP_STOP_WHEELIES, 0);
    set_flag(&b->setup_flags, SETUP_STOP_STOPPIES, 1);
  }
}
static void set_yes_no(uint8_t *flags, uint8_t bit, const char *c) {
  if (is(c, "Yes") || is(c, "No")) set_flag(flags, bit, is(c, "Yes"));
}
void set_auto_shift(Bike *b, const char *c) { set_yes_no(&b->setup_flags, SETUP_AUTO_SHIFT, c); }
void set_auto_dab(Bike *b, const char *c) { set_yes_no(&b->setup_flags, SETUP_AUTO_DAB, c); }
void set_auto_align(Bike *b, const char *c) { set_yes_no(&b->setup_flags, SETUP_AUTO_ALIGN, c); }
// Normalised to 0 or 1.
void set_arcade_disabled(int disabled) { s_setup.arcade_disabled = disabled ? 1 : 0; }
int bike_arcade_disabled() { return s_setup.arcade_disabled; }

void set_arcade(Bike *b, const char *c, int server_disabled) {
  if (!is(c, "Yes") && !is(c, "No")) return;
  // Yes turns arcade on only when server_disabled is zero; No always turns it off.
  set_flag(&b->setup_flags2, SETUP2_ARCADE, is(c, "Yes") && !server_disabled);
}
