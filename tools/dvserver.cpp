// dvserver: a headless race server. Riders join it with the game's Multiplayer menu or
// `dirtvane --connect HOST[:PORT]`; it opens races on a rotation of tracks, relays the
// riders' states and keeps the official results. Runs until SIGINT or SIGTERM.
#include <ode/ode.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bike/bike.h"
#include "files/config.h"
#include "net/net.h"
#include "platform/velk.h"
#include "race/race.h"
#include "tools/tool_options.h"
#include "track/track.h"

namespace {

// Written only by on_signal and read by the main loop; a volatile sig_atomic_t is the type a
// signal handler may portably set.
volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

void usage(FILE *out) {
  fprintf(out,
          "usage: dvserver [options]\n"
          "  --config FILE        read \"key = value\" lines (the keys are the option names\n"
          "                       below without the dashes, '-' written '_'; 'track' repeats)\n"
          "  --port N             UDP port (%d)\n"
          "  --local              listen on 127.0.0.1 only (default: every address)\n"
          "  --riders N           riders per race, 1-%d (8)\n"
          "  --password TEXT      riders must give this password\n"
          "  --track DIR          a track of the rotation (repeat for more; practice)\n"
          "  --laps N             laps per race, or laps after the time (3)\n"
          "  --minutes N          timed races of N minutes (0: laps only)\n"
          "  --wait-riders N      riders needed before the first race opens (1)\n"
          "  --gate-delay S       seconds from a race's opening to the gate drop (20)\n"
          "  --results-delay S    seconds between the results and the next race (10)\n"
          "  --silence-limit S    a rider silent this long is dropped (10)\n"
          "  --upload-limit BYTES largest uploaded file, 0 refuses uploads (1048576)\n"
          "  --folder DIR         results, standings and uploads (the current directory)\n"
          "  --races N            stop after N races (0: run until stopped)\n"
          "  --help, -h           print this text and exit\n"
          "  --version            print the build and exit\n",
          NET_DEFAULT_PORT, SERVER_MAX_RIDERS);
}

// Applies the arguments in order, so a later option or --config file overrides anything set before
// it. Returns 0 at the first bad argument, and --help or --version exits from here.
int parse(int argc, char **argv, ServerConfig *c) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (int info = tool_info_request(a)) {
      tool_info_answer(info, "dvserver", usage);
      exit(0);
    }
    if (!strcmp(a, "--local")) {
      c->any_address = 0;
      continue;
    }
    // Only --local and the info requests take no value, so "dvserver --port" on its own ends here
    // with "needs a value".
    if (i + 1 >= argc) {
      fprintf(stderr, "dvserver: %s needs a value\n", a);
      return 0;
    }
    const char *v = argv[++i];
    if (!strcmp(a, "--config")) {
      if (!server_read_config(v, c)) {
        fprintf(stderr, "dvserver: cannot read %s\n", v);
        return 0;
      }
      continue;
    }
    // Every other option is a configuration line.
    if (strncmp(a, "--", 2) != 0) {
      fprintf(stderr, "dvserver: unknown argument %s\n", a);
      return 0;
    }
    // The option's name becomes its configuration key, so "--wait-riders 3" sets "wait_riders". A
    // name longer than 63 characters is cut short by snprintf.
    char key[64];
    snprintf(key, sizeof key, "%s", a + 2);
    for (char *p = key; *p; p++)
      if (*p == '-') *p = '_';
    if (!server_config_set(c, key, v)) {
      fprintf(stderr, "dvserver: bad option %s %s\n", a, v);
      return 0;
    }
  }
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  ServerConfig config;
  // The folder gets its default before parsing, so --folder or a config file can replace it.
  snprintf(config.folder, sizeof config.folder, ".");
  if (!parse(argc, argv, &config)) {
    usage(stderr);
    return 2;
  }
  // The game's own settings are loaded only after the command line is accepted, so a bad argument
  // exits before any of this setup.
  config_reset_defaults();
  config_read();
  // ODE is initialised before the physics world is created, and the teardown at the end undoes
  // these steps in reverse order.
  dInitODE2(0);
  physics_world_create();
  racer_table_reset();
  // The server's sessions set the process's memory limits as the game's do.
  SessionHooks hooks = {};
  hooks.session_loaded = adjust_working_set;
  set_session_hooks(&hooks);
  if (!server_start(&config)) return 1;
  // The handlers are installed only once server_start succeeds. SIGPIPE is ignored so that a write
  // to a closed peer returns an error instead of ending the process.
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  signal(SIGPIPE, SIG_IGN);
  // Each pass waits up to 1/256 s (about 3.9 ms) for traffic, then polls with the current clock. A
  // zero from server_poll ends the loop just as a signal does.
  while (!g_stop) {
    server_wait(1.0 / 256);
    if (!server_poll(velk_clock_seconds())) break;
  }
  server_stop();
  session_end();
  track_unload();
  physics_world_destroy();
  dCloseODE();
  return 0;
}
