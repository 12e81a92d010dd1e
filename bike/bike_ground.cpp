// The ground's answer to the wheels: erosion events queued from the tyre's push and the dirt
// they move, and the roost a spinning or skidding wheel throws.
#include <cmath>

#include "bike/bike_local.h"
#include "terrain/terrain.h"

constexpr float FRONT_ARC = 0.3926991f;   // rad, pi/8
constexpr float REAR_ARC = 6.2831855f;    // rad, 2 pi
constexpr float SKID_ARC = 0.049087387f;  // rad, pi/64
constexpr float ROOST_TICK = 1.0f / 128;  // s
constexpr float LEAVE_BEHIND2 = 100;      // ft^2: events within 10 ft of the bike wait
constexpr int EVENTS_PER_TICK = 4;

static Vec3 v3d(const dReal *v) { return vec3((float)v[0], (float)v[1], (float)v[2]); }

// ---- erosion ----
void erosion_capture(Bike *b, WheelContact *w, const Terrain *t) {
  int next = (b->erosion_write + 1) % BIKE_EROSION_RING;
  if (!(w->depth > 0) || next == b->erosion_read) return;
  const ErosionParams &e = terrain_surface_at(t, w->point.x, w->point.z)->erosion;
  float v = vec3_length(v3d(dBodyGetLinearVel(w->body)));
  float span = e.erode_on_speed - e.erode_off_speed;
  float k = clampf((v - e.erode_off_speed) / span, 0, 1);
  if (k != k) k = v >= e.erode_on_speed ? 1 : 0;  // on and off speeds equal
  float px = k * (float)w->feedback.f1[0], pz = k * (float)w->feedback.f1[2];
  BikeErosionEvent &ev = b->erosion[b->erosion_write];
  ev = BikeErosionEvent{w->point.x, w->point.z, px, pz};
  float m2 = px * px + pz * pz;
  if (sqrtf(m2) > e.erode_lower && m2 > 1.0f / 1024) b->erosion_write = next;
}

void erosion_apply(Bike *b, Terrain *t, float erosion) {
  if (!t || !t->heights) return;
  erosion_capture(b, &b->front, t);
  erosion_capture(b, &b->rear, t);
  Vec3 at = v3d(dBodyGetPosition(b->bodies[FRAME_BODY]));
  for (int n = 0; n < EVENTS_PER_TICK && b->erosion_read != b->erosion_write; n++) {
    const BikeErosionEvent ev = b->erosion[b->erosion_read];
    float dx = ev.x - at.x, dz = ev.z - at.z;
    if (dx * dx + dz * dz < LEAVE_BEHIND2) break;  // the wheels may still rest on it
    b->erosion_read = (b->erosion_read + 1) % BIKE_EROSION_RING;
    const ErosionParams &e = terrain_surface_at(t, ev.x, ev.z)->erosion;
    float m = sqrtf(ev.push_x * ev.push_x + ev.push_z * ev.push_z);
    if (!(m > 0)) continue;
    float d = e.erode_displacement *
              clampf((m - e.erode_lower) / (e.erode_upper - e.erode_lower), 0, 1);
    if (d != d) d = m >= e.erode_upper ? e.erode_displacement : 0;
    float tx = ev.x - d * ev.push_x / m, tz = ev.z - d * ev.push_z / m;
    // Dirt moves only downhill or along shallow slopes.
    if (terrain_height(t, tx, tz) - terrain_height(t, ev.x, ev.z) > d * e.erode_max_slope) continue;
    float a = erosion / 2048 * e.erode_depth;
    terrain_deform(t, ev.x, ev.z, e.erode_radius, -a);
    terrain_deform(t, tx, tz, e.erode_radius, a);
  }
}

// ---- roost ----
// v rotated by `angle` about the unit axis k (right-hand rule).
static Vec3 rotate_about(Vec3 v, Vec3 k, float angle) {
  float c = cosf(angle), s = sinf(angle);
  return v * c + vec3_cross(k, v) * s + k * (vec3_dot(k, v) * (1 - c));
}

static Vec3 jitter(float randomize) {
  float x = roost_uniform() - 0.5f, y = roost_uniform() - 0.5f, z = roost_uniform() - 0.5f;
  return vec3(x, y, z) * randomize;
}

// Splash: water thrown to both sides of the wheel, alternating from tick to tick.
static void spawn_splash(const WheelContact *w, const RoostType *r, int n, int tick) {
  Vec3 V = v3d(dBodyGetLinearVel(w->body)), N = w->normal;
  Vec3 Vt = V - N * vec3_dot(V, N);
  float len = vec3_length(Vt);
  if (!(len > 0)) return;  // no sideways direction to throw along
  Vec3 T = Vt * (1 / len), B = vec3_cross(N, T);
  float f = len * 0.7071067811865476f;
  Vec3 D[2] = {(N + B) * f, (N - B) * f};
  for (int i = 0; i < n; i++) {
    Vec3 d = D[(tick ^ i) & 1];
    float tau = i * ROOST_TICK / n;
    Vec3 velocity = d + jitter(r->randomize);
    velocity = velocity * (r->vscale * roost_uniform());
    roost_particle_add(w->point + d * tau, velocity, r);
  }
}

// Roost: dirt flung off the tyre from an arc behind the contact, wider the slower it spins.
static void spawn_roost(const WheelContact *w, const RoostType *r, int n, float max_arc) {
  if (vec3_length(w->point_velocity) < r->slip_threshold) return;
  Vec3 V = v3d(dBodyGetLinearVel(w->body));
  float arc = SKID_ARC;
  if (vec3_dot(V, w->point_velocity) < 0) {
    Vec3 omega = v3d(dBodyGetAngularVel(w->body));
    float s0 = r->slow_speed * r->slow_speed, s1 = r->fast_speed * r->fast_speed;
    float k = clampf((vec3_dot(omega, omega) - s0) / (s1 - s0), 0, 1);
    if (k != k) k = 0;
    arc = fminf(r->slow_angle + (r->fast_angle - r->slow_angle) * k, max_arc);
  }
  const dReal *R = dBodyGetRotation(w->body);
  Vec3 axle = vec3((float)R[0], (float)R[4], (float)R[8]);  // the body's x axis in the world
  Vec3 centre = v3d(dBodyGetPosition(w->body));
  Vec3 spoke = w->point - centre;
  for (int i = 0; i < n; i++) {
    float theta = arc * roost_uniform_closed();
    Vec3 q = centre + rotate_about(spoke, axle, -theta);
    dVector3 pv;
    dBodyGetPointVel(w->body, q.x, q.y, q.z, pv);
    Vec3 W = v3d(pv);
    float tau = i * ROOST_TICK / n;
    roost_particle_add(q + W * tau, (W + jitter(r->randomize)) * r->vscale, r);
  }
}

void roost_spawn(WheelContact *w, int contact_current, int budget, float max_arc, int tick,
                 const Terrain *t) {
  if (!t || !t->heights) return;
  if (!contact_current) {
    Vec3 point, normal;
    float depth;
    if (!wheel_ground_probe(t, w, &point, &normal, &depth)) {
      w->depth = 0;
      return;
    }
    dVector3 pv;
    dBodyGetPointVel(w->body, point.x, point.y, point.z, pv);
    w->point = point;
    w->normal = normal;
    w->depth = depth;
    w->point_velocity = v3d(pv);
  }
  if (!(w->depth > 0)) return;
  const SurfaceType *surface = terrain_surface_at(t, w->point.x, w->point.z);
  for (int k = 0; k < ROOST_TYPES && surface->roost[k].mode != 0; k++) {
    const RoostType *r = &surface->roost[k];
    float whole = floorf(r->count);
    int n = (int)clampf(whole, 0, 1e6f);
    if (roost_uniform31() < r->count - whole) n++;
    if (n > budget) n = budget;
    if (n <= 0) continue;
    if (r->mode == 2)
      spawn_splash(w, r, n, tick);
    else if (r->mode == 1)
      spawn_roost(w, r, n, max_arc);
  }
}

void roost_emit(Bike *b, int contact_current, int frequency, int tick, const Terrain *t) {
  int budget = frequency / 100 + ((int)(roost_random() % 100) < frequency % 100 ? 1 : 0);
  if (budget == 0) return;
  roost_spawn(&b->front, contact_current, budget, FRONT_ARC, tick, t);
  roost_spawn(&b->rear, contact_current, budget, REAR_ARC, tick, t);
}
