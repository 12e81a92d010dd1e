// Auto pilot: personalities, cost types, picking lines into the route, target advance,
// recovery, the start and the slow-down after the finish.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/game.h"
#include "platform/velk.h"
#include "race/race.h"
#include "robot/robot.h"
#include "robot/robot_local.h"
#include "tests/test_support.h"
#include "track/track.h"

namespace {

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new test_support::LoggedEnvironment("robot"));
using test_support::log_text;

const TimingGate GATES[3] = {
    {0, 0, -200, 0, 0, -1, 10}, {200, 0, -200, 1, 0, 0, 10}, {200, 0, 0, 0, 0, 1, 10}};

// A track with three gates (F = N = 3), robots in slots 0 and 1 at the origin facing -z.
class Robot : public ::testing::Test {
 protected:
  void SetUp() override {
    robot_reset();
    racer_table_reset();
    results_reset();
    physics_world_create();
    robot_set_options(1, 0);
    const int order[3] = {0, 1, 2};
    ASSERT_TRUE(set_timing_gates(GATES, 3, order, 3, order, 3));
    allocate_lines(6);
    clock_reset();
    clock_set_gate_lead(GATE_DROP_LEAD);
    clock_set_race(1700, 0, 0);
    for (int slot = 0; slot < 2; slot++) {
      Racer *r = racer_at(slot);
      r->kind = RACER_ROBOT;
      r->bike = build_racer("crf450(2008)", slot, "20", nullptr, nullptr, nullptr, nullptr);
      racer_timing_clear(r->bike->timing);
      const dReal *f = dBodyGetPosition(r->bike->bodies[FRAME_BODY]);
      translate_racer(r->bike, -(float)f[0], 0, -(float)f[2]);  // frame over the origin
      set_personality(r, slot, "corvel");
      auto_pilot_reset(r, slot);
    }
  }
  void TearDown() override {
    racer_table_reset();
    results_reset();
    physics_world_destroy();
    clear_timing_gates();
    robot_reset();
  }
  Bike *bike(int slot = 0) { return racer_at(slot)->bike; }
  float frame_y() { return (float)dBodyGetPosition(bike()->bodies[FRAME_BODY])[1]; }

  // A straight line of n points ahead of the origin (-z), 10 ft apart.
  std::vector<LinePoint> straight(int n, float x = 0, float from = -5, float speed = 30) {
    std::vector<LinePoint> p;
    for (int i = 0; i < n; i++)
      p.push_back(LinePoint{x, frame_y(), from - 10.0f * i, speed, 0});
    return p;
  }
};

TEST_F(Robot, PersonalityNamesAreExact) {
  struct Case {
    const char *name;
    int index;
    bool logged;
  } cases[] = {{"corvel", 1, false}, {"torvik", 2, false}, {"halden", 3, false},
               {"tester", 4, false}, {"Tester", 1, true},  {"empty", 1, true},
               {"", 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = log_text().size();
    set_personality(racer_at(0), 0, c.name);
    EXPECT_EQ(racer_personality(0), c.index);
    std::string message = "auto pilot personality '" + std::string(c.name) + "' not found";
    EXPECT_EQ(log_text().find(message, before) != std::string::npos, c.logged);
  }
  const Personality *p = personality_at(2);
  EXPECT_STREQ(p->name, "torvik");
  EXPECT_EQ(p->near_type, 2);
  EXPECT_EQ(p->far_type, 1);
  EXPECT_EQ(personality_at(5), nullptr);
}

// Slot 0 crosses gates 0..2 first; slot 1 follows `gap` seconds behind at its last gate.
void lead_by(float gap) {
  RacerTiming *a = racer_timing(0), *b = racer_timing(1);
  racer_timing_clear(a);
  racer_timing_clear(b);
  for (int c = 0; c < 3; c++) store_crossing(a, c, 2000 + c * 500);
  store_crossing(b, 0, 2000 + (int)std::lround(gap * 128));
  store_crossing(b, 1, 2500 + (int)std::lround(gap * 128));
  update_results();
}

TEST_F(Robot, TorvikRidesTheFarTypeOnlyWithALeadAboveItsGap) {
  set_personality(racer_at(0), 0, "torvik");
  struct Case {
    float gap;
    int type;
  } cases[] = {{12, 1}, {10, 2}, {3, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gap);
    lead_by(c.gap);
    EXPECT_NEAR(leader_gap(0), c.gap, 1e-3);
    EXPECT_EQ(pick_cost_type(0), c.type);
  }
  // The second racer never leads; corvel's far type is its near type.
  EXPECT_EQ(leader_gap(1), 0);
  set_personality(racer_at(0), 0, "corvel");
  lead_by(12);
  EXPECT_EQ(pick_cost_type(0), 0);
}

TEST_F(Robot, PlanBonusGrowsFromFortyToSixtySeconds) {
  struct Case {
    float t, share;
  } cases[] = {{0, 0}, {40, 0}, {50, 0.5f}, {55, 0.75f}, {60, 1}, {300, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_FLOAT_EQ(plan_bonus_share(c.t), c.share);
  }
}

// Three lines of section 1 from the same place; the practice personality ("tester") picks
// with the exploration cost and so takes the least-run line.
TEST_F(Robot, PracticeExploresTheLeastRunLines) {
  set_personality(racer_at(0), 0, "tester");
  EXPECT_EQ(pick_cost_type(0), 3);
  // First points 5 ft from the bike, ends 4 ft apart: they match alike and are marked
  // picked apart.
  const float x[3] = {-4, 0, 4}, z[3] = {-3, -5, -3};
  const int runs[3] = {40, 1, 3};
  int ids[3];
  for (int i = 0; i < 3; i++) {
    std::vector<LinePoint> p = straight(12, x[i], z[i]);
    ids[i] = line_set(1, i, p.data(), (int)p.size(), 300, 600);
    line_slots(1)[i].runs = runs[i];
    line_slots(1)[i].total_time1 = runs[i] * 300;
  }
  clock_set_tick(20000);
  set_robot_route(0, nullptr, 0, 0, 0);
  // Every line matches alike: the exploration quality decides (costs 10000, 5000, 6000).
  auto pick = [&]() {
    set_robot_route(0, nullptr, 0, 0, 0);
    set_riding_line(0, 1, 0);
    set_robot_next_section(0, 1);
    EXPECT_TRUE(pick_line(0));
    return riding_line(0, 1);
  };
  EXPECT_EQ(pick(), ids[1]);
  // The picked line is fresh for three seconds: the next least-run line comes next.
  EXPECT_EQ(pick(), ids[2]);
  clock_set_tick(session_clock()->tick + 3 * 128);
  EXPECT_EQ(pick(), ids[1]);
  EXPECT_NE(log_text().find("auto pilot: picking 1 score = "), std::string::npos);
}

TEST_F(Robot, FirstPickBuildsTheRouteAndSetsTheTarget) {
  std::vector<LinePoint> p = straight(12);
  int id = line_set(0, 0, p.data(), (int)p.size(), 300, 600);
  clock_set_tick(100);
  ASSERT_TRUE(pick_line(0));
  EXPECT_EQ(riding_line(0, 0), id);
  int n = 0;
  const LinePoint *route = robot_route(0, &n);
  ASSERT_EQ(n, 5 + 12);
  // Five copies of the first point (the last ones bent into the line), then the line.
  EXPECT_FLOAT_EQ(route[0].z, p[0].z);
  EXPECT_FLOAT_EQ(route[16].z, p[11].z);
  // The target is the first point more than 10 ft from point 0; the timers start at 30 s.
  int t = robot_target(0);
  EXPECT_GT(std::hypot(route[t].x - route[0].x, route[t].z - route[0].z), 10);
  EXPECT_LE(std::hypot(route[t - 1].x - route[0].x, route[t - 1].z - route[0].z), 10);
  EXPECT_EQ(robot_last_advance(0), 3840);
  // No second section line: nothing more is picked.
  EXPECT_FALSE(pick_line(0));
}

// With no ground to measure, the track is as wide as the grid and a robot keeps its own
// place across it (20 ft right of the grid's middle, wherever its line at x = 10 runs) through
// the first section, then joins its line over the section's last 100 ft (490 to 590 ft).
TEST_F(Robot, FirstPickKeepsTheRobotsLaneThroughTheFirstSection) {
  translate_racer(bike(0), 20, 0, 0);   // 20 ft right of the grid's middle at x = 0
  translate_racer(bike(1), -20, 0, 0);
  std::vector<LinePoint> p = straight(60, 10);  // at x = 10, -5 to -595 ft, 10 ft apart
  line_set(0, 0, p.data(), (int)p.size(), 300, 600);
  clock_set_tick(100);
  ASSERT_TRUE(pick_line(0));
  int n = 0;
  const LinePoint *route = robot_route(0, &n);
  ASSERT_EQ(n, 65);
  // Route point 5 + k is the line's point k, k * 10 ft along it.
  struct Case {
    int k;
    float x;  // ft: 20 to 490 ft, smoothstep to 10 by 590 (half way at 540)
  } cases[] = {{0, 20}, {13, 20}, {35, 20}, {49, 20}, {54, 15}, {59, 10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_NEAR(route[5 + c.k].x, c.x, 0.01f);
    EXPECT_FLOAT_EQ(route[5 + c.k].z, p[c.k].z);
  }
}

// Where the first line's rider stood (two points on one spot) or was pushed back (a point
// 5 ft behind the one before), the robot's lane would stand or lead back, and its target
// could not move on: those points are left out, and the lane runs on down the track.
TEST_F(Robot, FirstPickLeavesOutWhereTheLineStoodOrLedBack) {
  std::vector<LinePoint> p = straight(60);  // z = -5 - 10 k
  p[3].z = -20;                             // behind point 2 at -25
  p[7] = p[6];                              // on the spot of point 6
  line_set(0, 0, p.data(), (int)p.size(), 300, 600);
  clock_set_tick(100);
  ASSERT_TRUE(pick_line(0));
  int n = 0;
  const LinePoint *route = robot_route(0, &n);
  ASSERT_EQ(n, 5 + 60 - 2);
  EXPECT_FLOAT_EQ(route[5 + 3].z, -45);  // point 4 follows point 2
  for (int i = 6; i < n; i++) EXPECT_LT(route[i].z, route[i - 1].z) << i;
}

// The start's lanes, worked by hand. Eight bikes in a row 3.5 ft apart (the grid 12.25 ft
// each side of the track's middle):
// - lanes may run 4 ft from the middle: 8 / 3.75 gives 2 gaps, 3 lanes at -4, 0 and 4 ft;
//   the grid is cut in three stretches of 8.17 ft (bikes 0-2, 3-4, 5-7), and in each the
//   bike nearest its lane launches first (on a tie the lower index);
// - a wide track (20 ft) keeps every bike in its place, and a second row behind launches
//   after the bike ahead in its column;
// - two rows into two lanes (2 ft: 4 / 3.75 gives 1 gap, lanes at -2 and 2): the front row
//   first, nearest first, then the row behind in the same order;
// - at 1.8 ft from the middle one lane, all in turn.
TEST_F(Robot, StartLanesKeepApartAndTheBikesOfALaneLaunchInTurn) {
  struct Case {
    const char *name;
    std::vector<float> across, ahead;
    float half_width;
    std::vector<float> lane;
    std::vector<int> rank;
  };
  const std::vector<float> row = {-12.25f, -8.75f, -5.25f, -1.75f, 1.75f, 5.25f, 8.75f, 12.25f};
  const Case cases[] = {
      {"narrow", row, std::vector<float>(8, 0), 4, {-4, -4, -4, 0, 0, 4, 4, 4},
       {2, 1, 0, 0, 1, 0, 1, 2}},
      {"wide, two rows", {-12.25f, -8.75f, -5.25f, -1.75f, 1.75f, 5.25f, 8.75f, 12.25f, -1.75f, 1.75f},
       {0, 0, 0, 0, 0, 0, 0, 0, -8, -8}, 20,
       {-12.25f, -8.75f, -5.25f, -1.75f, 1.75f, 5.25f, 8.75f, 12.25f, -1.75f, 1.75f},
       {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"two rows, two lanes", {-5.25f, -1.75f, 1.75f, 5.25f, -5.25f, -1.75f, 1.75f, 5.25f},
       {0, 0, 0, 0, -8, -8, -8, -8}, 2, {-2, -2, 2, 2, -2, -2, 2, 2}, {1, 0, 0, 1, 3, 2, 2, 3}},
      {"one lane", {-1.75f, 1.75f, -5.25f}, {0, 0, 0}, 1.8f, {0, 0, 0}, {0, 1, 2}},
      // Four bikes on one side of the gate take the lanes across the whole track: the
      // stretch from -12.25 to -1.75 is cut in three.
      {"one side", {-12.25f, -8.75f, -5.25f, -1.75f}, {0, 0, 0, 0}, 4, {-4, 0, 4, 4},
       {0, 0, 1, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StartLane> out(c.across.size());
    float grid = start_lanes(c.across.data(), c.ahead.data(), (int)c.across.size(), c.half_width,
                             out.data());
    float widest = 0;
    for (float a : c.across) widest = std::fmax(widest, std::fabs(a));
    EXPECT_FLOAT_EQ(grid, widest);
    for (size_t i = 0; i < out.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(out[i].lane, c.lane[i], 1e-4f);
      EXPECT_EQ(out[i].rank, c.rank[i]);
      // Lanes of the narrow track are never closer than 3.75 ft.
      for (size_t j = 0; j < out.size(); j++) {
        if (c.half_width < grid && out[j].lane != out[i].lane) {
          EXPECT_GE(std::fabs(out[j].lane - out[i].lane), 3.75f - 1e-4f);
        }
      }
    }
  }
  // The bike at 12.25 ft with its lane at 4 ft: in its place where the track is as wide as
  // the grid, in its lane where it is narrowest, and in between in proportion.
  struct Place {
    float width, place;
  } places[] = {{30, 12.25f}, {12.25f, 12.25f}, {8.125f, 8.125f}, {4, 4}, {3, 4}};
  for (const Place &q : places) EXPECT_FLOAT_EQ(lane_place(12.25f, 4, 12.25f, 4, q.width), q.place);
  EXPECT_FLOAT_EQ(lane_place(12.25f, 4, 12.25f, 20, 14), 12.25f);  // the grid fits: its place
}

// Two bikes up against each other at a walk: the robot of the higher slot gives way (off
// the throttle, unbraked) while the other rides on, for at most 1.5 s. A bike more than a
// foot behind it is no reason to wait, nor one abreast in its own lane (3 ft across, facing
// the same way: two lanes of the start ride side by side); 2 ft across is up against it.
TEST_F(Robot, AtAWalkTheHigherSlotGivesWayToABikeUpAgainstItNotToOneAbreast) {
  struct Case {
    float dx, dz;  // ft, where robot 0 stands from robot 1 (both face -z)
    bool waits;
  } cases[] = {{2, 0, true},     {-2, -2, true}, {0, 3.5f, false},
               {6, 0, false},    {3, 0, false},  {-3.5f, 0.5f, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << " " << c.dz);
    for (int slot = 0; slot < 2; slot++) {
      auto_pilot_reset(racer_at(slot), slot);
      const dReal *f = dBodyGetPosition(bike(slot)->bodies[FRAME_BODY]);
      float x = slot == 0 ? c.dx : 0, z = slot == 0 ? c.dz : 0;
      translate_racer(bike(slot), x - (float)f[0], 0, z - (float)f[2]);
    }
    int start = 10000;
    for (int slot = 0; slot < 2; slot++) {
      std::vector<LinePoint> p = straight(40, slot == 0 ? c.dx : 0, -20);
      set_robot_route(slot, p.data(), (int)p.size(), 0, start);
    }
    int waited = 0, rode = 0;
    for (int t = start; t < start + 256; t++) {
      clock_set_tick(t);
      auto_pilot_tick(racer_at(0), 0);
      auto_pilot_tick(racer_at(1), 1);
      EXPECT_GT(bike(0)->controls.throttle, 0) << t;  // the lower slot never waits
      if (bike(1)->controls.throttle == 0) {
        waited++;
        EXPECT_FLOAT_EQ(bike(1)->controls.front_brake, 0);
        EXPECT_FLOAT_EQ(bike(1)->controls.rear_brake, 0);
      } else {
        rode++;
      }
    }
    if (c.waits) {
      EXPECT_EQ(waited, 192);  // 1.5 s
      EXPECT_EQ(rode, 256 - 192);
    } else {
      EXPECT_EQ(waited, 0);
    }
  }
}

TEST_F(Robot, TargetAdvancesWithinSixtyFeetAndRecoveryAfterThreeSeconds) {
  struct Case {
    float distance;  // ft from the bike to the target point
    bool advances;
  } cases[] = {{50, true}, {70, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.distance);
    auto_pilot_reset(racer_at(0), 0);
    std::vector<LinePoint> p = straight(40, 0, -c.distance);
    int start = 10000;
    clock_set_tick(start);
    set_robot_route(0, p.data(), (int)p.size(), 0, start);
    auto_pilot_tick(racer_at(0), 0);
    EXPECT_EQ(robot_target(0) > 0, c.advances);
    if (c.advances) continue;
    for (int t = start + 1; t <= start + 384; t++) {
      clock_set_tick(t);
      auto_pilot_tick(racer_at(0), 0);
    }
    EXPECT_EQ(robot_mode(0), 0);  // exactly 3 s: still following
    clock_set_tick(start + 385);
    auto_pilot_tick(racer_at(0), 0);
    EXPECT_EQ(robot_mode(0), 3);
    EXPECT_EQ(robot_target(0), 0);
    // In mode 3 the target must come within 30 ft.
    clock_set_tick(start + 386);
    auto_pilot_tick(racer_at(0), 0);
    EXPECT_EQ(robot_target(0), 0);
  }
}

// A bike that makes no headway in recovery (blocked by a bale, a berm or another bike)
// backs away for 2 s, turning toward its target, then rides again.
TEST_F(Robot, BlockedRobotBacksAwayTurningTowardItsTarget) {
  std::vector<LinePoint> p = straight(40, 40, -70);  // ahead and to the right, out of reach
  int start = 10000;
  clock_set_tick(start);
  set_robot_route(0, p.data(), (int)p.size(), 0, start);
  int first_back_up = -1, back_up_ticks = 0, rode_after = 0;
  for (int t = start; t < start + 384 + 1024; t++) {
    clock_set_tick(t);
    auto_pilot_tick(racer_at(0), 0);
    if (bike()->controls.back_up > 0) {
      if (first_back_up < 0) first_back_up = t;
      back_up_ticks++;
      EXPECT_GT(bike()->controls.steer, 0) << t;
      EXPECT_FLOAT_EQ(bike()->controls.throttle, 0);
    } else if (first_back_up >= 0 && bike()->controls.throttle > 0) {
      rode_after++;
    }
  }
  // Recovery starts after 3 s; the bike had stood still all along, so it backs away at once.
  EXPECT_EQ(first_back_up, start + 386);
  EXPECT_GE(back_up_ticks, 256);
  EXPECT_GT(rode_after, 0);
  EXPECT_EQ(robot_mode(0), 3);
}

// A slow topple is no crash: the rider stays on a bike lying on its side, which no control
// input rights, and a bike caught over it is held with it. Standing still lying over for
// a second, the robot turns the frame's up axis back toward the vertical until it stands.
TEST_F(Robot, ABikeLyingOnItsSideAtAStandstillIsPickedUp) {
  std::vector<LinePoint> p = straight(40);
  int start = 10000;
  clock_set_tick(start);
  set_robot_route(0, p.data(), (int)p.size(), 0, start);
  struct {
    float tip_deg;  // about the forward axis (-z): negative lays the up axis toward +x
    int crashed;
    float torque_z_sign;  // +1: turning +x toward +y, i.e. back up; 0: none
  } cases[] = {{-80, 0, 1}, {80, 0, -1}, {-30, 0, 0}, {-80, 1, 0}};
  for (const auto &c : cases) {
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 0, 1, c.tip_deg * M_PI / 180);
    dBodySetRotation(bike()->bodies[FRAME_BODY], r);
    bike()->crash_timer = c.crashed ? 100000 : 0;
    auto_pilot_reset(racer_at(0), 0);
    set_robot_route(0, p.data(), (int)p.size(), 0, start);
    float before = 0, after = 0;
    for (int t = start; t < start + 200; t++) {
      clock_set_tick(t);
      dBodySetTorque(bike()->bodies[FRAME_BODY], 0, 0, 0);
      auto_pilot_tick(racer_at(0), 0);
      float z = (float)dBodyGetTorque(bike()->bodies[FRAME_BODY])[2];
      if (t < start + 120) before += std::fabs(z);
      if (t >= start + 140) after += z;
    }
    EXPECT_EQ(before, 0) << c.tip_deg;  // not before a second of standing still
    if (c.torque_z_sign > 0) {
      EXPECT_GT(after, 0) << c.tip_deg;
    } else if (c.torque_z_sign < 0) {
      EXPECT_LT(after, 0) << c.tip_deg;
    } else {
      EXPECT_EQ(after, 0) << c.tip_deg << " crashed " << c.crashed;
    }
  }
  bike()->crash_timer = 0;
}

// After 40 s without progress the target jumps on to the route point after it that is
// nearest to the bike: never back, and never to a point laps ahead across the infield.
TEST_F(Robot, TargetJumpAfterFortySecondsGoesToTheNearestPointFurtherOn) {
  struct Case {
    float bike_z;  // ft, where the bike stands beside the route (x = 8)
    int target;    // the route runs from z = -200 to -590, 10 ft apart, target 5 at -250
  } cases[] = {{0, 6}, {-400, 20}, {-1000, 39}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bike_z);
    auto_pilot_reset(racer_at(0), 0);
    const dReal *f = dBodyGetPosition(bike()->bodies[FRAME_BODY]);
    translate_racer(bike(), 8 - (float)f[0], 0, c.bike_z - (float)f[2]);
    std::vector<LinePoint> p = straight(40, 0, -200);
    int t = 16000;
    set_robot_route(0, p.data(), (int)p.size(), 5, t - 40 * 128 - 2);
    clock_set_tick(t);
    auto_pilot_tick(racer_at(0), 0);  // no progress for 3 s: recovery
    EXPECT_EQ(robot_mode(0), 3);
    clock_set_tick(t + 1);
    auto_pilot_tick(racer_at(0), 0);
    EXPECT_EQ(robot_target(0), c.target);
    EXPECT_EQ(robot_last_advance(0), t + 1);
  }
}

TEST_F(Robot, TargetWaitsWhileTheBikeFacesAwayAndTheRouteEmptiesAtItsEnd) {
  // A route running +z (behind the bike, which faces -z): the target 20 ft off holds.
  std::vector<LinePoint> p;
  for (int i = 0; i < 3; i++) p.push_back(LinePoint{0, frame_y(), 10.0f + 10 * i, 30, 0});
  clock_set_tick(10000);
  set_robot_route(0, p.data(), 3, 1, 10000);
  auto_pilot_tick(racer_at(0), 0);
  EXPECT_EQ(robot_target(0), 1);
  // Ahead: the targets move on one per tick and the route is emptied after the last.
  p = straight(3);
  set_robot_route(0, p.data(), 3, 0, 10000);
  for (int i = 0; i < 3; i++) auto_pilot_tick(racer_at(0), 0);
  int n = -1;
  robot_route(0, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(robot_target(0), 0);
  // Without a route the robot stands on its brakes.
  auto_pilot_tick(racer_at(0), 0);
  EXPECT_FLOAT_EQ(bike()->controls.front_brake, 1);
  EXPECT_FLOAT_EQ(bike()->controls.rear_brake, 1);
  EXPECT_FLOAT_EQ(bike()->controls.throttle, 0);
}

TEST_F(Robot, StartHoldsTheBikeThenLaunchesAfterTheReaction) {
  std::vector<LinePoint> p = straight(40);
  line_set(0, 0, p.data(), (int)p.size(), 300, 600);
  const SessionClock *c = session_clock();
  bool held_before_drop = true, launched = false, shifted_auto = false;
  for (int t = 0; t < c->start_tick + 640; t++) {
    clock_set_tick(t);
    auto_pilot_tick(racer_at(0), 0);
    const Controls &k = bike()->controls;
    if (t < c->start_tick)
      held_before_drop &= k.front_brake == 1 && k.rear_brake == 1 && k.clutch == 0 && k.steer == 0;
    if (t > c->start_tick + 128 && k.clutch > 0.5f && k.front_brake == 0) launched = true;
    if (t > c->start_tick + 200) shifted_auto |= (bike()->setup_flags & SETUP_AUTO_SHIFT) != 0;
  }
  EXPECT_TRUE(held_before_drop);
  EXPECT_TRUE(launched);
  EXPECT_TRUE(shifted_auto);
  // The robot's assists are on.
  EXPECT_TRUE(bike()->setup_flags & SETUP_STOP_WHEELIES);
  EXPECT_TRUE(bike()->setup_flags & SETUP_FRONT_ANTILOCK);
  EXPECT_TRUE(bike()->setup_flags & SETUP_REAR_ANTILOCK);
}

// A robot whose grid row has a bike right ahead of it waits on the clutch until that bike
// is clear, then launches: launched blind, the rows behind rode into the ones in front.
TEST_F(Robot, LaunchWaitsForTheGridRowAhead) {
  translate_racer(bike(1), 0, 0, 10);  // robot 1 stands 10 ft behind robot 0
  std::vector<LinePoint> p = straight(40);
  line_set(0, 0, p.data(), (int)p.size(), 300, 600);
  const SessionClock *c = session_clock();
  int clear_tick = c->start_tick + 256;  // robot 0 is moved away 2 s after the drop
  int first_launch[2] = {-1, -1};
  for (int t = 0; t < c->start_tick + 640; t++) {
    clock_set_tick(t);
    if (t == clear_tick) translate_racer(bike(0), 0, 0, -20);
    for (int slot = 0; slot < 2; slot++) {
      auto_pilot_tick(racer_at(slot), slot);
      if (first_launch[slot] < 0 && t > c->start_tick && bike(slot)->controls.clutch > 0)
        first_launch[slot] = t;
    }
  }
  EXPECT_GT(first_launch[0], c->start_tick);
  EXPECT_LT(first_launch[0], c->start_tick + 128);  // within its reaction time
  EXPECT_GE(first_launch[1], clear_tick);
  EXPECT_LT(first_launch[1], clear_tick + 16);
}

TEST_F(Robot, FinishSlowsTheRestOfTheRoute) {
  std::vector<LinePoint> p = straight(21, 0, 5);  // the bike stands at point 0.5
  clock_set_tick(10000);
  set_robot_route(0, p.data(), 21, 10, 10000);
  bike()->timing->finished = 1;
  auto_pilot_tick(racer_at(0), 0);
  int n;
  const LinePoint *route = robot_route(0, &n);
  ASSERT_EQ(n, 21);
  EXPECT_FLOAT_EQ(route[0].speed, 30);
  EXPECT_NEAR(route[20].speed, 30 * 0.25f, 1e-4);
  EXPECT_NEAR(route[10].speed, 30 * (0.25f + 0.75f * 10 / 19.5f), 1e-3);
}

// A stretch of a learnt line where its rider stood (held up in a crowd) is ridden at a
// steady pace, not crawled: at 8 ft/s on a line that says 2 ft/s the robot opens the
// throttle instead of braking by 6 ft/s. After the finish the line's own slowed speeds
// rule again and it brakes.
TEST_F(Robot, AStandingStretchOfTheLineIsRiddenAtASteadyPaceUntilTheFinish) {
  struct Case {
    int finished;
    bool rides;
  } cases[] = {{0, true}, {1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.finished);
    auto_pilot_reset(racer_at(0), 0);
    std::vector<LinePoint> p = straight(21, 0, 5, 2);  // the bike at point 0.5, 2 ft/s
    clock_set_tick(10000);
    set_robot_route(0, p.data(), 21, 10, 10000);
    for (dBodyID b : bike()->bodies) dBodySetLinearVel(b, 0, 0, -8);
    bike()->rear.depth = 1;  // on the ground
    bike()->timing->finished = c.finished;
    auto_pilot_tick(racer_at(0), 0);
    if (c.rides) {
      EXPECT_GT(bike()->controls.throttle, 0);
      EXPECT_FLOAT_EQ(bike()->controls.front_brake, 0);
    } else {
      EXPECT_FLOAT_EQ(bike()->controls.throttle, 0);
      EXPECT_FLOAT_EQ(bike()->controls.front_brake, 1);
    }
  }
}

}  // namespace

namespace {

// The robots' table holds their functions in their slots and leaves the physics step to
// the bike: line sampling is a step of the tick of its own, not a wrapper.
TEST(RobotHooks, TheRobotsTableFillsTheirSlotsAndWrapsNothing) {
  install_robot_session_hooks();
  const SessionHooks *now = session_hooks();
  EXPECT_EQ(now->learn_crossing, &learn_crossing);
  EXPECT_EQ(now->allocate_lines, &allocate_lines);
  EXPECT_EQ(now->auto_pilot_tick, &auto_pilot_tick);
  EXPECT_EQ(now->auto_pilot_reset, &auto_pilot_reset);
  EXPECT_EQ(now->lines_save, &lines_save);
  EXPECT_EQ(now->lines_load, &robot_lines_load);
  EXPECT_EQ(now->line_point, &robot_line_point);
  EXPECT_EQ(now->sample_line, &robot_sample_line);
  EXPECT_EQ(now->physics_step, nullptr);
  EXPECT_EQ(now->engine_sound_load, nullptr);  // the game's, not the robots'
  set_session_hooks(nullptr);
}

}  // namespace
