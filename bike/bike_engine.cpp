// Engine and drivetrain: torque curves, automatic clutch, the wind-up coupling to the rear
// wheel, brakes with antilock and stoppie prevention, manual and automatic shifting.
#include <cmath>

#include "bike/bike_local.h"

float engine_rpm(const Bike *b) { return b->engine_speed * RPM_PER_RAD_S; }

float engine_torque_curve(const BikeModel *m, float rpm, float throttle) {
  // The table has one entry per 500 rpm. Example: 3250 rpm gives i 6.5, halfway between entries 6
  // and 7, with k1 held at the last entry. Throttle then blends the closed and full curves
  // linearly.
  float i = clampf(rpm * 0.002f, 0, TORQUE_CURVE_ENTRIES - 1);
  int k = (int)floorf(i);
  float f = i - k;
  int k1 = k + 1 < TORQUE_CURVE_ENTRIES ? k + 1 : TORQUE_CURVE_ENTRIES - 1;
  float closed = m->closed_throttle_torque[k] +
                 (m->closed_throttle_torque[k1] - m->closed_throttle_torque[k]) * f;
  float full = m->full_throttle_torque[k] +
               (m->full_throttle_torque[k1] - m->full_throttle_torque[k]) * f;
  return closed + (full - closed) * throttle;
}

float clutch_engagement(float lever, float rpm, float auto_clutch_rpms) {
  // Below auto_clutch_rpms the clutch is fully open, and it ramps to full over the next 2000 rpm,
  // capped by the lever. Example: with 1500 set, 2500 rpm gives min(lever, 0.5).
  if (rpm > auto_clutch_rpms + 2000) return lever;
  return fminf(lever, clampf((rpm - auto_clutch_rpms) / 2000, 0, 1));
}

float total_reduction(const Bike *b) {
  return b->model->gear_ratios[b->gear] * b->model->primary_ratio * b->final_ratio;
}

static float wrap_pi(float a) {
  while (a < -PI) a += 2 * PI;
  while (a > PI) a -= 2 * PI;
  return a;
}

void drivetrain_step(Bike *b) {
  const BikeModel *m = b->model;
  dJointID axle = b->joints[REAR_AXLE_JOINT];
  float theta = (float)dJointGetHingeAngle(axle);     // rad, rear wheel
  float omega = (float)dJointGetHingeAngleRate(axle);  // rad/s, positive rolling forward
  float rpm = engine_rpm(b);
  float n = total_reduction(b);

  float te = engine_torque_curve(m, rpm, b->controls.throttle);
  // Drive is cut only with positive engine torque, the front wheel off the ground and the rear on
  // it.
  if ((b->setup_flags & SETUP_STOP_WHEELIES) && te > 0 && b->front.depth <= 0 &&
      b->rear.depth > 0) {
    dBodyID frame = b->bodies[FRAME_BODY];
    const dReal *w = dBodyGetAngularVel(frame);
    dVector3 local;
    dBodyVectorFromWorld(frame, w[0], w[1], w[2], local);
    if (local[0] > -0.03125) te = 0;  // the nose is not coming down: no drive
  }
  b->engine_torque = te;

  float lever = b->controls.clutch;
  float e = clutch_engagement(lever, rpm, b->settings.auto_clutch_rpms);

  // Both angles stay within about ±PI, so a single fold brings their difference back into range.
  float wind = b->gearbox_angle - theta;
  if (wind < -PI)
    wind += 2 * PI;
  else if (wind > PI)
    wind -= 2 * PI;
  // The coupling torque is the speed mismatch times damping, limited to ±500, plus a spring on the
  // wind-up angle.
  float tc = clampf((b->engine_speed - n * omega) * m->clutch_damping, -500, 500) +
             m->clutch_stiffness * wind;
  if (tc < 0) e = lever;  // the automatic clutch does not open for engine braking
  tc = clampf(tc, -1000000, 1000000);
  // The wind-up may not exceed e*PI/4, which is 45 degrees at full engagement. At e 0 the gearbox
  // angle tracks the wheel exactly.
  float slip = e * PI / 4;
  if (wind > slip)
    b->gearbox_angle = theta + slip;
  else if (wind < -slip)
    b->gearbox_angle = theta - slip;
  // The torque is scaled by the engagement squared, so half engagement passes a quarter of it.
  float t = e * e * tc;

  dBodyAddRelTorque(b->bodies[REAR_WHEEL_BODY], -t, 0, 0);
  dBodyAddRelTorque(b->bodies[FRAME_BODY], t, 0, 0);

  // The engine accelerates by its own torque less the coupling torque referred back through the
  // reduction n. This needs a nonzero n.
  float alpha = (te - t / n) / b->engine_inertia;
  b->engine_speed += alpha * (float)TICK;
  b->gearbox_angle = wrap_pi(b->gearbox_angle + (float)TICK * b->engine_speed / n);
}

static int sliding(const WheelContact *w) {
  // Sliding means the wheel is in contact and its contact point moves faster than 2 ft/s.
  return w->depth > 0 && v3_len2(w->point_velocity) > 4;
}

void brake_step(Bike *b) {
  float front = b->settings.brake_torque * b->controls.front_brake;
  if ((b->setup_flags & SETUP_FRONT_ANTILOCK) && sliding(&b->front)) front = 0;
  if ((b->setup_flags & SETUP_STOP_STOPPIES) && b->front.depth > 0 && b->rear.depth <= 0)
    front = 0;
  // A hinge motor with target velocity 0 resists axle rotation up to FMax, which makes it the
  // brake. Antilock or stoppie prevention sets FMax to zero, releasing the brake.
  dJointSetHingeParam(b->joints[FRONT_AXLE_JOINT], dParamVel, 0);
  dJointSetHingeParam(b->joints[FRONT_AXLE_JOINT], dParamFMax, front);

  float rear = b->settings.rear_brake_torque * b->controls.rear_brake;
  if ((b->setup_flags & SETUP_REAR_ANTILOCK) && sliding(&b->rear)) rear = 0;
  dJointSetHingeParam(b->joints[REAR_AXLE_JOINT], dParamVel, 0);
  dJointSetHingeParam(b->joints[REAR_AXLE_JOINT], dParamFMax, rear);
}

// Gear g limited to the box, then absent gears (ratio <= 0) skipped downward.
static int valid_gear(const Bike *b, int g) {
  if (g < 0) g = 0;
  if (g > BIKE_GEAR_SLOTS - 1) g = BIKE_GEAR_SLOTS - 1;
  while (g > 0 && b->model->gear_ratios[g] <= 0) g--;
  return g;
}

void shift(Bike *b, int input) {
  // Shifting is edge-triggered: a held input shifts once and must change before it shifts again.
  // While crashed, the input is not recorded.
  if (b->crash_timer > 0 || input == b->last_shift_input) return;
  if (input < -1 || input > 1) return;
  b->last_shift_input = input;
  b->gear = valid_gear(b, b->gear + input);
}

void auto_shift_step(Bike *b, int tick) {
  // This runs every 32 ticks, only with the swingarm angle below -0.01 and the rear not sliding.
  // It takes rpm from the rear wheel speed, not from the engine speed.
  if (tick % 32 != 0) return;
  if (dJointGetHingeAngle(b->joints[SWINGARM_JOINT]) >= -0.01) return;
  if (sliding(&b->rear)) return;
  float omega = (float)dJointGetHingeAngleRate(b->joints[REAR_AXLE_JOINT]);
  float rpm = omega * total_reduction(b) * RPM_PER_RAD_S;
  if (rpm < b->model->downshift_rpm)
    b->gear = valid_gear(b, b->gear - 1);
  else if (rpm > b->model->upshift_rpm)
    b->gear = valid_gear(b, b->gear + 1);
}
