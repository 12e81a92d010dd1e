// dvserver and dvrace clients racing each other on 127.0.0.1: the same official results
// everywhere (also under loss and lag), the refusals, a silent rider dropped while the
// race goes on, and chat. Real time, bounded by each program's own limits and timeout(1).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using test_support::read_file;

class Loopback : public ::testing::Test {
 protected:
  // A server of its own: its folder (logs, results) and port.
  struct Site {
    std::string dir;
    int port;
  };
  std::string dir, bin = DV_BINARY_DIR;
  int port = 0;
  std::vector<pid_t> children;

  void SetUp() override {
    if (access((bin + "/dvserver").c_str(), X_OK) || access((bin + "/dvrace").c_str(), X_OK))
      GTEST_SKIP() << "dvserver or dvrace is not built";
    dir = "/tmp/dv_test_loopback_" + std::to_string(getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    (void)system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
    // Ports of our own: the test process's id spreads parallel runs apart.
    port = 20000 + (int)(getpid() % 10000) * 4;
  }
  void TearDown() override {
    for (pid_t p : children) {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    if (!dir.empty() && !HasFailure()) (void)system(("rm -rf " + dir).c_str());
  }
  Site site() const { return Site{dir, port}; }
  // A second (third, ...) server running alongside the first.
  Site extra_site(int k) {
    Site s{dir + "/" + std::to_string(k), port + k};
    (void)system(("mkdir -p " + s.dir).c_str());
    return s;
  }
  // Starts a program in the background with its output in <site>/<log>; returns its pid.
  pid_t spawn(const Site &at, const std::string &args, const std::string &log,
              const std::string &home) {
    std::string data = getenv("DV_HOME") ? getenv("DV_HOME") : DV_BINARY_DIR;
    std::string cmd = "cd " + at.dir + " && DV_HOME=" + data + " XDG_DATA_HOME=" + at.dir + "/" +
                      home + " exec timeout 280 " + args + " > " + at.dir + "/" + log + " 2>&1";
    pid_t p = fork();
    if (p == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
      _exit(127);
    }
    children.push_back(p);
    return p;
  }
  pid_t server(const std::string &args) { return server(site(), args); }
  pid_t server(const Site &at, const std::string &args) {
    pid_t p = spawn(at,
                    bin + "/dvserver --local --port " + std::to_string(at.port) + " --folder " +
                        at.dir + "/srv " + args,
                    "server.log", "hs");
    usleep(300000);
    return p;
  }
  pid_t client(int i, const std::string &args) { return client(site(), i, args); }
  pid_t client(const Site &at, int i, const std::string &args) {
    return spawn(at,
                 bin + "/dvrace --quiet --max-seconds 240 --connect 127.0.0.1:" +
                     std::to_string(at.port) + " --number " + std::to_string(10 + i) + " --name R" +
                     std::to_string(i) + " " + args,
                 "c" + std::to_string(i) + ".log", "h" + std::to_string(i));
  }
  // Waits for a child; its exit status (-1 when it did not exit normally).
  int wait_for(pid_t p) {
    int status = 0;
    waitpid(p, &status, 0);
    for (size_t i = 0; i < children.size(); i++)
      if (children[i] == p) children.erase(children.begin() + (long)i);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string log(const std::string &name) { return read_file(dir + "/" + name); }
  static std::string log(const Site &at, const std::string &name) {
    return read_file(at.dir + "/" + name);
  }
  // Waits (up to a minute) until the site's server has given out `n` slots.
  static bool slots_given(const Site &at, int n) {
    for (int k = 0; k < 600; k++) {
      std::string s = log(at, "server.log");
      int given = 0;
      for (size_t pos = s.find("): slot "); pos != std::string::npos; pos = s.find("): slot ", pos + 1))
        given++;
      if (given >= n) return true;
      usleep(100000);
    }
    return false;
  }

  // The official result without the header's date and the carriage returns.
  static std::string table(std::string text) {
    std::string out;
    for (char ch : text)
      if (ch != '\r') out += ch;
    size_t at = out.find("Time=");
    if (at == std::string::npos) return "";
    out = out.substr(out.find('\n', at) + 1);
    // A client's output goes on with its last messages.
    std::string kept;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(pos, end - pos);
      if (line.rfind("msg:", 0) != 0) kept += line + "\n";
      pos = end + 1;
    }
    while (kept.size() >= 2 && kept.substr(kept.size() - 2) == "\n\n") kept.pop_back();
    return kept;
  }
  // The riders' numbers in the order of the official result's rows.
  static std::vector<int> finishing_order(const std::string &official) {
    std::vector<int> numbers;
    size_t pos = 0;
    while (pos < official.size()) {
      size_t end = official.find('\n', pos);
      if (end == std::string::npos) end = official.size();
      std::string line = official.substr(pos, end - pos);
      if (std::count(line.begin(), line.end(), '|') == 5 && line.find("No.") == std::string::npos)
        numbers.push_back(atoi(line.c_str()));
      pos = end + 1;
    }
    return numbers;
  }

  // The server of a 2-lap race of n riders on practice.
  void race_server(const Site &at, int n,
                   const std::string &server_args = "--gate-delay 5 --results-delay 1") {
    server(at, "--riders 8 --wait-riders " + std::to_string(n) +
                   " --track practice --laps 2 --races 1 " + server_args);
  }
  // Waits for the riders of a race: every client must end with the server's official
  // result, in which all n finish. Returns the finishing order.
  std::vector<int> race_result(const Site &at, const std::vector<pid_t> &riders) {
    int n = (int)riders.size();
    for (int i = 1; i <= n; i++)
      EXPECT_EQ(wait_for(riders[i - 1]), 0) << log(at, "c" + std::to_string(i) + ".log");
    std::string official = table(read_file(at.dir + "/srv/results.txt"));
    EXPECT_NE(official.find(" No. |"), std::string::npos) << log(at, "server.log");
    std::vector<int> order = finishing_order(official);
    EXPECT_EQ((int)order.size(), n) << official;
    for (int i = 1; i <= n; i++)
      EXPECT_EQ(table(log(at, "c" + std::to_string(i) + ".log")), official) << "rider " << i;
    return order;
  }
  void race(int n, const std::string &client_args) {
    race_server(site(), n);
    std::vector<pid_t> riders;
    for (int i = 1; i <= n; i++) riders.push_back(client(i, client_args));
    race_result(site(), riders);
  }
};

TEST_F(Loopback, EightRidersTwoLapsSameOfficialResults) { race(8, "--ghosts"); }

// Three races side by side, with the riders given the same slots in each: without loss
// and lag, and twice with 10 % loss and 200 ms lag on every client. A scripted rider's
// ride depends only on its grid position and the track, so the finishing order is the
// same in all three. (The slots matter: they decide the order in which the bikes enter
// the physics world, and with it the solver's rounding.) The gate drops late enough for
// every rider to be on the grid in time despite lost answers, and the results stay up
// long enough for every client to see them on a busy machine.
TEST_F(Loopback, LossAndLagKeepTheFinishingOrder) {
  const std::string lossy = "--ghosts --fake-loss 10 --fake-lag 200";
  std::vector<Site> sites = {site(), extra_site(1), extra_site(2)};
  std::vector<std::string> args = {"--ghosts", lossy, lossy};
  for (const Site &at : sites) race_server(at, 8, "--gate-delay 12 --results-delay 5");
  std::vector<std::vector<pid_t>> riders(sites.size());
  for (int i = 1; i <= 8; i++) {
    for (size_t k = 0; k < sites.size(); k++) riders[k].push_back(client(sites[k], i, args[k]));
    for (const Site &at : sites) ASSERT_TRUE(slots_given(at, i)) << log(at, "server.log");
  }
  std::vector<int> clean = race_result(sites[0], riders[0]);
  ASSERT_EQ(clean.size(), 8u);
  for (size_t k = 1; k < sites.size(); k++)
    EXPECT_EQ(race_result(sites[k], riders[k]), clean) << "lossy race " << k;
}

// A client whose clock runs a second behind the server's (it takes the server's ticks a
// second late) still races to the finish: it is not taken for a silent rider.
TEST_F(Loopback, ClientASecondBehindStillFinishes) { race(1, "--ghosts --fake-lag 1000"); }

TEST_F(Loopback, RefusalsLeaveCleanly) {
  server("--riders 2 --wait-riders 3 --password pw");
  EXPECT_EQ(wait_for(client(1, "--password nope")), 4);
  EXPECT_NE(log("c1.log").find("msg: Wrong password"), std::string::npos) << log("c1.log");
  EXPECT_EQ(wait_for(client(2, "--password pw --protocol-version 7")), 4);
  EXPECT_NE(log("c2.log").find("msg: Server version does not match client version"),
            std::string::npos)
      << log("c2.log");
  pid_t a = client(3, "--password pw --max-seconds 6");
  pid_t b = client(4, "--password pw --max-seconds 6");
  usleep(2500000);
  EXPECT_EQ(wait_for(client(5, "--password pw")), 4);
  EXPECT_NE(log("c5.log").find("msg: Server is full"), std::string::npos) << log("c5.log");
  wait_for(a);
  wait_for(b);
  std::string s = log("server.log");
  EXPECT_NE(s.find("leaves: wrong password"), std::string::npos) << s;
  EXPECT_NE(s.find("leaves: left"), std::string::npos) << s;  // the refused said goodbye
}

TEST_F(Loopback, SilentRiderIsDroppedChatArrivesOnceInOrder) {
  server("--riders 8 --wait-riders 3 --track practice --laps 1 --gate-delay 4 "
         "--results-delay 1 --races 1 --silence-limit 3");
  pid_t silent = client(1, "--ghosts --silent-after 6");
  pid_t talker = client(2, "--ghosts --chat hello --chat-count 3");
  pid_t listener = client(3, "--ghosts");
  EXPECT_EQ(wait_for(silent), 5);
  EXPECT_EQ(wait_for(talker), 0) << log("c2.log");
  EXPECT_EQ(wait_for(listener), 0) << log("c3.log");
  std::string s = log("server.log");
  EXPECT_NE(s.find("(R1) leaves: silent"), std::string::npos) << s;
  EXPECT_NE(s.find("results are final"), std::string::npos) << s;
  std::string heard = log("c3.log");
  size_t one = heard.find("msg: R2: hello 1\n"), two = heard.find("msg: R2: hello 2\n"),
         three = heard.find("msg: R2: hello 3\n");
  ASSERT_NE(one, std::string::npos) << heard;
  ASSERT_NE(two, std::string::npos) << heard;
  ASSERT_NE(three, std::string::npos) << heard;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_EQ(heard.find("msg: R2: hello 1\n", one + 1), std::string::npos);
  EXPECT_EQ(log("c2.log").find("R2: hello"), std::string::npos);  // not back to the talker
}

}  // namespace
