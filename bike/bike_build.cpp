// Bike and rider assembly: seven bodies, six joints, reset, moving and presence.
#include <cstdlib>
#include <cstring>

#include "bike/bike_local.h"
#include "platform/velk.h"
#include "render/model.h"
#include "render/texture.h"
#include "track/track.h"

// ---- masses ----

void wheel_mass(dMass *m, const WheelSpec *w) {
  // The hub is a solid sphere at the body origin. Sixteen equal ring spheres are spaced evenly
  // round the axle, so their centres sum to the origin and the total mass is hub_mass plus
  // ring_mass.
  dMassSetSphereTotal(m, w->hub_mass, w->hub_radius);
  for (int k = 0; k < 16; k++) {
    // Ring spheres start at (0, R, 0) and step by pi/8 about the axle.
    double a = k * (M_PI / 8);
    dMass s;
    dMassSetSphereTotal(&s, w->ring_mass / 16, w->tube_radius);
    dMassTranslate(&s, 0, w->torus_radius * cos(a), w->torus_radius * sin(a));
    dMassAdd(m, &s);
  }
}

// Builds two cylinders along y (ODE direction 2), each weighing half of fork_mass. Each is two
// thirds of fork_length long, with a radius of an eighth of the leg spacing, and they sit at plus
// and minus half the leg spacing on x. The pair is then turned about x to follow the rake, and
// build_racer gives the result to both fork bodies.
void fork_mass(dMass *m, const BikeModel *model) {
  float half = model->fork_mass / 2;
  float radius = model->fork_leg_spacing / 8;
  float length = model->fork_length * 2 / 3;
  dMass leg;
  // m is filled and moved before leg is added, so the legs land on opposite sides and their x
  // offsets cancel.
  dMassSetCylinderTotal(m, half, 2, radius, length);
  dMassTranslate(m, model->fork_leg_spacing / 2, 0, 0);
  dMassSetCylinderTotal(&leg, half, 2, radius, length);
  dMassTranslate(&leg, -model->fork_leg_spacing / 2, 0, 0);
  dMassAdd(m, &leg);
  // Rake: tilt the top rearward along the steering axis.
  Vec3 d = model->fork_lower_position - model->fork_upper_position;
  dMatrix3 r;
  // The tilt is atan(dz / dy) of the vector from the upper to the lower fork position; for example
  // dz = 1, dy = -4 gives about -0.245 rad.
  dRFromAxisAndAngle(r, 1, 0, 0, atan((double)d.z / d.y));
  dMassRotate(m, r);
}

// Builds two boxes, each of swingarm_side_mass, so the arm weighs twice that. Each has a square
// section a quarter of frame_box.x wide and runs along z for the pivot-to-rear-axle distance. They
// sit at plus and minus half the frame width and are then pitched about x.
void swingarm_mass(dMass *m, const BikeModel *model) {
  Vec3 d = model->rear_wheel.position - model->swingarm_pivot;
  float length = vec3_length(d);
  float side = model->frame_box.x / 4;
  dMass half;
  dMassSetBoxTotal(m, model->swingarm_side_mass, side, side, length);
  dMassTranslate(m, model->frame_box.x / 2, 0, 0);
  dMassSetBoxTotal(&half, model->swingarm_side_mass, side, side, length);
  dMassTranslate(&half, -model->frame_box.x / 2, 0, 0);
  dMassAdd(m, &half);
  // The arms run from the pivot down to the rear axle.
  dMatrix3 r;
  // For example d.y = -1, d.z = -3 gives atan(1/3) ≈ 0.32, so the pitch is about -0.32 rad.
  dRFromAxisAndAngle(r, 1, 0, 0, -atan((double)d.y / d.z));
  dMassRotate(m, r);
}

// d is the share of rider_mass carried by the separate rider sphere, and the rest is added to the
// frame box. With the 1/3 that build_racer passes and a rider_mass of 150, the rider weighs 50 and
// the frame gains 100.
void frame_and_rider_mass(dMass *frame, dMass *rider, const BikeModel *model, float d) {
  Vec3 box = model->frame_box;
  dMassSetBoxTotal(frame, model->frame_mass + (1 - d) * model->rider_mass, box.x, box.y, box.z);
  dMassSetSphereTotal(rider, d * model->rider_mass, 1.0);
}

// Bodies must carry their centre of mass at their origin; the symmetric constructions leave
// only rounding behind.
static void set_mass(dBodyID body, dMass *m) {
  m->c[0] = m->c[1] = m->c[2] = 0;
  dBodySetMass(body, m);
}

// ---- build ----

static Vec3 build_position(const BikeModel *m, int body) {
  // RIDER_BODY, and any index not listed, falls through to rider_position.
  switch (body) {
    case FRAME_BODY: return m->frame_position;
    case FRONT_WHEEL_BODY: return m->front_wheel.position;
    case REAR_WHEEL_BODY: return m->rear_wheel.position;
    case FORK_UPPER_BODY: return m->fork_upper_position;
    case FORK_LOWER_BODY: return m->fork_lower_position;
    case SWINGARM_BODY: return m->swingarm_position;
    default: return m->rider_position;
  }
}

static void init_wheel_contact(WheelContact *w, dBodyID body, const WheelSpec *spec) {
  // The memset clears the contact point, depth and feedback. The axle is body x, matching the x
  // axis given to the axle hinges while the bodies still have identity rotation.
  memset(w, 0, sizeof *w);
  w->body = body;
  w->axle = Vec3{1, 0, 0};
  w->torus_radius = spec->torus_radius;
  w->tube_radius = spec->tube_radius;
}


// Builds a racer from a model row. It loads the shapes, graphics and timing, creates every body
// with its mass and six joints with feedback, sets up the wheel contacts and defaults, then resets
// to the build pose. An allocation failure goes to fatal_out_of_memory, and free_racer releases
// everything built here.
Bike *build_racer(const char *model_name, int slot, const char *number,
                  const char *rider_texture, const char *head_texture,
                  const char *bike_texture, const char *wheel_texture) {
  // A null model_name is looked up as the empty string.
  const BikeModel *row = find_bike_model(model_name ? model_name : "");
  Bike *b = (Bike *)calloc(1, sizeof(Bike));
  BikeModel *model = (BikeModel *)malloc(sizeof(BikeModel));
  RacerTiming *timing = (RacerTiming *)calloc(1, sizeof(RacerTiming));
  if (!b || !model || !timing) fatal_out_of_memory();

  // Collision shapes and graphics names; a shape that does not load leaves the part out of
  // the collisions.
  const char *shape_names[BIKE_BODY_COUNT] = {row->frame_shape,      row->front_wheel_shape,
                                              row->rear_wheel_shape, row->fork_upper_shape,
                                              row->fork_lower_shape, row->swingarm_shape,
                                              row->rider_shape};
  for (int i = 0; i < BIKE_BODY_COUNT; i++)
    b->shapes[i] = shape_names[i] ? shape_load(shape_names[i]) : nullptr;
  *model = *row;
  b->model = model;
  snprintf(b->number, sizeof b->number, "%s", number ? number : "");  // cut to 7
  const char *chosen[4] = {bike_texture, wheel_texture, rider_texture, head_texture};
  load_part_graphics(b, chosen);
  snprintf(b->model_name, sizeof b->model_name, "%s", row->name);

  b->engine_inertia = model->engine_inertia;
  b->timing = timing;
  racer_timing_init(timing);

  dWorldID world = physics_world();
  // Each body starts at its build position with identity rotation. The joints below take world
  // anchors and axes, which ODE ties to the bodies' poses at that moment, so positions must be set
  // first.
  for (int i = 0; i < BIKE_BODY_COUNT; i++) {
    b->bodies[i] = dBodyCreate(world);
    Vec3 p = build_position(model, i);
    dBodySetPosition(b->bodies[i], p.x, p.y, p.z);
  }
  // Finite rotation mode lets ODE update the fast-spinning wheels' orientation without the
  // distortion that large angular steps cause in its default mode.
  dBodySetFiniteRotationMode(b->bodies[FRONT_WHEEL_BODY], 1);
  dBodySetFiniteRotationMode(b->bodies[REAR_WHEEL_BODY], 1);

  dMass m, rider;
  wheel_mass(&m, &model->front_wheel);
  set_mass(b->bodies[FRONT_WHEEL_BODY], &m);
  wheel_mass(&m, &model->rear_wheel);
  set_mass(b->bodies[REAR_WHEEL_BODY], &m);
  // One fork mass is set on both fork bodies, so each carries the full fork_mass.
  fork_mass(&m, model);
  set_mass(b->bodies[FORK_UPPER_BODY], &m);
  set_mass(b->bodies[FORK_LOWER_BODY], &m);
  swingarm_mass(&m, model);
  set_mass(b->bodies[SWINGARM_BODY], &m);
  frame_and_rider_mass(&m, &rider, model, 1.0f / 3);
  set_mass(b->bodies[FRAME_BODY], &m);
  set_mass(b->bodies[RIDER_BODY], &rider);

  dBodyID frame = b->bodies[FRAME_BODY];
  dBodyID fork_upper = b->bodies[FORK_UPPER_BODY];
  dBodyID fork_lower = b->bodies[FORK_LOWER_BODY];
  dBodyID swingarm = b->bodies[SWINGARM_BODY];
  Vec3 fa = model->front_wheel.position, ra = model->rear_wheel.position;
  Vec3 steer = vec3_normalize(model->fork_upper_position - model->fork_lower_position);
  Vec3 up = model->fork_upper_position;

  dJointID j = dJointCreateHinge(world, 0);
  dJointAttach(j, fork_lower, b->bodies[FRONT_WHEEL_BODY]);
  dJointSetHingeAnchor(j, fa.x, fa.y, fa.z);
  dJointSetHingeAxis(j, 1, 0, 0);
  b->joints[FRONT_AXLE_JOINT] = j;

  j = dJointCreateHinge(world, 0);
  dJointAttach(j, swingarm, b->bodies[REAR_WHEEL_BODY]);
  dJointSetHingeAnchor(j, ra.x, ra.y, ra.z);
  dJointSetHingeAxis(j, 1, 0, 0);
  b->joints[REAR_AXLE_JOINT] = j;

  j = dJointCreateHinge(world, 0);
  dJointAttach(j, fork_upper, frame);
  dJointSetHingeAnchor(j, up.x, up.y, up.z);
  dJointSetHingeAxis(j, steer.x, steer.y, steer.z);
  // Steering stops at pi/4, 45 degrees, on either side of the build angle, turning about the axis
  // from the lower to the upper fork position.
  dJointSetHingeParam(j, dParamLoStop, -M_PI / 4);
  dJointSetHingeParam(j, dParamHiStop, M_PI / 4);
  b->joints[STEERING_JOINT] = j;

  // The top-out stop sits a hair past the build position: with the slider resting exactly
  // on its stop in the build pose, ODE 0.16's step solver meets a degenerate problem
  // ("LCP internal error") and drops every constraint of the bike for that step.
  j = dJointCreateSlider(world, 0);
  dJointAttach(j, fork_upper, fork_lower);
  dJointSetSliderAxis(j, steer.x, steer.y, steer.z);
  dJointSetSliderParam(j, dParamBounce, 0);
  // Slider position is zero at the build pose: the upper fork may move fork_travel down the
  // steering axis relative to the lower fork, and up only FORK_TOP_OUT.
  dJointSetSliderParam(j, dParamLoStop, -model->fork_travel);
  dJointSetSliderParam(j, dParamHiStop, FORK_TOP_OUT);
  b->joints[FORK_JOINT] = j;

  Vec3 pivot = model->swingarm_pivot;
  j = dJointCreateHinge(world, 0);
  dJointAttach(j, swingarm, frame);
  dJointSetHingeAnchor(j, pivot.x, pivot.y, pivot.z);
  dJointSetHingeAxis(j, 1, 0, 0);
  // The hinge angle is zero at the build pose and may range only over [-swingarm_travel, 0], so
  // the arm swings one way from where it was built. Zero bounce stops it dead at either end.
  dJointSetHingeParam(j, dParamBounce, 0);
  dJointSetHingeParam(j, dParamLoStop, -model->swingarm_travel);
  dJointSetHingeParam(j, dParamHiStop, 0);
  b->joints[SWINGARM_JOINT] = j;

  // The rider's hinge sits 50 ft ahead, so turning about its second axis moves the rider
  // almost straight up and down; its suspension lets the rider slide along the first.
  j = dJointCreateHinge2(world, 0);
  dJointAttach(j, b->bodies[RIDER_BODY], frame);
  dJointSetHinge2Anchor(j, 0, model->rider_position.y, -50);
  dReal axis1[3] = {0, M_SQRT1_2, M_SQRT1_2}, axis2[3] = {1, 0, 0};
  // The axes are perpendicular, as hinge2 needs: (0, √½, √½)·(1, 0, 0) = 0, with the first at 45
  // degrees between y and z.
  dJointSetHinge2Axes(j, axis1, axis2);
  // Both stops at zero lock rotation about the first axis.
  dJointSetHinge2Param(j, dParamLoStop, 0);
  dJointSetHinge2Param(j, dParamHiStop, 0);
  b->joints[RIDER_JOINT] = j;

  // ODE writes each step's joint forces into b->joint_feedback, whose addresses stay valid for as
  // long as b lives.
  for (int i = 0; i < BIKE_JOINT_COUNT; i++) dJointSetFeedback(b->joints[i], &b->joint_feedback[i]);

  init_wheel_contact(&b->front, b->bodies[FRONT_WHEEL_BODY], &model->front_wheel);
  init_wheel_contact(&b->rear, b->bodies[REAR_WHEEL_BODY], &model->rear_wheel);

  bike_setup_defaults(b);

  // The total is read back from the bodies after bike_setup_defaults; since both fork bodies carry
  // the fork mass, fork_mass counts twice.
  b->total_mass = 0;
  for (int i = 0; i < BIKE_BODY_COUNT; i++) {
    dBodyGetMass(b->bodies[i], &m);
    b->total_mass += (float)m.mass;
  }
  // slot is set after the reset, which does not touch it.
  reset_racer(b);
  b->slot = slot;
  return b;
}

// A null bike is ignored. Joints are destroyed before the bodies they join.
void free_racer(Bike *b) {
  if (!b) return;
  for (int i = 0; i < BIKE_JOINT_COUNT; i++)
    if (b->joints[i]) dJointDestroy(b->joints[i]);
  for (int i = 0; i < BIKE_BODY_COUNT; i++)
    if (b->bodies[i]) dBodyDestroy(b->bodies[i]);
  for (int i = 0; i < BIKE_BODY_COUNT; i++)
    if (b->shapes[i]) shape_free(b->shapes[i]);
  texture_delete(b->number_texture);
  if (b->timing) {
    racer_timing_free(b->timing);
    free(b->timing);
  }
  free(b->model);
  free(b);
}

// ---- reset and placement ----

void reset_racer(Bike *b) {
  // Each body gets its build position, identity rotation and zero velocity, force and torque, so
  // nothing accumulated before the reset carries into the next step.
  static const int order[BIKE_BODY_COUNT] = {FORK_UPPER_BODY, FORK_LOWER_BODY, SWINGARM_BODY,
                                             FRAME_BODY, FRONT_WHEEL_BODY, REAR_WHEEL_BODY,
                                             RIDER_BODY};
  for (int k = 0; k < BIKE_BODY_COUNT; k++) {
    dBodyID body = b->bodies[order[k]];
    Vec3 p = build_position(b->model, order[k]);
    dMatrix3 r;
    dRSetIdentity(r);
    dBodySetPosition(body, p.x, p.y, p.z);
    dBodySetRotation(body, r);
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
    dBodySetForce(body, 0, 0, 0);
    dBodySetTorque(body, 0, 0, 0);
  }

  // -1 in the two tick fields marks that no bike contact or interpolation start has happened yet.
  b->controls = Controls{};
  b->gear = 0;
  b->last_shift_input = 0;
  b->gearbox_angle = 0;
  b->engine_speed = 0;
  b->engine_torque = 0;
  b->lap_spoiled = 0;
  b->crash_timer = 0;
  b->crash_count = 0;
  b->knock = 0;
  b->lock_indicator = 0;
  b->dab_extension = 0;
  b->landing_damping = 1;
  b->presence = 1;
  b->last_bike_contact_tick = -1;
  b->interpolation_marker = -1;
  memset(b->rider_velocity, 0, sizeof b->rider_velocity);
  if (b->timing) racer_timing_clear(b->timing);

  // The rider goes back onto the seat with the frame's orientation.
  dBodyID frame = b->bodies[FRAME_BODY], rider = b->bodies[RIDER_BODY];
  // After the loop the frame sits at frame_position with identity rotation, so body_point yields
  // rider_position. The joint is then attached again to the placed bodies.
  Vec3 seat = b->model->rider_position - b->model->frame_position;
  Vec3 p = body_point(frame, seat.x, seat.y, seat.z);
  dBodySetPosition(rider, p.x, p.y, p.z);
  dBodySetRotation(rider, dBodyGetRotation(frame));
  dJointAttach(b->joints[RIDER_JOINT], rider, frame);

  memset(b->joint_feedback, 0, sizeof b->joint_feedback);
  memset(&b->front.feedback, 0, sizeof b->front.feedback);
  memset(&b->rear.feedback, 0, sizeof b->rear.feedback);
  b->front.depth = b->rear.depth = 0;
  memset(b->erosion, 0, sizeof b->erosion);
  b->erosion_write = b->erosion_read = 0;
}

// Only positions move; rotations and velocities stay as they were, and because every body shifts
// alike the joints keep their relative geometry.
void translate_racer(Bike *b, float dx, float dy, float dz) {
  for (int i = 0; i < BIKE_BODY_COUNT; i++) {
    const dReal *p = dBodyGetPosition(b->bodies[i]);
    dBodySetPosition(b->bodies[i], p[0] + dx, p[1] + dy, p[2] + dz);
  }
}

// Each body's rotation is replaced by r, not composed with it, and each position turns about the
// world origin. The bike therefore turns rigidly only from the identity pose that reset_racer
// leaves. For example, pi/2 about y takes a body at (0, 0, 10) to (10, 0, 0).
void rotate_racer(Bike *b, float ax, float ay, float az, float angle) {
  dMatrix3 r;
  dRFromAxisAndAngle(r, ax, ay, az, angle);
  for (int i = 0; i < BIKE_BODY_COUNT; i++) {
    const dReal *p = dBodyGetPosition(b->bodies[i]);
    dVector3 old = {p[0], p[1], p[2], 0}, q;
    dMultiply0_331(q, r, old);
    dBodySetRotation(b->bodies[i], r);
    dBodySetPosition(b->bodies[i], q[0], q[1], q[2]);
  }
}

// The weight is clamped, so 1.5 becomes 1 and -0.2 becomes 0. Returning from a presence of exactly
// 0 clears left-over forces and unsets the interpolation marker. A weight of 0 disables every
// body, and any other weight enables them.
void set_presence(Bike *b, float weight) {
  weight = clampf(weight, 0, 1);
  if (b->presence == 0) {
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
      dBodySetForce(b->bodies[i], 0, 0, 0);
      dBodySetTorque(b->bodies[i], 0, 0, 0);
    }
    b->interpolation_marker = -1;
  }
  b->presence = weight;
  for (int i = 0; i < BIKE_BODY_COUNT; i++) {
    if (weight == 0)
      dBodyDisable(b->bodies[i]);
    else
      dBodyEnable(b->bodies[i]);
  }
}

// ---- one-tick soft contacts ----

dJointID soft_contact(const SoftContact *c, dBodyID body1, dBodyID body2) {
  // Turns a spring kp and damper kd into ODE terms for step h: soft_erp = h·kp / (h·kp + kd) and
  // soft_cfm = 1 / (h·kp + kd). With kp 2500, kd 250 and h 0.01, these give 25/275 ≈ 0.091 and
  // 1/275 ≈ 0.0036.
  dContact contact;
  // Zeroing leaves unused every surface field that the mode does not name, such as bounce.
  memset(&contact, 0, sizeof contact);
  int mode = dContactSoftERP | dContactSoftCFM;
  if (c->approx1) mode |= dContactApprox1;
  if (c->has_fdir) {
    mode |= dContactFDir1;
    contact.fdir1[0] = c->fdir.x;
    contact.fdir1[1] = c->fdir.y;
    contact.fdir1[2] = c->fdir.z;
  }
  double h = TICK;
  contact.surface.mode = mode;
  contact.surface.mu = c->mu;
  contact.surface.soft_erp = c->kp * h / (c->kp * h + c->kd);
  contact.surface.soft_cfm = 1.0 / (c->kp * h + c->kd);
  contact.geom.pos[0] = c->point.x;
  contact.geom.pos[1] = c->point.y;
  contact.geom.pos[2] = c->point.z;
  contact.geom.normal[0] = c->normal.x;
  contact.geom.normal[1] = c->normal.y;
  contact.geom.normal[2] = c->normal.z;
  contact.geom.depth = c->depth;
  // The joint lives in the contact group until that group is emptied. body2 may be 0, which ODE
  // takes as the static world.
  dJointID j = dJointCreateContact(physics_world(), physics_contact_group(), &contact);
  dJointAttach(j, body1, body2);
  return j;
}
