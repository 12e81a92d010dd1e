// The headless race runner end to end: gate drop, laps, finish, results.txt, a series event
// in the standings, and the same results for the same seed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/test_support.h"

namespace {

using test_support::read_file;

class Dvrace : public ::testing::Test {
 protected:
  std::string home, binary = std::string(DV_BINARY_DIR) + "/dvrace";
  void SetUp() override {
    if (access(binary.c_str(), X_OK) != 0) GTEST_SKIP() << "dvrace is not built";
    home = "/tmp/dv_test_dvrace_" + std::to_string(getpid());
    mkdir(home.c_str(), 0755);
  }
  void TearDown() override {
    if (!home.empty()) (void)system(("rm -rf " + home).c_str());
  }
  // Runs dvrace with the arguments; returns its standard output and exit status.
  int run(const std::string &args, std::string *out) {
    std::string data = getenv("DV_HOME") ? getenv("DV_HOME") : DV_BINARY_DIR;
    std::string file = home + "/out.txt";
    std::string cmd = "DV_HOME=" + data + " XDG_DATA_HOME=" + home + " " + binary + " " + args +
                      " > " + file + " 2>&1";
    int status = system(cmd.c_str());
    *out = read_file(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(Dvrace, RaceToTheFinishTwiceTheSame) {
  std::string first, second;
  ASSERT_EQ(run("--robots 2 --laps 1 --seed 7 --max-minutes 10", &first), 0) << first;
  EXPECT_NE(first.find("Finished after"), std::string::npos) << first;
  EXPECT_NE(first.find(" No. |         Bike | Laps | Total Time | BLap |  Best Time\n"),
            std::string::npos);
  std::string results = read_file(home + "/Dirtvane/results.txt");
  EXPECT_EQ(results.rfind("Time=0.00|Laps=1|Track=rabbithill|Date=", 0), 0u) << results;
  EXPECT_NE(results.find("\r\n"), std::string::npos);
  ASSERT_EQ(run("--robots 2 --laps 1 --seed 7 --max-minutes 10 --record", &second), 0);
  EXPECT_EQ(first, second);
  struct stat demo;
  ASSERT_EQ(stat((home + "/Dirtvane/demos/default.dvdemo").c_str(), &demo), 0);
  EXPECT_GT(demo.st_size, 1000);
}

TEST_F(Dvrace, SeriesEventReachesTheStandings) {
  std::string dir = home + "/Dirtvane";
  mkdir(dir.c_str(), 0755);
  FILE *f = fopen((dir + "/mini.series").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fprintf(f, "\"Mini\" 1 Novice 20 1\n\"Only moto\" rabbithill 0 1\n");
  for (int table = 0; table < 2; table++) {
    for (int i = 0; i < 40; i++) fprintf(f, "%d ", i < 2 ? 2 - i : 0);
    fprintf(f, "\n");
  }
  fclose(f);
  std::string out;
  ASSERT_EQ(run("--series mini.series --max-minutes 10 --quiet", &out), 0) << out;
  std::string standings = read_file(dir + "/mini.series_standings");
  // The places come from the race's own results: the row of robot 20 (the series' one
  // robot) and the other row (the rider in the human's place), in finishing order.
  std::string results = read_file(home + "/Dirtvane/results.txt");
  size_t robot_row = results.find("\r\n  20 |"), other_row = results.find("\r\n 999 |");
  ASSERT_NE(robot_row, std::string::npos) << results;
  ASSERT_NE(other_row, std::string::npos) << results;
  EXPECT_EQ(standings, robot_row < other_row ? "1 2 \n" : "2 1 \n") << results;
  // Every event has been run now.
  EXPECT_EQ(run("--series Mini --quiet", &out), 1);
  EXPECT_NE(out.find("every event"), std::string::npos) << out;
}

// A sweep runs each race as it runs alone, side by side, and sums them up in one table.
TEST_F(Dvrace, SweepRacesAsTheyRunAlone) {
  std::string sweep, alone;
  std::string race = "--track practice --robots 3 --laps 1 --max-minutes 10";
  ASSERT_EQ(run(race + " --seeds 4-5 --skills Novice --jobs 2", &sweep), 0) << sweep;
  EXPECT_NE(sweep.find("2 races, worst hold-up"), std::string::npos) << sweep;
  for (const char *seed : {"4", "5"}) {
    SCOPED_TRACE(seed);
    ASSERT_EQ(run(race + " --skill Novice --quiet --summary --seed " + seed, &alone), 0) << alone;
    // "summary: winner best hold who finishers racers" against the table's row.
    char winner[16], who[16];
    double best, hold;
    int finishers, racers;
    ASSERT_EQ(sscanf(alone.c_str() + alone.rfind("summary: "), "summary: %15s %lf %lf %15s %d %d", winner,
                     &best, &hold, who, &finishers, &racers), 6) << alone;
    EXPECT_EQ(finishers, 3);
    char row[160];
    snprintf(row, sizeof row, "practice     Novice   %6s  %6s %9.3f", seed, winner, best);
    EXPECT_NE(sweep.find(row), std::string::npos) << row << "\n" << sweep;
  }
  EXPECT_EQ(run(race + " --seeds 5-4", &sweep), 2);
  EXPECT_EQ(run(race + " --skills Legend", &sweep), 2);
}

// A refusal is an exit status and a message, never a crash: a bad command line gives the
// usage and status 2, a track that cannot be loaded status 1.
TEST_F(Dvrace, BadArgumentsAreRefused) {
  struct Case {
    const char *args;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {"--laps", 2, "dvrace: --laps needs a value"},
      {"--robots 500", 2, "usage: dvrace"},
      {"--skill Legend", 2, "usage: dvrace"},
      {"--laps 0", 2, "dvrace: a race needs laps or minutes"},
      {"--bogus", 2, "dvrace: unknown option --bogus"},
      {"--track no_such_track", 1, "dvrace: the track 'no_such_track' could not be loaded"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(run(c.args, &out), c.status) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

}  // namespace
