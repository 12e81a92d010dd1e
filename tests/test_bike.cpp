// The bike's assembly, tyre contact, drivetrain, suspension laws and setup values.
#include "core/core.h"
#include "tests/test_bike_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/frame.h"
#include "files/config.h"
#include "render/model.h"

namespace {

float body_mass(dBodyID b) {
  dMass m;
  dBodyGetMass(b, &m);
  return (float)m.mass;
}

struct BikeTest : ::testing::Test {
  BikeRig rig;
  void SetUp() override {
    sim_reset();
    rig.make("crf450(2013)", make_field(6, 2, nullptr), 64, 0, 64);
  }
  void TearDown() override { rig.destroy(); }
  Bike *b() { return rig.bike; }
};

// ---- assembly ----

TEST_F(BikeTest, FreshCrf450WeighsItsListedMasses) {
  const float expected[BIKE_BODY_COUNT] = {8.381f, 0.5625f, 0.78125f, 0.703f, 0.703f, 1.005f, 1.823f};
  for (int i = 0; i < BIKE_BODY_COUNT; i++) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(body_mass(b()->bodies[i]), expected[i], 0.001f);
  }
  EXPECT_NEAR(b()->total_mass, 13.96f, 0.005f);
  EXPECT_NEAR(b()->total_mass * 32, 447, 0.5f);  // lb
}

TEST_F(BikeTest, JointStopsHoldBarsForkAndSwingarm) {
  EXPECT_NEAR(dJointGetHingeParam(b()->joints[STEERING_JOINT], dParamLoStop), -M_PI / 4, 1e-9);
  EXPECT_NEAR(dJointGetHingeParam(b()->joints[STEERING_JOINT], dParamHiStop), M_PI / 4, 1e-9);
  EXPECT_NEAR(dJointGetSliderParam(b()->joints[FORK_JOINT], dParamHiStop), 0, 1e-6);
  EXPECT_NEAR(dJointGetSliderParam(b()->joints[FORK_JOINT], dParamLoStop), -1, 1e-6);
  EXPECT_EQ(dJointGetHingeParam(b()->joints[SWINGARM_JOINT], dParamHiStop), 0);
  EXPECT_NEAR(dJointGetHingeParam(b()->joints[SWINGARM_JOINT], dParamLoStop), -0.55, 1e-6);
  // At build every joint sits at zero: fork extended, swingarm unloaded, bars straight.
  EXPECT_NEAR(fork_position(b()), 0, 1e-9);
  EXPECT_NEAR(dJointGetHingeAngle(b()->joints[SWINGARM_JOINT]), 0, 1e-9);
  EXPECT_NEAR(dJointGetHingeAngle(b()->joints[STEERING_JOINT]), 0, 1e-9);
  // Compressing the fork makes the slider position negative.
  dBodyID lower = b()->bodies[FORK_LOWER_BODY];
  const dReal *p = dBodyGetPosition(lower);
  dBodySetPosition(lower, p[0], p[1] + 0.1, p[2] + 0.05);
  EXPECT_LT(fork_position(b()), -0.05);
}

TEST_F(BikeTest, RotateAfterResetTurnsTheBikeAboutTheOrigin) {
  reset_racer(b());
  rotate_racer(b(), 0, 1, 0, (float)M_PI / 2);
  Vec3 forward = body_vector(b()->bodies[FRAME_BODY], 0, 0, -1);
  EXPECT_NEAR(forward.x, -1, 1e-6);
  EXPECT_NEAR(forward.z, 0, 1e-6);
  Vec3 front = rig.position(FRONT_WHEEL_BODY);  // was (0, 1.09, 1.11)
  EXPECT_NEAR(front.x, 1.11f, 1e-5);
  EXPECT_NEAR(front.y, 1.09f, 1e-5);
  EXPECT_NEAR(front.z, 0, 1e-5);
  EXPECT_LT(rig.position(FRONT_WHEEL_BODY).x, rig.position(REAR_WHEEL_BODY).x);
}

TEST_F(BikeTest, NumberIsCutToSevenAndUnknownModelStillBuilds) {
  message_log_clear();
  Bike *other = build_racer("nosuchbike", 3, "123456789", nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(other->number, "1234567");
  EXPECT_STREQ(other->model_name, "kx250f(2013)");
  EXPECT_EQ(other->slot, 3);
  for (int i = 0; i < BIKE_BODY_COUNT; i++) EXPECT_NE(other->bodies[i], nullptr);
  for (int i = 0; i < BIKE_JOINT_COUNT; i++) EXPECT_NE(other->joints[i], nullptr);
  EXPECT_GT(other->total_mass, 12);
  free_racer(other);
}

TEST_F(BikeTest, PresenceDisablesBodiesAndClearsForcesOnReturn) {
  dBodyID frame = b()->bodies[FRAME_BODY];
  set_presence(b(), -3);
  EXPECT_EQ(b()->presence, 0);
  for (int i = 0; i < BIKE_BODY_COUNT; i++) EXPECT_FALSE(dBodyIsEnabled(b()->bodies[i]));
  dBodyAddForce(frame, 10, 0, 0);
  b()->interpolation_marker = 55;
  set_presence(b(), 0.5f);
  EXPECT_EQ(b()->interpolation_marker, -1);
  EXPECT_EQ(dBodyGetForce(frame)[0], 0);
  for (int i = 0; i < BIKE_BODY_COUNT; i++) EXPECT_TRUE(dBodyIsEnabled(b()->bodies[i]));
}

TEST_F(BikeTest, ResetPutsBackBuildPoseAndClearsRaceState) {
  rig.run(64);
  b()->gear = 3;
  b()->engine_speed = 500;
  b()->crash_timer = 9;
  b()->knock = 300;
  reset_racer(b());
  EXPECT_EQ(b()->gear, 0);
  EXPECT_EQ(b()->engine_speed, 0);
  EXPECT_EQ(b()->crash_timer, 0);
  EXPECT_EQ(b()->knock, 0);
  EXPECT_EQ(b()->landing_damping, 1);
  EXPECT_EQ(b()->last_bike_contact_tick, -1);
  Vec3 p = rig.position(FRAME_BODY);
  EXPECT_NEAR(p.x, 0, 1e-6);
  EXPECT_NEAR(p.y, 1.98f, 1e-6);
  EXPECT_NEAR(p.z, 3.6f, 1e-6);
  Vec3 r = rig.position(RIDER_BODY);
  EXPECT_NEAR(r.y, 4.5f, 1e-6);
  EXPECT_EQ(dBodyGetLinearVel(b()->bodies[REAR_WHEEL_BODY])[2], 0);
}

TEST(BikeGraphics, VariantsAndNumberColours) {
  char v[64], name[256];
  EXPECT_TRUE(texture_variant("@bikes/crf450v2013-alt1-red.png", v, sizeof v));
  EXPECT_STREQ(v, "-alt1");
  EXPECT_FALSE(texture_variant("@bikes/crf450v2013-red.png", v, sizeof v));
  EXPECT_FALSE(texture_variant("@a-b/c.png", v, sizeof v));  // dashes of the directory
  variant_model_name("@crf450v2013_frame.jm", "-alt1", name, sizeof name);
  EXPECT_STREQ(name, "@crf450v2013_frame-alt1.jm");
  uint8_t bg[3] = {255, 255, 255}, fg[3] = {0, 0, 0};
  parse_number_colours("x [numberforeground:2,0.5,-1] y", bg, fg);
  EXPECT_EQ(fg[0], 255);
  EXPECT_EQ(fg[1], 127);
  EXPECT_EQ(fg[2], 0);
  EXPECT_EQ(bg[0], 255);  // no background tag: unchanged
  parse_number_colours(nullptr, bg, fg);
  EXPECT_EQ(fg[0], 255);
}

TEST_F(BikeTest, MissingChosenTextureFallsBackToTheModelDefault) {
  Bike *other = build_racer("crf450(2013)", 1, "7", "@no_such_gear.png", nullptr,
                            "@no_such_bike.png", nullptr);
  EXPECT_STREQ(other->texture_names[BIKE_TEXTURE], other->model->bike_texture);
  EXPECT_STREQ(other->texture_names[GEAR_TEXTURE], other->model->rider_texture);
  EXPECT_STREQ(other->texture_names[WHEEL_TEXTURE], "@wheels.png");
  free_racer(other);
}

// ---- tyre contact ----

TEST_F(BikeTest, WheelAtBuildHeightOnFlatGround) {
  Vec3 point, normal;
  float depth = 0;
  ASSERT_TRUE(wheel_ground_probe(rig.field, &b()->front, &point, &normal, &depth));
  EXPECT_NEAR(depth, 0.0767f, 0.0002f);
  EXPECT_NEAR(normal.y, 1, 1e-6);
  EXPECT_NEAR(point.y, -depth, 1e-5);  // the tyre's deepest point
  float kp, kd;
  tyre_stiffness(depth, b()->front.tube_radius, &kp, &kd);
  EXPECT_NEAR(kp, 1292, 2);
  EXPECT_NEAR(kd, 228, 1);
  tyre_stiffness(0.5f, b()->front.tube_radius, &kp, &kd);  // past the tube radius
  EXPECT_EQ(kp, 25000);
  EXPECT_EQ(kd, 2500);
}

TEST_F(BikeTest, WheelInTheAirRecordsNoDepth) {
  translate_racer(b(), 0, 3, 0);
  b()->front.depth = 0.3f;
  EXPECT_FALSE(wheel_ground_contact(rig.field, &b()->front, 1));
  EXPECT_EQ(b()->front.depth, 0);
}

struct TorusCase {
  const char *name;
  Vec3 centre;
  Vec3 tri[3];
  float depth;  // expected; 0 for no contact
  Vec3 normal;  // expected when touching
};

TEST(TorusTriangle, Cases) {
  const float R = 0.8333333f, r = 0.3333333f;
  const float fixed = r - 1.0f / 1048576;
  const Vec3 axle = {1, 0, 0};  // wheel plane x = 0
  const float s = 0.7071068f;
  const TorusCase cases[] = {
      // 1. near point above a big triangle: face contact
      {"face, resting 0.1 deep", {0, R + r - 0.1f, 0}, {{-10, 0, -10}, {-10, 0, 10}, {10, 0, 0}}, 0.1f, {0, 1, 0}},
      {"clear above", {0, R + r + 0.05f, 0}, {{-10, 0, -10}, {-10, 0, 10}, {10, 0, 0}}, 0, {}},
      // 2. the circle cuts the plane over the triangle: face contact, r + distance below
      {"circle cuts the plane", {0, R - 0.2f, 0}, {{-10, 0, -10}, {-10, 0, 10}, {10, 0, 0}}, r + 0.2f, {0, 1, 0}},
      // 2. ... beside a slanted edge: fixed depth, normal across edge and axle
      {"circle cuts the plane past a slanted edge", {0, 0.3f, 0.3f}, {{-2, 0, -1}, {2, 0, 1}, {-2, 0, -6}}, fixed, {0, 1, 0}},
      // 2. ... past an edge parallel to the axle: fixed depth, normal toward the centre
      {"circle cuts the plane past an edge along the axle", {0, 0.3f, 0.3f}, {{-2, 0, 0}, {2, 0, 0}, {0, 0, -4}}, fixed, {0, s, s}},
      // 3. whole circle below the plane, centre over the triangle: straight up, 2r
      {"whole circle below", {0, -R - 0.5f, 0}, {{-10, 0, -10}, {-10, 0, 10}, {10, 0, 0}}, 2 * r, {0, 1, 0}},
      // 4. the tyre over the edge of a triangle that ends short of the wheel
      {"edge under the tyre", {0, 0.9f, 0.3f}, {{-1, 0, -0.2f}, {1, 0, -0.2f}, {0, 0, -3}}, r - (1.0295630f - R), {0, 0.8741573f, 0.4856429f}},
      {"triangle far to the side", {0, R, 0}, {{5, 0, -1}, {5, 0, 1}, {7, 0, 0}}, 0, {}},
  };
  for (const TorusCase &c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 point{}, normal{};
    float depth = torus_triangle(c.centre, axle, R, r, c.tri, &point, &normal);
    if (c.depth == 0) {
      EXPECT_LE(depth, 0);
      continue;
    }
    EXPECT_NEAR(depth, c.depth, 2e-4);
    EXPECT_NEAR(normal.x, c.normal.x, 2e-4);
    EXPECT_NEAR(normal.y, c.normal.y, 2e-4);
    EXPECT_NEAR(normal.z, c.normal.z, 2e-4);
  }
}

TEST(TorusTriangle, GroundNormalCleanup) {
  struct Case {
    Vec3 in, out;
  } cases[] = {
      {{0, -1, 0}, {0, 1, 0}},        // straight down: push straight up
      {{0.6f, -0.8f, 0}, {1, 0, 0}},  // down and sideways: purely sideways
      {{0, 2, 0}, {0, 1, 0}},         // normalised
      {{0.01f, -1, 0}, {0, 1, 0}},    // too little sideways part
  };
  for (const Case &c : cases) {
    Vec3 n = clean_ground_normal(c.in);
    EXPECT_NEAR(n.x, c.out.x, 1e-6);
    EXPECT_NEAR(n.y, c.out.y, 1e-6);
    EXPECT_NEAR(n.z, c.out.z, 1e-6);
  }
}

TEST(TorusTriangle, ArcadeGrip) {
  EXPECT_EQ(arcade_grip(0), 1);
  EXPECT_NEAR(arcade_grip((float)M_PI / 8), 0.8125f, 1e-6);
  EXPECT_NEAR(arcade_grip((float)M_PI / 4), 0.625f, 1e-6);
  EXPECT_NEAR(arcade_grip(-1.2f), 0.625f, 1e-6);
}

// Friction ratio (horizontal / normal force) of one step of a wheel spinning on the spot.
float spin_friction_ratio(BikeRig &rig, float point_speed, float grip, float *rolling_force) {
  dBodyID wheel = rig.bike->bodies[REAR_WHEEL_BODY];
  float outer = rig.bike->rear.torus_radius + rig.bike->rear.tube_radius;
  // Lower the bike until the rear tyre is 0.1 ft deep; spin the wheel, its body at rest.
  translate_racer(rig.bike, 0, outer - 0.1f - body_position(wheel).y, 0);
  dBodySetAngularVel(wheel, point_speed / (outer - 0.1f), 0, 0);
  EXPECT_TRUE(wheel_ground_contact(rig.field, &rig.bike->rear, grip));
  const dReal *f = dBodyGetForce(wheel);
  *rolling_force = (float)sqrt(f[0] * f[0] + f[2] * f[2]);
  physics_world_step();
  const dJointFeedback &fb = rig.bike->rear.feedback;
  // Friction against the sliding (along z); the other direction only holds the wheel's line.
  return (float)(fabs(fb.f1[2]) / fb.f1[1]);
}

TEST_F(BikeTest, SpinningWheelGetsFrictionOfItsSpinSpeedAndGripFactor) {
  SurfaceType &s = rig.field->surfaces[0];
  s.friction_points[0] = FrictionPoint{1.5f, 5};
  s.friction_points[1] = FrictionPoint{0.5f, 30};
  for (int k = 2; k < FRICTION_POINTS; k++) s.friction_points[k] = FrictionPoint{1, 0};
  struct Case {
    float speed, grip, mu;
  } cases[] = {{40, 1, 0.5f}, {3, 1, 1.5f}, {40, 0.625f, 0.3125f}};
  // The solver's friction cone is approximate (about 10 % over mu here), so the cases are
  // compared with each other: the friction follows the surface curve at the spin speed.
  float scale = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.speed);
    reset_racer(b());
    translate_racer(b(), 64, 0, 64);
    float rolling = -1;
    float ratio = spin_friction_ratio(rig, c.speed, c.grip, &rolling);
    EXPECT_NEAR(ratio, c.mu, 0.15f * c.mu);
    if (scale == 0) scale = ratio / c.mu;
    EXPECT_NEAR(ratio / c.mu, scale, 0.05f);
    EXPECT_EQ(rolling, 0);  // a body at rest gets no rolling resistance
  }
}

// Rolling resistance on a surface whose table runs from (2, 6) lb at 1 ft/s to (10, 30) lb at
// 41 ft/s, the front tyre sunk half its tube: R = first + (second - first) / 2, the force
// against the motion, full above 1 ft/s and fading linearly to 0 below.
TEST_F(BikeTest, RollingResistanceFollowsSpeedDepthAndFadesBelowOneFootPerSecond) {
  RollPoint *roll = rig.field->surfaces[0].roll_points;
  roll[0] = RollPoint{2, 6, 1};
  roll[1] = RollPoint{10, 30, 41};
  for (int k = 2; k < ROLL_POINTS; k++) roll[k] = RollPoint{0, 0, 0};
  struct Case {
    float speed;      // ft/s, along -z
    float sink;       // depth as a share of the tube radius
    float resist_z;   // lb along +z, worked out by hand
  } cases[] = {
      {0.5f, 0.5f, 2},      // pair (2, 6): R = 4, faded to half
      {1, 0.5f, 4},         // the fade ends at 1 ft/s
      {21, 0.5f, 12},       // halfway up the table: (6, 18), R = 12
      {41, 0.5f, 20},       // the last pair: (10, 30)
      {60, 0.5f, 20},       // beyond the table the last pair holds
      {21, 0.25f, 9},       // a quarter in: 6 + 12 / 4
  };
  dBodyID wheel = b()->bodies[FRONT_WHEEL_BODY];
  float outer = b()->front.torus_radius + b()->front.tube_radius;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.speed);
    float depth = c.sink * b()->front.tube_radius;
    translate_racer(b(), 0, outer - depth - body_position(wheel).y, 0);
    dBodySetForce(wheel, 0, 0, 0);
    dBodySetAngularVel(wheel, 0, 0, 0);
    dBodySetLinearVel(wheel, 0, 0, -c.speed);
    ASSERT_TRUE(wheel_ground_contact(rig.field, &b()->front, 1));
    ASSERT_NEAR(b()->front.depth, depth, 1e-4f);
    const dReal *f = dBodyGetForce(wheel);
    EXPECT_NEAR(f[2], c.resist_z, 2e-3f * c.resist_z);
    EXPECT_NEAR(f[0], 0, 1e-4);
    dJointGroupEmpty(physics_contact_group());
  }
}

// ---- engine and drivetrain ----

TEST_F(BikeTest, ClosedThrottleIdlesAt1500) {
  for (int i = 0; i < 128 * 5; i++) drivetrain_step(b());
  EXPECT_NEAR(engine_rpm(b()), 1500, 5);
}

TEST(Drivetrain, AutomaticClutch) {
  struct Case {
    float rpm, e;
  } cases[] = {{4000, 0}, {5000, 0}, {6000, 0.5f}, {7000, 1}, {9000, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rpm);
    EXPECT_NEAR(clutch_engagement(1, c.rpm, 5000), c.e, 1e-6);
  }
  EXPECT_NEAR(clutch_engagement(0.3f, 6000, 5000), 0.3f, 1e-6);  // lever wins when lower
  EXPECT_NEAR(clutch_engagement(0.3f, 8000, 5000), 0.3f, 1e-6);
}

// One coupling step with the rear wheel at rest (crf450: clutch stiffness 7500 ft lb/rad,
// damping 0.75 ft lb s/rad): the damper term is engine speed x 0.75 limited to 500, the
// spring 7500 x wind-up, and the wheel receives e^2 of their sum.
TEST_F(BikeTest, ClutchCouplingTorqueOnTheRearWheel) {
  struct Case {
    const char *name;
    float lever, auto_rpms, rpm, wind;
    float wheel_torque;  // ft lb about the wheel's x axis, worked out by hand
  } cases[] = {
      // 400 rad/s: 300 from the damper, -150 from -0.02 rad of wind-up; a quarter of 150.
      {"half lever, damper below its limit", 0.5f, 0, 400 * 60 / (2 * 3.14159265f), -0.02f, -37.5f},
      // 8000 rpm = 838 rad/s: the damper stops at 500; +750 from 0.1 rad; a quarter of 1250.
      {"half lever, damper at its limit", 0.5f, 0, 8000, 0.1f, -312.5f},
      // 6000 rpm with the automatic clutch from 5000: half engaged; 628.3 rad/s x 0.75.
      {"automatic clutch half engaged", 1, 5000, 6000, 0, -0.25f * 471.2389f},
      // 4000 rpm: the automatic clutch is open for driving...
      {"automatic clutch open", 1, 5000, 4000, 0.1f, 0},
      // ...but not for engine braking: 418.9 rad/s gives 314.2, -0.1 rad gives -750.
      {"engine braking through the open clutch", 1, 5000, 4000, -0.1f, 750 - 314.1593f},
      // 3000 rpm = 314.2 rad/s: 235.6, and 75 from 0.01 rad.
      {"fully engaged", 1, 0, 3000, 0.01f, -(235.6194f + 75)},
  };
  dBodyID rear = b()->bodies[REAR_WHEEL_BODY];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    b()->settings.auto_clutch_rpms = c.auto_rpms;
    b()->controls.clutch = c.lever;
    b()->controls.throttle = 0;
    b()->engine_speed = c.rpm * 2 * 3.14159265f / 60;
    b()->gearbox_angle = c.wind;  // the wheel's axle angle is 0 at build
    dBodySetTorque(rear, 0, 0, 0);
    drivetrain_step(b());
    EXPECT_NEAR(dBodyGetTorque(rear)[0], c.wheel_torque, 0.01f);
  }
}

// Held against a wheel that cannot turn, the wind-up never passes the slip limit e x pi/4.
TEST_F(BikeTest, HalfClutchWindUpStaysWithinEighthTurn) {
  set_auto_clutch_rpms(b(), 0);
  b()->controls.clutch = 0.5f;
  b()->controls.throttle = 1;
  b()->engine_speed = 8000 / RPM_PER_RAD_S;
  // No world step: the rear wheel stays put while the engine winds the driveline up.
  float most = 0;
  for (int i = 0; i < 200; i++) {
    drivetrain_step(b());
    float wind = b()->gearbox_angle - (float)TICK * b()->engine_speed / total_reduction(b());
    EXPECT_LE(fabsf(wind), (float)M_PI / 8 + 1e-5f);
    most = fmaxf(most, fabsf(wind));
  }
  EXPECT_GT(most, (float)M_PI / 8 - 1e-3f);  // the limit was reached
}

TEST_F(BikeTest, FirstGearReductionAndShifting) {
  EXPECT_NEAR(total_reduction(b()), 1.8f * 2.73913f * 48 / 13, 1e-4);
  EXPECT_NEAR(total_reduction(b()), 18.2f, 0.01f);
  for (int i = 0; i < 50; i++) shift(b(), 1);  // held: one shift
  EXPECT_EQ(b()->gear, 1);
  shift(b(), 0);
  for (int k = 0; k < 6; k++) {
    shift(b(), 1);
    shift(b(), 0);
  }
  EXPECT_EQ(b()->gear, 4);  // five speeds: stays in fifth
  shift(b(), 7);            // not an input
  EXPECT_EQ(b()->gear, 4);
  b()->crash_timer = 5;  // down: ignored
  shift(b(), -1);
  EXPECT_EQ(b()->gear, 4);
}

TEST_F(BikeTest, AntilockReleasesASlidingFrontWheel) {
  b()->controls.front_brake = 1;
  b()->front.depth = 0.05f;
  b()->rear.depth = 0.05f;
  b()->front.point_velocity = Vec3{0, 0, -3};
  brake_step(b());
  EXPECT_EQ(dJointGetHingeParam(b()->joints[FRONT_AXLE_JOINT], dParamFMax), 0);
  b()->front.point_velocity = Vec3{0, 0, -1.5f};
  brake_step(b());
  EXPECT_EQ(dJointGetHingeParam(b()->joints[FRONT_AXLE_JOINT], dParamFMax), 250);
  // Stoppie prevention: the rear in the air releases the front brake.
  b()->rear.depth = 0;
  brake_step(b());
  EXPECT_EQ(dJointGetHingeParam(b()->joints[FRONT_AXLE_JOINT], dParamFMax), 0);
}

// The rear brake's antilock releases the rear brake only while the rear wheel touches and
// its contact point slides faster than 2 ft/s, and only with the rear antilock chosen.
TEST_F(BikeTest, RearAntilockReleasesOnlyASlidingRearWheel) {
  struct Case {
    const char *name;
    bool antilock;
    float depth;  // ft into the ground
    float slide;  // ft/s of the contact point, along z
    float fmax;   // the rear axle's brake limit, ft lb
  } cases[] = {
      {"sliding", true, 0.05f, -3, 0},
      {"sliding sideways", true, 0.05f, 0, 0},  // (3, 0, 0) below
      {"just below the limit", true, 0.05f, -1.99f, 50},
      {"at the limit", true, 0.05f, -2, 50},
      {"in the air", true, 0, -30, 50},
      {"normal brake", false, 0.05f, -30, 50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    b()->setup_flags = SETUP_ALWAYS | (c.antilock ? SETUP_REAR_ANTILOCK : 0);
    b()->settings.rear_brake_torque = 100;
    b()->controls.rear_brake = 0.5f;
    b()->controls.front_brake = 0;
    b()->rear.depth = c.depth;
    b()->front.depth = 0.05f;
    b()->rear.point_velocity = c.slide != 0 ? Vec3{0, 0, c.slide} : Vec3{3, 0, 0};
    b()->front.point_velocity = Vec3{0, 0, -30};  // the front's slide is not the rear's
    brake_step(b());
    EXPECT_FLOAT_EQ(dJointGetHingeParam(b()->joints[REAR_AXLE_JOINT], dParamFMax), c.fmax);
  }
}

// ---- suspension and setup ----

TEST_F(BikeTest, ForkAirForceAtHalfTravel) {
  b()->settings.fork_spring_rate = 0;
  b()->settings.fork_air_length = 0.4166667f;
  EXPECT_NEAR(fork_force_law(b(), -0.5f, 0), 69.2f, 0.1f);
  EXPECT_EQ(fork_force_law(b(), 0.01f, 0), 0);  // topped out
}

// The crf450's shock has a constant leverage of 0.6153846; with preload 0.01, spring rate
// 1000, rebound damping 500 and compression damping 300 the torques below were worked out
// by hand: M = L (L s + preload) rate + L^2 damping, faded in over the first 1/32.
TEST_F(BikeTest, ShockTorqueRampsInAndDampsEachWay) {
  b()->settings.shock_preload = 0.01f;
  b()->settings.shock_spring_rate = 1000;
  b()->settings.shock_rebound_damping = 500;
  b()->settings.shock_compression_damping = 300;
  struct Case {
    float s, omega, torque;  // share of the travel, rad/s, ft lb
  } cases[] = {
      {-0.01f, 0, 0},           // topped out
      {0, 0, 0},                // the ramp starts at 0
      {0.01f, 0, 3.181065f},    // 0.32 of the full 9.940828
      {0.5f, 0, 195.50295f},
      {0.5f, 0.2f, 157.63313f},   // extending: rebound damping
      {0.5f, -0.2f, 218.22484f},  // compressing: compression damping
      {0.02f, -1, 81.495854f},    // both the ramp (0.64) and the damping
  };
  float travel = b()->model->swingarm_travel;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.s << " " << c.omega);
    EXPECT_NEAR(shock_torque_law(b(), -c.s * travel, c.omega), c.torque, 1e-4f * c.torque + 1e-5f);
  }
}

TEST(Setup, DampingMultipliers) {
  struct Case {
    float adjustment, m;
  } cases[] = {{0, 0.5f}, {50, 1}, {75, 1.41421f}, {100, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.adjustment);
    EXPECT_NEAR(damping_multiplier(c.adjustment), c.m, 1e-4);
  }
}

TEST_F(BikeTest, DampingSettersScaleTheModelBase) {
  set_fork_compression(b(), 100);
  EXPECT_NEAR(b()->settings.fork_compression_damping, 120, 1e-3);
  set_fork_compression(b(), 0);
  EXPECT_NEAR(b()->settings.fork_compression_damping, 30, 1e-3);
  set_shock_rebound(b(), 75);
  EXPECT_NEAR(b()->settings.shock_rebound_damping, 650 * 1.41421f, 0.05f);
  EXPECT_FALSE(setup_out_of_range());
}

TEST_F(BikeTest, SprocketsAndTheirFloor) {
  set_sprockets(b(), -2, 2);
  EXPECT_NEAR(b()->final_ratio, 50.0f / 11, 1e-5);
  EXPECT_FALSE(setup_out_of_range());
  set_sprockets(b(), -20, -20);
  EXPECT_NEAR(b()->final_ratio, 46.0f / 11, 1e-5);
  EXPECT_TRUE(setup_out_of_range());
  b()->model->countershaft_teeth = 4;
  b()->model->rear_sprocket_teeth = 3;
  set_sprockets(b(), -2, -2);
  EXPECT_NEAR(b()->final_ratio, 1, 1e-6);  // 3 teeth each at least
}

TEST_F(BikeTest, SetterConversionsRangesAndFlag) {
  set_max_dab_speed(b(), 5);  // the setup's lowest value: 7.33 ft/s, inside the range
  EXPECT_NEAR(b()->settings.max_dab_speed, 7.3333335f, 1e-5);
  set_max_dab_speed(b(), 4);  // below it the field's lower limit of 7 ft/s holds
  EXPECT_NEAR(b()->settings.max_dab_speed, 7, 1e-6);
  EXPECT_FALSE(setup_out_of_range());
  set_roll_limit_angle(b(), 90);
  EXPECT_NEAR(b()->settings.roll_limit_angle, M_PI / 2, 1e-6);
  set_restricted_lock(b(), 50);  // 45 degrees at most; 50 is within the slack
  EXPECT_NEAR(b()->settings.restricted_lock, M_PI / 4, 1e-6);
  EXPECT_FALSE(setup_out_of_range());
  set_leveling(b(), 112);
  EXPECT_FALSE(setup_out_of_range());
  set_leveling(b(), 113);
  EXPECT_EQ(b()->settings.leveling, 100);
  EXPECT_TRUE(setup_out_of_range());
}

TEST_F(BikeTest, SetupFlagChoices) {
  EXPECT_EQ(b()->setup_flags, SETUP_ALWAYS | SETUP_STOP_STOPPIES | SETUP_FRONT_ANTILOCK |
                                   SETUP_AUTO_ALIGN);
  set_stop_wheelies(b(), "Yes");
  EXPECT_EQ(b()->setup_flags & 6, 6);
  set_stop_wheelies(b(), "Front Only");
  EXPECT_EQ(b()->setup_flags & 6, SETUP_STOP_STOPPIES);
  set_stop_wheelies(b(), "No");
  EXPECT_EQ(b()->setup_flags & 6, 0);
  set_front_brake_mode(b(), "Normal");
  set_rear_brake_mode(b(), "Antilock");
  EXPECT_EQ(b()->setup_flags & (SETUP_FRONT_ANTILOCK | SETUP_REAR_ANTILOCK), SETUP_REAR_ANTILOCK);
  set_arcade(b(), "Yes", 0);
  EXPECT_EQ(b()->setup_flags2, SETUP2_ARCADE);
  set_arcade(b(), "Yes", 1);  // the server has disabled it
  EXPECT_EQ(b()->setup_flags2, 0);
}

int refusal_messages() {
  int n = 0;
  const MessageLog *log = message_log();
  for (int i = 0; i < MESSAGE_LOG_LINES; i++)
    if (strstr(log->lines[i], "Mechanic can't keep up")) n++;
  return n;
}

TEST_F(BikeTest, ApplySetupIsRefusedWhileMovingAndTheMessageNeedsARepeat) {
  setup_reset_defaults();
  BikeSetup *setup = bike_setup();
  message_log_clear();
  dBodyID frame = b()->bodies[FRAME_BODY];
  dBodySetLinearVel(frame, 0.1, 0, 0);
  EXPECT_EQ(apply_setup(b(), setup, 100), 1);
  // The player's defaults: 20 mph dab speed, arcade on, automatic shifting and dab.
  EXPECT_NEAR(b()->settings.max_dab_speed, 20 * 1.4666667f, 1e-4);
  EXPECT_TRUE(b()->setup_flags & SETUP_AUTO_SHIFT);
  EXPECT_EQ(b()->setup_flags2, SETUP2_ARCADE);
  dBodySetLinearVel(frame, 0.2, 0, 0);
  b()->settings.leveling = 55;
  EXPECT_EQ(apply_setup(b(), setup, 101), 0);  // first refusal: silent
  EXPECT_EQ(b()->settings.leveling, 55);
  EXPECT_EQ(refusal_messages(), 0);
  EXPECT_EQ(apply_setup(b(), setup, 106), 0);  // 5 s later: told
  EXPECT_EQ(refusal_messages(), 1);
  EXPECT_EQ(apply_setup(b(), setup, 126), 0);  // 20 s after the last: silent again
  EXPECT_EQ(refusal_messages(), 1);
}

TEST_F(BikeTest, RiderMassDistributionKeepsTheTotal) {
  set_rider_mass_distribution(b(), 0.2f);  // becomes 0.33
  EXPECT_NEAR(body_mass(b()->bodies[RIDER_BODY]), 0.33f * 5.46875f, 1e-4);
  set_rider_mass_distribution(b(), 0.5f);
  EXPECT_NEAR(body_mass(b()->bodies[RIDER_BODY]), 0.5f * 5.46875f, 1e-4);
  float total = 0;
  for (int i = 0; i < BIKE_BODY_COUNT; i++) total += body_mass(b()->bodies[i]);
  EXPECT_NEAR(total, b()->total_mass, 1e-4);
}

}  // namespace

namespace {

// The library's messages of a degenerate step are counted, never printed on the terminal.
TEST_F(BikeTest, SolverMessagesAreCountedNotPrinted) {
  physics_solver_report();
  fflush(stderr);
  char path[] = "/tmp/dv_test_stderr_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  int saved = dup(2);
  dup2(fd, 2);
  for (int i = 0; i < 1000; i++) dMessage(3, "LCP internal error, s <= 0 (s=%.4e)", -0.0 * i);
  dMessage(3, "another kind");
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  struct stat st;
  fstat(fd, &st);
  close(fd);
  unlink(path);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(physics_solver_messages(), 1001);
  physics_solver_report();
  EXPECT_EQ(physics_solver_messages(), 0);
}

}  // namespace
