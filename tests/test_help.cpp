// --help, -h and --version on the game and on every tool: standard output, status 0, and
// every option the program's parser compares its arguments with appears in the usage.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/common.h"
#include "tests/test_support.h"

namespace {

using test_support::read_file;

struct Program {
  const char *name;    // the executable in the build directory
  const char *source;  // the file holding its parser
  const char *parser;  // where the parser begins in that file
  size_t words;        // at least this many option words are found there
};

// Every program the build makes: the game and each tool (tools/NAME.cpp or tools/NAME/).
const Program PROGRAMS[] = {
    {"dirtvane", "core/cmdline.cpp", "const Option OPTIONS[]", 47},
    {"dvrace", "tools/dvrace.cpp", "int parse_options(", 20},
    {"dvlearn", "tools/dvlearn.cpp", "int parse_options(", 14},
    {"dvpack", "files/datafile_pack.cpp", "int dvpack_main(", 11},
    {"dvgen", "tools/dvgen/dvgen_main.cpp", "int main(", 3},
    {"dvdemo", "tools/dvdemo.cpp", "int parse(", 5},
    {"dvserver", "tools/dvserver.cpp", "int parse(", 5},
};

struct Outcome {
  int status;  // exit status, -1 for a signal
  std::string out, err;
};

// Runs a program of the build with `args` and an empty home directory; without `data` the
// game data directory is empty too, so that the answer cannot depend on it being there.
Outcome run(const std::string &program, const std::string &args, bool data = false) {
  std::string dir = "/tmp/dv_test_help_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  std::string cmd = "cd " + dir + " && DV_HOME=" + (data ? DV_BINARY_DIR : dir) +
                    " XDG_DATA_HOME=" + dir + "/home " +
                    "timeout 60 " + DV_BINARY_DIR + "/" + program + " " + args + " > " + dir +
                    "/out 2> " + dir + "/err";
  int status = system(cmd.c_str());
  Outcome r = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir + "/out"),
           read_file(dir + "/err")};
  (void)system(("rm -rf " + dir).c_str());
  return r;
}

// The words the parser compares arguments with: table names {"--x", ... and the literals
// of strcmp(..., "x") from the parser's start to the end of its file.
std::set<std::string> parser_words(const Program &p) {
  std::string text = read_file(std::string(DV_SOURCE_DIR) + "/" + p.source);
  size_t at = text.find(p.parser);
  EXPECT_NE(at, std::string::npos) << p.source;
  text = at == std::string::npos ? "" : text.substr(at);
  std::set<std::string> words = {"--help", "-h", "--version"};
  const std::regex patterns[] = {std::regex(R"re(\{"(-[^"]+)",)re"),
                                 std::regex(R"re(strcmp\([^,()]+, "([^"]+)"\))re")};
  for (const std::regex &pattern : patterns)
    for (std::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m)
      words.insert((*m)[1]);
  return words;
}

}  // namespace

TEST(Help, EveryProgramOfTheBuildIsListed) {
  std::set<std::string> listed;
  for (const Program &p : PROGRAMS) listed.insert(p.name);
  DIR *d = opendir(DV_SOURCE_DIR "/tools");
  ASSERT_NE(d, nullptr);
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    std::string path = std::string(DV_SOURCE_DIR) + "/tools/" + name;
    struct stat st;
    if (name[0] == '.' || stat(path.c_str(), &st) != 0) continue;
    auto is_cpp = [](const std::string &n) { return n.size() > 4 && n.substr(n.size() - 4) == ".cpp"; };
    bool tool = is_cpp(name);
    if (tool) name = name.substr(0, name.size() - 4);
    if (S_ISDIR(st.st_mode)) {  // a tool when it holds sources
      DIR *sub = opendir(path.c_str());
      while (dirent *f = sub ? readdir(sub) : nullptr) tool = tool || is_cpp(f->d_name);
      if (sub) closedir(sub);
    }
    if (!tool) continue;
    EXPECT_TRUE(listed.count(name)) << "the tool " << name << " has no --help check";
  }
  closedir(d);
}

TEST(Help, UsageOnStandardOutputNamesEveryOption) {
  for (const Program &p : PROGRAMS) {
    std::set<std::string> words = parser_words(p);
    EXPECT_GE(words.size(), p.words) << p.name;
    for (const char *ask : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(p.name) + " " + ask);
      Outcome r = run(p.name, ask);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("usage: "), std::string::npos) << r.out;
      for (const std::string &word : words)
        EXPECT_NE(r.out.find(word), std::string::npos) << "missing " << word << "\n" << r.out;
    }
  }
}

TEST(Help, VersionGivesLabelAndFingerprint) {
  char print[BUILD_FINGERPRINT_SHORT_CHARS + 1];
  build_fingerprint_short(print);
  uint8_t full[FINGERPRINT_SIZE];
  build_fingerprint(full);
  char first[3];
  snprintf(first, sizeof first, "%02x", full[0]);
  EXPECT_EQ(std::string(print).substr(0, 2), first);
  EXPECT_EQ(strlen(print), (size_t)BUILD_FINGERPRINT_SHORT_CHARS);
  for (const Program &p : PROGRAMS) {
    SCOPED_TRACE(p.name);
    Outcome r = run(p.name, "--version");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(BUILD_LABEL), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(print), std::string::npos) << r.out;
  }
}

// The game's other answers stay: an unknown option, a value taken for an option, and
// --help after "--" is a file name.
TEST(Help, TheGameStillRefusesWhatItDoesNotKnow) {
  struct Case {
    const char *args;
    int status;
    const char *err;  // expected in standard error
  };
  const Case cases[] = {
      {"--helpme", 1, "bad option '--helpme'"},
      {"--bogus --help", 1, "bad option '--bogus'"},
      {"-x", 1, "bad option '-x'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run("dirtvane", c.args, true);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("usage: "), std::string::npos);
  }
  // A value that looks like --help is the track's name, and after "--" it is the demo: no
  // usage, and without game data the game stops there.
  for (const char *args : {"--track --help", "-- --help"}) {
    SCOPED_TRACE(args);
    Outcome r = run("dirtvane", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("usage: "), std::string::npos) << r.out;
  }
}
