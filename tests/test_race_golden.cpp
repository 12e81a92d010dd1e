// A scripted race hashed: eight robots on the starter track through the gate drop and the
// first corners, bikes touching bikes. Any change to the race's physics, the robots'
// riding or the order of a tick shows here and must be deliberate. Also the game's hook
// table that wires the race together.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bike/bike.h"
#include "common/common.h"
#include "core/core.h"
#include "core/game.h"
#include "files/config.h"
#include "platform/velk.h"
#include "race/race.h"
#include "tests/test_support.h"
#include "track/track.h"

namespace {

// The race's digest. When a deliberate change moves it, the test prints the new value:
// check the change, then put the new value here.
constexpr const char *RACE_GOLDEN_HASH = "0a6382c5c9b6f4222e0031991aa5fb4604f438fb";

constexpr int ROBOTS = 8;
constexpr int RIDE_TICKS = 128 * 30;  // the gate drops 13 to 15 s in; then 15 s of racing

::testing::Environment *const logged =
    ::testing::AddGlobalTestEnvironment(new test_support::LoggedEnvironment("race_golden"));

// The game's own wiring: robots on the learnt lines of the starter data, engine sounds,
// roost.
class RaceGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    home = test_support::use_test_home("race_golden");
    config_reset_defaults();
    physics_world_create();
    sim_reset();
    ASSERT_TRUE(game_install_session_hooks());
  }
  void TearDown() override {
    session_end();
    track_unload();
    sim_reset();
    set_session_hooks(nullptr);
    physics_world_destroy();
    test_support::remove_tree(home);
  }
  std::string home;
};

TEST_F(RaceGolden, EightRobotsThroughTheFirstCorners) {
  track_select("rabbithill", nullptr);
  int lineup[MAX_RACERS] = {};
  for (int i = 0; i < ROBOTS; i++) lineup[i] = LINEUP_ROBOT;
  ASSERT_TRUE(start_session(lineup, 0, 0, 0, 3, 1)) << "build the starter data";
  const SessionClock *c = session_clock();
  ASSERT_EQ(racer_count(), ROBOTS);

  Sha1 sha;
  sha1_init(&sha);
  for (int t = 0; t < RIDE_TICKS; t++) {
    run_tick();
    for (int slot = 0; slot < ROBOTS; slot++) {
      const Bike *b = racer_at(slot)->bike;
      for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(b->bodies[i]);
        float f[3] = {(float)p[0], (float)p[1], (float)p[2]};
        sha1_update(&sha, f, sizeof f);
      }
    }
  }
  // The race must have had bikes touching after the gate dropped, or the hash would not
  // cover the bike-to-bike contacts.
  int touched = 0;
  for (int slot = 0; slot < ROBOTS; slot++)
    touched += racer_at(slot)->bike->last_bike_contact_tick > c->start_tick;
  printf("%d of %d robots touched another bike after the gate dropped\n", touched, ROBOTS);
  EXPECT_GE(touched, 2) << "no bike touched another after the gate dropped";

  uint8_t digest[20];
  char hex[41];
  sha1_final(&sha, digest);
  sha1_hex(digest, hex);
  EXPECT_STREQ(hex, RACE_GOLDEN_HASH) << "the golden race changed; its digest is now " << hex;
}

// The game's table fills every slot it should, and a table missing one is refused with
// the slot named in the log.
TEST(GameSessionHooks, CompleteAndAnEmptySlotIsRefusedByName) {
  velk_log("\x13" "FLUSH");  // a session started before leaves the log buffered
  SessionHooks full = game_session_hooks();
  EXPECT_TRUE(game_session_hooks_complete(&full));
  EXPECT_EQ(full.physics_step, nullptr);  // the bike's own step runs in the game
  struct Case {
    const char *name;
    void (*empty)(SessionHooks *h);
  } cases[] = {
      {"sample_line", [](SessionHooks *h) { h->sample_line = nullptr; }},
      {"draw_progress", [](SessionHooks *h) { h->draw_progress = nullptr; }},
      {"engine_sound_gain", [](SessionHooks *h) { h->engine_sound_gain = nullptr; }},
      {"leave_server", [](SessionHooks *h) { h->leave_server = nullptr; }},
      {"session_loaded", [](SessionHooks *h) { h->session_loaded = nullptr; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SessionHooks h = full;
    c.empty(&h);
    EXPECT_FALSE(game_session_hooks_complete(&h));
    EXPECT_NE(test_support::log_text().find(std::string("'") + c.name + "' is empty"),
              std::string::npos);
  }
}

}  // namespace
