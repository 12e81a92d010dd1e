// The rider's pose without GL: the two-bone reach, hands on the grips and feet on the pegs,
// the dab foot on the ground, the crashed feet, the head's turn.
#include <cmath>

#include "tests/test_bike_fixture.h"

namespace {

float dist(Vec3 a, Vec3 b) { return vec3_length(a - b); }

// Where the pose puts a rest-pose point of the rider mesh that follows bone `b`.
Vec3 posed(const RiderPose &pose, int b, Vec3 p) {
  const float *c = pose.centre[b], *t = pose.position[b], *r = pose.rotation[b];
  float d[3] = {p.x - c[0], p.y - c[1], p.z - c[2]}, out[3];
  for (int i = 0; i < 3; i++) out[i] = r[3 * i] * d[0] + r[3 * i + 1] * d[1] + r[3 * i + 2] * d[2] + t[i];
  return {out[0], out[1], out[2]};
}

// Each bone's rotation is a proper rotation (orthonormal, determinant +1).
void expect_rotations(const RiderPose &pose) {
  for (int b = 0; b < RIDER_BONES; b++) {
    SCOPED_TRACE(b);
    const float *r = pose.rotation[b];
    Vec3 c[3];
    for (int k = 0; k < 3; k++) c[k] = {r[k], r[3 + k], r[6 + k]};
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(vec3_length(c[k]), 1, 1e-3);
      EXPECT_NEAR(vec3_dot(c[k], c[(k + 1) % 3]), 0, 1e-3);
    }
    EXPECT_NEAR(vec3_dot(vec3_cross(c[0], c[1]), c[2]), 1, 1e-3);
  }
}

TEST(TwoBoneIk, JointKeepsTheFirstLengthAndBendsTowardThePole) {
  const Vec3 R = {0, 0, 0};
  struct Case {
    const char *what;
    Vec3 target, pole;
    float a, b;
    float reach;  // expected distance from the joint to the target, < 0 when not checked
    bool bends;   // the joint leaves the line to the target
  } cases[] = {
      {"reachable", {0, -2, 0}, {0, -1, 5}, 1.5f, 1.5f, 1.5f, true},
      {"reachable, unequal", {1.2f, -1, 0}, {5, 0, 0}, 0.9f, 1.15f, 1.15f, true},
      {"too far: held at 0.95 of the reach", {0, -10, 0}, {0, 0, 1}, 1, 1, -1, true},
      // Nearer than the segments can fold: the joint stays on the line, never NaN.
      {"nearer than a - b", {0, -0.1f, 0}, {0, 0, 1}, 2, 0.5f, -1, false},
      {"nearer than b - a", {0, -0.1f, 0}, {0, 0, 1}, 0.5f, 2, -1, false},
      {"on the root", {0, 0, 0}, {0, 0, 1}, 1, 1, -1, false},
      {"pole on the line", {0, -2, 0}, {0, -5, 0}, 1.5f, 1.5f, 1.5f, false},
      {"pole on the root and target", {0, 0, 0}, {0, 0, 0}, 1, 1, -1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Vec3 j = two_bone_ik(R, c.a, c.target, c.b, c.pole);
    ASSERT_TRUE(std::isfinite(j.x) && std::isfinite(j.y) && std::isfinite(j.z));
    EXPECT_NEAR(dist(j, R), c.a, 1e-3);
    if (c.reach >= 0) {
      EXPECT_NEAR(dist(j, c.target), c.reach, 1e-3);
    }
    Vec3 to = c.target - R, q = c.pole - R;
    if (c.bends) {
      Vec3 u = vec3_normalize(to);
      Vec3 side = q - u * vec3_dot(q, u);
      EXPECT_GT(vec3_dot(j - R, side), 0);  // bent toward the pole
    }
  }
  // Out of reach the limb stays bent: the hand ends 0.95 (a + b) from the root, short of
  // the target, on the way to it.
  Vec3 j = two_bone_ik(R, 1, {0, -10, 0}, 1, {0, 0, 1});
  Vec3 hand = R + vec3_normalize(Vec3{0, -10, 0}) * 1.9f;
  EXPECT_NEAR(dist(j, hand), 1, 1e-3);
}

struct PoseTest : ::testing::Test {
  BikeRig rig;
  Bike *b() { return rig.bike; }
  void SetUp() override { rig.make("crf450(2013)", make_field(6, 2, nullptr), 64, 0, 64); }
  void TearDown() override { rig.destroy(); }
  Vec3 rest(int k) { return b()->model->rider_rest_pose[k]; }
  // The mesh's hands and feet at the end of their segments in the rest pose.
  Vec3 rest_hand(int side) { return rest(side < 0 ? 0 : 1) + Vec3{side * b()->model->forearm_length, 0, 0}; }
  Vec3 rest_foot(int side) { return rest(side < 0 ? 4 : 5) - Vec3{0, b()->model->shin_length, 0}; }
  Vec3 world(int body, Vec3 p) { return body_point(b()->bodies[body], p.x, p.y, p.z); }
};

TEST_F(PoseTest, RidingHandsOnTheGripsFeetOnThePegsAndTheTorsoOnTheRider) {
  const BikeModel *m = b()->model;
  for (float throttle : {0.0f, 1.0f}) {
    for (float lean : {0.0f, 0.4f}) {
      SCOPED_TRACE(lean);
      reset_racer(b());
      // Lean the whole bike over: the pose follows the bodies.
      rotate_racer(b(), 0, 0, 1, lean);
      translate_racer(b(), 64, 0, 64);
      b()->controls.throttle = throttle;
      RiderPose pose;
      pose_rider(b(), rig.field, &pose);
      expect_rotations(pose);
      EXPECT_LT(dist(posed(pose, BONE_LEFT_FOREARM, rest_hand(-1)), world(FORK_UPPER_BODY, m->left_grip)), 0.02f);
      EXPECT_LT(dist(posed(pose, BONE_RIGHT_FOREARM, rest_hand(1)), world(FORK_UPPER_BODY, m->right_grip)), 0.02f);
      EXPECT_LT(dist(posed(pose, BONE_LEFT_SHIN, rest_foot(-1)), world(FRAME_BODY, m->left_peg)), 0.02f);
      EXPECT_LT(dist(posed(pose, BONE_RIGHT_SHIN, rest_foot(1)), world(FRAME_BODY, m->right_peg)), 0.02f);
      // Shoulders and hips of the mesh land on the rider body's own points; elbows and
      // knees meet: the upper arm's end is where the forearm turns.
      EXPECT_LT(dist(posed(pose, BONE_LEFT_UPPER_ARM, rest(2)), world(RIDER_BODY, m->left_shoulder)), 0.02f);
      EXPECT_LT(dist(posed(pose, BONE_LEFT_UPPER_ARM, rest(0)), posed(pose, BONE_LEFT_FOREARM, rest(0))), 0.02f);
      EXPECT_LT(dist(posed(pose, BONE_RIGHT_THIGH, rest(5)), posed(pose, BONE_RIGHT_SHIN, rest(5))), 0.02f);
      EXPECT_LT(dist(posed(pose, BONE_TORSO, rest(2)), world(RIDER_BODY, m->left_shoulder)), 0.02f);
      // Knees forward of the hips, elbows out from the shoulders.
      Vec3 forward = body_vector(b()->bodies[FRAME_BODY], 0, 0, -1);
      Vec3 knee = posed(pose, BONE_LEFT_THIGH, rest(4)), hip = world(RIDER_BODY, m->left_hip);
      EXPECT_GT(vec3_dot(knee - hip, forward), 0.3f);
      Vec3 right = body_vector(b()->bodies[FRAME_BODY], 1, 0, 0);
      Vec3 elbow = posed(pose, BONE_RIGHT_UPPER_ARM, rest(1)), shoulder = world(RIDER_BODY, m->right_shoulder);
      EXPECT_GT(vec3_dot(elbow - shoulder, right), 0.1f);
    }
  }
}

TEST_F(PoseTest, DabbingPutsTheFootOnTheGround) {
  // Upright and standing: both feet half a hip width outside the hips, 0.125 ft up.
  b()->dab_extension = 1;
  Vec3 l, r;
  float wl, wr;
  rider_feet(b(), rig.field, &l, &r, &wl, &wr);
  const BikeModel *m = b()->model;
  Vec3 hl = world(RIDER_BODY, m->left_hip), hr = world(RIDER_BODY, m->right_hip);
  EXPECT_NEAR(l.y, 0.125f, 1e-3);
  EXPECT_NEAR(r.y, 0.125f, 1e-3);
  EXPECT_NEAR(l.x, hl.x - (hr.x - hl.x) / 2, 1e-3);
  EXPECT_NEAR(r.x, hr.x + (hr.x - hl.x) / 2, 1e-3);
  EXPECT_NEAR(l.z, hl.z, 1e-3);
  EXPECT_EQ(wl, 1);
  EXPECT_EQ(wr, 1);
  // Halfway out, the foot is halfway from the peg to the ground.
  b()->dab_extension = 0.5f;
  Vec3 hl2, hr2;
  rider_feet(b(), rig.field, &hl2, &hr2, &wl, &wr);
  EXPECT_LT(dist(hl2, (l + world(FRAME_BODY, m->left_peg)) * 0.5f), 1e-3);
  // Seated (the rider body down a foot), the posed foot reaches the ground point.
  b()->dab_extension = 1;
  dBodyID rider = b()->bodies[RIDER_BODY];
  const dReal *p = dBodyGetPosition(rider);
  dBodySetPosition(rider, p[0], p[1] - 1.1, p[2]);
  rider_feet(b(), rig.field, &l, &r, &wl, &wr);
  RiderPose pose;
  pose_rider(b(), rig.field, &pose);
  expect_rotations(pose);
  EXPECT_LT(dist(posed(pose, BONE_LEFT_SHIN, rest_foot(-1)), l), 0.05f);
  EXPECT_LT(dist(posed(pose, BONE_RIGHT_SHIN, rest_foot(1)), r), 0.05f);
  // Leaning right, only the right (low side) foot goes down.
  reset_racer(b());
  rotate_racer(b(), 0, 0, 1, -0.3f);
  translate_racer(b(), 64, 0, 64);
  b()->dab_extension = 1;
  rider_feet(b(), rig.field, &l, &r, &wl, &wr);
  EXPECT_EQ(wl, 0);
  EXPECT_EQ(wr, 1);
  EXPECT_LT(dist(l, world(FRAME_BODY, m->left_peg)), 1e-3);
}

TEST_F(PoseTest, CrashedFeetFollowTheLooseRiderAndStartOnThePegs) {
  const BikeModel *m = b()->model;
  // A crash takes the feet from the pose: on the pegs.
  start_crash(b());
  EXPECT_LT(dist(b()->left_foot, world(FRAME_BODY, m->left_peg)), 1e-3);
  EXPECT_LT(dist(b()->right_foot, world(FRAME_BODY, m->right_peg)), 1e-3);
  // While down the drawn feet are the loose rider's foot points.
  Vec3 hl = world(RIDER_BODY, m->left_hip), hr = world(RIDER_BODY, m->right_hip);
  b()->left_foot = hl + Vec3{-0.3f, -2.2f, -0.8f};
  b()->right_foot = hr + Vec3{0.5f, -1.5f, 1.2f};
  for (int timer : {512, 200, 65}) {
    SCOPED_TRACE(timer);
    b()->crash_timer = timer;
    Vec3 l, r;
    float wl, wr;
    rider_feet(b(), rig.field, &l, &r, &wl, &wr);
    EXPECT_EQ(wl, 1);
    EXPECT_EQ(wr, 1);
    RiderPose pose;
    pose_rider(b(), rig.field, &pose);
    expect_rotations(pose);
    EXPECT_LT(dist(posed(pose, BONE_LEFT_SHIN, rest_foot(-1)), l), 0.02f);
    EXPECT_LT(dist(posed(pose, BONE_RIGHT_SHIN, rest_foot(1)), r), 0.02f);
    if (timer >= 128) {
      EXPECT_LT(dist(l, b()->left_foot), 1e-3);
      EXPECT_LT(dist(r, b()->right_foot), 1e-3);
    } else {
      // Near the end of the count the feet head back to (raised) pegs.
      EXPECT_GT(dist(l, b()->left_foot), 0.1f);
    }
  }
}

TEST_F(PoseTest, HeadLooksWhereTheBikeGoes) {
  float rot[9];
  Vec3 at;
  head_pose(b(), &at, rot);
  const BikeModel *m = b()->model;
  EXPECT_LT(dist(at, world(RIDER_BODY, m->eye_point)), 1e-4);
  // Standing still the face (-Z) looks ahead, tipped down.
  Vec3 face = {-rot[2], -rot[5], -rot[8]};
  EXPECT_LT(face.z, -0.5f);
  EXPECT_LT(face.y, 0);
  EXPECT_NEAR(face.x, 0, 1e-4);
  // Moving fast to the left (-x), the face turns that way.
  dBodySetLinearVel(b()->bodies[RIDER_BODY], -60, 0, -20);
  head_pose(b(), &at, rot);
  Vec3 turned = {-rot[2], -rot[5], -rot[8]};
  EXPECT_LT(turned.x, -0.1f);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(rot[k] * rot[k] + rot[3 + k] * rot[3 + k] + rot[6 + k] * rot[6 + k], 1, 1e-3);
}

TEST_F(PoseTest, LeanBackTurnsTheTorsoAboutTheLeftHipAndRestores) {
  const BikeModel *m = b()->model;
  dBodyID rider = b()->bodies[RIDER_BODY];
  // Move the rider forward until the shoulder line is 0.25 ft from the bar line: k = 1.
  Vec3 s = world(RIDER_BODY, Vec3{0, m->left_shoulder.y, m->left_shoulder.z});
  Vec3 g = world(FORK_UPPER_BODY, Vec3{0, m->left_grip.y, m->left_grip.z});
  Vec3 toward = vec3_normalize(g - s) * (vec3_length(g - s) - 0.25f);
  const dReal *p = dBodyGetPosition(rider);
  dBodySetPosition(rider, p[0] + toward.x, p[1] + toward.y, p[2] + toward.z);
  Vec3 hip = world(RIDER_BODY, m->left_hip), up = body_vector(rider, 0, 1, 0);
  Vec3 before = body_position(rider);
  RiderPlacement saved;
  ASSERT_EQ(rider_lean_back(b(), &saved), 1);
  Vec3 turned_up = body_vector(rider, 0, 1, 0);
  EXPECT_NEAR(std::acos(vec3_dot(up, turned_up)), std::atan(0.375f), 1e-3);
  EXPECT_GT(turned_up.z, 0);  // leaned back: toward the rear (+z)
  EXPECT_LT(dist(world(RIDER_BODY, m->left_hip), hip), 1e-4);
  rider_restore(b(), &saved);
  EXPECT_LT(dist(body_position(rider), before), 1e-6);
  EXPECT_NEAR(vec3_dot(body_vector(rider, 0, 1, 0), up), 1, 1e-6);
  // Far from the bars nothing turns.
  reset_racer(b());
  translate_racer(b(), 0, 0, 0);
  dBodySetPosition(rider, p[0] - toward.x, p[1] - toward.y + 2, p[2] - toward.z + 2);
  EXPECT_EQ(rider_lean_back(b(), &saved), 0);
}

}  // namespace
