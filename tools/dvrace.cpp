// dvrace: runs a race session headless, as fast as the machine allows, writes results.txt
// as the game does and prints the results. For AI races, setup comparisons, tests and
// benchmarks.
#include <ode/ode.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_local.h"
#include "core/game.h"
#include "files/config.h"
#include "files/files.h"
#include "net/net.h"
#include "platform/velk.h"
#include "race/demo.h"
#include "race/race.h"
#include "robot/robot.h"
#include "terrain/terrain.h"
#include "tools/race_sweep.h"
#include "tools/setup_compare.h"
#include "tools/tool_options.h"
#include "track/track.h"

namespace {

struct Options {
  int info = TOOL_RUN;  // --help, -h or --version: print that and stop
  const char *track = "rabbithill";
  int robots = 4;
  int human = 0;  // a scripted rider in the human's place (slot 0)
  int skill = 1;
  int laps = 3;
  int minutes = 0;
  uint32_t seed = 0;
  int record = 0;
  int practice = 0;
  double max_minutes = 30;  // simulated minutes before giving up
  const char *series = nullptr;
  int quiet = 0;
  int trace = 0;  // print slot 0 once a second
  int trace_field = 0;  // print the N hindmost racers once a second
  int full_physics = 0;  // scripted riders ride the bike's own physics and collisions
  const char *riders = nullptr;  // gates, line or robots; null: robots when there are lines
  const char *setup_a = nullptr, *setup_b = nullptr;  // setup comparison
  int jobs = 1;
  // A sweep of independent races over these lists (null: the single value above).
  const char *tracks = nullptr, *skills = nullptr, *seeds = nullptr;
  int summary = 0;  // print only one line for the sweep that runs this race
  int drag = 0;     // setup comparison on a full-throttle run from the gate
  int drag_length = setup_compare::DRAG_LENGTH;  // ft
  // -- racing on a server --
  const char *connect = nullptr;
  const char *password = nullptr;
  int fake_lag = 0, fake_loss = 0;  // ms, percent
  const char *number = nullptr, *name = nullptr;
  const char *chat = nullptr;  // said once the race runs
  int chat_count = 1;
  double linger = 3;           // s on the server after the results
  double max_seconds = 600;    // real seconds before giving up
  int protocol_version = NET_PROTOCOL_VERSION;
  int silent_after = 0;        // s of racing after which the rider stops answering
  int ghosts = 0;              // the other riders are never touched
};

void usage(FILE *out) {
  fprintf(out,
          "usage: dvrace [options]\n"
          "  --track DIR        track directory (rabbithill)\n"
          "  --robots N         robots in the lineup, 0-159 (4)\n"
          "  --human            a scripted rider takes the human's place in slot 0\n"
          "  --skill S          Novice, Amateur, Expert or 0-2 (Amateur)\n"
          "  --laps N           laps, or extra laps after the time (3)\n"
          "  --minutes N        timed race of N minutes (0)\n"
          "  --seed N           the session's start tick: robot shuffle and gate drop (0)\n"
          "  --record           record the demo (@demos/default.dvdemo)\n"
          "  --practice         every robot rides with the personality \"tester\"\n"
          "  --max-minutes M    give up after M simulated minutes (30)\n"
          "  --series NAME      run the next event of a points series (file or name)\n"
          "  --quiet            print only the results\n"
          "  --trace            print where slot 0 is once a second\n"
          "  --trace-field N    print the N hindmost racers once a second: place, speed,\n"
          "                     distance to their next gate and what holds them up\n"
          "  --riders KIND      who rides the robots' bikes (robots when the track has\n"
          "                     learnt lines for the skill, else gates):\n"
          "                     gates   scripted riders aiming at the next timing gate\n"
          "                     line    scripted riders following the track's racing_line\n"
          "                     robots  the auto pilot on the track's learnt lines\n"
          "  --full-physics     gate riders ride the full bike physics and collisions\n"
          "                     (by default a steadying hand keeps them upright)\n"
          "  --setup-a FILE     with --setup-b: compare two bike setups (setup files as the\n"
          "  --setup-b FILE     game writes them; @setups/NAME for saved ones): one robot\n"
          "                     rides the track from the same seed with each, on the learnt\n"
          "                     lines, and the laps, sections and top speeds are printed\n"
          "  --drag             with --setup-a/-b: instead, full throttle from the gate\n"
          "                     straight ahead with automatic shifting on a flat strip laid\n"
          "                     over the track, timed every 100 ft with the speeds there,\n"
          "                     and the top speeds (acceleration against top speed, as\n"
          "                     gearing trades them)\n"
          "  --drag-length FT   length of the --drag run (default 1500, up to 20000)\n"
          "  --jobs N           run up to N races (or the two rides of a setup\n"
          "                     comparison) side by side (1)\n"
          "  --tracks LIST      a sweep of independent races over every track, skill\n"
          "  --skills LIST      and seed of the lists (comma separated; seeds also as\n"
          "  --seeds LIST       ranges, 1-20), each run as it would run alone, summed up\n"
          "                     in one table: winner, best lap, worst hold-up (the\n"
          "                     longest time a racer went between two gate crossings,\n"
          "                     the drop counting as one), the worst once past the\n"
          "                     first gate, and finishers; exit status 3 unless every\n"
          "                     racer finished\n"
          "  --summary          print only the sweep's one line for this race\n"
          "Racing on a race server (dvserver) instead, one scripted rider, in real time:\n"
          "  --connect ADDRESS  host[:port] of the server (port %d)\n"
          "  --password TEXT    the server's password\n"
          "  --number N, --name TEXT   the rider's number and name\n"
          "  --fake-lag MS      hold every datagram received MS milliseconds (0-1000)\n"
          "  --fake-loss P      drop P %% of the datagrams received\n"
          "  --chat TEXT        say TEXT once the race runs (--chat-count N: N times, 2 s apart)\n"
          "  --linger S         stay S seconds after the results (3)\n"
          "  --ghosts           ride through the other riders (no bike contacts)\n"
          "  --max-seconds S    give up after S real seconds (600)\n"
          "  --protocol-version N, --silent-after S   (tests) speak another protocol\n"
          "                     version; stop answering after S s of racing\n"
          "  --help, -h         print this text and exit\n"
          "  --version          print the build and exit\n",
          NET_DEFAULT_PORT);
}

// How an option's value is read.
enum OptionKind {
  OPT_FLAG,    // no value: sets the int to 1
  OPT_TEXT,    // any text
  OPT_COUNT,   // a whole number within low..high
  OPT_REAL,    // a number within low..high (above low when `open_low`)
  OPT_SKILL,   // Novice, Amateur, Expert or 0-2
  OPT_SEED,    // a whole number 0..2^31-1 into the unsigned seed
  OPT_RIDERS,  // gates, line or robots
};

struct OptionRow {
  const char *name;
  OptionKind kind;
  int Options::*number;        // OPT_FLAG, OPT_COUNT, OPT_SKILL
  const char *Options::*text;  // OPT_TEXT, OPT_RIDERS
  double Options::*real;       // OPT_REAL
  double low, high;
  int open_low;
};

int parse_options(int argc, char **argv, Options *o) {
  using O = Options;
  static const OptionRow OPTIONS[] = {
      {"--track", OPT_TEXT, nullptr, &O::track, nullptr, 0, 0, 0},
      {"--robots", OPT_COUNT, &O::robots, nullptr, nullptr, 0, MAX_RACERS - 1, 0},
      {"--human", OPT_FLAG, &O::human, nullptr, nullptr, 0, 0, 0},
      {"--skill", OPT_SKILL, &O::skill, nullptr, nullptr, 0, 0, 0},
      {"--laps", OPT_COUNT, &O::laps, nullptr, nullptr, 0, 1000, 0},
      {"--minutes", OPT_COUNT, &O::minutes, nullptr, nullptr, 0, 600, 0},
      {"--seed", OPT_SEED, nullptr, nullptr, nullptr, 0, 0x7fffffff, 0},
      {"--record", OPT_FLAG, &O::record, nullptr, nullptr, 0, 0, 0},
      {"--practice", OPT_FLAG, &O::practice, nullptr, nullptr, 0, 0, 0},
      {"--max-minutes", OPT_REAL, nullptr, nullptr, &O::max_minutes, 0, 24 * 60, 1},
      {"--series", OPT_TEXT, nullptr, &O::series, nullptr, 0, 0, 0},
      {"--riders", OPT_RIDERS, nullptr, &O::riders, nullptr, 0, 0, 0},
      {"--setup-a", OPT_TEXT, nullptr, &O::setup_a, nullptr, 0, 0, 0},
      {"--setup-b", OPT_TEXT, nullptr, &O::setup_b, nullptr, 0, 0, 0},
      {"--tracks", OPT_TEXT, nullptr, &O::tracks, nullptr, 0, 0, 0},
      {"--skills", OPT_TEXT, nullptr, &O::skills, nullptr, 0, 0, 0},
      {"--seeds", OPT_TEXT, nullptr, &O::seeds, nullptr, 0, 0, 0},
      {"--summary", OPT_FLAG, &O::summary, nullptr, nullptr, 0, 0, 0},
      {"--drag", OPT_FLAG, &O::drag, nullptr, nullptr, 0, 0, 0},
      {"--drag-length", OPT_COUNT, &O::drag_length, nullptr, nullptr, 1, setup_compare::DRAG_MAX_LENGTH, 0},
      {"--jobs", OPT_COUNT, &O::jobs, nullptr, nullptr, 1, 64, 0},
      {"--full-physics", OPT_FLAG, &O::full_physics, nullptr, nullptr, 0, 0, 0},
      {"--trace", OPT_FLAG, &O::trace, nullptr, nullptr, 0, 0, 0},
      {"--trace-field", OPT_COUNT, &O::trace_field, nullptr, nullptr, 1, MAX_RACERS, 0},
      {"--quiet", OPT_FLAG, &O::quiet, nullptr, nullptr, 0, 0, 0},
      {"--ghosts", OPT_FLAG, &O::ghosts, nullptr, nullptr, 0, 0, 0},
      {"--connect", OPT_TEXT, nullptr, &O::connect, nullptr, 0, 0, 0},
      {"--password", OPT_TEXT, nullptr, &O::password, nullptr, 0, 0, 0},
      {"--fake-lag", OPT_COUNT, &O::fake_lag, nullptr, nullptr, 0, 1000, 0},
      {"--fake-loss", OPT_COUNT, &O::fake_loss, nullptr, nullptr, 0, 100, 0},
      {"--number", OPT_TEXT, nullptr, &O::number, nullptr, 0, 0, 0},
      {"--name", OPT_TEXT, nullptr, &O::name, nullptr, 0, 0, 0},
      {"--chat", OPT_TEXT, nullptr, &O::chat, nullptr, 0, 0, 0},
      {"--chat-count", OPT_COUNT, &O::chat_count, nullptr, nullptr, 1, 100, 0},
      {"--linger", OPT_REAL, nullptr, nullptr, &O::linger, 0, 600, 0},
      {"--max-seconds", OPT_REAL, nullptr, nullptr, &O::max_seconds, 0, 24 * 3600, 1},
      // Tests: a client of another protocol version; a rider that stops answering.
      {"--protocol-version", OPT_COUNT, &O::protocol_version, nullptr, nullptr, 0, 1000, 0},
      {"--silent-after", OPT_COUNT, &O::silent_after, nullptr, nullptr, 1, 3600, 0},
  };
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if ((o->info = tool_info_request(a))) return 1;
    const OptionRow *row = nullptr;
    for (const OptionRow &r : OPTIONS)
      if (!strcmp(a, r.name)) row = &r;
    if (!row) {
      fprintf(stderr, "dvrace: unknown option %s\n", a);
      return 0;
    }
    if (row->kind == OPT_FLAG) {
      o->*row->number = 1;
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "dvrace: %s needs a value\n", a);
      return 0;
    }
    const char *v = argv[++i];
    int count;
    switch (row->kind) {
      case OPT_TEXT:
        o->*row->text = v;
        break;
      case OPT_COUNT:
        if (!parse_count(v, (int)row->low, (int)row->high, &(o->*row->number))) return 0;
        break;
      case OPT_SKILL:
        if (!parse_skill(v, &(o->*row->number))) return 0;
        break;
      case OPT_SEED:
        if (!parse_count(v, (int)row->low, (int)row->high, &count)) return 0;
        o->seed = (uint32_t)count;
        break;
      case OPT_REAL: {
        double x = atof(v);
        if (!(row->open_low ? x > row->low : x >= row->low) || !(x <= row->high)) return 0;
        o->*row->real = x;
        break;
      }
      case OPT_RIDERS:
        if (strcmp(v, "gates") && strcmp(v, "line") && strcmp(v, "robots")) {
          fprintf(stderr, "dvrace: unknown riders '%s'\n", v);
          return 0;
        }
        o->*row->text = v;
        break;
      case OPT_FLAG:
        break;
    }
  }
  if (!o->setup_a != !o->setup_b) {
    fprintf(stderr, "dvrace: --setup-a and --setup-b go together\n");
    return 0;
  }
  if (o->laps == 0 && o->minutes == 0 && !o->connect) {
    fprintf(stderr, "dvrace: a race needs laps or minutes\n");
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// The scripted rider: aims at the next timing gate with moderate throttle. It stands in for
// the auto pilot (robots) and the player (the human's slot) until those ride.
// ---------------------------------------------------------------------------------------
Vec3 body_axis(dBodyID b, int column) {
  const dReal *r = dBodyGetRotation(b);
  return vec3((float)r[column], (float)r[4 + column], (float)r[8 + column]);
}

void scripted_rider(Racer *racer, int slot) {
  Bike *bike = racer->bike;
  const SessionClock *c = session_clock();
  bike->setup_flags |= SETUP_AUTO_SHIFT;
  set_clutch(bike, 1);
  set_dab(bike, 0);
  set_lean(bike, 0);
  if (c->tick < c->start_tick) {  // wait behind the gate
    set_throttle(bike, 0);
    set_front_brake(bike, 1);
    set_rear_brake(bike, 1);
    set_steer(bike, 0);
    return;
  }
  set_front_brake(bike, 0);
  set_rear_brake(bike, 0);
  const dReal *p = dBodyGetPosition(bike->bodies[FRAME_BODY]);
  Vec3 forward = body_axis(bike->bodies[FRAME_BODY], 2) * -1.0f;
  Vec3 right = body_axis(bike->bodies[FRAME_BODY], 0);
  float steer = 0, error = 0;
  const TimingGate *g = track_has_timing() ? timing_gate(gate_of_crossing(bike->timing->next_gate)) : nullptr;
  if (g) {
    float dx = g->x - (float)p[0], dz = g->z - (float)p[2];
    float ahead = dx * forward.x + dz * forward.z;
    float side = dx * right.x + dz * right.z;
    error = std::atan2(side, ahead);  // rad, positive to the right
    steer = std::fmax(-1.0f, std::fmin(1.0f, error * 1.5f));
  }
  set_steer(bike, steer);
  // Ease off for tight turns; push harder when the bike has bogged down.
  const dReal *v = dBodyGetLinearVel(bike->bodies[FRAME_BODY]);
  float speed = (float)std::sqrt(v[0] * v[0] + v[2] * v[2]);  // ft/s
  float throttle = 0.6f - 0.2f * std::fmin(1.0f, std::fabs(error));
  if (speed < 8) throttle = 0.9f;
  set_throttle(bike, throttle);
  // A rider stuck for 4 s is turned where he stands to face the next gate.
  static int stuck[MAX_RACERS];
  stuck[slot] = speed < 3 ? stuck[slot] + 1 : 0;
  if (stuck[slot] >= 512 && g) {
    stuck[slot] = 0;
    place_bike(bike, (float)p[0], (float)p[2],
               std::atan2(-(g->x - (float)p[0]), -(g->z - (float)p[2])));
  }
}

// ---------------------------------------------------------------------------------------
// The steadying hand of the scripted riders: wheels on the ground, the frame held from
// falling over, the bars following the steer control, and the suspension and drivetrain
// laws. A scripted rider is no match for the full rider model; robots ride that.
// ---------------------------------------------------------------------------------------
int interim_contact_pass(Bike *bike) {
  const Terrain *t = terrain_current();
  int touching = wheel_ground_contact(t, &bike->front, 1);
  touching |= wheel_ground_contact(t, &bike->rear, 1);
  // Hold the roll; leave the yaw to the steering.
  dBodyID frame = bike->bodies[FRAME_BODY];
  dJointID m = dJointCreateAMotor(physics_world(), physics_contact_group());
  dJointAttach(m, frame, 0);
  dJointSetAMotorMode(m, dAMotorUser);
  dJointSetAMotorNumAxes(m, 1);
  Vec3 back = body_axis(frame, 2);
  dJointSetAMotorAxis(m, 0, 0, back.x, back.y, back.z);
  dJointSetAMotorParam(m, dParamVel, -4 * roll_angle(frame));
  dJointSetAMotorParam(m, dParamFMax, 5000);
  return touching;
}

void interim_physics_step(Bike *bike, int tick) {
  // The bars follow the steer control (up to 0.35 rad of lock, right positive).
  dJointID steering = bike->joints[STEERING_JOINT];
  float want = -0.35f * bike->controls.steer;
  float angle = (float)dJointGetHingeAngle(steering);
  dJointSetHingeParam(steering, dParamVel, 8 * (want - angle));
  dJointSetHingeParam(steering, dParamFMax, 500);
  rider_mount_step(bike);
  fork_force(bike);
  shock_torque(bike);
  if (bike->setup_flags & SETUP_AUTO_SHIFT) auto_shift_step(bike, tick);
  drivetrain_step(bike);
  brake_step(bike);
}

// ---------------------------------------------------------------------------------------
// Line riders: the track's designed racing line ("<dir>/racing_line": the lap, and
// "<dir>-start" from behind the gate into the lap), ridden by the auto pilot's route
// follower over the full physics.
// ---------------------------------------------------------------------------------------
int read_racing_line(const char *dir, const std::string &id, std::vector<LinePoint> *out) {
  std::string name = std::string("@") + dir + "/racing_line";
  DataFile *f = datafile_open(name.c_str(), "rb");
  if (!f) return 0;
  char line[256], word[128];
  bool in = false;
  while (datafile_gets(f, line, sizeof line)) {
    if (line[0] == '#') continue;
    if (!strncmp(line, "racing_line ", 12)) {
      in = sscanf(line, "racing_line %127s", word) == 1 && id == word;
      continue;
    }
    float along, x, y, z, speed;
    int flag;
    if (in && sscanf(line, "%f %f %f %f %f %d", &along, &x, &y, &z, &speed, &flag) == 6)
      out->push_back(LinePoint{x, y, z, speed, 0});
  }
  datafile_close(f);
  return !out->empty();
}

// The route of every robot: the start chute, then the lap as often as the race can last.
int set_line_routes(int laps) {
  std::vector<LinePoint> lap, route;
  const char *dir = track_directory();
  if (!read_racing_line(dir, dir, &lap)) return 0;
  read_racing_line(dir, std::string(dir) + "-start", &route);
  for (int i = 0; i < laps; i++) route.insert(route.end(), lap.begin(), lap.end());
  for (int slot = 0; slot < racer_count(); slot++) {
    Racer *r = racer_at(slot);
    if (r->bike && r->kind != RACER_REMOTE)
      set_robot_route(slot, route.data(), (int)route.size(), 0, 0);
  }
  return 1;
}

// The N racers furthest behind (fewest crossings, then furthest from their next gate), one
// line each: slot, place, speed, next gate and the distance to it, and the auto pilot's
// state (recovery mode, down, backing up, giving way, standing still).
void trace_field(int n) {
  const SessionClock *c = session_clock();
  struct Behind {
    int slot, gate;
    float distance;
  };
  std::vector<Behind> field;
  for (int slot = 0; slot < racer_count(); slot++) {
    const Racer *r = racer_at(slot);
    if (!r || !r->bike || !r->bike->timing || r->bike->timing->finished) continue;
    const dReal *p = dBodyGetPosition(r->bike->bodies[FRAME_BODY]);
    int gate = r->bike->timing->next_gate;
    const TimingGate *g = track_has_timing() ? timing_gate(gate_of_crossing(gate)) : nullptr;
    float d = g ? (float)std::hypot(g->x - p[0], g->z - p[2]) : 0;
    field.push_back({slot, gate, d});
  }
  std::sort(field.begin(), field.end(), [](const Behind &a, const Behind &b) {
    return a.gate != b.gate ? a.gate < b.gate : a.distance > b.distance;
  });
  printf("%7.2f s  %zu racing\n", (c->tick - c->start_tick) * TICK, field.size());
  for (size_t i = 0; i < field.size() && (int)i < n; i++) {
    const Racer *r = racer_at(field[i].slot);
    const Bike *b = r->bike;
    const dReal *p = dBodyGetPosition(b->bodies[FRAME_BODY]);
    const dReal *v = dBodyGetLinearVel(b->bodies[FRAME_BODY]);
    char state[160];
    printf("   %3d at %7.1f %7.1f %5.1f ft/s  gate %2d in %6.1f ft  %s", field[i].slot, p[0], p[2],
           std::sqrt(v[0] * v[0] + v[2] * v[2]), field[i].gate, field[i].distance,
           robot_state_text(r, field[i].slot, state, sizeof state));
    printf("\n");
  }
}

Series *find_series(const char *name) {
  for (int i = 0; i < series_count(); i++) {
    Series *s = series_at(i);
    const char *base = strrchr(s->file, '/');
    base = base ? base + 1 : s->file;
    if (!strcmp(s->file, name) || !strcmp(base, name) || !strcmp(s->name, name)) {
      select_series(i);
      return s;
    }
  }
  return nullptr;
}

void print_running_order() {
  update_results();
  int count;
  const RunningOrder *order = running_order(&count);
  printf("%4s | %12s | %4s | %9s\n", "No.", "Bike", "Laps", "Crossings");
  for (int i = 0; i < count; i++) {
    const Racer *r = racer_at(order[i].slot);
    printf("%4s | %12s | %4d | %9d\n", r->number, r->bike->model_name,
           laps_completed(r->bike->timing), order[i].crossings);
  }
}

// Prints the official result as the game would write it, without the date.
void print_results(const Options &o) {
  const SessionClock *c = session_clock();
  size_t n = format_results(nullptr, 0, 0);
  std::string text(n, '\0');
  format_results(&text[0], n + 1, 0);
  std::string out;
  for (char ch : text)
    if (ch != '\r') out += ch;
  if (!o.quiet) printf("Finished after %.2f s\n", (c->tick - c->start_tick) * TICK);
  fputs(out.c_str(), stdout);
  fflush(stdout);
}

// Ticks before the gate drop at which an online scripted rider is put on the grid.
constexpr int32_t GRID_SETTLE_TICKS = 384;

// The frame advance follows the server's clock as the game's frame loop does: ahead of the
// server the advance shrinks, behind it grows.
double follow_server(double w) {
  const SessionClock *c = session_clock();
  double lead = (net_newest_server_tick() - c->tick - 1) * TICK;
  if (lead >= 0 && c->tick >= c->start_tick) return w * (1 + 0.125 * clampd(8 * lead, 0, 1));
  if (lead >= 0) return w * (1 + 3 * clampd(lead, 0, 1));
  return w * (0.5 + 0.5 * clampd(lead + 1, 0, 1));
}

// One scripted rider on a race server, in real time. 0 after a race with results,
// 4 when the server refused or dropped us, 3 when the time ran out.
int race_online(const Options &o) {
  BikeSetup *setup = bike_setup();
  if (o.number) snprintf(setup->number, sizeof setup->number, "%s", o.number);
  if (o.name) snprintf(setup->name, sizeof setup->name, "%s", o.name);
  net_set_protocol_version(o.protocol_version);
  net_set_fake(o.fake_lag, o.fake_loss);
  net_connect(o.connect, o.password);
  const SessionClock *c = session_clock();
  int shown = message_log()->write_index;
  double start = velk_clock_seconds(), last = start, target = 0, simulated = 0;
  double results_at = -1, race_seen_at = -1, next_chat = 0;
  int chats = 0, printed = 0;
  int32_t placed_for = INT32_MIN;  // the gate drop the bike was put on the grid for
  while (velk_clock_seconds() - start < o.max_seconds) {
    usleep(2000);
    double now = velk_clock_seconds();
    double w = std::min(now - last, 0.125);
    if (net_newest_server_tick() > 0) w = follow_server(w);
    last = now;
    target += w;
    if (o.silent_after && race_seen_at >= 0 && now - race_seen_at > o.silent_after) {
      // Gone without a word, as a crashed game would be.
      if (!o.quiet) printf("going silent\n");
      fflush(stdout);
      _exit(5);
    }
    while (simulated < target) {
      simulated += TICK;
      net_tick();
      // Every line the client showed, as the player would read it.
      const MessageLog *log = message_log();
      for (; shown != log->write_index; shown = (shown + 1) % MESSAGE_LOG_LINES) {
        std::string line = log->lines[shown];
        while (!line.empty() && line.back() == '\n') line.pop_back();
        printf("msg: %s\n", line.c_str());
      }
      fflush(stdout);
      if (!net_active()) break;
      if (net_newest_server_tick() > 0 && session_active() && net_state() == NET_RACING) {
        // How long the bike has stood on the grid depends on when we joined, and standing
        // there leaves traces that putting it back does not undo. So the bike is not ridden
        // until 3 s before the gate drops, when it is put there afresh: the ride then
        // depends only on the rider and the track, not on the network's timing.
        Racer *me = racer_at(net_slot());
        const SessionClock *clock = session_clock();
        if (clock->tick < clock->start_tick - GRID_SETTLE_TICKS) {
          clock_advance();
          continue;
        }
        if (placed_for != clock->start_tick && me && me->bike && net_racing_slot() < MAX_RACERS) {
          float x, z, yaw = start_position(net_racing_slot(), &x, &z);
          place_bike(me->bike, x, z, yaw);
          placed_for = clock->start_tick;
        }
        run_tick();
      }
    }
    if (!net_active()) break;
    if (!strcmp(net_last_message(), "Server is full\n")) break;  // no waiting for a place
    if (net_state() == NET_RACING && race_seen_at < 0) race_seen_at = now;
    if (o.chat && race_seen_at >= 0 && chats < o.chat_count && now >= next_chat) {
      char line[512];
      if (o.chat_count > 1)
        snprintf(line, sizeof line, "%s %d", o.chat, chats + 1);
      else
        snprintf(line, sizeof line, "%s", o.chat);
      if (net_send_chat(line)) chats++;
      next_chat = now + 2.1;
    }
    if (c->results_final && net_state() == NET_RACING && !printed) {
      print_results(o);
      printed = 1;
      results_at = now;
    }
    if (printed && now - results_at >= o.linger) {
      net_leave();
      break;
    }
  }
  net_leave();
  if (printed) return 0;
  if (velk_clock_seconds() - start >= o.max_seconds) {
    printf("Not finished after %.0f seconds\n", o.max_seconds);
    return 3;
  }
  return 4;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse_options(argc, argv, &o)) {
    usage(stderr);
    return 2;
  }
  if (tool_info_answer(o.info, "dvrace", usage)) return 0;
  if (o.tracks || o.skills || o.seeds) {
    // Each race runs as this program alone; the sweep options are left out of its own.
    std::vector<std::string> base, tracks, skills, seeds;
    for (int i = 0; i < argc; i++) {
      if (i > 0 && (!strcmp(argv[i], "--tracks") || !strcmp(argv[i], "--skills") ||
                    !strcmp(argv[i], "--seeds") || !strcmp(argv[i], "--jobs"))) {
        i++;
        continue;
      }
      base.push_back(argv[i]);
    }
    char seed[16];
    snprintf(seed, sizeof seed, "%u", o.seed);
    static const char *const skill_names[3] = {"Novice", "Amateur", "Expert"};
    if (!race_sweep::split_list(o.tracks ? o.tracks : o.track, false, &tracks) ||
        !race_sweep::split_list(o.skills ? o.skills : skill_names[o.skill], false, &skills) ||
        !race_sweep::split_list(o.seeds ? o.seeds : seed, true, &seeds)) {
      fprintf(stderr, "dvrace: bad list for --tracks, --skills or --seeds\n");
      return 2;
    }
    for (const std::string &k : skills) {
      int skill;
      if (!parse_skill(k.c_str(), &skill)) {
        fprintf(stderr, "dvrace: unknown skill '%s'\n", k.c_str());
        return 2;
      }
    }
    return race_sweep::run(base, tracks, skills, seeds, o.jobs);
  }
  config_reset_defaults();
  config_read();
  dInitODE2(0);
  physics_world_create();
  racer_table_reset();
  if (o.setup_a) {
    // The robot rides the learnt lines with the auto pilot.
    robot_set_options(0, 0);
    SessionHooks hooks = robot_session_hooks();
    if (o.drag) hooks.auto_pilot_tick = setup_compare::drag_rider;  // full throttle, no line
    install_session_hooks(&hooks);
    setup_compare::Plan plan{o.track, o.laps, o.skill, o.seed, o.max_minutes, o.drag, o.drag_length};
    int status = setup_compare::compare(plan, o.setup_a, o.setup_b, o.jobs);
    physics_world_destroy();
    dCloseODE();
    return status;
  }
  if (!o.riders && o.connect) o.riders = "gates";  // the one rider on a server is scripted
  if (!o.riders) {
    // The auto pilot when the track has learnt lines for the skill, else the gate riders.
    char lines[1100];
    snprintf(lines, sizeof lines, "@%s/%s", o.series ? "" : o.track, lines_file_name(o.skill));
    DataFile *f = o.series ? nullptr : datafile_open(lines, "rb");
    o.riders = f ? "robots" : "gates";
    if (f) datafile_close(f);
    else if (!o.series)
      fprintf(stderr, "dvrace: no learnt lines (%s): the robots' bikes are ridden by gate riders\n", lines);
  }
  SessionHooks hooks = {};
  int gates = !strcmp(o.riders, "gates"), line = !strcmp(o.riders, "line");
  if (gates) {
    hooks.auto_pilot_tick = scripted_rider;
    hooks.human_controls = scripted_rider;
    if (!o.full_physics) {
      hooks.object_contact_pass = interim_contact_pass;
      hooks.physics_step = interim_physics_step;
    }
  } else if (line) {
    hooks.auto_pilot_tick = ride_route;
    hooks.human_controls = ride_route;
  }
  set_session_hooks(&hooks);
  robot_set_options(0, 0);
  if (!strcmp(o.riders, "robots")) install_robot_session_hooks();
  session_options()->practice = o.practice;
  scan_series();
  if (o.connect) {
    hooks.place_remote = place_remote_from_history;
    if (o.ghosts) hooks.bike_contact_pass = [](Bike *, Bike *, int) { return 0; };
    set_session_hooks(&hooks);
    int status = race_online(o);
    session_end();
    track_unload();
    physics_world_destroy();
    dCloseODE();
    return status;
  }

  // The session's shuffle and gate drop follow the tick it starts at.
  clock_set_tick((int32_t)o.seed);
  int started;
  if (o.series) {
    Series *s = find_series(o.series);
    if (!s) {
      fprintf(stderr, "dvrace: no series '%s'\n", o.series);
      return 1;
    }
    if (s->completed >= s->event_count) {
      fprintf(stderr, "dvrace: every event of '%s' has been run\n", s->name);
      return 1;
    }
    if (!o.quiet)
      printf("Series %s, event %d of %d: %s\n", s->name, s->completed + 1, s->event_count,
             s->events[s->completed].name);
    config_set_choice("record", o.record);
    started = enter_series_event();
  } else {
    int lineup[MAX_RACERS] = {};
    int slot = 0;
    if (o.human) lineup[slot++] = LINEUP_HUMAN;
    for (int i = 0; i < o.robots && slot < MAX_RACERS; i++) lineup[slot++] = LINEUP_ROBOT;
    track_select(o.track, nullptr);
    started = start_session(lineup, 0, o.record, o.minutes * 60 * 128, o.laps, o.skill);
  }
  if (!started) {
    // The track asked for (a failed load leaves no track directory to name).
    const char *asked = track_directory()[0] ? track_directory() : o.track;
    fprintf(stderr, "dvrace: the track '%s' could not be loaded\n", asked);
    return 1;
  }
  const SessionClock *c = session_clock();
  if (line && !set_line_routes(c->duration ? o.minutes * 2 + c->extra_laps + 2 : c->extra_laps + 2)) {
    fprintf(stderr, "dvrace: the track '%s' has no racing_line\n", track_directory());
    return 1;
  }
  if (!o.quiet) {
    char length[64];
    race_length_text(length, sizeof length, c->duration, c->extra_laps);
    printf("Track %s, %d racers, %s, gate drops at %.2f s\n", track_directory(), racer_count(),
           length, c->start_tick * TICK);
  }

  int32_t limit = c->tick + (int32_t)(o.max_minutes * 60 * 128);
  // The worst hold-up: the longest a racer went without a gate crossing while racing.
  std::vector<int32_t> last_crossing(MAX_RACERS, c->start_tick), seen_gate(MAX_RACERS, 0);
  // The start (the drop to the first crossing, where a full gate crowds) is also kept
  // apart from the rest of the race, where a long hold-up means a robot is stuck.
  struct HoldUp {
    int32_t ticks = 0;
    int slot = -1, gate = 0;  // held up before crossing `gate`
  } worst, after_start;
  auto watch_hold_ups = [&]() {
    for (int slot = 0; slot < racer_count(); slot++) {
      const RacerTiming *t = racer_timing(slot);
      if (!t || t->finished || c->tick <= c->start_tick) continue;
      if (t->next_gate != seen_gate[slot]) {
        seen_gate[slot] = t->next_gate;
        last_crossing[slot] = c->tick;
      }
      int32_t held = c->tick - last_crossing[slot];
      for (HoldUp *h : {&worst, &after_start}) {
        if (h == &after_start && t->next_gate == 0) continue;
        if (held > h->ticks) *h = {held, slot, t->next_gate};
      }
    }
  };
  while (!c->results_final && c->tick < limit) {
    run_tick();
    watch_hold_ups();
    if (o.trace_field && c->tick % 128 == 0 && c->tick >= c->start_tick) trace_field(o.trace_field);
    Racer *r = racer_at(0);
    if (o.trace && c->tick % 128 == 0 && r && r->bike) {
      const dReal *p = dBodyGetPosition(r->bike->bodies[FRAME_BODY]);
      const dReal *v = dBodyGetLinearVel(r->bike->bodies[FRAME_BODY]);
      const TimingGate *g = timing_gate(gate_of_crossing(r->bike->timing->next_gate));
      printf("%7.2f s  at %8.1f %6.1f %8.1f  %5.1f ft/s  gear %d  %5.0f rpm  next %d",
             c->tick * TICK, p[0], p[1], p[2], std::sqrt(v[0] * v[0] + v[2] * v[2]),
             r->bike->gear + 1, engine_rpm(r->bike), r->bike->timing->next_gate);
      if (g) printf(" (gate at %.1f %.1f)", g->x, g->z);
      printf("\n");
    }
  }

  int status = 0;
  if (o.summary) {
    // One line for the sweep: winner, best lap, worst hold-up and who, finishers, racers.
    int count, finishers = 0, racers = 0, winner = -1;
    const RunningOrder *order = final_order(&count);
    double best = 0;
    for (int slot = 0; slot < racer_count(); slot++) {
      const RacerTiming *t = racer_timing(slot);
      if (!t) continue;
      racers++;
      finishers += t->finished != 0;
      // The best lap as the results count it: from the second on, the first when alone.
      int laps = laps_completed(t);
      for (int lap = laps >= 2 ? 2 : 1; lap <= laps; lap++) {
        double seconds = (lap == 1 ? crossing_tick(t, first_lap_gates() - 1) - c->start_tick
                                   : lap_ticks(t, lap)) * TICK;
        if (seconds > 0 && (best == 0 || seconds < best)) best = seconds;
      }
    }
    if (count > 0) winner = order[0].slot;
    const Racer *w = winner >= 0 ? racer_at(winner) : nullptr;
    auto who = [](const HoldUp &h) {
      const Racer *held = h.slot >= 0 ? racer_at(h.slot) : nullptr;
      return held && held->number[0] ? held->number : "-";
    };
    printf("summary: %s %.3f %.1f %s %d %d %d %.1f %s %d\n", w && w->number[0] ? w->number : "-",
           best, worst.ticks * TICK, who(worst), finishers, racers, worst.gate,
           after_start.ticks * TICK, who(after_start), after_start.gate);
    status = c->results_final ? 0 : 3;
  } else if (c->results_final) {
    int count;
    final_order(&count);
    size_t n = format_results(nullptr, 0, 0);
    std::string text(n, '\0');
    format_results(&text[0], n + 1, 0);
    // The printed copy drops the carriage returns and the date of the file.
    std::string out;
    for (char ch : text)
      if (ch != '\r') out += ch;
    if (!o.quiet) printf("Finished after %.2f s\n", (c->tick - c->start_tick) * TICK);
    fputs(out.c_str(), stdout);
  } else {
    printf("Not finished after %.0f simulated minutes\n", o.max_minutes);
    print_running_order();
    status = 3;
  }
  // As the game's exit path: a running series event is recorded even when unfinished.
  record_series_event();
  if (o.series && !o.quiet) {
    const Series *s = series_at(selected_series());
    printf("\nStandings of %s after %d of %d events\n", s->name, s->completed, s->event_count);
    for (int p = 0; p <= s->robot_count; p++) {
      char who[32];
      if (p < s->robot_count)
        snprintf(who, sizeof who, "%d", s->robots[p]);
      else
        snprintf(who, sizeof who, "you");
      int finish = s->completed > 0 ? s->events[s->completed - 1].finishes[p] + 1 : 0;
      printf("%4s | last %3d | %4d points\n", who, finish, series_points(s, p));
    }
  }
  session_end();
  track_unload();
  physics_world_destroy();
  dCloseODE();
  return status;
}
