// Ground deformation, erosion and roost: dents and piles on a small field, the slope and
// distance rules of erosion, ruts from a robot riding practice, the reload on restart, and
// roost particles that rise, fall and vanish from a fixed pool that never allocates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/game.h"
#include "race/race.h"
#include "robot/robot.h"
#include "tests/test_bike_fixture.h"
#include "tests/test_support.h"
#include "track/track.h"

// Every allocation of the process is counted, to show that roost never allocates.
static long g_allocations = 0;
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *malloc(size_t n) {
  g_allocations++;
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m) {
  g_allocations++;
  return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, size_t n) {
  g_allocations++;
  return __libc_realloc(p, n);
}

namespace {

float flat(float, float) { return 10; }
float height_at(const Terrain *t, int c, int r) { return t->heights[r * t->samples + c]; }

struct DirtyRect {
  int c0, r0, c1, r1, calls;
} g_dirty;
void note_dirty(Terrain *, int c0, int r0, int c1, int r1) {
  g_dirty = {c0, r0, c1, r1, g_dirty.calls + 1};
}

class Field : public ::testing::Test {
 protected:
  void SetUp() override {
    t = make_field(4, 1.0f, flat);  // 33 x 33 samples, 1 ft apart
    t->shading = (uint8_t *)calloc((size_t)t->samples * t->samples * 3, 1);
    t->max_height = t->min_height = 10;
    static const TerrainRenderHooks hooks = {nullptr, nullptr, nullptr, note_dirty};
    terrain_set_render_hooks(&hooks);
    g_dirty = {};
  }
  void TearDown() override {
    terrain_set_render_hooks(nullptr);
    free(t->shading);
    free_field(t);
  }
  int changed_samples() {
    int n = 0;
    for (int i = 0; i < t->samples * t->samples; i++) n += t->heights[i] != 10;
    return n;
  }
  Terrain *t = nullptr;
};

// ---- terrain_deform ----
TEST_F(Field, DeformDentsSmoothlyAndRelightsTheWholeDent) {
  terrain_deform(t, 16, 16, 4, -1);
  EXPECT_FLOAT_EQ(height_at(t, 16, 16), 9);  // full depth at the centre
  EXPECT_FLOAT_EQ(height_at(t, 20, 16), 10);  // nothing at the rim
  EXPECT_NEAR(height_at(t, 18, 16), 10 - 0.5f, 1e-5);  // halfway: weight 1/2
  EXPECT_FLOAT_EQ(t->min_height, 9);
  EXPECT_EQ(t->terrain_modified, 1);
  EXPECT_EQ(t->change_count, 1);
  // Every sample the dent touched is relit and reported to the renderer, on both sides of
  // the centre.
  EXPECT_LE(g_dirty.c0, 13);
  EXPECT_LE(g_dirty.r0, 13);
  EXPECT_GE(g_dirty.c1, 19);
  EXPECT_GE(g_dirty.r1, 19);
  EXPECT_NE(t->shading[(14 * t->samples + 14) * 3], 0) << "the dent's near side is relit";
  EXPECT_EQ(t->shading[(2 * t->samples + 2) * 3], 0) << "far ground keeps its shading";

  terrain_deform(t, 16, 16, 4, 0);  // depth 0: nothing at all
  EXPECT_EQ(t->change_count, 1);
}

TEST_F(Field, DeformEdges) {
  // A radius under the spacing still touches the 2 x 2 samples around the point.
  terrain_deform(t, 5.5f, 5.5f, 0.9f, 1);
  EXPECT_EQ(changed_samples(), 4);
  EXPECT_GT(height_at(t, 5, 5), 10);
  EXPECT_GT(height_at(t, 6, 6), 10);
  // At the corner of the field only the samples inside are written (no crash, no spill).
  terrain_deform(t, 0.2f, 0.2f, 3, -1);
  terrain_deform(t, -50, 700, 3, -1);
  EXPECT_LT(height_at(t, 0, 0), 10);
  // Frozen: heights stay, but the area is relit and counted.
  std::vector<float> before(t->heights, t->heights + t->samples * t->samples);
  int count = t->change_count, calls = g_dirty.calls;
  t->terrain_frozen = 1;
  terrain_deform(t, 20, 20, 3, -1);
  EXPECT_EQ(memcmp(before.data(), t->heights, before.size() * sizeof(float)), 0);
  EXPECT_EQ(t->change_count, count + 1);
  EXPECT_EQ(g_dirty.calls, calls + 1);
}

// ---- erosion rules on a bike parked away from its events ----
class Erosion : public Field {
 protected:
  void SetUp() override {
    Field::SetUp();
    physics_world_create();
    bike = build_racer("crf450(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    const dReal *p = dBodyGetPosition(bike->bodies[FRAME_BODY]);
    translate_racer(bike, 2 - (float)p[0], 12 - (float)p[1], 2 - (float)p[2]);
    bike->front.depth = bike->rear.depth = 0;  // no new events
  }
  void TearDown() override {
    free_racer(bike);
    physics_world_destroy();
    Field::TearDown();
  }
  void queue(float x, float z, float px, float pz) {
    bike->erosion[bike->erosion_write] = BikeErosionEvent{x, z, px, pz};
    bike->erosion_write = (bike->erosion_write + 1) % BIKE_EROSION_RING;
  }
  Bike *bike = nullptr;
};

TEST_F(Erosion, DirtMovesBackAndOnlyDownhillOrShallow) {
  // Push 150 lb toward +x: d = 2 ft, the dirt goes to x - 2. The defaults allow a rise of
  // 0.25 x 2 = 0.5 ft.
  struct Case {
    float rise;  // target height above the source, ft
    bool moves;
  } cases[] = {{1.0f, false}, {0.5f, true}, {-1.0f, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rise);
    for (int i = 0; i < t->samples * t->samples; i++) t->heights[i] = 10;
    // The target at x = 20 stands `rise` above the source at x = 22.
    for (int r = 0; r < t->samples; r++)
      for (int col = 0; col <= 20; col++) t->heights[r * t->samples + col] = 10 + c.rise;
    std::vector<float> before(t->heights, t->heights + t->samples * t->samples);
    queue(22, 16, 150, 0);
    erosion_apply(bike, t, 100);
    EXPECT_EQ(bike->erosion_read, bike->erosion_write);
    bool moved = memcmp(before.data(), t->heights, before.size() * sizeof(float)) != 0;
    EXPECT_EQ(moved, c.moves);
    if (c.moves) {
      EXPECT_LT(height_at(t, 22, 16), before[16 * t->samples + 22]);
    }
  }
}

TEST_F(Erosion, EventsNearTheBikeWait) {
  queue(5, 5, 150, 0);  // within 10 ft of the bike at (2, 2)
  queue(25, 25, 150, 0);
  erosion_apply(bike, t, 100);
  EXPECT_EQ(changed_samples(), 0);
  EXPECT_EQ(bike->erosion_read, 0) << "the event and all behind it stay queued";
  translate_racer(bike, 20, 0, 0);  // the bike rides on
  erosion_apply(bike, t, 100);
  EXPECT_GT(changed_samples(), 0);
  EXPECT_EQ(bike->erosion_read, bike->erosion_write);
}

// ---- roost particles ----
TEST(Roost, PoolFlightAndRetirement) {
  Terrain *t = make_field(4, 1.0f, flat);
  RoostType type;
  roost_type_defaults(&type);
  type.mode = 1;
  roost_pool_reset();
  long allocations = g_allocations;
  // Thrown up from below the ground: it flies on while rising, lands on the first falling
  // tick below the surface; fade_a 254 makes it transparent after 128 ticks.
  ASSERT_EQ(roost_particle_add(vec3(16, 9, 16), vec3(3, 20, 0), &type), 1);
  int ticks = 0, rose = 0;
  while (roost_live_count() > 0 && ticks < 1000) {
    float y = roost_live()->position.y;
    roost_update(t);
    ticks++;
    if (roost_live_count() && roost_live()->position.y > y) rose++;
    if (ticks == 128 && roost_live_count()) {
      EXPECT_EQ(roost_live()->colour[3], 0);
    }
  }
  EXPECT_GT(rose, 20);
  EXPECT_EQ(roost_live_count(), 0);
  EXPECT_GT(ticks, 128);
  EXPECT_LT(ticks, 400);
  // All 2 000 live: more roost is dropped silently.
  for (int i = 0; i < ROOST_PARTICLES; i++) roost_particle_add(vec3(1, 50, 1), vec3(0, 0, 0), &type);
  EXPECT_EQ(roost_particle_add(vec3(1, 50, 1), vec3(0, 0, 0), &type), 0);
  EXPECT_EQ(roost_live_count(), ROOST_PARTICLES);
  int listed = 0;
  for (const RoostParticle *p = roost_live(); p; p = p->next) listed++;
  EXPECT_EQ(listed, ROOST_PARTICLES);
  EXPECT_EQ(g_allocations, allocations) << "spawning and retiring are list moves";
  roost_pool_reset();
  EXPECT_EQ(roost_live_count(), 0);
  free_field(t);
}

// A wheel spinning on loose ground throws particles that rise, fall and vanish; the count
// rule (2.5 a tick: 2 or 3) never exceeds the budget; splash alternates sides.
TEST(Roost, SpinningWheelThrowsDirt) {
  Terrain *t = make_field(4, 1.0f, flat);
  BikeRig rig;
  rig.make("crf450(2013)", t, 16, 11.5f, 16);
  rig.run(64);  // settle on the ground
  Bike *b = rig.bike;
  ASSERT_GT(b->rear.depth, 0);
  RoostType &r = t->surfaces[0].roost[0];
  r.mode = 1;
  r.count = 2.5f;
  roost_pool_reset();
  long roost_allocations = 0;
  // The rear wheel spins under a slowly rolling bike: the tyre slips against the ground.
  dBodySetAngularVel(b->rear.body, -40, 0, 0);
  dBodySetLinearVel(b->rear.body, 0, 0, -5);
  int most = 0, least = 1000;
  for (int i = 0; i < 50; i++) {
    int before = roost_live_count();
    wheel_ground_contact(t, &b->rear, 1);
    long a = g_allocations;
    roost_spawn(&b->rear, 1, 1000, 6.2831855f, i, t);
    roost_allocations += g_allocations - a;
    int n = roost_live_count() - before;
    most = std::max(most, n);
    least = std::min(least, n);
    dJointGroupEmpty(physics_contact_group());
  }
  EXPECT_EQ(least, 2);
  EXPECT_EQ(most, 3);
  int live = roost_live_count();
  roost_spawn(&b->rear, 1, 1, 6.2831855f, 0, t);  // budget 1
  EXPECT_EQ(roost_live_count(), live + 1);
  float highest = 0;
  long a = g_allocations;
  for (int i = 0; i < 1000 && roost_live_count() > 0; i++) {
    roost_update(t);
    for (const RoostParticle *p = roost_live(); p; p = p->next) highest = std::max(highest, p->position.y);
  }
  roost_allocations += g_allocations - a;
  EXPECT_GT(highest, 11.5f) << "the dirt rises above the wheel";
  EXPECT_EQ(roost_live_count(), 0) << "and all of it lands";
  EXPECT_EQ(roost_allocations, 0);

  // Splash: alternate sides of the wheel, tick by tick.
  r.mode = 2;
  r.count = 1;
  r.randomize = 0;
  dBodySetLinearVel(b->rear.body, 0, 0, -20);
  wheel_ground_contact(t, &b->rear, 1);
  float side[2];
  for (int tick = 0; tick < 2; tick++) {
    roost_pool_reset();
    roost_spawn(&b->rear, 1, 10, 6.2831855f, tick, t);
    ASSERT_EQ(roost_live_count(), 1);
    side[tick] = roost_live()->velocity.x;
  }
  EXPECT_LT(side[0] * side[1], 0);
  dJointGroupEmpty(physics_contact_group());
  rig.destroy();
}

// ---- erosion on the starter track ----
class Ruts : public ::testing::Test {
 protected:
  void SetUp() override {
    home = test_support::use_test_home("ground");
    config_reset_defaults();
    physics_world_create();
    sim_reset();
    SessionHooks h = robot_session_hooks();
    h.erode = [](Bike *b) { erosion_apply(b, terrain_current(), session_options()->erosion); };
    h.roost_emit = [](Bike *b, int current) {
      roost_emit(b, current, session_options()->roost_frequency, session_clock()->tick, terrain_current());
    };
    h.roost_update = []() { roost_update(terrain_current()); };
    install_session_hooks(&h);
    *session_options() = SessionOptions{};
    session_options()->roost_frequency = 1000;
  }
  void TearDown() override {
    session_end();
    track_unload();
    set_session_hooks(nullptr);
    physics_world_destroy();
    robot_reset();
    std::string cmd = "rm -rf " + home;
    (void)system(cmd.c_str());
  }
  std::string home;
};

TEST_F(Ruts, RobotLeavesRutsWhereItRodeAndRestartReloads) {
  track_select("practice", nullptr);
  int lineup[MAX_RACERS] = {LINEUP_ROBOT};
  session_options()->erosion = 100;
  ASSERT_TRUE(start_session(lineup, 0, 0, 0, 10, 1)) << "build the starter data";
  Terrain *t = terrain_current();
  int n = t->samples;
  std::vector<float> original(t->heights, t->heights + (size_t)n * n);
  std::vector<uint8_t> ridden((size_t)n * n, 0);  // samples within reach of a wheel contact
  const SessionClock *c = session_clock();
  Bike *b = racer_at(0)->bike;
  int reach = (int)std::ceil(12 / t->spacing);  // radius 4 + displacement 2, twice over
  int live_max = 0;
  while (!c->results_final && c->tick < c->start_tick + 20 * 60 * 128) {
    run_tick();
    live_max = std::max(live_max, roost_live_count());
    for (const WheelContact *w : {&b->front, &b->rear}) {
      if (!(w->depth > 0)) continue;
      int cc = (int)(w->point.x / t->spacing), rr = (int)(w->point.z / t->spacing);
      for (int j = std::max(0, rr - reach); j <= std::min(n - 1, rr + reach); j++)
        for (int i = std::max(0, cc - reach); i <= std::min(n - 1, cc + reach); i++)
          ridden[(size_t)j * n + i] = 1;
    }
  }
  EXPECT_TRUE(c->results_final) << "ten laps ridden";
  EXPECT_GT(live_max, 0);
  EXPECT_LE(live_max, ROOST_PARTICLES);
  int lower = 0, higher = 0, stray = 0;
  for (size_t i = 0; i < original.size(); i++) {
    if (t->heights[i] == original[i]) continue;
    if (!ridden[i]) stray++;
    if (t->heights[i] < original[i] - 0.01f) lower++;
    if (t->heights[i] > original[i] + 0.01f) higher++;
  }
  EXPECT_EQ(stray, 0) << "the ground away from the wheels is unchanged byte for byte";
  EXPECT_GT(lower, 50) << "ruts";
  EXPECT_GT(higher, 50) << "and the dirt piled behind";
  EXPECT_TRUE(t->terrain_modified);

  // A restart loads the track's ground again.
  ASSERT_TRUE(start_session(lineup, 0, 0, 0, 10, 1));
  t = terrain_current();
  EXPECT_FALSE(t->terrain_modified);
  EXPECT_EQ(memcmp(original.data(), t->heights, original.size() * sizeof(float)), 0);
  EXPECT_EQ(roost_live_count(), 0);

  // Erosion off changes nothing.
  session_options()->erosion = 0;
  for (int i = 0; i < 128 * 60; i++) run_tick();
  EXPECT_EQ(memcmp(original.data(), t->heights, original.size() * sizeof(float)), 0);
  EXPECT_EQ(t->change_count, 0);
}

}  // namespace
