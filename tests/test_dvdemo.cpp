// The demo analyser end to end: a race recorded by the race runner, then read back by
// dvdemo: one CSV row per stored state, the positions where playback placed the racers, the
// laps of the race's own results, and damaged files refused with the game's message.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::read_file;

// What the test reads of the demo file itself: the racers' numbers in header order and
// every stored state by racer index, tick and bytes.
struct StoredState {
  int racer;
  int32_t tick;
  uint8_t bytes[39];
};
struct DemoContents {
  std::vector<std::string> numbers;
  std::vector<StoredState> states;
  size_t header_length = 0;  // bytes
};

uint32_t le32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | (uint8_t)s[at + i];
  return v;
}

// Reads a version 6 demo the plain way: header lines, then blocks of 44-byte entries.
DemoContents read_demo(const std::string &data) {
  DemoContents d;
  size_t pos = 0;
  auto line = [&]() {
    size_t end = data.find('\n', pos);
    std::string text = data.substr(pos, end - pos);
    pos = end + 1;
    return text;
  };
  int count = 0;
  sscanf(line().c_str(), "DV06 %d", &count);
  line();  // the track
  for (int i = 0; i < count; i++) {
    line();
    d.numbers.push_back(line());
    while (!line().empty()) {
    }
  }
  d.header_length = pos;
  uint32_t previous = 0;
  while (pos + 9 <= data.size()) {
    uint32_t size = le32(data, pos) ^ previous;
    int type = (uint8_t)data[pos + 8];
    pos += 9;
    if (type == 1)
      for (uint32_t k = 0; k + 44 <= size; k += 44) {
        StoredState s;
        s.racer = (uint8_t)data[pos + k];
        s.tick = (int32_t)le32(data, pos + k + 1);
        memcpy(s.bytes, data.data() + pos + k + 5, 39);
        d.states.push_back(s);
      }
    pos += size;
    previous = size;
  }
  return d;
}

class Dvdemo : public ::testing::Test {
 protected:
  std::string home, bin = std::string(DV_BINARY_DIR) + "/";
  void SetUp() override {
    if (access((bin + "dvdemo").c_str(), X_OK) != 0 || access((bin + "dvrace").c_str(), X_OK) != 0)
      GTEST_SKIP() << "dvdemo or dvrace is not built";
    home = "/tmp/dv_test_dvdemo_" + std::to_string(getpid());
    mkdir(home.c_str(), 0755);
  }
  void TearDown() override {
    if (!home.empty()) test_support::remove_tree(home);
  }
  // Runs a tool with the arguments; standard output in *out, standard error in *err;
  // returns the exit status, or -1 when it did not exit (a crash).
  int run(const std::string &tool, const std::string &args, std::string *out, std::string *err = nullptr) {
    std::string data = getenv("DV_HOME") ? getenv("DV_HOME") : DV_BINARY_DIR;
    std::string cmd = "DV_HOME=" + data + " XDG_DATA_HOME=" + home + " " + bin + tool + " " + args +
                      " > " + home + "/out.txt 2> " + home + "/err.txt";
    int status = system(cmd.c_str());
    *out = read_file(home + "/out.txt");
    if (err) *err = read_file(home + "/err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string demo() { return home + "/Dirtvane/demos/default.dvdemo"; }
  void record_race(std::string *results) {
    ASSERT_EQ(run("dvrace", "--track practice --robots 2 --laps 2 --seed 5 --max-minutes 10 --record", results), 0)
        << *results;
  }
};

std::vector<std::vector<std::string>> csv_rows(const std::string &text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream l(line);
    std::string cell;
    while (std::getline(l, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.push_back("");
    rows.push_back(cells);
  }
  return rows;
}

// "m:ss.mmm" in seconds.
double clock_seconds(const std::string &text) {
  int minutes = 0;
  double secs = 0;
  sscanf(text.c_str(), "%d:%lf", &minutes, &secs);
  return minutes * 60 + secs;
}

TEST_F(Dvdemo, CsvHasEveryStoredStateWherePlaybackPlacedIt) {
  std::string results, csv;
  record_race(&results);
  DemoContents d = read_demo(read_file(demo()));
  ASSERT_EQ(d.numbers.size(), 2u);
  ASSERT_GT(d.states.size(), 1000u);
  ASSERT_EQ(run("dvdemo", "csv " + demo(), &csv), 0);
  auto rows = csv_rows(csv);
  ASSERT_GT(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 17u);
  EXPECT_EQ(rows[0][0], "time");

  // One row per stored state, keyed by racer number and tick.
  std::map<std::pair<std::string, int32_t>, const StoredState *> stored;
  for (const StoredState &s : d.states) stored[{d.numbers[s.racer], s.tick}] = &s;
  ASSERT_EQ(rows.size() - 1, stored.size());
  // x and z are placed exactly where the state's 24-bit fractions of the terrain's width
  // put them: the same width for every row.
  std::vector<double> widths;
  for (size_t i = 1; i < rows.size(); i++) {
    ASSERT_EQ(rows[i].size(), 17u) << i;
    auto it = stored.find({rows[i][2], (int32_t)atol(rows[i][1].c_str())});
    ASSERT_NE(it, stored.end()) << "row " << i << " was never stored";
    const uint8_t *b = it->second->bytes;
    double fx = (b[0] | b[1] << 8 | b[2] << 16) / 16777215.0;
    double fz = (b[6] | b[7] << 8 | b[8] << 16) / 16777215.0;
    if (fx > 0.05) widths.push_back(atof(rows[i][3].c_str()) / fx);
    if (fz > 0.05) widths.push_back(atof(rows[i][5].c_str()) / fz);
  }
  ASSERT_GT(widths.size(), 100u);
  for (double w : widths) EXPECT_NEAR(w, widths[0], widths[0] * 2e-4);

  // --racer and --every thin the rows out.
  std::string one;
  ASSERT_EQ(run("dvdemo", "csv " + demo() + " --racer " + d.numbers[1] + " --every 10", &one), 0);
  size_t of_racer = 0;
  for (const auto &kv : stored) of_racer += kv.first.first == d.numbers[1];
  EXPECT_EQ(csv_rows(one).size() - 1, (of_racer + 9) / 10);
}

TEST_F(Dvdemo, LapsAgreeWithTheRaceResults) {
  std::string results, laps, info;
  record_race(&results);
  ASSERT_EQ(run("dvdemo", "laps " + demo(), &laps), 0);
  ASSERT_EQ(run("dvdemo", "info " + demo(), &info), 0);
  EXPECT_NE(info.find("version 6, track practice, 2 laps"), std::string::npos) << info;
  // The results table: number | bike | laps | total | best lap number | best time.
  std::istringstream in(results);
  std::string line;
  int racers = 0;
  while (std::getline(in, line)) {
    char number[16], bike[64], total[32], best[32];
    int lap_count, best_lap;
    if (sscanf(line.c_str(), " %15s | %63s | %d | %31s | %d | %31s", number, bike, &lap_count, total, &best_lap,
               best) != 6)
      continue;
    racers++;
    SCOPED_TRACE(number);
    // dvdemo's lap lines of this racer: "lap time S1 .. S4".
    size_t at = laps.find("Racer " + std::string(number) + " ");
    ASSERT_NE(at, std::string::npos) << laps;
    std::istringstream racer(laps.substr(at));
    std::getline(racer, line);
    std::getline(racer, line);
    double sum = 0, fastest = 0;
    for (int lap = 1; lap <= lap_count; lap++) {
      ASSERT_TRUE(std::getline(racer, line));
      int n;
      double t;
      ASSERT_EQ(sscanf(line.c_str(), "%d %lf", &n, &t), 2) << line;
      EXPECT_EQ(n, lap);
      sum += t;
    }
    ASSERT_TRUE(std::getline(racer, line));
    ASSERT_EQ(sscanf(line.c_str(), " best %lf", &fastest), 1) << line;
    // Playback places racers from states stored every 4 ticks: a crossing may fall a tick
    // or two from where the simulated bike made it.
    EXPECT_NEAR(sum, clock_seconds(total), 2.5 / 128);
    EXPECT_NEAR(fastest, clock_seconds(best), 2.5 / 128);
    EXPECT_NE(info.find(std::string(number)), std::string::npos);
  }
  EXPECT_EQ(racers, 2);
}

TEST_F(Dvdemo, BadFilesAreRefusedWithTheGamesMessage) {
  std::string results, out, err;
  record_race(&results);
  std::string good = read_file(demo());
  size_t header = read_demo(good).header_length;
  struct Case {
    const char *name;
    std::string contents;  // empty: the file is not there
    const char *message;
  } cases[] = {
      {"missing", "", "can't open"},
      {"garbage", "this is not a demo\n", "is not a demo"},
      {"short header", good.substr(0, 20), "is not a demo"},
      {"cut in a block", good.substr(0, header + 9 + 10), "Demo file damaged - playback stopped"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = home + "/case.dvdemo";
    unlink(path.c_str());
    if (!c.contents.empty()) test_support::write_file(path, c.contents);
    for (const char *command : {"info", "csv", "laps"}) {
      EXPECT_EQ(run("dvdemo", std::string(command) + " " + path, &out, &err), 1) << command;
      EXPECT_NE(err.find(c.message), std::string::npos) << command << ": " << err;
    }
  }
  EXPECT_EQ(run("dvdemo", "--help", &out), 0);
  EXPECT_NE(out.find("dvdemo csv FILE"), std::string::npos);
  EXPECT_EQ(run("dvdemo", "csv " + demo() + " --every 0", &out, &err), 2);
}

}  // namespace

namespace {

// The race runner's setup comparison: the same robot from the same seed with each setup.
TEST_F(Dvdemo, SetupComparisonRidesBothSetupsAlike) {
  std::string a = home + "/a.setup", same = home + "/same.setup", bad = home + "/none.setup";
  test_support::write_file(a, "rear_sprocket_adjustment=-2\n");
  test_support::write_file(same, "rear_sprocket_adjustment=-2\n");
  std::string one, two, err;
  std::string args = " --track practice --laps 2 --seed 3 --max-minutes 10";
  ASSERT_EQ(run("dvrace", "--setup-a " + a + " --setup-b " + same + args, &one), 0) << one;
  // Identical setups ride identically: every lap and section is even.
  EXPECT_NE(one.find("Robot "), std::string::npos) << one;
  EXPECT_NE(one.find("top speed"), std::string::npos) << one;
  EXPECT_EQ(one.find("gains"), std::string::npos) << one;
  EXPECT_NE(one.find("  total "), std::string::npos) << one;
  // Side by side gives what one after the other gives.
  ASSERT_EQ(run("dvrace", "--setup-a " + a + " --setup-b " + same + args + " --jobs 2", &two), 0);
  EXPECT_EQ(one, two);
  EXPECT_EQ(run("dvrace", "--setup-a " + a + " --setup-b " + bad + args, &one, &err), 1);
  EXPECT_NE(err.find("can't ride the setup '" + bad + "'"), std::string::npos) << err;
  EXPECT_EQ(run("dvrace", "--setup-a " + a + args, &one, &err), 2);
}

}  // namespace

namespace {

// Full throttle from the gate on a flat strip: a rear sprocket two teeth larger (shorter
// gearing) puts more torque on the wheel and gets off the line sooner; two teeth smaller
// (taller) revs out at a higher top speed and gains every late stretch. Identical setups
// run even, and with A and B swapped every verdict turns.
TEST_F(Dvdemo, DragRunShowsTheShorterGearingAcceleratingHarder) {
  std::string shorter = home + "/short.setup", taller = home + "/tall.setup";
  test_support::write_file(shorter, "rear_sprocket_adjustment=2\n");
  test_support::write_file(taller, "rear_sprocket_adjustment=-2\n");
  std::string out;
  ASSERT_EQ(run("dvrace", "--setup-a " + shorter + " --setup-b " + taller + " --drag --track rabbithill", &out), 0) << out;
  // A stretch row: label, A's and B's time, B - A and the verdict, then the speeds there.
  struct Row {
    double a, b, mph_a, mph_b;
    std::string verdict;
  };
  auto row = [&](const std::string &label) {
    Row r{};
    char who[8] = "";
    size_t at = out.find("  " + label + " ");
    if (at == std::string::npos) return r;
    sscanf(out.c_str() + at + 2 + label.size(), "%lf %lf %*f %7s gains %lf %lf", &r.a, &r.b, who, &r.mph_a, &r.mph_b);
    r.verdict = who;
    return r;
  };
  // Early: the shorter gearing gains. Late, both at their top speeds: the taller gearing is
  // faster (a 250's five speeds at 48 -> 50 and 46 teeth: some 8 % more) and gains.
  Row first = row("0-100 ft"), late = row("1400-1500 ft");
  EXPECT_EQ(first.verdict, "A") << out;
  EXPECT_EQ(late.verdict, "B") << out;
  EXPECT_GT(late.mph_b, late.mph_a * 1.05) << out;
  EXPECT_GT(late.mph_a, 60) << out;  // mph: the run is at full throttle, not a crawl
  double a = 0, b = 0, top_a = 0, top_b = 0;
  size_t total = out.find("  total ");
  ASSERT_NE(total, std::string::npos) << out;
  ASSERT_EQ(sscanf(out.c_str() + total, "  total %lf %lf", &a, &b), 2) << out;
  EXPECT_LT(b, a) << out;  // over 1500 ft top speed wins
  size_t top = out.find("  run ");
  ASSERT_NE(top, std::string::npos) << out;
  ASSERT_EQ(sscanf(out.c_str() + top, "  run %lf %lf", &top_a, &top_b), 2) << out;
  EXPECT_GT(top_b, top_a) << out;
  EXPECT_NEAR(top_b, late.mph_b, 0.5) << out;  // the late stretches run at the top speed
  ASSERT_EQ(run("dvrace", "--setup-a " + shorter + " --setup-b " + shorter + " --drag --track rabbithill --drag-length 250", &out), 0);
  EXPECT_NE(out.find("  200-250 ft "), std::string::npos) << out;  // a short last stretch
  EXPECT_EQ(out.find("gains"), std::string::npos) << out;
}

}  // namespace
