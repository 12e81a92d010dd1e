// Saving never destroys the copy saved before: every file the game rewrites is written
// whole beside the old one and renamed over it. Each kind is saved in a child process under
// a file-size limit (the disk "fills up" part-way) over a good copy, which must come through
// byte-identical with the failure reported; with room the new content is saved whole; and a
// child killed in the middle of a large save leaves the old file or the new one, never a mix.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/config.h"
#include "files/files.h"
#include "race/race.h"
#include "robot/robot.h"
#include "tests/test_support.h"
#include "track/track.h"
#include "track/track_objects_local.h"

namespace {

using test_support::read_file;
using test_support::write_file;

// What a save in a child process did: its own answer and the messages it showed.
struct Saved {
  int status;  // 1 saved, 0 refused, -1 the child died
  std::string messages;
};

// Runs `save` in a child process, with a file-size limit of `limit` bytes when it is
// above 0 (SIGXFSZ ignored, so a write past the limit fails as on a full disk).
Saved save_in_child(const std::function<int()> &save, long limit) {
  int out[2];
  if (pipe(out) != 0) return {-1, "pipe"};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], 2);  // what the save prints on standard error is a message too
    signal(SIGXFSZ, SIG_IGN);
    if (limit > 0) {
      struct rlimit r = {(rlim_t)limit, (rlim_t)limit};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    message_log_clear();
    int ok = save();
    const MessageLog *log = message_log();
    for (int i = 0; i < log->write_index; i++) dprintf(out[1], "%s\n", log->lines[i]);
    dprintf(out[1], "\n%c", ok ? '1' : '0');
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
  close(out[0]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  if (!WIFEXITED(wait_status) || text.empty()) return {-1, text};
  return {text.back() == '1' ? 1 : 0, text.substr(0, text.size() - 1)};
}

// Names in `dir` that look like a save's temporary file.
std::vector<std::string> temporaries(const std::string &dir) {
  std::vector<std::string> found;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strstr(e->d_name, ".tmp")) found.push_back(e->d_name);
    closedir(d);
  }
  return found;
}

// A home directory of the test's own, with the data-file layer pointed at it.
class SafeSave : public ::testing::Test {
 protected:
  std::string root, home;
  void SetUp() override {
    root = "/tmp/dv_test_safe_save_" + std::to_string(getpid());
    home = root + "/Dirtvane/";
    (void)system(("rm -rf " + root).c_str());
    mkdir(root.c_str(), 0755);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    datafile_reset_for_tests();
  }
  void TearDown() override {
    (void)system(("rm -rf " + root).c_str());
    datafile_reset_for_tests();
  }
};

// A series of `events` completed events of 40 riders (about 120 bytes a line).
struct BigSeries {
  Series s = {};
  std::vector<SeriesEvent> events;
  char standings[32] = "@big_standings";
  explicit BigSeries(int count) : events((size_t)count) {
    for (int i = 0; i < count; i++)
      for (int p = 0; p < 40; p++) events[i].finishes[p] = (i + p * 7) % 40;
    s.standings = standings;
    s.events = events.data();
    s.event_count = s.completed = count;
    s.robot_count = 39;
  }
};

// The learnt lines of a 12-section track, every slot with a line of 40 points.
int save_lines() {
  allocate_lines(12);
  std::vector<LinePoint> points(40);
  for (int k = 0; k < 40; k++) points[k] = {k * 1.5f, 2, -k * 3.25f, 30 + k * 0.5f, 0.01f * k};
  for (int section = 0; section < 12; section++)
    for (int slot = 0; slot < LINE_SLOTS; slot++)
      line_set(section, slot, points.data(), 40, 300 + slot, 700 + section);
  return lines_write_file("@tr/lines_expert");
}

struct Kind {
  const char *name;
  const char *file;     // in the home directory
  const char *message;  // shown when the save fails, or null when only the answer says so
  std::function<int()> save;
  bool same_bytes;  // each save with room writes the same bytes (no clock in them)
};

const Kind KINDS[] = {
    {"configuration", "config", "Configuration not saved: @config (write error)",
     [] {
       config_reset_defaults();
       return config_write_file("@config");
     },
     true},
    {"bike setup", "setups/mine", nullptr,
     [] {
       setup_reset_defaults();
       return setup_save("mine");
     },
     true},
    {"series standings", "big_standings", nullptr,
     [] {
       BigSeries big(50);
       return series_save_standings(&big.s);
     },
     true},
    {"learnt lines", "tr/lines_expert", nullptr, save_lines, true},
    {"results", "results.txt", nullptr, [] { return write_results_file(); }, false},
    {"track summary", "tr.trackinfo", "Can't write '@tr.trackinfo'",
     [] {
       TrackObjects *o = track_objects_state();
       o->loaded = 1;
       snprintf(o->session.directory, sizeof o->session.directory, "tr");
       snprintf(o->session.display_name, sizeof o->session.display_name, "A Track");
       return save_track_info();
     },
     true},
    {"timing gates (the editor's)", "tr/timing_gates", "Can't write '@tr/timing_gates'",
     [] {
       snprintf(track_objects_state()->session.directory, sizeof track_objects_state()->session.directory, "tr");
       const TimingGate gates[4] = {{0, 0, 0, 1, 0, 0, 10}, {100, 0, 0, 0, 0, 1, 10},
                                    {100, 0, 100, -1, 0, 0, 10}, {0, 0, 100, 0, 0, -1, 10}};
       const int lap[4] = {0, 1, 2, 3};
       if (!set_timing_gates(gates, 4, lap, 4, lap, 4)) return 0;
       return save_timing_gates();
     },
     true},
    {"demo", "demos/mine.dvdemo", "Demo not saved: write error",
     [] {
       if (!demo_start_recording("@demos/mine.dvdemo")) return 0;
       demo_write_tick(1);
       demo_stop_recording();  // answers with a message only
       const MessageLog *log = message_log();
       for (int i = 0; i < log->write_index; i++)
         if (strstr(log->lines[i], "Demo not saved")) return 0;
       return 1;
     },
     true},
};

}  // namespace

TEST_F(SafeSave, AFailedSaveKeepsTheGoodCopyAndSaysSo) {
  for (const Kind &kind : KINDS) {
    SCOPED_TRACE(kind.name);
    std::string path = home + kind.file;
    std::string dir = path.substr(0, path.rfind('/'));
    unlink(path.c_str());

    // With room: the whole new content, nothing left beside it.
    Saved first = save_in_child(kind.save, 0);
    ASSERT_NE(first.status, -1) << first.messages;
    std::string fresh = read_file(path);
    ASSERT_GT(fresh.size(), 10u);
    EXPECT_EQ(first.status, 1) << first.messages;
    EXPECT_TRUE(temporaries(dir).empty());

    // Over a good copy with room for only half the new content: the copy stays as it was.
    std::string good(fresh.size() + 1000, 'g');
    for (size_t i = 0; i < good.size(); i += 61) good[i] = '\n';
    write_file(path, good);
    Saved limited = save_in_child(kind.save, (long)fresh.size() / 2);
    ASSERT_NE(limited.status, -1) << limited.messages;
    EXPECT_EQ(read_file(path), good) << "the good copy was damaged";
    EXPECT_EQ(limited.status, 0);
    if (kind.message) {
      EXPECT_NE(limited.messages.find(kind.message), std::string::npos) << limited.messages;
    }
    EXPECT_TRUE(temporaries(dir).empty()) << temporaries(dir)[0];

    // With room again: the new content replaces the good copy whole.
    Saved again = save_in_child(kind.save, 0);
    EXPECT_EQ(again.status, 1) << again.messages;
    std::string now = read_file(path);
    EXPECT_EQ(now.size(), fresh.size());
    if (kind.same_bytes) {
      EXPECT_EQ(now, fresh);
    }
  }
}

// A child killed at any moment of rewriting a large standings file leaves the old file or
// the new one whole. Kill points: as soon as the new file is begun, part-way, and late.
TEST_F(SafeSave, AKilledSaveLeavesTheOldOrTheNewFileWhole) {
  const int events = 60000;  // about 7 MB of standings
  std::string path = home + "big_standings";
  auto save = [&] {
    BigSeries big(events);
    return series_save_standings(&big.s);
  };
  ASSERT_EQ(save_in_child(save, 0).status, 1);
  std::string fresh = read_file(path);
  ASSERT_GT(fresh.size(), 5000000u);
  std::string old = "1 2 3\n";
  const size_t kill_at[] = {0, 1 << 20, 4 << 20, fresh.size()};
  int old_seen = 0;
  for (size_t at : kill_at) {
    SCOPED_TRACE(at);
    write_file(path, old);
    for (const std::string &t : temporaries(home)) unlink((home + t).c_str());
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(save() ? 0 : 1);
    // Wait until the new content has reached `at` bytes (or the save is done), then kill.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::vector<std::string> t = temporaries(home);
      struct stat st;
      bool begun = !t.empty() && stat((home + t[0]).c_str(), &st) == 0;
      if ((begun && (size_t)st.st_size >= at) || read_file(path) != old) break;
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      if (std::chrono::steady_clock::now() > give_up) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::string after = read_file(path);
    EXPECT_TRUE(after == old || after == fresh) << after.size() << " bytes: a mix";
    old_seen += after == old;
  }
  EXPECT_GE(old_seen, 1);  // at least the earliest kill came before the rename
}

// Only regular files are replaced: a device is written in place and stays a device.
TEST_F(SafeSave, ADeviceIsWrittenInPlace) {
  struct stat st;
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
  DataFile *f = datafile_open("/dev/full", "=wb");
  ASSERT_NE(f, nullptr);
  datafile_puts(f, "lost\n");
  EXPECT_EQ(datafile_finish(f, 1), 0);  // the device is full: the write fails
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  f = datafile_open("/dev/null", "=wb");
  ASSERT_NE(f, nullptr);
  datafile_puts(f, "gone\n");
  EXPECT_EQ(datafile_finish(f, 1), 1);
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The mode's rules: "=" only before a "w" mode, and closing without finishing keeps the
// old file.
TEST_F(SafeSave, ModesAndClosingWithoutFinishing) {
  for (const char *bad : {"=rb", "=ab", "=w+b", "w=b", "==wb"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(datafile_open("@x", bad), nullptr);
  }
  write_file(home + "x", "old\n");
  DataFile *f = datafile_open("@x", "=wb");
  ASSERT_NE(f, nullptr);
  datafile_puts(f, "new\n");
  datafile_close(f);
  EXPECT_EQ(read_file(home + "x"), "old\n");
  EXPECT_TRUE(temporaries(home).empty());
  // "~=wb": the numbered backup, then the whole replacement.
  f = datafile_open("@x", "~=wb");
  ASSERT_NE(f, nullptr);
  datafile_puts(f, "new\n");
  EXPECT_EQ(datafile_finish(f, 1), 1);
  EXPECT_EQ(read_file(home + "x"), "new\n");
  EXPECT_EQ(read_file(home + "x.~1~"), "old\n");
  // The caller's own failure: the old file stays.
  f = datafile_open("@x", "=wb");
  datafile_puts(f, "newer\n");
  EXPECT_EQ(datafile_finish(f, 0), 0);
  EXPECT_EQ(read_file(home + "x"), "new\n");
  EXPECT_TRUE(temporaries(home).empty());
}
