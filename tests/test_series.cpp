// Points series: the .series reader, standings, round ranks, gate picks and recording.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/core.h"
#include "files/files.h"
#include "race/race.h"
#include "race/race_local.h"
#include "track/track.h"

namespace {

// Sets up the ODE library once before any test in the program and closes it after the last one;
// the physics world built in the quitter test depends on this.
class OdeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { dInitODE2(0); }
  void TearDown() override { dCloseODE(); }
};
::testing::Environment *const ode_environment =
    ::testing::AddGlobalTestEnvironment(new OdeEnvironment);

// Installed as the session's track_index hook in SetUp: the two directory names the tests use map
// to indices 0 and 1, and any other name gives -1, which is what makes the "nowhere" event fail to
// parse.
int known_track(const char *dir) {
  if (strcmp(dir, "rabbithill") == 0) return 0;
  if (strcmp(dir, "practice") == 0) return 1;
  return -1;
}

// Builds one line of count values that fall by step from first and are clamped at zero. For
// example, points(25, 1) gives 25 24 23 ..., points(50, 2) gives 50 48 46 ..., and points(0, 0)
// gives all zeros.
std::string points(int first, int step, int count = SERIES_POINTS) {
  std::string s;
  for (int i = 0; i < count; i++) s += std::to_string(first - step * i > 0 ? first - step * i : 0) + " ";
  return s + "\n";
}

// One event record: name and track, then "0 3", where the 3 is read back as laps. Next comes the
// moto points line (25 down by 1), then the round points line, which falls from 50 by 2 only when
// the event closes a round and is all zeros otherwise.
std::string event(const char *name, const char *track, bool closes_round) {
  return std::string(name) + " " + track + " 0 3\n" + points(25, 1) +
         (closes_round ? points(50, 2) : points(0, 0));
}

// Builds a whole file: the quoted name, the robot count and skill word, the robot numbers 20, 21,
// ... on one line, the event count, then the events in order.
std::string series_text(int robots, const char *skill, std::vector<std::string> events) {
  std::string s = "\"Spring Cup\"\n" + std::to_string(robots) + " " + skill + "\n";
  for (int i = 0; i < robots; i++) s += std::to_string(20 + i) + " ";
  s += "\n" + std::to_string(events.size()) + "\n";
  for (const std::string &e : events) s += e;
  return s;
}

// Every test starts from a reset simulation with only the track lookup hook set; the other hooks
// are zeroed by the empty initialiser. TearDown removes the hooks and resets the series module, so
// parsed series do not carry over into the next test.
class SeriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_reset();
    SessionHooks h = {};
    h.track_index = known_track;
    set_session_hooks(&h);
  }
  void TearDown() override {
    set_session_hooks(nullptr);
    series_reset();
  }
};

TEST_F(SeriesTest, ParsesNamesSkillAndEvents) {
  std::string text = series_text(
      3, "Amateur",
      {event("\"Moto 1\"", "rabbithill", false), event("Moto2", "\"practice\"", true)});
  Series s;
  // The quotes are dropped from both names and tracks: "Moto 1" keeps its space, and the quoted
  // "practice" still resolves to index 1.
  ASSERT_EQ(series_parse(text.data(), text.size(), "series/spring.series", &s), 1);
  EXPECT_STREQ(s.name, "Spring Cup");
  EXPECT_EQ(s.robot_count, 3);
  EXPECT_EQ(s.skill, 1);
  EXPECT_EQ(s.robots[2], 22);
  ASSERT_EQ(s.event_count, 2);
  EXPECT_STREQ(s.events[0].name, "Moto 1");
  EXPECT_STREQ(s.events[1].track, "practice");
  EXPECT_EQ(s.events[1].track_index, 1);
  EXPECT_EQ(s.events[0].laps, 3);
  EXPECT_EQ(s.events[0].moto_points[0], 25);
  EXPECT_EQ(s.events[0].round_points[0], 0);
  EXPECT_EQ(s.events[1].round_points[1], 48);
  // The standings name is "@" followed by the file name given to the parser and then "_standings".
  EXPECT_STREQ(s.standings, "@series/spring.series_standings");
  series_free(&s);

  // Word to skill level; the unlisted word Crazy reads as 2, the same as Expert.
  struct Skill {
    const char *word;
    int skill;
  } skills[] = {{"Novice", 0}, {"Amateur", 1}, {"Expert", 2}, {"Crazy", 2}};
  for (const Skill &k : skills) {
    SCOPED_TRACE(k.word);
    text = series_text(1, k.word, {event("a", "rabbithill", true)});
    ASSERT_EQ(series_parse(text.data(), text.size(), "x.series", &s), 1);
    EXPECT_EQ(s.skill, k.skill);
    series_free(&s);
  }
}

TEST_F(SeriesTest, BadFilesAreDropped) {
  std::string good = series_text(2, "Expert", {event("a", "rabbithill", true)});
  // An event whose moto line has only 39 values and no round points line after it.
  std::string short_points = "a rabbithill 0 3\n" + points(25, 1, 39) + "\n";
  struct Case {
    const char *why;
    std::string text;
  } cases[] = {
      {"unknown track", series_text(2, "Expert", {event("a", "nowhere", true)})},
      {"39 moto points", series_text(2, "Expert", {short_points})},
      {"event missing", "\"x\" 2 Expert 20 21 1\n"},
      {"too many robots", series_text(160, "Expert", {event("a", "rabbithill", true)})},
      {"negative robots", "x -1 Expert 0\n"},
      {"no skill", "x 2"},
      {"empty", ""},
      {"truncated", good.substr(0, good.size() - 10)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    Series s;
    EXPECT_EQ(series_parse(c.text.data(), c.text.size(), "x.series", &s), 0);
  }
  Series s;
  ASSERT_EQ(series_parse(good.data(), good.size(), "x.series", &s), 1);
  series_free(&s);
  // 160 robots is rejected and 159 is accepted, so the limit lies between the two.
  std::string most = series_text(159, "Expert", {event("a", "rabbithill", true)});
  ASSERT_EQ(series_parse(most.data(), most.size(), "x.series", &s), 1);
  series_free(&s);
}

TEST_F(SeriesTest, StandingsLinesAndRoundRanks) {
  // Two motos make a round: points only on the second.
  std::string text = series_text(
      2, "Novice",
      {event("m1", "rabbithill", false), event("m2", "rabbithill", true),
       event("m3", "rabbithill", true)});
  Series s;
  ASSERT_EQ(series_parse(text.data(), text.size(), "x.series", &s), 1);
  // Moto 1: robot 0 first, robot 1 second, human third (25, 24, 23 points).
  // Moto 2: human first, robot 1 second, robot 0 third: sums 48, 48, 48 - ties go to the
  // better finish in the closing moto.
  const char *standings = "1 2 3 \n3 2 1 \n2 1 3";  // the last line is not complete
  // Each line gives, for robot 0, robot 1 and then the human, the 1-based finishing position in
  // one event. The unterminated third line is not counted, so completed stops at 2.
  series_parse_standings(&s, standings, strlen(standings));
  EXPECT_EQ(s.completed, 2);
  // round_ranks is indexed by participant and holds a 0-based rank.
  EXPECT_EQ(s.events[1].round_ranks[2], 0);  // human
  EXPECT_EQ(s.events[1].round_ranks[1], 1);
  EXPECT_EQ(s.events[1].round_ranks[0], 2);
  // The round points of the closing event follow the rank: 50, 48 and 46 for ranks 0, 1 and 2.
  EXPECT_EQ(series_points(&s, 2), 50);
  EXPECT_EQ(series_points(&s, 1), 48);
  EXPECT_EQ(series_points(&s, 0), 46);

  // Sums decide before the closing finish does.
  const char *standings2 = "1 3 2 \n2 3 1 \n";  // robot 0: 25 + 24, human: 24 + 25... tie
  series_parse_standings(&s, standings2, strlen(standings2));
  EXPECT_EQ(s.events[1].round_ranks[2], 0);
  EXPECT_EQ(s.events[1].round_ranks[0], 1);
  // The same finishes twice: robot 0 has 50, the human 48 and robot 1 46, so the ranks follow the
  // sums.
  const char *standings3 = "1 3 2 \n1 3 2 \n";
  series_parse_standings(&s, standings3, strlen(standings3));
  EXPECT_EQ(s.events[1].round_ranks[0], 0);
  EXPECT_EQ(s.events[1].round_ranks[2], 1);
  EXPECT_EQ(s.events[1].round_ranks[1], 2);

  // Reading stops at the first bad line and keeps the lines before it; completed counts the
  // accepted lines.
  struct Bad {
    const char *text;
    int completed;
  } bad[] = {
      {"1 2\n3 2 1 \n", 0},        // a short line ends the reading
      {"1 2 3 \n0 1 2 \n", 1},     // position 0 does not exist
      {"1 2 3 \n1 2 4 \n", 1},     // nor does a position past the field
      {"1 2 3 \n1 2 3 \n1 2 3 \n1 2 3 \n", 3},  // more lines than events
      {"", 0},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.text);
    series_parse_standings(&s, b.text, strlen(b.text));
    EXPECT_EQ(s.completed, b.completed);
  }
  series_free(&s);
}

TEST_F(SeriesTest, GateOrderTables) {
  // With 14 robots, pick p goes to gate 6 + 2p.
  int small[] = {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34};
  for (int p = 0; p < 15; p++) EXPECT_EQ(series_gate_position(14, p), small[p]);
  // With 20 robots the picks alternate outward from gate 10 down to gate 0, then take gates 20 and
  // 21.
  int large[] = {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0, 20, 21};
  for (int p = 0; p < 22; p++) EXPECT_EQ(series_gate_position(20, p), large[p]);

  for (int n : {14, 20}) {
    SCOPED_TRACE(n);
    std::string text = series_text(n, "Expert",
                                   {event("m1", "rabbithill", true), event("m2", "rabbithill", true)});
    Series s;
    ASSERT_EQ(series_parse(text.data(), text.size(), "x.series", &s), 1);
    int lineup[MAX_RACERS];
    // Before any event has been completed, the robots stand in file order in slots 0 to n-1, and
    // the human is in slot n.
    ASSERT_EQ(series_event_lineup(&s, lineup), 1);
    for (int p = 0; p < n; p++) EXPECT_EQ(lineup[p], LINEUP_ROBOT_NUMBER + 20 + p);
    EXPECT_EQ(lineup[n], LINEUP_HUMAN);
    // After the first event, finishing in participant order: the last finisher (the
    // human, position n) picks first.
    s.completed = 1;
    // Participant p finished in place p, so robot 20 came first and takes the last pick,
    // gate_position(n, n).
    for (int p = 0; p <= n; p++) s.events[0].finishes[p] = p;
    ASSERT_EQ(series_event_lineup(&s, lineup), 1);
    EXPECT_EQ(lineup[series_gate_position(n, 0)], LINEUP_HUMAN);
    EXPECT_EQ(lineup[series_gate_position(n, n)], LINEUP_ROBOT_NUMBER + 20);
    int used = 0;
    // Exactly the n robots and the human are placed; every other slot stays LINEUP_EMPTY.
    for (int i = 0; i < MAX_RACERS; i++) used += lineup[i] != LINEUP_EMPTY;
    EXPECT_EQ(used, n + 1);
    s.completed = 2;
    // With every event completed, no lineup is made.
    EXPECT_EQ(series_event_lineup(&s, lineup), 0);
    series_free(&s);
  }
}

// A human who quits before finishing keeps position n, last; the robots that ran take the
// places in running order, and the result reaches the standings file.
TEST_F(SeriesTest, QuitterIsLastAndStandingsAreWritten) {
  // A home directory for this process only; the standings file is later read from home/Dirtvane
  // under it.
  std::string home = std::string("/tmp/dv_test_series_") + std::to_string(getpid());
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  datafile_reset_for_tests();
  physics_world_create();
  racer_table_reset();
  results_reset();

  std::string text = series_text(3, "Expert", {event("m1", "rabbithill", true),
                                               event("m2", "rabbithill", true)});
  Series *s = nullptr;
  // The module's position of the series, which set_running_series needs; s points into the
  // module's own list.
  int index = -1;
  {
    Series parsed;
    ASSERT_EQ(series_parse(text.data(), text.size(), "cup.series", &parsed), 1);
    // Put it into the module's list through the file scanner's path.
    DataFile *f = datafile_open("@cup.series", "wb");
    ASSERT_NE(f, nullptr);
    datafile_write(f, text.data(), text.size());
    datafile_close(f);
    series_free(&parsed);
    datafile_reset_for_tests();
    scan_series();
    // The data set's own series are found too; take ours by its file name.
    for (int i = 0; i < series_count(); i++)
      if (!strcmp(series_at(i)->file, "cup.series")) s = series_at(index = i);
    ASSERT_NE(s, nullptr);
  }
  // Robot 20 of the series has no racer, so it does not ride.
  const char *numbers[] = {"1", "21", "22"};  // human (slot 0), then robots 21 and 22
  TimingGate gates[2] = {{0, 0, 0, 0, 0, -1, 5}, {0, 0, -50, 0, 0, -1, 5}};
  int lap[2] = {0, 1};
  set_timing_gates(gates, 2, lap, 2, lap, 2);
  for (int slot = 0; slot < 3; slot++) {
    Racer *r = racer_at(slot);
    r->kind = slot == 0 ? RACER_HUMAN : RACER_ROBOT;
    snprintf(r->number, sizeof r->number, "%s", numbers[slot]);
    r->bike = build_racer("kx125", slot, numbers[slot], nullptr, nullptr, nullptr, nullptr);
    // The human leads on the road but has not finished.
    for (int i = 0; i < 3 - slot; i++) store_crossing(r->bike->timing, i, 100 * (i + 1));
  }
  clock_reset();
  clock_set_laps(3, 0);
  update_results();
  // The race is not final, because the human has not finished.
  ASSERT_EQ(session_clock()->results_final, 0);
  set_running_series(index, 0);
  // Recording clears the running series, which makes the repeat call below a no-op.
  record_series_event();
  EXPECT_EQ(running_series(nullptr), -1);
  EXPECT_EQ(s->completed, 1);
  // Finishes are indexed by participant, with robots 20, 21 and 22 first and the human last. Both
  // the non-starter and the quitter get 3.
  EXPECT_EQ(s->events[0].finishes[3], 3);  // the human: last
  EXPECT_EQ(s->events[0].finishes[1], 0);  // robot 21
  EXPECT_EQ(s->events[0].finishes[2], 1);  // robot 22
  EXPECT_EQ(s->events[0].finishes[0], 3);  // robot 20 did not ride

  // Not the running event any more: nothing is recorded twice.
  record_series_event();
  EXPECT_EQ(s->completed, 1);

  // The standings file holds the line and reads back.
  FILE *f = fopen((home + "/Dirtvane/cup.series_standings").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  fclose(f);
  // The same finishes written 1-based: robot 20 is 4, robot 21 is 1, robot 22 is 2 and the human
  // is 4.
  EXPECT_STREQ(line, "4 1 2 4 \n");
  s->completed = 0;
  // Loading from the file restores completed to 1 from the line written above.
  series_load_standings(s);
  EXPECT_EQ(s->completed, 1);
  EXPECT_EQ(s->events[0].finishes[1], 0);

  session_end();
  clear_timing_gates();
  physics_world_destroy();
  std::string cmd = "rm -rf " + home;
  (void)system(cmd.c_str());
}

}  // namespace

// The starter series (installed with the starter data) read against the starter tracks.
TEST(StarterSeries, BothParseWithTheirFields) {
  // Uses the build directory unless DV_HOME is already set. Clearing the hooks means the starter
  // tracks are not checked against known_track's two names.
  if (!getenv("DV_HOME")) setenv("DV_HOME", DV_BINARY_DIR, 1);
  datafile_reset_for_tests();
  set_session_hooks(nullptr);
  struct Case {
    const char *file;
    int robots, gate0, gate1;
  } cases[] = {{"rabbit_hill_cup.series", 14, 6, 8}, {"dirtvane_open.series", 20, 10, 9}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = std::string(DV_SOURCE_DIR) + "/tools/series/" + c.file;
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    Series s;
    ASSERT_EQ(series_parse(text.data(), text.size(), c.file, &s), 1);
    EXPECT_EQ(s.robot_count, c.robots);
    EXPECT_GE(s.event_count, 4);
    // These match the gate tables checked above: 6 and 8 for 14 robots, and 10 and 9 for 20.
    EXPECT_EQ(series_gate_position(s.robot_count, 0), c.gate0);
    EXPECT_EQ(series_gate_position(s.robot_count, 1), c.gate1);
    for (int i = 0; i < s.robot_count; i++) {
      EXPECT_GE(s.robots[i], 20);
      EXPECT_LE(s.robots[i], 99);
    }
    series_free(&s);
  }
}
