// Route and line choice: the personalities, picking a learnt line for each section (its
// plan, its statistics and how well it continues the route), joining it onto the robot's
// route, and where the bike is along that route.
#include <cmath>
#include <cstring>
#include <vector>

#include "bike/bike.h"
#include "platform/velk.h"
#include "robot/robot_local.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

constexpr int FIRST_PICK_ADVANCE = 3840;      // tick of 30 s: the timers start from there
// A full gate is far wider than the start straight it feeds, and the learnt lines of the
// first section all run into the same middle of it: a field that merges onto them rides
// single file and jams. Each robot keeps a lane instead, through the first section, and
// joins its line over the section's last START_MERGE ft. Lanes are never closer than
// LANE_MIN, so that neighbours ride side by side; where the track is narrower than the grid
// there are fewer lanes than places, and the bikes that share a lane launch one after
// another (LANE_STAGGER apart) and ride into it in single file.
constexpr float LANE_MIN = 3.75f;     // ft between lanes: a bike's width and a margin
constexpr float LANE_EDGE = 2.5f;     // ft kept from the track's edge
constexpr float LANE_REACH = 160;     // ft: the furthest the track's edge is looked for
constexpr float LANE_WIDENING = 0.5f; // ft per ft along: the fastest the track widens
constexpr float MIDDLE_PULL = 0.5f;   // share of the way to the track's middle per step
constexpr float MIDDLE_TURN = 0.3f;   // share of the turn toward the middle per step
constexpr float LANE_ROW = 2;         // ft: bikes closer than this along the start share a row
constexpr float LANE_STAGGER = 0.4f;  // s between the launches of bikes sharing a lane
constexpr float LANE_WAIT_MAX = 2;    // s: the longest a bike waits for its turn
constexpr float START_FUNNEL = 20;    // ft: from the bike's own place onto its lane's course
constexpr float START_MERGE = 100;    // ft at the first section's end: onto the line
constexpr float START_STILL = 1;      // ft: nearer points of the first line stand on one spot

const Personality PERSONALITIES[PERSONALITY_COUNT] = {
    {"empty", 0, 0, 0, 0, 0},
    {"corvel", 0, 0, 1, 0.2f, 0.4f},
    {"torvik", 2, 1, 10, 0.2f, 0.4f},
    {"halden", 1, 0, 10, 0, 0.1f},
    {"tester", 3, 3, 1, 0.2f, 0.4f},
};

// Drops route points so that at most 30 lie behind the target.
void trim_route(RobotRacer *rr) {
  int drop = rr->target - 30;
  if (drop <= 0) return;
  LinePoint *p = route_points(rr);
  memmove(p, p + drop, sizeof(LinePoint) * (size_t)(rr->route.count - drop));
  rr->route.count -= drop;
  rr->target -= drop;
}

void append_line(RobotRacer *rr, const Bike *bike, const LineSlot *line) {
  trim_route(rr);
  int was_empty = rr->route.count == 0;
  if (was_empty)
    for (int i = 0; i < 5; i++) growable_push(&rr->route, &line->points[0]);
  int n_old = rr->route.count;
  LinePoint *p = route_points(rr);
  const LinePoint &first = line->points[0];
  if (p[n_old - 1].speed >= 0 && first.speed >= 0) {
    // Replace up to five old points after the target with a curve into the new line.
    int k = n_old - 1 - rr->target;
    if (k > 5) k = 5;
    if (k > n_old - 1) k = n_old - 1;
    if (k > 0) {
      int base = n_old - 1 - k;  // the point before the replaced ones
      const LinePoint &p0 = p[base];
      float n = (float)(k + 1);
      Vec3 t0, t1 = vec3(0, 0, 0);
      if (was_empty) {
        Vec3 f = frame_axis(bike, 2) * -1.0f;
        t0 = f * (7.5f * n);
      } else if (base >= 1) {
        t0 = vec3(p0.x - p[base - 1].x, p0.y - p[base - 1].y, p0.z - p[base - 1].z) * n;
      } else {
        t0 = vec3(first.x - p0.x, first.y - p0.y, first.z - p0.z);
      }
      if (line->count >= 2)
        t1 = vec3(line->points[1].x - first.x, line->points[1].y - first.y,
                  line->points[1].z - first.z) * n;
      for (int i = 1; i <= k; i++) {
        float t = i / n, t2 = t * t, t3 = t2 * t;
        float h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = -2 * t3 + 3 * t2,
              h11 = t3 - t2;
        LinePoint &q = p[base + i];
        float old_speed = q.speed;
        q.x = h00 * p0.x + h10 * t0.x + h01 * first.x + h11 * t1.x;
        q.y = h00 * p0.y + h10 * t0.y + h01 * first.y + h11 * t1.y;
        q.z = h00 * p0.z + h10 * t0.z + h01 * first.z + h11 * t1.z;
        float speed = p0.speed + (first.speed - p0.speed) * t;
        q.speed = speed < old_speed ? speed : old_speed;
        q.lean = p0.lean + (first.lean - p0.lean) * t;
      }
    }
  }
  for (int i = 0; i < line->count; i++) growable_push(&rr->route, &line->points[i]);
}

float smooth01(float t) {
  t = clampf(t, 0, 1);
  return t * t * (3 - 2 * t);
}

// The tile surfaces of the track: every plain surface but the field's commonest one (the
// grass the track is cut into), and the transitions between two of them (a transition into
// the grass is the track's edge). Learnt lines are no guide: a rider held up beside the
// track leaves a stretch of its line on the grass.
void track_surfaces(const Terrain *t, bool out[256]) {
  int size = 1 << t->size_log2;
  std::vector<int> count(256, 0);
  for (int i = 0; i < size * size; i++) count[t->tile_map[i]]++;
  int field = 0;
  for (int k = 1; k < 256; k++)
    if (count[k] > count[field]) field = k;
  bool plain[256] = {false};
  for (int k = 0; k < t->surface_count; k++) {
    int32_t code = t->surfaces[k].transition_code;
    if (code >= 0 && k != field && (code >> 16) == ((code >> 8) & 255)) plain[code >> 16] = true;
  }
  for (int k = 0; k < 256; k++) {
    int32_t code = k < t->surface_count ? t->surfaces[k].transition_code : -1;
    out[k] = code >= 0 && plain[(code >> 16) & 255] && plain[(code >> 8) & 255];
  }
}

// How far the track reaches from (x, z) along (ux, uz), ft; LANE_REACH at most.
float track_reach(const Terrain *t, const bool track[256], float x, float z, float ux, float uz) {
  for (float s = 1; s < LANE_REACH; s += 1)
    if (!track[terrain_tile_at(t, x + ux * s, z + uz * s)]) return s - 1;
  return LANE_REACH;
}

// The grid's lanes and the track's middle line ahead of it, worked out once for the whole
// field (by the first robot to pick) so that every robot sees the same lanes.
constexpr int MIDDLE_POINTS = 160;  // samples of the middle line, MIDDLE_STEP apart
constexpr float MIDDLE_STEP = 8;    // ft
struct StartGrid {
  int valid;
  int tick, bikes;
  float cx, cz;                // the grid's middle
  const Bike *bike[MAX_RACERS];
  float across[MAX_RACERS];    // ft from the track's middle
  StartLane lane[MAX_RACERS];
  float grid_half, narrowest;  // ft
  bool track[256];             // the track's tile surfaces
  // The track's middle line from the grid on: place, direction, and how far lanes may
  // run from it (ft).
  int count;
  float mx[MIDDLE_POINTS], mz[MIDDLE_POINTS], fx[MIDDLE_POINTS], fz[MIDDLE_POINTS];
  float room[MIDDLE_POINTS];
};
StartGrid s_grid;

// Traces the track's middle from the grid's middle (cx, cz) the way the bikes face (fx,
// fz): step on, measure the track across, move toward the middle of it and turn with it.
// The edges are found on the track's tiles, 4 ft apart: the middle is followed partway at
// each step, which smooths their steps.
// An edge that moves out faster than LANE_WIDENING is a branch (the lap joining the start
// chute), not room for the lanes. Without ground the middle runs straight on, all room.
void trace_middle(StartGrid *g, const Terrain *t, float cx, float cz, float fx, float fz) {
  float half = 0;
  g->count = 0;
  for (int k = 0; k < MIDDLE_POINTS; k++) {
    if (k > 0) cx += fx * MIDDLE_STEP, cz += fz * MIDDLE_STEP;
    float room = LANE_REACH - LANE_EDGE;
    if (t) {
      if (!g->track[terrain_tile_at(t, cx, cz)]) break;
      float r = track_reach(t, g->track, cx, cz, -fz, fx);
      float l = track_reach(t, g->track, cx, cz, fz, -fx);
      if (k > 0) {
        float grow = LANE_WIDENING * MIDDLE_STEP + 2;
        r = std::fmin(r, half + grow), l = std::fmin(l, half + grow);
      }
      half = (r + l) / 2;
      room = half - LANE_EDGE;
      float shift = (r - l) / 2 * (k > 0 ? MIDDLE_PULL : 1);
      cx += -fz * shift, cz += fx * shift;
      if (k > 0) {
        float ux = cx - g->mx[k - 1], uz = cz - g->mz[k - 1], ul = std::hypot(ux, uz);
        if (ul > 0) {
          fx += (ux / ul - fx) * MIDDLE_TURN, fz += (uz / ul - fz) * MIDDLE_TURN;
          float fl = std::hypot(fx, fz);
          fx /= fl, fz /= fl;
        }
      }
    }
    g->mx[k] = cx, g->mz[k] = cz, g->fx[k] = fx, g->fz[k] = fz, g->room[k] = room;
    g->count = k + 1;
  }
}

// The learnt lines of the first section leave from where their riders stood at the gate:
// the robot starts from its own place and rides its lane, a place across the track's
// middle line, through the first section.
void spread_start(RobotRacer *rr, const Bike *bike) {
  LinePoint *p = route_points(rr);
  int n = rr->route.count;
  if (n < 7) return;
  // Where the line's rider stood (at the gate before the drop, held up in the crowd) its
  // points pile up on one spot, and a robot aiming at them circles there: one is enough.
  int kept = 6;
  for (int i = 6; i < n; i++)
    if (std::hypot(p[i].x - p[kept - 1].x, p[i].z - p[kept - 1].z) >= START_STILL) p[kept++] = p[i];
  n = rr->route.count = kept;
  if (n < 7) return;
  // The grid's middle.
  int racers = racer_count();
  float cx = 0, cz = 0;
  int bikes = 0;
  for (int other = 0; other < racers; other++) {
    const Racer *q = racer_at(other);
    if (!q || !q->bike) continue;
    Vec3 qp = frame_position(q->bike);
    cx += qp.x, cz += qp.z, bikes++;
  }
  if (!bikes || bikes > MAX_RACERS) return;
  cx /= bikes, cz /= bikes;
  const Terrain *t = terrain_current();
  if (!t->tile_map) t = nullptr;
  StartGrid &g = s_grid;
  int tick = session_clock()->tick;
  if (!(g.valid && g.tick == tick && g.bikes == bikes && g.cx == cx && g.cz == cz)) {
    // The grid: every bike's place across the track's middle, and along.
    if (t) track_surfaces(t, g.track);
    Vec3 f = frame_axis(bike, 2) * -1.0f;
    float fl = std::hypot(f.x, f.z);
    if (fl <= 0) return;
    float fx = f.x / fl, fz = f.z / fl;
    if (t && !g.track[terrain_tile_at(t, cx, cz)]) t = nullptr;
    trace_middle(&g, t, cx, cz, fx, fz);
    std::vector<float> ahead(bikes);
    g.valid = 1, g.tick = tick, g.bikes = bikes, g.cx = cx, g.cz = cz;
    bikes = 0;
    for (int other = 0; other < racers; other++) {
      const Racer *q = racer_at(other);
      if (!q || !q->bike) continue;
      Vec3 qp = frame_position(q->bike);
      g.bike[bikes] = q->bike;
      g.across[bikes] = (qp.x - g.mx[0]) * -fz + (qp.z - g.mz[0]) * fx;
      ahead[bikes] = (qp.x - g.mx[0]) * fx + (qp.z - g.mz[0]) * fz;
      bikes++;
    }
    // The narrowest room up to where this line's first section ends.
    int end = 0;
    float best = 1e30f;
    for (int k = 0; k < g.count; k++) {
      float d = std::hypot(p[n - 1].x - g.mx[k], p[n - 1].z - g.mz[k]);
      if (d < best) best = d, end = k;
    }
    g.narrowest = g.room[0];
    for (int k = 0; k <= end; k++) g.narrowest = std::fmin(g.narrowest, g.room[k]);
    if (g.narrowest < 0) g.narrowest = 0;
    g.grid_half = start_lanes(g.across, ahead.data(), g.bikes, g.narrowest, g.lane);
  }
  int me = 0;
  while (me < g.bikes && g.bike[me] != bike) me++;
  if (me == g.bikes || g.count < 2) return;
  rr->launch_delay = std::fmin(g.lane[me].rank * LANE_STAGGER, LANE_WAIT_MAX);
  // Each point of the line moves across the middle line to the robot's course there; the
  // line's own turns stay (its distance along), its place across is the lane's.
  Vec3 pos = frame_position(bike);
  std::vector<float> along(n, 0), shift_x(n, 0), shift_z(n, 0), shift(n, 0), curv(n, 0);
  std::vector<float> station(n, 0);  // ft along the middle line
  for (int i = 6; i < n; i++)
    along[i] = along[i - 1] + std::hypot(p[i].x - p[i - 1].x, p[i].z - p[i - 1].z);
  for (int i = 1; i + 1 < n; i++) {
    float ax = p[i].x - p[i - 1].x, az = p[i].z - p[i - 1].z, bx = p[i + 1].x - p[i].x,
          bz = p[i + 1].z - p[i].z;
    float la = std::hypot(ax, az), lb = std::hypot(bx, bz);
    if (la > 0.5f && lb > 0.5f) curv[i] = (ax * bz - az * bx) / (la * lb) / (0.5f * (la + lb));
  }
  int k = 0;
  float end_along = along[n - 1];
  for (int i = 0; i < n; i++) {
    // The middle line's sample nearest the point, searched onward from the last one.
    float best = std::hypot(p[i].x - g.mx[k], p[i].z - g.mz[k]);
    for (int j = k + 1; j < g.count && j <= k + 8; j++) {
      float d = std::hypot(p[i].x - g.mx[j], p[i].z - g.mz[j]);
      if (d < best) best = d, k = j;
    }
    if (k == g.count - 1 && end_along > along[i]) end_along = along[i];
    float nx = -g.fz[k], nz = g.fx[k];
    float side = (p[i].x - g.mx[k]) * nx + (p[i].z - g.mz[k]) * nz;  // the point's place
    float own = (pos.x - g.mx[k]) * nx + (pos.z - g.mz[k]) * nz;      // the bike's
    float course = lane_place(g.across[me], g.lane[me].lane, g.grid_half, g.narrowest, g.room[k]);
    course = own + (course - own) * smooth01(along[i] / START_FUNNEL);
    shift[i] = course - side, shift_x[i] = nx, shift_z[i] = nz;
    station[i] = k * MIDDLE_STEP + (p[i].x - g.mx[k]) * g.fx[k] + (p[i].z - g.mz[k]) * g.fz[k];
  }
  float merge_from = end_along - START_MERGE;
  // In its lane the robot rides on down the track: where the line went across it or back
  // (its rider weaving through the crowd), its points would stand on one spot of the lane
  // or lead back, where the target cannot move on, and they are left out.
  int on = 6;
  for (int i = 6; i < n; i++) {
    if (along[i] < merge_from && station[i] < station[on - 1] + START_STILL) continue;
    p[on] = p[i], along[on] = along[i], shift[on] = shift[i], shift_x[on] = shift_x[i];
    shift_z[on] = shift_z[i], curv[on] = curv[i], station[on] = station[i];
    on++;
  }
  n = rr->route.count = on;
  for (int i = 0; i < n; i++) {
    float off = shift[i] * (1 - smooth01((along[i] - merge_from) / START_MERGE));
    // A lane on the inside of a turn is tighter: its speed falls with its radius (the
    // line's curvature, 1/ft, > 0 turning right).
    float tighter = 1 - off * curv[i];
    if (tighter < 1) p[i].speed *= std::sqrt(tighter > 0.5f ? tighter : 0.5f);
    p[i].x += shift_x[i] * off;
    p[i].z += shift_z[i] * off;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The start's lanes
// ---------------------------------------------------------------------------------------
void robot_route_reset() { s_grid = StartGrid{}; }

float start_lanes(const float *across, const float *ahead, int count, float half_width,
                  StartLane *out) {
  float grid_half = 0, lo = 0, hi = 0;
  for (int i = 0; i < count; i++) {
    grid_half = std::fmax(grid_half, std::fabs(across[i]));
    lo = i ? std::fmin(lo, across[i]) : across[i];
    hi = i ? std::fmax(hi, across[i]) : across[i];
  }
  // Where the grid fits, every bike keeps its place; else the lanes are spread evenly over
  // the narrowest width, as many as fit LANE_MIN apart, and the grid's bikes are cut into as
  // many equal stretches across, one per lane, in order.
  float span = std::fmin(grid_half, half_width);
  int lanes = (int)std::floor(2 * span / LANE_MIN) + 1;
  float gap = lanes > 1 ? 2 * span / (lanes - 1) : 0;
  std::vector<int> lane_of(count);
  for (int i = 0; i < count; i++) {
    if (grid_half <= half_width) {
      out[i].lane = across[i];
      continue;
    }
    int k;
    if (hi - lo >= LANE_MIN) {
      k = (int)std::floor((across[i] - lo) / (hi - lo) * lanes);
    } else {  // one file: the lane nearest it
      k = lanes > 1 ? (int)std::lround((clampf(across[i], -span, span) + span) / gap) : 0;
    }
    k = k < 0 ? 0 : k > lanes - 1 ? lanes - 1 : k;
    lane_of[i] = k;
    out[i].lane = lanes > 1 ? -span + k * gap : 0;
  }
  // Bikes of a lane launch in turn: the rows ahead first, then the bike nearest the lane.
  for (int i = 0; i < count; i++) {
    out[i].rank = 0;
    for (int j = 0; j < count; j++) {
      if (j == i) continue;
      bool same = grid_half <= half_width ? std::fabs(across[j] - across[i]) < LANE_MIN / 2
                                          : lane_of[j] == lane_of[i];
      if (!same) continue;
      float di = std::fabs(across[i] - out[i].lane), dj = std::fabs(across[j] - out[j].lane);
      bool before = std::fabs(ahead[j] - ahead[i]) > LANE_ROW ? ahead[j] > ahead[i]
                    : std::fabs(dj - di) > 0.01f         ? dj < di
                                                          : j < i;
      if (before) out[i].rank++;
    }
  }
  return grid_half;
}

float lane_place(float own, float lane, float grid_half, float narrowest, float width) {
  if (grid_half <= narrowest) return own;
  float w = clampf((width - narrowest) / (grid_half - narrowest), 0, 1);
  return lane + (own - lane) * w;
}

// ---------------------------------------------------------------------------------------
// Where the bike is along its route
// ---------------------------------------------------------------------------------------
float route_place(const RobotRacer *rr, const Bike *bike) {
  int n = rr->route.count;
  if (n == 0) return -1;
  const LinePoint *p = (const LinePoint *)rr->route.data;
  Vec3 c = frame_position(bike), f = frame_axis(bike, 2) * -1.0f;
  int i = rr->target - 1;
  if (i > n - 1) i = n - 1;
  while (i >= 0 && (p[i].x - c.x) * f.x + (p[i].y - c.y) * f.y + (p[i].z - c.z) * f.z >= 0) i--;
  if (i < 0) return 0;
  if (i >= n - 1) return (float)(n - 1);
  float a = (p[i].x - c.x) * f.x + (p[i].y - c.y) * f.y + (p[i].z - c.z) * f.z;
  float b = (p[i + 1].x - c.x) * f.x + (p[i + 1].y - c.y) * f.y + (p[i + 1].z - c.z) * f.z;
  float t = b - a > 0 ? -a / (b - a) : 0;
  return i + clampf(t, 0, 1);
}

float route_speed_at(const RobotRacer *rr, float place) {
  int n = rr->route.count;
  if (n == 0) return 0;
  const LinePoint *p = (const LinePoint *)rr->route.data;
  if (place <= 0) return std::fabs(p[0].speed);
  int i = (int)place;
  if (i >= n - 1) return std::fabs(p[n - 1].speed);
  float f = place - i;
  return std::fabs(p[i].speed) + (std::fabs(p[i + 1].speed) - std::fabs(p[i].speed)) * f;
}

// The point a given distance (ft, horizontal) ahead of a place along the route.
LinePoint route_ahead(RobotRacer *rr, float place, float distance) {
  const LinePoint *p = route_points(rr);
  int n = rr->route.count;
  int i = (int)place;
  if (i >= n - 1) return p[n - 1];
  float f = place - i;
  LinePoint at = p[i];
  at.x += (p[i + 1].x - p[i].x) * f;
  at.y += (p[i + 1].y - p[i].y) * f;
  at.z += (p[i + 1].z - p[i].z) * f;
  for (int k = i + 1; k < n; k++) {
    float d = std::hypot(p[k].x - at.x, p[k].z - at.z);
    if (d >= distance) {
      float t = distance / d;
      LinePoint q = p[k];
      q.x = at.x + (p[k].x - at.x) * t;
      q.y = at.y + (p[k].y - at.y) * t;
      q.z = at.z + (p[k].z - at.z) * t;
      return q;
    }
    distance -= d;
    at = p[k];
  }
  return p[n - 1];
}

// ---------------------------------------------------------------------------------------
// Personalities
// ---------------------------------------------------------------------------------------
const Personality *personality_at(int index) {
  return index >= 0 && index < PERSONALITY_COUNT ? &PERSONALITIES[index] : nullptr;
}

int personality_index(const char *name) {
  for (int i = 1; i < PERSONALITY_COUNT; i++)
    if (name && !strcmp(name, PERSONALITIES[i].name)) return i;
  velk_log("auto pilot personality '%s' not found\n", name ? name : "");
  return 1;
}

void set_personality(Racer *racer, int slot, const char *name) {
  RobotRacer *rr = robot_racer(slot);
  if (!rr) return;
  rr->personality = personality_index(name);
  if (racer) racer->auto_pilot = rr;
}

int racer_personality(int slot) {
  RobotRacer *rr = robot_racer(slot);
  return rr ? rr->personality : 0;
}

// ---------------------------------------------------------------------------------------
// Picking lines
// ---------------------------------------------------------------------------------------
float leader_gap(int slot) {
  int count;
  const RunningOrder *order = running_order(&count);
  if (count < 2 || order[0].slot != slot) return 0;
  const RacerTiming *mine = racer_timing(slot), *second = racer_timing(order[1].slot);
  if (!mine || !second || second->next_gate <= 0) return 0;
  int gate = second->next_gate - 1;
  int32_t a = crossing_tick(mine, gate), b = crossing_tick(second, gate);
  if (a < 0 || b < 0 || a >= b) return 0;
  return (float)((b - a) * TICK);
}

int pick_cost_type(int slot) {
  const Personality *p = personality_at(racer_personality(slot));
  if (!p) return 0;
  return leader_gap(slot) > p->gap_threshold ? p->far_type : p->near_type;
}

float plan_bonus_share(float t) { return clampf((t - 40) * 0.05f, 0, 1); }

int pick_line(int slot) {
  Racer *racer = racer_at(slot);
  RobotRacer *rr = robot_racer(slot);
  if (!racer || !rr || !racer->bike) return 0;
  int s = rr->next_section;
  int index = line_store_index(s);
  LineSlot *slots = line_slots(index);
  if (!slots) return 0;
  int any = 0;
  for (int i = 0; i < LINE_SLOTS; i++) any |= slots[i].count > 0;
  if (!any) return 0;
  int type = pick_cost_type(slot);
  int tick = session_clock()->tick;

  double best[LINE_SLOTS];
  line_chain_costs(index, 8, type, best);
  double least = LINE_NO_CHAIN;
  for (int l = 0; l < LINE_SLOTS; l++)
    if (slots[l].count && best[l] < least) least = best[l];
  const int *plan = line_plan(type);
  float share = plan_bonus_share((float)now_seconds());

  const LinePoint *route = route_points(rr);
  int n = rr->route.count;
  Vec3 pos = frame_position(racer->bike);
  float cx = 0, cz = 0, r = 0, v = 0;
  if (n >= 3) {
    line_circle(&route[n - 3], &route[n - 2], &route[n - 1], &cx, &cz, &r);
    v = std::fabs(route[n - 1].speed);
  }
  int chosen = -1;
  float chosen_total = 0, chosen_quality = 0, chosen_match = 0, chosen_age = 0;
  for (int l = 0; l < LINE_SLOTS; l++) {
    const LineSlot *line = &slots[l];
    if (!line->count) continue;
    float quality = best[l] < 1 ? 1.0f : (float)(least / best[l]);
    if (plan && plan[index] == line->id && line->id)
      quality += share * (1 - quality);
    if (s == 0) quality = 0.2f * quality + 0.8f;
    float match = 0;
    if (n < 3) {
      float c = clampf((100 - horizontal_distance(pos, line->points[0])) / 96, 0, 1);
      match = 10 * c * c * c;
    } else if (line->count >= 2) {
      float d1 = std::hypot(line->points[0].x - cx, line->points[0].z - cz);
      float d2 = std::hypot(line->points[1].x - cx, line->points[1].z - cz);
      float a = clampf((std::fabs(line->points[0].speed) + 15 - v) * 0.2f, 0, 1);
      float b = clampf((5 - std::fabs(r - d1)) * 2.0f / 7, 0, 1) *
                clampf((3 - std::fabs(d2 - d1)) * 0.5f, 0, 1);
      match = a * b * b * b;
    }
    float age = (float)((tick - line->last_picked) * TICK);
    float fresh = clampf(age / 3, 0, 1);
    float total = match + fresh * quality;
    if (chosen < 0 || total > chosen_total) {
      chosen = l;
      chosen_total = total;
      chosen_quality = quality;
      chosen_match = match;
      chosen_age = age;
    }
  }
  if (chosen < 0) return 0;
  LineSlot *line = &slots[chosen];
  if (robot_debug_level() >= 1)
    velk_log("auto pilot: picking %d score = %f match = %f last_picked = %f\n", chosen,
             chosen_quality, chosen_match, chosen_age);
  const LinePoint &end = line->points[line->count - 1];
  for (int l = 0; l < LINE_SLOTS; l++) {
    LineSlot *other = &slots[l];
    if (!other->count) continue;
    const LinePoint &e = other->points[other->count - 1];
    float dx = e.x - end.x, dy = e.y - end.y, dz = e.z - end.z;
    if (l == chosen || dx * dx + dy * dy + dz * dz <= 9) other->last_picked = tick;
  }
  rr->riding[s % 4] = line->id;
  rr->next_section = s + 1;
  append_line(rr, racer->bike, line);
  if (!rr->picked_once) {
    rr->picked_once = 1;
    spread_start(rr, racer->bike);
    const LinePoint *q = route_points(rr);
    rr->target = 0;
    for (int i = 0; i < rr->route.count; i++)
      if (std::hypot(q[i].x - q[0].x, q[i].z - q[0].z) > 10) {
        rr->target = i;
        break;
      }
    rr->last_advance = FIRST_PICK_ADVANCE;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// Routes (tools and tests)
// ---------------------------------------------------------------------------------------
const LinePoint *robot_route(int slot, int *count) {
  RobotRacer *rr = robot_racer(slot);
  if (!rr) return nullptr;
  if (count) *count = rr->route.count;
  return rr->route.count ? route_points(rr) : nullptr;
}
void set_riding_line(int slot, int section, int id) {
  RobotRacer *rr = robot_racer(slot);
  if (rr && section >= 0) rr->riding[section % 4] = id;
}
void set_robot_next_section(int slot, int section) {
  RobotRacer *rr = robot_racer(slot);
  if (rr && section >= 0) rr->next_section = section;
}
int riding_line(int slot, int section) {
  RobotRacer *rr = robot_racer(slot);
  return rr && section >= 0 ? rr->riding[section % 4] : 0;
}
int robot_target(int slot) { return robot_racer(slot) ? robot_racer(slot)->target : 0; }
int robot_mode(int slot) { return robot_racer(slot) ? robot_racer(slot)->mode : 0; }
int robot_last_advance(int slot) {
  return robot_racer(slot) ? robot_racer(slot)->last_advance : 0;
}

void set_robot_route(int slot, const LinePoint *points, int count, int target, int last_advance) {
  RobotRacer *rr = robot_racer(slot);
  if (!rr) return;
  growable_clear(&rr->route);
  for (int i = 0; i < count; i++) growable_push(&rr->route, &points[i]);
  rr->target = target;
  rr->last_advance = last_advance;
  rr->picked_once = 1;
}

int reference_line_point(int slot, int ahead, Vec3 *out) {
  Racer *racer = racer_at(slot);
  RobotRacer *rr = robot_racer(slot);
  if (!racer || !rr || !racer->bike) return 0;
  if (rr->personality != 0 && rr->route.count > 0) {
    float place = route_place(rr, racer->bike);
    int i = (int)(place < 0 ? 0 : place) + ahead;
    if (i >= rr->route.count) i = rr->route.count - 1;
    const LinePoint &p = route_points(rr)[i];
    *out = vec3(p.x, p.y, p.z);
    return 1;
  }
  // A rider without auto pilot: the planned line of the section being ridden.
  const RacerTiming *t = racer->bike->timing;
  const int *plan = line_plan(0);
  if (!t || !plan) return 0;
  int index = line_store_index(line_section(t->next_gate));
  if (index < 0) return 0;
  const LineSlot *line = line_by_id(plan[index], nullptr);
  if (!line) {
    const LineSlot *slots = line_slots(index);
    for (int i = 0; i < LINE_SLOTS && !line; i++)
      if (slots[i].count) line = &slots[i];
  }
  if (!line) return 0;
  Vec3 pos = frame_position(racer->bike);
  int nearest = 0;
  float best = 1e30f;
  for (int i = 0; i < line->count; i++) {
    float d = std::hypot(line->points[i].x - pos.x, line->points[i].z - pos.z);
    if (d < best) best = d, nearest = i;
  }
  int i = nearest + ahead < line->count ? nearest + ahead : line->count - 1;
  *out = vec3(line->points[i].x, line->points[i].y, line->points[i].z);
  return 1;
}

