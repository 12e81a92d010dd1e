// The rider's pose from the bodies: two-bone reach for arms and legs, the feet (pegs,
// dabbing, crashed), the head's gaze and the nine bones the rider mesh is bent with.
#include <cmath>

#include "bike/bike_local.h"
#include "terrain/terrain.h"

static Vec3 unit(Vec3 v) { return vec3_normalize(v); }

// Any unit vector at right angles to u (itself a unit vector).
static Vec3 perpendicular(Vec3 u) {
  Vec3 axis = std::fabs(u.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
  return unit(vec3_cross(u, axis));
}

Vec3 two_bone_ik(Vec3 root, float a, Vec3 target, float b, Vec3 pole) {
  Vec3 to = target - root;
  float d = vec3_length(to);
  Vec3 u = d > 1e-6f ? to * (1 / d) : unit(pole - root);
  if (vec3_dot(u, u) < 0.5f) u = Vec3{0, -1, 0};  // target and pole both on the root
  d = fminf(d, 0.95f * (a + b));
  d = fmaxf(d, 1e-4f);
  float x = (a * a + d * d - b * b) / (2 * d);
  // A target nearer than |a - b| would put the joint off the first segment's reach: it
  // stays on the line to the target instead.
  x = clampf(x, -a, a);
  float h = std::sqrt(fmaxf(a * a - x * x, 0));
  Vec3 q = pole - root;
  q = q - u * vec3_dot(q, u);
  q = vec3_dot(q, q) > 1e-12f ? unit(q) : perpendicular(u);
  return root + u * x + q * h;
}

static float clamp01(float v) { return clampf(v, 0, 1); }

void rider_feet(const Bike *b, const Terrain *terrain, Vec3 *left, Vec3 *right, float *wl, float *wr) {
  const BikeModel *m = b->model;
  dBodyID frame = b->bodies[FRAME_BODY], rider = b->bodies[RIDER_BODY];
  if (terrain && !terrain->heights) terrain = nullptr;  // no track loaded
  int c = b->crash_timer;
  Vec3 lp = m->left_peg, rp = m->right_peg;
  if (c >= 1) {
    // The feet come up and off the pegs as a crash begins.
    float f = (float)(c < 128 ? c : 128) / 128;
    float A = 0.5f * clamp01((f - 0.5f) * 2), B = clamp01(2 * f), C = clamp01(4 * f / 3);
    lp = lp + Vec3{-A, 1.75f * B, C};
    rp = rp + Vec3{A, 1.75f * B, C};
  }
  *left = body_point(frame, lp.x, lp.y, lp.z);
  *right = body_point(frame, rp.x, rp.y, rp.z);
  *wl = *wr = 0;
  float dab = b->dab_extension;
  if (dab != 0 && c < 128) {
    Vec3 hl = body_point(rider, m->left_hip.x, m->left_hip.y, m->left_hip.z);
    Vec3 hr = body_point(rider, m->right_hip.x, m->right_hip.y, m->right_hip.z);
    float dx = hr.x - hl.x, dz = hr.z - hl.z;
    Vec3 z = body_vector(frame, 0, 0, 1);
    float roll = roll_angle(frame);
    float G = clamp01(-vec3_dot(z, body_velocity(frame)) / 15);  // forward speed over 15 ft/s
    float e = clamp01(std::fabs(roll) * 4 / PI);
    float L = (1.25f * G - 0.25f) * e * 2.5f;
    float ox = -L * z.x, oz = -L * z.z;
    float spread = 0.5f - 0.5f * e;
    auto ground = [&](float x, float zz) {
      return Vec3{x, (terrain ? terrain_height(terrain, x, zz) : 0) + 0.125f, zz};
    };
    if (roll > -0.1f) {
      Vec3 g = ground(hl.x - spread * dx + ox, hl.z - spread * dz + oz);
      *left = *left + (g - *left) * dab;
      *wl = dab;
    }
    if (roll < 0.1f) {
      Vec3 g = ground(hr.x + spread * dx + ox, hr.z + spread * dz + oz);
      *right = *right + (g - *right) * dab;
      *wr = dab;
    }
  }
  if (c > 0) {
    // Down: the feet go to the loose rider's foot points, and back to the pegs at the end.
    float g = clampf((float)(2 * c - 128), 1, 128) / 128;
    *left = *left + (b->left_foot - *left) * g;
    *right = *right + (b->right_foot - *right) * g;
    *wl = *wr = 1;
  }
}

void head_pose(const Bike *b, Vec3 *position, float rotation[9]) {
  const BikeModel *m = b->model;
  dBodyID rider = b->bodies[RIDER_BODY];
  Vec3 y = body_vector(rider, 0, 1, 0), z = body_vector(rider, 0, 0, 1);
  Vec3 v = body_velocity(rider);
  float vz = vec3_dot(v, z);
  if (vz >= 0) v = v - z * vz;  // moving backwards relative to the body: ignore it
  Vec3 w = z - v;
  float w2 = vec3_dot(w, w);
  if (w2 < 1024) {  // slow: keep to the body's own heading
    float s = std::sqrt(w2) / 32;
    w.x = z.x + s * (w.x - z.x);
    w.z = z.z + s * (w.z - z.z);
  }
  float h = std::sqrt(w.x * w.x + w.z * w.z);
  Vec3 f = unit(Vec3{w.x, fmaxf(h * (60 - h) * 0.0058333334f, 0) + h / 4, w.z});
  const float k3 = 0.5547002f;  // 1 / sqrt(3.25)
  Vec3 u1 = (y * 1.5f - z) * k3, u2 = (y * 1.5f + z) * k3;
  Vec3 up = {0, 1, 0};
  Vec3 off = up - u1;
  float off_len = vec3_length(off);
  if (off_len > 0.5f) up = u1 + off * (0.5f / off_len);
  float k = vec3_dot(f, u1);
  Vec3 g = f + u1 * (2 * k);
  Vec3 gap = g - u2;
  float gap_len = vec3_length(gap);
  if (gap_len > 0.75f) g = u2 + gap * (0.75f / gap_len);
  k = vec3_dot(g, u1);
  g = g - u1 * (2.0f / 3 * k);
  Vec3 X = unit(vec3_cross(up, g));
  Vec3 Y = unit(vec3_cross(g, X));
  Vec3 Z = unit(g);
  const Vec3 cols[3] = {X, Y, Z};
  for (int c = 0; c < 3; c++) {
    rotation[0 * 3 + c] = cols[c].x;
    rotation[1 * 3 + c] = cols[c].y;
    rotation[2 * 3 + c] = cols[c].z;
  }
  *position = body_point(rider, m->eye_point.x, m->eye_point.y, m->eye_point.z);
}

static void set_bone(RiderPose *pose, int bone, Vec3 t, Vec3 c0, Vec3 c1, Vec3 c2) {
  pose->position[bone][0] = t.x, pose->position[bone][1] = t.y, pose->position[bone][2] = t.z;
  const Vec3 cols[3] = {c0, c1, c2};
  for (int c = 0; c < 3; c++) {
    pose->rotation[bone][0 * 3 + c] = cols[c].x;
    pose->rotation[bone][1 * 3 + c] = cols[c].y;
    pose->rotation[bone][2 * 3 + c] = cols[c].z;
  }
}

void pose_rider(const Bike *b, const Terrain *terrain, RiderPose *pose) {
  const BikeModel *m = b->model;
  dBodyID rider = b->bodies[RIDER_BODY], fork = b->bodies[FORK_UPPER_BODY];
  auto W_rider = [&](Vec3 p) { return body_point(rider, p.x, p.y, p.z); };
  auto W_fork = [&](Vec3 p) { return body_point(fork, p.x, p.y, p.z); };
  for (int k = 0; k < RIDER_BONES; k++) {
    Vec3 c = m->rider_rest_pose[k];
    pose->centre[k][0] = c.x, pose->centre[k][1] = c.y, pose->centre[k][2] = c.z;
  }
  // Arms: elbows bent out and back, the throttle hand's elbow dropping as it opens.
  Vec3 sl = W_rider(m->left_shoulder), sr = W_rider(m->right_shoulder);
  Vec3 gl = W_fork(m->left_grip), gr = W_fork(m->right_grip);
  Vec3 bar = gr - gl;
  Vec3 spine = unit(body_vector(rider, 0, m->left_shoulder.y - m->left_hip.y, m->left_shoulder.z - m->left_hip.z));
  float tilt = sr.y - sl.y;
  Vec3 pole_l = W_rider(m->left_shoulder + Vec3{-0.5f, -(1.5f * fmaxf(tilt, 0) + 1), 2}) - bar;
  Vec3 el = two_bone_ik(sl, m->upper_arm_length, gl, m->forearm_length, pole_l);
  Vec3 pole_r = W_rider(m->right_shoulder +
                        Vec3{0.5f, -(1.5f * fmaxf(-tilt, 0) + 0.125f * b->controls.throttle + 0.9f), 2}) + bar;
  Vec3 er = two_bone_ik(sr, m->upper_arm_length, gr, m->forearm_length, pole_r);
  {
    Vec3 c0 = unit(el - gl), c1 = unit(vec3_cross(gl - gr, c0));
    set_bone(pose, BONE_LEFT_FOREARM, el, c0, c1, vec3_cross(c0, c1));
  }
  {
    Vec3 c0 = unit(gr - er), c1 = unit(vec3_cross(gr - gl, c0));
    set_bone(pose, BONE_RIGHT_FOREARM, er, c0, c1, vec3_cross(c0, c1));
  }
  {
    Vec3 c0 = unit(sl - el), c2 = unit(vec3_cross(c0, spine));
    set_bone(pose, BONE_LEFT_UPPER_ARM, sl, c0, vec3_cross(c2, c0), c2);
  }
  {
    Vec3 c0 = unit(er - sr), c2 = unit(vec3_cross(c0, spine));
    set_bone(pose, BONE_RIGHT_UPPER_ARM, sr, c0, vec3_cross(c2, c0), c2);
  }
  // Legs: knees bent forward and a little out, toward the feet.
  Vec3 hl = W_rider(m->left_hip), hr = W_rider(m->right_hip);
  Vec3 axis = hr - hl;
  Vec3 fl, fr;
  float wl, wr;
  rider_feet(b, terrain, &fl, &fr, &wl, &wr);
  Vec3 kl = two_bone_ik(hl, m->thigh_length, fl, m->shin_length, W_rider(m->left_hip + Vec3{-0.5f, 0, -2}));
  Vec3 kr = two_bone_ik(hr, m->thigh_length, fr, m->shin_length, W_rider(m->right_hip + Vec3{0.5f, 0, -2}));
  const struct {
    Vec3 hip, knee, foot;
    float weight;
    int thigh, shin;
  } legs[2] = {{hl, kl, fl, wl, BONE_LEFT_THIGH, BONE_LEFT_SHIN}, {hr, kr, fr, wr, BONE_RIGHT_THIGH, BONE_RIGHT_SHIN}};
  for (const auto &leg : legs) {
    Vec3 up = leg.hip - leg.knee;
    Vec3 c1 = unit(up), c2 = unit(vec3_cross(axis, up));
    set_bone(pose, leg.thigh, leg.hip, vec3_cross(c1, c2), c1, c2);
    // The shin turns with the leg's own plane as the foot leaves its peg.
    Vec3 n = vec3_cross(up, leg.foot - leg.knee);
    Vec3 v = vec3_dot(n, n) >= 0.001f ? axis + (n - axis) * leg.weight : axis;
    Vec3 s1 = unit(leg.knee - leg.foot), s2 = unit(vec3_cross(v, s1));
    set_bone(pose, leg.shin, leg.knee, vec3_cross(s1, s2), s1, s2);
  }
  // Torso: from the mid-hip point up the spine, square to the rider body.
  Vec3 p = W_rider(Vec3{0, m->left_hip.y, m->left_hip.z});
  Vec3 q = W_rider(Vec3{0, m->left_shoulder.y, m->left_shoulder.z});
  Vec3 c0 = body_vector(rider, 1, 0, 0), c1 = unit(q - p);
  set_bone(pose, BONE_TORSO, p, c0, c1, vec3_cross(c0, c1));
}

int rider_lean_back(Bike *b, RiderPlacement *saved) {
  const BikeModel *m = b->model;
  dBodyID rider = b->bodies[RIDER_BODY], fork = b->bodies[FORK_UPPER_BODY];
  Vec3 s = body_point(rider, 0, m->left_shoulder.y, m->left_shoulder.z);
  Vec3 g = body_point(fork, 0, m->left_grip.y, m->left_grip.z);
  float k = clampf(1.25f - vec3_length(s - g), 0, 1);
  if (k <= 0) return 0;
  const dReal *p = dBodyGetPosition(rider), *r = dBodyGetRotation(rider);
  for (int i = 0; i < 3; i++) saved->position[i] = p[i];
  for (int i = 0; i < 12; i++) saved->rotation[i] = r[i];
  Vec3 hip = body_point(rider, m->left_hip.x, m->left_hip.y, m->left_hip.z);
  Vec3 x = {(float)r[0], (float)r[4], (float)r[8]}, y = {(float)r[1], (float)r[5], (float)r[9]},
       z = {(float)r[2], (float)r[6], (float)r[10]};
  // Its forward is -z: tipping y toward +z leans the torso back.
  Vec3 ny = vec3_normalize(y + z * (0.375f * k));
  Vec3 nz = vec3_cross(x, ny);
  dMatrix3 turned = {x.x, ny.x, nz.x, 0, x.y, ny.y, nz.y, 0, x.z, ny.z, nz.z, 0};
  dBodySetRotation(rider, turned);
  Vec3 moved = body_point(rider, m->left_hip.x, m->left_hip.y, m->left_hip.z);
  dBodySetPosition(rider, saved->position[0] + (hip.x - moved.x), saved->position[1] + (hip.y - moved.y),
                   saved->position[2] + (hip.z - moved.z));
  return 1;
}

void rider_restore(Bike *b, const RiderPlacement *saved) {
  dBodySetRotation(b->bodies[RIDER_BODY], saved->rotation);
  dBodySetPosition(b->bodies[RIDER_BODY], saved->position[0], saved->position[1], saved->position[2]);
}
