// dvdemo: a rider's and a tuner's numbers from a recorded demo. The demo is played back
// headless exactly as the game plays it (racers placed from their stored states, gates and
// laps counted by the game's own rules), and what was seen is printed: the header and the
// laps (info), every stored state as CSV (csv), or every lap and section (laps).
#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "common/common.h"
#include "files/config.h"
#include "files/files.h"
#include "platform/velk.h"
#include "race/demo.h"
#include "race/race.h"
#include "tools/tool_options.h"
#include "track/track.h"

namespace {

constexpr double RAD_TO_DEG = 57.29577951308232;
constexpr double FTPS_TO_MPH = 3600.0 / 5280.0;
constexpr int32_t END_SILENCE = 1024;           // ticks without a new state that end playback
constexpr int32_t MAX_PLAYBACK = 4 * 3600 * 128;  // ticks: a demo longer than 4 h is cut
constexpr const char *DAMAGED = "Demo file damaged - playback stopped";

const char *const USAGE =
    "usage: dvdemo info FILE\n"
    "       dvdemo csv FILE [--racer NUMBER] [--every K]\n"
    "       dvdemo laps FILE\n"
    "\n"
    "Plays a recorded demo (.dvdemo, versions 4, 5 and 6) back without a window and prints:\n"
    "  info   the format version, track, race length, each racer (number, name, bike),\n"
    "         the demo's duration, and each racer's laps and best lap (as the results\n"
    "         count it: from the second lap on)\n"
    "  csv    one row per stored state per racer (a state is stored every 4 ticks in\n"
    "         version 6 demos, every tick in versions 4 and 5), with a header row:\n"
    "           time       s, since the gate dropped (negative before it)\n"
    "           tick       the session's tick (128 a second)\n"
    "           racer      the racer's number\n"
    "           x, y, z    ft, the frame's position as placed on playback (y up,\n"
    "                      x east, z south)\n"
    "           speed      mph, the frame's speed as placed on playback\n"
    "           heading    degrees the bike points, 0 north (-z), 90 east (+x)\n"
    "           lean       degrees, positive leaning right\n"
    "           pitch      degrees, positive nose up\n"
    "           steer      degrees of steering, positive to the left\n"
    "           rpm        engine speed\n"
    "           gear       1 and up; empty while crashed\n"
    "           throttle   0 to 1 in steps of 1/15; empty while crashed\n"
    "           crashed    1 while the rider is down, else 0\n"
    "           lap        laps completed\n"
    "           gate       crossings made (timing gates passed in order)\n"
    "         Brakes and clutch are not stored in demos. --racer keeps one racer, --every K\n"
    "         keeps every K-th stored state of each racer.\n"
    "  laps   per racer, every lap and every section between timing gates in seconds (the\n"
    "         first lap and its first section from the gate drop), the best lap and the best\n"
    "         of each section over the laps after the first, and the ideal lap made of those\n"
    "         best sections\n"
    "\n"
    "A demo name beginning with @ is searched as the game searches its data files\n"
    "(@demos/default.dvdemo is the last recording).\n"
    "\n"
    "  --help, -h         print this text and exit\n"
    "  --version          print the build and exit\n";

enum Command { CMD_INFO, CMD_CSV, CMD_LAPS };

struct Options {
  Command command = CMD_INFO;
  const char *file = nullptr;
  const char *racer = nullptr;  // number text, or null for every racer
  int every = 1;
};

// Parses the command line; -1 to go on, else the exit status.
int parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; i++) {
    int info = tool_info_request(argv[i]);
    if (info == TOOL_HELP) fputs(USAGE, stdout);
    if (info == TOOL_VERSION) print_tool_version("dvdemo");
    if (info) return 0;
  }
  if (argc < 3) {
    fputs(USAGE, stderr);
    return 2;
  }
  if (!strcmp(argv[1], "info")) o->command = CMD_INFO;
  else if (!strcmp(argv[1], "csv")) o->command = CMD_CSV;
  else if (!strcmp(argv[1], "laps")) o->command = CMD_LAPS;
  else {
    fprintf(stderr, "dvdemo: unknown command '%s'\n%s", argv[1], USAGE);
    return 2;
  }
  o->file = argv[2];
  for (int i = 3; i < argc; i++) {
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (o->command == CMD_CSV && !strcmp(argv[i], "--racer") && v) {
      o->racer = v;
      i++;
    } else if (o->command == CMD_CSV && !strcmp(argv[i], "--every") && v &&
               parse_count(v, 1, 1 << 20, &o->every)) {
      i++;
    } else {
      fprintf(stderr, "dvdemo: bad option '%s'\n%s", argv[i], USAGE);
      return 2;
    }
  }
  return -1;
}

// ---- per run: what playback has seen ----
struct RacerSeen {
  int32_t first_tick = -1, last_tick = -1;  // stored states placed
  long states = 0;
};
static struct {
  const Options *options;
  RacerSeen seen[MAX_RACERS];
} s_run;

// The stored state of a slot at exactly `tick`, or null.
const CompactRacerState *stored_state(int slot, int32_t tick) {
  const StateHistory *h = state_history(slot);
  if (!h) return nullptr;
  for (const HistoryEntry &e : h->entries)
    if (e.tick == tick) return &e.state;
  return nullptr;
}

// Angles of the frame from its orientation (columns: right, up, back).
void frame_angles(const dReal *R, double *heading, double *lean, double *pitch) {
  // ODE's matrix is row-major 3 x 4; column k is the body's axis k in world coordinates.
  double fx = -R[2], fy = -R[6], fz = -R[10];  // forward: -z axis
  double ry = R[4];                            // the right axis' height
  *heading = std::atan2(fx, -fz) * RAD_TO_DEG;
  if (*heading < 0) *heading += 360;
  *pitch = std::asin(clampd(fy, -1, 1)) * RAD_TO_DEG;
  *lean = std::asin(clampd(-ry, -1, 1)) * RAD_TO_DEG;
}

void print_csv_row(int slot, int32_t tick, const CompactRacerState *state) {
  const Racer *r = racer_at(slot);
  const Bike *b = r->bike;
  const dReal *p = dBodyGetPosition(b->bodies[FRAME_BODY]);
  const dReal *v = dBodyGetLinearVel(b->bodies[FRAME_BODY]);
  double heading, lean, pitch;
  frame_angles(dBodyGetRotation(b->bodies[FRAME_BODY]), &heading, &lean, &pitch);
  const uint8_t *s = state->bytes;
  double steer = (s[17] / 255.0 * (M_PI / 2) - M_PI / 4) * RAD_TO_DEG;
  double rpm = (s[37] | s[38] << 8) / 65535.0 * 32768.0;
  int crashed = (s[36] & 7) == 7;
  const RacerTiming *t = racer_timing(slot);
  double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * FTPS_TO_MPH;
  printf("%.4f,%d,%s,%.3f,%.3f,%.3f,%.2f,%.1f,%.1f,%.1f,%.1f,%.0f,", (tick - session_clock()->start_tick) * TICK, tick,
         r->number, p[0], p[1], p[2], speed, heading, lean, pitch, steer, rpm);
  if (crashed) printf(",,1,");
  else printf("%d,%.3f,0,", (s[36] & 7) + 1, (s[36] >> 4) / 15.0);
  printf("%d,%d\n", t ? laps_completed(t) : 0, t ? t->next_gate : 0);
}

// Places a demo racer as the game does, then notes (and for csv prints) the state stored
// for exactly this tick: the racer now stands where the demo put it, before the world moves.
void place_and_watch(Racer *racer, int slot, int32_t tick) {
  place_remote_from_history(racer, slot, tick);
  const CompactRacerState *state = stored_state(slot, tick);
  if (!state || slot < 0 || slot >= MAX_RACERS) return;
  RacerSeen *seen = &s_run.seen[slot];
  if (seen->first_tick < 0) seen->first_tick = tick;
  seen->last_tick = tick;
  long index = seen->states++;
  const Options *o = s_run.options;
  if (o->command != CMD_CSV || index % o->every) return;
  if (o->racer && strcmp(o->racer, racer->number)) return;
  print_csv_row(slot, tick, state);
}

// The newest stored tick over every slot's history; -1 when none.
int32_t newest_stored_tick() {
  int32_t newest = -1;
  for (int slot = 0; slot < racer_count(); slot++) {
    const StateHistory *h = state_history(slot);
    if (h && h->entries[h->newest].tick > newest) newest = h->entries[h->newest].tick;
  }
  return newest;
}

// 1 when the demo was cut short by damage (the game's own message was shown).
int playback_damaged() {
  const MessageLog *log = message_log();
  for (const auto &line : log->lines)
    if (!strcmp(line, DAMAGED)) return 1;
  return 0;
}

// Runs the session until the demo has nothing more to place.
void play_to_the_end() {
  const SessionClock *c = session_clock();
  int32_t newest = newest_stored_tick(), progress = c->tick;
  // Counted in ticks run, not by the clock: the first block may move the clock anywhere.
  for (int32_t run = 0; run < MAX_PLAYBACK && demo_playing(); run++) {
    run_tick();
    int32_t n = newest_stored_tick();
    if (n > newest) {
      newest = n;
      progress = c->tick;
    }
    if (c->tick > newest && c->tick - progress > END_SILENCE) break;
  }
}

// ---- laps and sections ----
double seconds(int32_t ticks) { return ticks * TICK; }

// Lap k (1-based) ends at this crossing index.
int lap_end_crossing(int lap) { return first_lap_gates() - 1 + (lap - 1) * normal_lap_gates(); }

// The ticks of each section of `lap` (crossing to crossing; lap 1 from the gate drop), -1
// for a section with a skipped gate at either end. Empty when the lap was not completed.
std::vector<int32_t> lap_sections(const RacerTiming *t, int lap) {
  std::vector<int32_t> out;
  if (lap > laps_completed(t)) return out;
  int end = lap_end_crossing(lap);
  int begin = lap == 1 ? -1 : lap_end_crossing(lap - 1);
  for (int i = begin + 1; i <= end; i++) {
    int32_t from = i == 0 ? session_clock()->start_tick : crossing_tick(t, i - 1);
    int32_t to = crossing_tick(t, i);
    out.push_back(from < 0 || to < 0 ? -1 : to - from);
  }
  return out;
}

int32_t lap_total(const RacerTiming *t, int lap) {
  int end = crossing_tick(t, lap_end_crossing(lap));
  int begin = lap == 1 ? session_clock()->start_tick : crossing_tick(t, lap_end_crossing(lap - 1));
  return end < 0 || begin < 0 ? -1 : end - begin;
}

// The fastest lap as the results count it: from the second lap on (the first starts from
// the gate), the first only when it is the only one. -1 when none.
int32_t best_lap(const RacerTiming *t, int laps) {
  int32_t best = -1;
  for (int lap = laps >= 2 ? 2 : 1; lap <= laps; lap++) {
    int32_t total = lap_total(t, lap);
    if (total >= 0 && (best < 0 || total < best)) best = total;
  }
  return best;
}

void print_time(int32_t ticks) {
  if (ticks < 0) printf(" %8s", "-");
  else printf(" %8.3f", seconds(ticks));
}

const char *racer_title(const Racer *r, char *out, size_t size) {
  snprintf(out, size, "%s%s%s (%s)", r->number, r->name[0] ? " " : "", r->name, r->model);
  return out;
}

void print_laps() {
  if (!track_has_timing()) {
    printf("The track has no timing gates: no laps.\n");
    return;
  }
  for (int slot = 0; slot < racer_count(); slot++) {
    const Racer *r = racer_at(slot);
    const RacerTiming *t = racer_timing(slot);
    if (!r->bike || !t) continue;
    char title[256];
    int laps = laps_completed(t);
    printf("Racer %s: %d lap%s\n", racer_title(r, title, sizeof title), laps, laps == 1 ? "" : "s");
    if (laps == 0) {
      printf("\n");
      continue;
    }
    int sections = std::max(first_lap_gates(), normal_lap_gates());
    printf("  %5s %8s", "lap", "time");
    for (int k = 0; k < sections; k++) printf(" %7s%d", "S", k + 1);
    printf("\n");
    std::vector<int32_t> best(normal_lap_gates(), -1);
    for (int lap = 1; lap <= laps; lap++) {
      std::vector<int32_t> sec = lap_sections(t, lap);
      int32_t total = lap_total(t, lap);
      printf("  %5d", lap);
      print_time(total);
      for (int32_t v : sec) print_time(v);
      printf("\n");
      if (lap == 1) continue;
      for (size_t k = 0; k < sec.size() && k < best.size(); k++)
        if (sec[k] >= 0 && (best[k] < 0 || sec[k] < best[k])) best[k] = sec[k];
    }
    printf("  %5s", "best");
    print_time(best_lap(t, laps));
    int32_t ideal = laps >= 2 ? 0 : -1;
    for (int32_t v : best) {
      if (laps >= 2) print_time(v);
      if (v < 0) ideal = -1;
      else if (ideal >= 0) ideal += v;
    }
    printf("\n  %5s", "ideal");
    print_time(ideal);
    printf("%s\n\n", laps >= 2 ? "" : "  (sections are compared from the second lap on)");
  }
}

void print_info(const char *file) {
  const SessionClock *c = session_clock();
  char length[64];
  race_length_text(length, sizeof length, c->duration, c->extra_laps);
  printf("Demo %s: version %d, track %s, %s, gate drop at %.2f s\n", file, demo_format(),
         track_directory(), length, c->start_tick * TICK);
  int32_t first = -1, last = -1;
  for (const RacerSeen &seen : s_run.seen) {
    if (seen.first_tick >= 0 && (first < 0 || seen.first_tick < first)) first = seen.first_tick;
    if (seen.last_tick > last) last = seen.last_tick;
  }
  if (first >= 0)
    printf("Recorded from %.2f s to %.2f s (%.2f s)\n", first * TICK, last * TICK, (last - first) * TICK);
  printf("%6s  %-24s %-16s %5s %9s\n", "number", "name", "bike", "laps", "best lap");
  for (int slot = 0; slot < racer_count(); slot++) {
    const Racer *r = racer_at(slot);
    const RacerTiming *t = racer_timing(slot);
    if (!r->bike || !t) continue;
    int laps = track_has_timing() ? laps_completed(t) : 0;
    printf("%6s  %-24s %-16s %5d", r->number, r->name, r->model, laps);
    print_time(best_lap(t, laps));
    printf("\n");
  }
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  int status = parse(argc, argv, &o);
  if (status >= 0) return status;
  s_run.options = &o;

  char track[1024];
  if (!demo_file_track(o.file, track, sizeof track)) {
    DataFile *f = datafile_open(o.file, "rb");
    if (!f) fprintf(stderr, "dvdemo: can't open '%s'\n", o.file);
    else fprintf(stderr, "dvdemo: '%s' is not a demo\n", o.file);
    if (f) datafile_close(f);
    return 1;
  }
  config_reset_defaults();
  config_read();
  dInitODE2(0);
  physics_world_create();
  racer_table_reset();
  SessionHooks hooks = {};
  hooks.place_remote = place_and_watch;
  set_session_hooks(&hooks);
  demo_choose_file(o.file);
  track_select(track, nullptr);
  int lineup[MAX_RACERS] = {};
  int started = start_session(lineup, 1, 0, 0, 10, 0);
  if (started && !demo_playing() && playback_damaged()) {
    fprintf(stderr, "dvdemo: %s\n", DAMAGED);
    return 1;
  }
  if (!started || !demo_playing()) {
    fprintf(stderr, "dvdemo: the track '%s' of the demo could not be loaded\n", track);
    return 1;
  }
  if (o.command == CMD_CSV)
    printf("time,tick,racer,x,y,z,speed,heading,lean,pitch,steer,rpm,gear,throttle,crashed,lap,gate\n");
  play_to_the_end();
  if (o.command == CMD_INFO) print_info(o.file);
  else if (o.command == CMD_LAPS) print_laps();
  status = 0;
  if (playback_damaged()) {
    fprintf(stderr, "dvdemo: %s\n", DAMAGED);
    status = 1;
  }
  session_end();
  track_unload();
  physics_world_destroy();
  dCloseODE();
  return status;
}
