// The race runner's sweep: many independent races (tracks x skills x seeds), each run by
// the race runner itself in a process of its own, so that every race gives what the same
// race run alone gives, up to N at a time, summed up in one table.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace race_sweep {

// One race's line of the table, as the race prints it with --summary:
// "summary: <winner> <best lap s> <worst hold-up s> <who> <finishers> <racers> <crossing>
// <after the start s> <who> <crossing>", the crossings being those the held-up racer was
// making for (0: the first timing gate), the last three the worst hold-up once past it.
struct Race {
  std::string track, skill, seed;
  pid_t pid = -1;
  int fd = -1;
  std::string output;
  int status = -1;
};

// Splits "a,b,c" into its items; a numeric item "m-n" stands for m, m+1, ..., n (at most
// 10000 of them). 0 when an item is empty or a range is backwards or too long.
inline int split_list(const char *text, bool ranges, std::vector<std::string> *out) {
  std::string s = text;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) return 0;
    int a, b;
    char tail;
    if (ranges && sscanf(item.c_str(), "%d-%d%c", &a, &b, &tail) == 2) {
      if (a < 0 || b < a || b - a >= 10000) return 0;
      for (int v = a; v <= b; v++) out->push_back(std::to_string(v));
    } else {
      out->push_back(item);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !out->empty();
}

// Starts one race: this program again with the race's track, skill and seed after the
// original arguments (the later option wins), quiet, with its summary line.
inline void start(Race *r, const std::vector<std::string> &base) {
  int fds[2];
  if (pipe(fds) != 0) return;
  fflush(stdout);
  r->pid = fork();
  if (r->pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    std::vector<std::string> args = base;
    for (const char *a : {"--track", r->track.c_str(), "--skill", r->skill.c_str(), "--seed",
                          r->seed.c_str(), "--quiet", "--summary"})
      args.push_back(a);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (r->pid < 0) close(fds[0]);
  else r->fd = fds[0];
}

inline void finish(Race *r) {
  if (r->pid < 0) return;
  char buffer[4096];
  ssize_t n;
  while ((n = read(r->fd, buffer, sizeof buffer)) > 0) r->output.append(buffer, (size_t)n);
  close(r->fd);
  int status;
  waitpid(r->pid, &status, 0);
  r->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs every race, `jobs` at a time, and prints the table. `base` holds the program name
// and the options that every race shares. Returns 0 when every race finished.
inline int run(const std::vector<std::string> &base, const std::vector<std::string> &tracks,
               const std::vector<std::string> &skills, const std::vector<std::string> &seeds, int jobs) {
  std::vector<Race> races;
  for (const std::string &t : tracks)
    for (const std::string &k : skills)
      for (const std::string &s : seeds) {
        Race r;
        r.track = t, r.skill = k, r.seed = s;
        races.push_back(r);
      }
  // Start up to `jobs`, then collect in order and start the next as each ends.
  size_t next = 0;
  for (size_t i = 0; i < races.size(); i++) {
    while (next < races.size() && next < i + (size_t)(jobs > 0 ? jobs : 1)) start(&races[next++], base);
    finish(&races[i]);
  }
  printf("%5s  %-12s %-8s %6s  %6s %9s  %-22s %-22s %9s\n", "race", "track", "skill", "seed",
         "winner", "best lap", "worst hold-up", "after the start", "finishers");
  int all = 1;
  double worst = 0, worst_after = 0;
  for (size_t i = 0; i < races.size(); i++) {
    const Race &r = races[i];
    size_t at = r.output.rfind("summary: ");
    char winner[16] = "-", who[16] = "-", who_after[16] = "-";
    double best = 0, hold = 0, after = 0;
    int finishers = 0, racers = 0, crossing = 0, crossing_after = 0;
    int got = at == std::string::npos
                  ? 0
                  : sscanf(r.output.c_str() + at, "summary: %15s %lf %lf %15s %d %d %d %lf %15s %d",
                           winner, &best, &hold, who, &finishers, &racers, &crossing, &after,
                           who_after, &crossing_after);
    if (got != 10) {
      printf("%5zu  %-12s %-8s %6s  failed (exit status %d)\n", i + 1, r.track.c_str(),
             r.skill.c_str(), r.seed.c_str(), r.status);
      all = 0;
      continue;
    }
    char hold_text[40], after_text[40];
    snprintf(hold_text, sizeof hold_text, "%.1f s (%s to %d)", hold, who, crossing);
    snprintf(after_text, sizeof after_text, "%.1f s (%s to %d)", after, who_after, crossing_after);
    printf("%5zu  %-12s %-8s %6s  %6s %9.3f  %-22s %-22s %5d/%d\n", i + 1, r.track.c_str(),
           r.skill.c_str(), r.seed.c_str(), winner, best, hold_text, after_text, finishers, racers);
    if (finishers < racers || r.status != 0) all = 0;
    if (hold > worst) worst = hold;
    if (after > worst_after) worst_after = after;
  }
  printf("%zu races, worst hold-up %.1f s (%.1f s after the start), %s\n", races.size(), worst,
         worst_after, all ? "every racer finished" : "not every racer finished");
  return all ? 0 : 3;
}

}  // namespace race_sweep
