// The command line: RunOptions and their defaults, the argument cursor and the option table.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "files/config.h"
#include "files/files.h"
#include "platform/velk.h"

// The tag on this file's log lines.
constexpr const char *LOG_TAG = "game";  // the log lines of this module

// ---- module state: the options, for the life of the process ----
static RunOptions g_options;

const RunOptions *run_options() { return &g_options; }
void set_run_options(const RunOptions *options) { g_options = *options; }

// Resets every option, then fills the defaults that are not zero. Options read later from the
// configuration or the command line override these.
void run_options_defaults(RunOptions *o) {
  *o = RunOptions{};
  // MMX follows what the CPU reports; --nommx can still turn it off.
  o->mmx = cpu_has_mmx() != 0;
  o->erosion = 0;
  o->max_detail_distance = 70;  // ft
  o->detail_fade_end = 75;      // ft
  o->lod_scale = 1;
  o->show_paused = true;
  o->show_hud = true;
  o->width = 640;
  o->height = 480;
  o->depth = 16;
  o->zdepth = 16;
  o->chase_center = vec3(0, 2.52f, 0.52f);  // ft
  o->ground_detail = 0.125f;
}

// Copies only the settings the configuration provides and leaves the rest as run_options_defaults
// set them.
void run_options_from_config(RunOptions *o) {
  ConfigRunDefaults d = config_run_defaults();
  o->texture_detail = d.texture_detail;
  o->ground_texture_detail = d.ground_texture_detail;
  o->roost_frequency = d.roost_frequency;
  // The configured detail divides the base tolerance: a setting of 2 gives 0.0625. Zero or a
  // negative setting keeps 0.125 rather than dividing by it.
  o->ground_detail = d.ground_detail > 0 ? 0.125f / d.ground_detail : 0.125f;
  o->lod_scale = d.lod_scale;
  o->lod_bias = d.lod_bias;
  o->learn_lines = d.learn != 0;
  o->width = d.width;
  o->height = d.height;
  o->draw_fps = d.draw_fps;
  o->draw_time = d.draw_time;
  o->draw_ping = d.draw_ping;
}

// ---- the argument cursor ----

int match_option(ArgCursor *cursor, const char *name, const char **value) {
  // Once "--" has been seen, nothing matches, so every later argument falls through to the caller
  // as a file.
  if (cursor->left <= 0 || cursor->options_ended) return 0;
  const char *arg = cursor->current[0];
  // A flag option matches only its exact name and consumes one argument. "--" reaches the check
  // below only while a value-taking option is being tried.
  if (!value) {
    if (strcmp(arg, name) != 0) return 0;
    cursor->current++;
    cursor->left--;
    return 1;
  }
  // "--" is consumed here and 0 is returned, so the table scan goes on. Every later match_option
  // call fails because options_ended is now set.
  if (!strcmp(arg, "--")) {
    cursor->options_ended = true;
    cursor->current++;
    cursor->left--;
    return 0;
  }
  size_t n = strlen(name);
  if (!strcmp(arg, name)) {
    *value = cursor->left > 1 ? cursor->current[1] : nullptr;
    int taken = cursor->left > 1 ? 2 : 1;
    cursor->current += taken;
    cursor->left -= taken;
    return 1;
  }
  // This is the "--width=800" form. The '=' must follow the whole name, so "--widthx=5" does not
  // match "--width".
  if (!strncmp(arg, name, n) && arg[n] == '=') {
    *value = arg + n + 1;
    cursor->current++;
    cursor->left--;
    return 1;
  }
  return 0;
}

// ---- the option table ----

namespace {

// The apply result that means keep parsing; 0 is BAD, and any positive r ends the program with
// status r - 1.
constexpr int GO_ON = -1;

// sscanf reads a leading number, so "12abc" gives 12. Null or non-numeric text fails and leaves
// *out unchanged.
int read_int(const char *value, int *out) { return value && sscanf(value, "%d", out) == 1; }
// Infinite and NaN values are refused: every float option feeds geometry or timing.
int read_float(const char *value, float *out) {
  float v;
  // sscanf's %f accepts "inf" and "nan", which is why the isfinite check is needed.
  if (!value || sscanf(value, "%f", &v) != 1 || !std::isfinite(v)) return 0;
  *out = v;
  return 1;
}

// The options that take a decimal integer with no error check (text that is not a number
// gives 0); a missing value leaves the setting as it was.
int loose_int(const char *value, int *out) {
  // atoi gives 0 for non-numeric text, so "--depth abc" sets 0.
  if (value) *out = atoi(value);
  return GO_ON;
}

struct Option {
  const char *name;
  const char *value;    // what the value is, for the usage; null for an option without one
  const char *meaning;  // one line for the usage
  // Applies the option; returns GO_ON, or 0 when the value could not be read (the
  // option's "Bad arg" message follows), or an exit status + 1 to end with.
  int (*apply)(RunOptions *o, const char *value);
};

const int BAD = 0;
// apply returns the exit status plus one, so this ends the program with status 0.
const int EXIT_OK = 1;  // exit status 0

void print_usage();
void print_version();

const Option OPTIONS[] = {
    {"--fugly", nullptr, "flat shading",
     [](RunOptions *o, const char *) { o->flat_shading = true; return GO_ON; }},
    {"--nosound", nullptr, "open no sound device (--record-audio still records)",
     [](RunOptions *o, const char *) { o->sound_off = true; return GO_ON; }},
    {"--novertexarrays", nullptr, "render without vertex arrays",
     [](RunOptions *o, const char *) { o->no_vertex_arrays = true; return GO_ON; }},
    {"--learn", nullptr, "learn racing lines from human riders",
     [](RunOptions *o, const char *) { o->learn_lines = true; return GO_ON; }},
    {"--nolearn", nullptr, "do not learn racing lines from human riders",
     [](RunOptions *o, const char *) { o->learn_lines = false; return GO_ON; }},
    {"--nommx", nullptr, "MMX paths off",
     [](RunOptions *o, const char *) {
       // The note is logged only when MMX was on before, so repeating --nommx logs it once.
       if (o->mmx) velk_log_tagged(LOG_TAG, "Ignoring MMX\n");
       o->mmx = false;
       return GO_ON;
     }},
    {"--debug", nullptr, "debug level 1: load logs and debug drawing",
     [](RunOptions *o, const char *) { o->debug_level = 1; return GO_ON; }},
    {"--super-debug", nullptr, "debug level 2: more load logs and debug drawing",
     [](RunOptions *o, const char *) { o->debug_level = 2; return GO_ON; }},
    {"--practice", nullptr, "practice: robots ride as testers",
     [](RunOptions *o, const char *) { o->practice = true; return GO_ON; }},
    {"--warp", nullptr, "run as fast as possible and restart races automatically",
     [](RunOptions *o, const char *) { o->warp = true; return GO_ON; }},
    {"--texture-detail", "INTEGER", "texture and ground texture detail level, 0 (full) to 4",
     [](RunOptions *o, const char *v) {
       int n;
       if (!read_int(v, &n)) return BAD;
       // Sets both levels, so a later --ground-texture-detail can still change the ground level
       // alone.
       o->texture_detail = o->ground_texture_detail = clamp_int(n, 0, 4);
       return GO_ON;
     }},
    {"--ground-texture-detail", "INTEGER", "ground texture detail level, 0 (full) to 4",
     [](RunOptions *o, const char *v) {
       int n;
       if (!read_int(v, &n)) return BAD;
       o->ground_texture_detail = clamp_int(n, 0, 4);
       return GO_ON;
     }},
    {"--roostfrequency", "INTEGER", "roost amount, 0 to 1000",
     [](RunOptions *o, const char *v) {
       int n;
       if (!read_int(v, &n)) return BAD;
       o->roost_frequency = clamp_int(n, 0, 1000);
       return GO_ON;
     }},
    {"--erode", "NUMBER", "ground erosion under the bikes, 0 (off, the default) to 100",
     [](RunOptions *o, const char *v) {
       float f;
       if (!read_float(v, &f)) return BAD;
       o->erosion = clampf(f, 0, 100);
       return GO_ON;
     }},
    {"--detail", "NUMBER", "ground geometric detail (tolerance)",
     [](RunOptions *o, const char *v) { return read_float(v, &o->ground_detail) ? GO_ON : BAD; }},
    {"--max-detail-distance", "NUMBER", "distance of full ground detail, ft (the fade ends 5 ft further)",
     [](RunOptions *o, const char *v) {
       float f;
       if (!read_float(v, &f)) return BAD;
       o->max_detail_distance = f;
       // The fade end always stays 5 ft past the full-detail distance: 70 gives 75.
       o->detail_fade_end = f + 5;
       return GO_ON;
     }},
    {"--lod-scale", "NUMBER", "model level-of-detail scale, 1e-6 to 1e6",
     [](RunOptions *o, const char *v) {
       float f;
       if (!read_float(v, &f)) return BAD;
       o->lod_scale = clampf(f, 1e-6f, 1e6f);
       return GO_ON;
     }},
    {"--lod-bias", "NUMBER", "model level-of-detail bias",
     [](RunOptions *o, const char *v) { return read_float(v, &o->lod_bias) ? GO_ON : BAD; }},
    {"--lock-fps", "NUMBER", "lock the frame rate (frames per second)",
     [](RunOptions *o, const char *v) { return read_float(v, &o->locked_fps) ? GO_ON : BAD; }},
    {"--fake-lag", "MILLISECONDS", "add network lag, up to 1000 ms",
     [](RunOptions *o, const char *v) {
       float ms;
       if (!read_float(v, &ms)) return BAD;
       // Milliseconds become seconds and are kept within 0 to 1: 250 gives 0.25, -5 gives 0, and
       // 3000 gives 1.
       double s = ms * 0.001;
       o->fake_lag = s < 0 ? 0 : s > 1 ? 1 : s;
       return GO_ON;
     }},
    {"--fake-loss", "PERCENT", "drop network packets, 0 to 100",
     [](RunOptions *o, const char *v) {
       int n;
       if (!read_int(v, &n)) return BAD;
       o->fake_loss = clamp_int(n, 0, 100);
       return GO_ON;
     }},
    {"--record-audio", "FILE", "write the sound output to FILE",
     [](RunOptions *o, const char *v) {
       if (v) o->record_audio = v;
       return GO_ON;
     }},
    {"--record-video", nullptr, "write the frames to standard output",
     [](RunOptions *o, const char *) { o->record_video = true; return GO_ON; }},
    {"--rotate-lineup", "INTEGER", "after each New Race the gate picks move this many positions on",
     [](RunOptions *o, const char *v) {
       read_int(v, &o->rotate_lineup);  // a failed read leaves 0
       return GO_ON;
     }},
    {"--editor", nullptr, "allow the track editor",
     [](RunOptions *o, const char *) { o->editor = true; return GO_ON; }},
    {"--hidden-pause", nullptr, "no \"Paused\" text while paused",
     [](RunOptions *o, const char *) { o->show_paused = false; return GO_ON; }},
    {"--hidden-hud", nullptr, "no HUD",
     [](RunOptions *o, const char *) { o->show_hud = false; return GO_ON; }},
    {"--bikes", "ANY", "does nothing any more (says so and goes on)",
     [](RunOptions *, const char *) {
       fprintf(stderr, "--bikes doesn't do anything anymore\n");
       return GO_ON;
     }},
    {"--width", "INTEGER", "window width (an unreadable value leaves it unchanged)",
     [](RunOptions *o, const char *v) {
       read_int(v, &o->width);  // a failed read leaves it unchanged
       return GO_ON;
     }},
    {"--height", "INTEGER", "window height (an unreadable value leaves it unchanged)",
     [](RunOptions *o, const char *v) {
       read_int(v, &o->height);
       return GO_ON;
     }},
    {"--depth", "INTEGER", "colour bits per pixel",
     [](RunOptions *o, const char *v) { return loose_int(v, &o->depth); }},
    {"--zdepth", "INTEGER", "depth-buffer bits",
     [](RunOptions *o, const char *v) { return loose_int(v, &o->zdepth); }},
    {"--draw-fps", "INTEGER", "HUD frame rate",
     [](RunOptions *o, const char *v) { return loose_int(v, &o->draw_fps); }},
    {"--draw-time", "INTEGER", "HUD clock",
     [](RunOptions *o, const char *v) { return loose_int(v, &o->draw_time); }},
    {"--draw-ping", "INTEGER", "HUD ping",
     [](RunOptions *o, const char *v) { return loose_int(v, &o->draw_ping); }},
    {"--draw-render-stats", "INTEGER", "HUD render statistics",
     [](RunOptions *o, const char *v) { return loose_int(v, &o->draw_render_stats); }},
    {"--accurate-skip", nullptr, "demo skipping simulates every tick",
     [](RunOptions *o, const char *) { o->accurate_skip = true; return GO_ON; }},
    {"--track", "DIRECTORY", "start on this track (e.g. rabbithill)",
     [](RunOptions *o, const char *v) {
       if (v) o->track = v;
       return GO_ON;
     }},
    {"--connect", "ADDRESS", "join a race server (dirtvane: in front is allowed); no start track",
     [](RunOptions *o, const char *v) {
       // "dirtvane:host" keeps "host". Text without the prefix is kept whole, because strncmp is
       // then nonzero.
       if (v) o->connect = strncmp(v, "dirtvane:", 9) ? v : v + 9;
       return GO_ON;
     }},
    {"--password", "TEXT", "the server's password",
     [](RunOptions *o, const char *v) {
       if (v) o->password = v;
       return GO_ON;
     }},
    {"--chase-center", "X,Y,Z", "the chase camera's centre on the bike, ft",
     [](RunOptions *o, const char *v) {
       float x, y, z;
       // All three comma-separated numbers are required, as in "0,2.52,0.52". Fewer, or any
       // non-finite one, is a bad argument and leaves the centre as it was.
       if (!v || sscanf(v, "%f,%f,%f", &x, &y, &z) != 3) return BAD;
       if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return BAD;
       o->chase_center = vec3(x, y, z);
       return GO_ON;
     }},
    {"--open-home", nullptr, "create the home directory, show it in the file browser and exit",
     [](RunOptions *, const char *) {
       open_home_folder();
       // Opening the folder is the whole job, so the program ends with status 0 before any other
       // option is read.
       return EXIT_OK;
     }},
    {"--glfinish", nullptr, "wait for OpenGL to finish each frame",
     [](RunOptions *o, const char *) { o->glfinish = true; return GO_ON; }},
    {"--print-orientation", nullptr, "print the camera's orientation each time a racer's view is drawn",
     [](RunOptions *o, const char *) { o->print_orientation = true; return GO_ON; }},
    {"--help", nullptr, "print this text and exit",
     [](RunOptions *, const char *) { print_usage(); return EXIT_OK; }},
    {"-h", nullptr, "the same as --help",
     [](RunOptions *, const char *) { print_usage(); return EXIT_OK; }},
    {"--version", nullptr, "print the build label and the build's fingerprint and exit",
     [](RunOptions *, const char *) { print_version(); return EXIT_OK; }},
};

// The usage is made from the table itself, so every option the parser knows is listed.
void print_usage() {
  printf("usage: dirtvane [options] [demo.dvdemo]\n"
         "Rides the configured track, or plays back the demo file given.\n"
         "Options are read in order. A value follows its option (--width 800) or is joined\n"
         "with '=' (--width=800); after -- every argument is taken as the demo file.\n\n");
  for (const Option &option : OPTIONS) {
    char head[64];
    // Builds the left column, such as "--width INTEGER", or just the name for a flag.
    snprintf(head, sizeof head, "%s%s%s", option.name, option.value ? " " : "",
             option.value ? option.value : "");
    // Pads the name column to 32 characters so the meanings line up.
    printf("  %-32s %s\n", head, option.meaning);
  }
}

void print_version() {
  char version[BUILD_VERSION_CHARS + 1];
  build_version(version);
  printf("%s\n", version);
}

}  // namespace

// The options that only print something; start-up answers them before it needs the game data.
static bool is_info_option(const char *name) {
  return !strcmp(name, "--help") || !strcmp(name, "-h") || !strcmp(name, "--version");
}

int command_line_info(int argc, char **argv) {
  // Skips the program name. With argc 0 nothing is left, and the loop never runs.
  ArgCursor cursor = {argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, false};
  while (cursor.left > 0) {
    const Option *found = nullptr;
    for (const Option &option : OPTIONS) {
      if (cursor.left <= 0) break;
      const char *value = nullptr;
      // A value pointer is passed only for options that take one. That makes match_option consume
      // the value too, so it is not later mistaken for a file.
      if (match_option(&cursor, option.name, option.value ? &value : nullptr)) {
        found = &option;
        break;
      }
    }
    if (found) {
      // Only the info options run here. Their apply returns EXIT_OK, so the caller gets status 0.
      if (is_info_option(found->name)) return found->apply(nullptr, nullptr) - 1;
      // Other options are skipped with their values, since parse_command_line applies them later.
      continue;
    }
    if (cursor.left <= 0) break;
    // An unknown option is left to the parser and its message; a file argument is passed.
    if (cursor.current[0][0] == '-' && !cursor.options_ended) break;
    cursor.current++;
    cursor.left--;
  }
  // GO_ON tells the caller that start-up should continue.
  return GO_ON;
}

// Options apply in order, so a later one overrides an earlier one: "--width 800 --width 1024"
// leaves 1024.
int parse_command_line(int argc, char **argv, RunOptions *o) {
  ArgCursor cursor = {argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, false};
  while (cursor.left > 0) {
    bool matched = false;
    for (const Option &option : OPTIONS) {
      if (cursor.left <= 0) break;  // "--" was the last argument
      const char *value = nullptr;
      // Example: for "--", the flags at the top of the table fail, then --texture-detail consumes
      // it and returns 0. The rest of the table then fails, and the next argument is taken as the
      // file even if it starts with '-'.
      if (!match_option(&cursor, option.name, option.value ? &value : nullptr)) continue;
      matched = true;
      int r = option.apply(o, value);
      if (r == BAD) {
        // Exit status 1 when an option's value cannot be read.
        fprintf(stderr, "Bad arg for %s\n", option.name);
        return 1;
      }
      // A positive result ends parsing with status r - 1, as --help does with 0.
      if (r != GO_ON) return r - 1;
      break;
    }
    if (matched || cursor.left <= 0) continue;
    const char *arg = cursor.current[0];
    // A dash argument that no option matched is an error, unless "--" came before it.
    if (arg[0] == '-' && !cursor.options_ended) {
      fprintf(stderr, "bad option '%s'\n", arg);
      return 1;
    }
    // Only one file, such as a demo, is accepted; a second one is an error.
    if (o->file) {
      fprintf(stderr, "Too many files!\n");
      return 1;
    }
    o->file = arg;
    cursor.current++;
    cursor.left--;
  }
  // Clears the track after the whole line is read, so the order of --track and --connect does not
  // matter.
  if (o->connect) o->track = nullptr;  // joining a server: no session of our own
  return GO_ON;
}
