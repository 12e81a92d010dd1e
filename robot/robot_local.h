// Robot riders: the per-racer learning and auto pilot records shared by the module's files.
#pragma once
#include <cmath>

#include "common/common.h"
#include "race/race.h"
#include "robot/robot.h"

struct Bike;

// One racer's learning and auto pilot state (wiped when the racer's session starts).
struct RobotRacer {
  // ---- line learning ----
  Growable buffers[2];  // LinePoint samples, by line section parity
  int spoilt[2];
  int riding[4];        // ids of the lines ridden, by line section mod 4
  int personality;      // 0 = no auto pilot
  int crash_flag;       // 1 a crash just happened, 2 counted
  int crash_seen;       // the bike's crash timer was running last tick
  // ---- auto pilot ----
  Growable route;       // LinePoint
  int target;
  int last_advance;     // tick
  int mode;             // 0 following, > 0 recovery countdown
  int next_section;
  int picked_once;      // the first pick of the race happened
  double reaction_mark; // s, signed
  float throttle_memory;
  int lean_limit_tick;
  int finished_seen;    // the slow-down after the finish was applied
  int still_ticks;      // ticks the bike has stood still while riding on its own
  int righting;         // picking the bike up off its side
  int back_up_ticks;    // ticks of backing away from an obstacle still to go
  int give_way_ticks;   // ticks a lower slot's bike has stood up against this one
  float launch_delay;   // s after its reaction that the robot launches: its turn in its lane
  Mt19937 random;
};

RobotRacer *robot_racer(int slot);  // null when out of range
int robot_debug_level();

// The bike's measurements the learning and auto pilot use.
Vec3 frame_position(const Bike *bike);
Vec3 frame_velocity(const Bike *bike);
Vec3 frame_axis(const Bike *bike, int column);  // local x, y, z in world coordinates
// The place on the route: index plus fraction, as route_place defines it; -1 with no route.
float route_place(const RobotRacer *rr, const Bike *bike);
// Absolute route speed at a fractional place.
float route_speed_at(const RobotRacer *rr, float place);

// ---------------------------------------------------------------------------------------
// Within the robot module (and its tests)
// ---------------------------------------------------------------------------------------
// The line section of a crossing index (counting laps); -1 without timing or for a
// negative index.
int line_section(int crossing);
// The store index of a line section (later laps share the lap sections); -1 when none.
int line_store_index(int section);
// The line with this id, or null. `store_index` (may be null) receives where it lives.
LineSlot *line_by_id(int id, int *store_index);
// Once per tick per racer, before the crossing test: sampling and crash bookkeeping.
void learn_tick(int slot);
// The slot's crash flag (1 a crash just happened, 2 counted); the crash detection sets 1.
void set_learn_crash(int slot);
// The same on an open data file.
int lines_read(DataFile *file);
int lines_write(DataFile *file);
// Halves and clamps a slot's statistics so they fit the field widths.
void line_scale(LineSlot *line);
// The plan of cost type 0..2: one line id per section (0 = none); null for other types.
const int *line_plan(int type);
// Line j may follow line i.
int lines_continue(const LineSlot *i, const LineSlot *j);
// Cost of a line in ticks for cost type 0..3.
double line_cost(const LineSlot *line, int type);
// The circle through three points in the horizontal plane: centre and radius (ft). Nearly
// collinear points put the centre 1 000 000 ft away along the perpendicular.
void line_circle(const LinePoint *a, const LinePoint *b, const LinePoint *c, float *cx,
                 float *cz, float *radius);
struct Personality {
  const char *name;
  int near_type, far_type;  // cost types
  float gap_threshold;      // s
  float reaction_min, reaction_max;  // s
};
const Personality *personality_at(int index);  // null when out of range
// Index 1..4 by exact name; logs "auto pilot personality '%s' not found" and takes 1.
int personality_index(const char *name);
int racer_personality(int slot);  // 0 = no auto pilot
// Cost type a robot picks with: the personality's near type, or its far type while it
// leads by more than the gap threshold.
int pick_cost_type(int slot);
// The robot's lead over the second racer in the running order, s (0 when not leading).
float leader_gap(int slot);
// Share of the plan bonus at a race time (s): clamp((t - 40) * 0.05, 0, 1).
float plan_bonus_share(float race_seconds);
// Picks the next line for the robot and appends it to its route. 1 when a line was picked.
int pick_line(int slot);

// The start's lanes. Each bike of the grid has its place `across` the track (ft from the
// track's middle, right positive) and `ahead` along the start (ft); `half_width` is how far
// from the middle a lane may run where the track is narrowest. Fills each bike's lane (ft
// from the middle there) and its rank: how many bikes of its lane launch before it. Returns
// the grid's half-width (the largest |across|).
struct StartLane {
  float lane;
  int rank;
};
float start_lanes(const float *across, const float *ahead, int count, float half_width,
                  StartLane *out);
// Where a bike rides across the track (ft from its middle) at a point where lanes may run
// `width` from the middle: its own place where the grid fits, its lane where the track is
// narrowest, and in between as the track narrows.
float lane_place(float own, float lane, float grid_half, float narrowest, float width);

// Tests: the section the next line is picked for; when the target last moved on (tick).
void set_robot_next_section(int slot, int section);
int robot_last_advance(int slot);

// Where the racer's reference line is `ahead` samples beyond its place (the realignment
// after a fall turns the bike toward it). 1 when there is such a point.
int reference_line_point(int slot, int ahead, Vec3 *out);

// The store's part of the module reset.
void robot_lines_reset();
// The route's part: forgets the start's lanes.
void robot_route_reset();

// Route helpers of the auto pilot.
inline LinePoint *route_points(RobotRacer *rr) { return (LinePoint *)rr->route.data; }
inline double now_seconds() { return session_clock()->tick * TICK; }
inline float horizontal_distance(Vec3 a, const LinePoint &p) {
  return std::hypot(p.x - a.x, p.z - a.z);
}
// The point a given distance (ft, horizontal) ahead of a place along the route.
LinePoint route_ahead(RobotRacer *rr, float place, float distance);
