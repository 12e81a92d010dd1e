// Route and line choice: the personalities, picking a learnt line for each section (its
// plan, its statistics and how well it continues the route), joining it onto the robot's
// route, and where the bike is along that route.
#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "platform/velk.h"
#include "robot/robot_local.h"
#include "track/track.h"

namespace {

constexpr int FIRST_PICK_ADVANCE = 3840;      // tick of 30 s: the timers start from there
// A full gate is far wider than the start straight it feeds, and the learnt lines of the
// first section all run into the same middle of it: a field that merges onto them rides
// single file and jams. Each robot keeps a lane instead: its place across the grid, from
// the grid's middle, squeezed to START_SQUEEZE over the first START_FUNNEL ft (as a start
// chute narrows), kept to START_HOLD and merged onto its line by START_MERGE.
constexpr float START_SQUEEZE = 0.2f;
constexpr float START_FUNNEL = 130;  // ft along the line
constexpr float START_HOLD = 350;    // ft
constexpr float START_MERGE = 450;   // ft
constexpr float START_STRAIGHT = 0.9f;  // cos 25 deg: the line still runs down the straight
constexpr float START_STEP = 4;         // ft between samples: the line is moving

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

// The learnt lines of the first section leave from where their riders stood at the gate:
// the robot starts from its own place beside its line and moves over into its lane.

void spread_start(RobotRacer *rr, const Bike *bike) {
  LinePoint *p = route_points(rr);
  int n = rr->route.count;
  if (n < 7) return;
  // The line's first direction, from its start (after the five copies) to a point ahead.
  int k = 5;
  while (k + 1 < n && std::hypot(p[k].x - p[5].x, p[k].z - p[5].z) < 8) k++;
  float dx = p[k].x - p[5].x, dz = p[k].z - p[5].z, len = std::hypot(dx, dz);
  if (len < 1) return;
  Vec3 pos = frame_position(bike);
  float ux = -dz / len, uz = dx / len;  // across the line, to the right
  float side = (pos.x - p[5].x) * ux + (pos.z - p[5].z) * uz;  // ft from the line's start
  // The robot's lane across the straight: its place on the grid, from the grid's middle.
  float mx = 0, mz = 0;
  int bikes = 0;
  for (int other = 0, racers = racer_count(); other < racers; other++) {
    const Racer *q = racer_at(other);
    if (!q || !q->bike) continue;
    Vec3 qp = frame_position(q->bike);
    mx += qp.x;
    mz += qp.z;
    bikes++;
  }
  if (bikes) mx /= bikes, mz /= bikes;
  float lane = bikes ? ((pos.x - mx) * ux + (pos.z - mz) * uz) * START_SQUEEZE : 0;
  // The distance along the line is measured on its own points, before they are moved.
  float along = 0, last_x = p[0].x, last_z = p[0].z;
  for (int i = 0; i < n; i++) {
    float step = std::hypot(p[i].x - last_x, p[i].z - last_z);
    // Lanes are for the straight: they end where the line turns off it.
    // (Steps of a foot or two, at the gate, wander.)
    if (i > 5 && step > START_STEP && (p[i].x - last_x) * dx + (p[i].z - last_z) * dz <
                                          START_STRAIGHT * step * len)
      break;
    if (i > 5) along += step;
    last_x = p[i].x;
    last_z = p[i].z;
    // The lane is a place across the straight, wherever the line runs on it.
    float to_lane = bikes ? lane - ((p[i].x - mx) * ux + (p[i].z - mz) * uz) : 0;
    float off;
    if (along < START_FUNNEL) off = side + (to_lane - side) * smooth01(along / START_FUNNEL);
    else if (along < START_HOLD) off = to_lane;
    else if (along < START_MERGE)
      off = to_lane * (1 - smooth01((along - START_HOLD) / (START_MERGE - START_HOLD)));
    else break;
    p[i].x += ux * off;
    p[i].z += uz * off;
  }
}

}  // namespace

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

