// Command-line values shared by the race tools (dvrace, dvlearn).
#pragma once
#include <cstdlib>
#include <cstring>

// A whole decimal number within low..high; 0 (and *out untouched) otherwise.
inline int parse_count(const char *text, int low, int high, int *out) {
  char *end;
  long v = strtol(text, &end, 10);
  if (end == text || *end || v < low || v > high) return 0;
  *out = (int)v;
  return 1;
}

// A robot skill: "Novice", "Amateur", "Expert" or 0..2. 0 when it is none of them.
inline int parse_skill(const char *text, int *out) {
  static const char *const names[3] = {"Novice", "Amateur", "Expert"};
  for (int k = 0; k < 3; k++)
    if (!strcmp(text, names[k])) {
      *out = k;
      return 1;
    }
  return parse_count(text, 0, 2, out);
}

// ---- --help, -h and --version ----
#include <cstdio>

#include "common/common.h"

// What an argument asks of a tool: 0 nothing, else TOOL_HELP (--help, -h) or TOOL_VERSION.
enum ToolInfo { TOOL_RUN = 0, TOOL_HELP = 1, TOOL_VERSION = 2 };
inline int tool_info_request(const char *arg) {
  if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) return TOOL_HELP;
  return !strcmp(arg, "--version") ? TOOL_VERSION : TOOL_RUN;
}

// "<program> (Dirtvane <label>, build <short fingerprint>)" on standard output.
inline void print_tool_version(const char *program) {
  char version[BUILD_VERSION_CHARS + 1];
  build_version(version);
  printf("%s (%s)\n", program, version);
}

// Answers what `info` asks: the usage or the version on standard output. 1 when it asked
// for one of them (the tool then ends with status 0), 0 when the tool is to run.
inline int tool_info_answer(int info, const char *program, void (*usage)(FILE *out)) {
  if (info == TOOL_HELP) usage(stdout);
  if (info == TOOL_VERSION) print_tool_version(program);
  return info != TOOL_RUN;
}
