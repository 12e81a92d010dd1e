// Race session: the racer table, building each slot of the lineup, the race length and
// starting and ending a session.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_model.h"
#include "common/common.h"
#include "files/config.h"
#include "files/files.h"
#include "platform/velk.h"
#include "race/demo.h"
#include "race/race_local.h"
#include "render/model.h"
#include "render/texture.h"
#include "terrain/terrain.h"

constexpr const char *LOG_TAG = "session";  // the log lines of this module

// ---------------------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------------------
// The gate drops at a random moment GATE_DROP_EARLIEST to GATE_DROP_EARLIEST +
// GATE_DROP_SPREAD seconds into the session, so riders cannot time the launch.
constexpr double GATE_DROP_EARLIEST = 13;  // s
constexpr double GATE_DROP_SPREAD = 2;     // s

static struct SessionState {
  // -- lives for the process --
  SessionOptions options;
  SessionHooks hooks;
  int lineup[MAX_RACERS];  // the menus' lineup
  Mt19937 random;          // the program's random generator

  // -- per session --
  Racer racers[MAX_RACERS];
  int racer_count;
  int session_lineup[MAX_RACERS];
  SessionClock clock;
  int active;
  int skill;
  int lines_loaded;
  char loaded_track[512];
  FalseStart false_start;
  OnlineRace online;
} s;

OnlineRace *online_race() { return &s.online; }

Racer *racer_at(int slot) { return slot >= 0 && slot < MAX_RACERS ? &s.racers[slot] : nullptr; }
// Ghosts and demo racers may be built into slots after the lineup's last one.
int racer_count() {
  int count = s.racer_count;
  for (int i = MAX_RACERS - 1; i >= count; i--)
    if (s.racers[i].bike) return i + 1;
  return count;
}
RacerTiming *racer_timing(int slot) {
  Racer *r = racer_at(slot);
  return r && r->bike ? r->bike->timing : nullptr;
}
const SessionClock *session_clock() { return &s.clock; }
void clock_reset() { s.clock = SessionClock{}; }
void clock_set_tick(int32_t tick) { s.clock.tick = tick; }
void clock_advance() { s.clock.tick += 1; }
void clock_set_race(int32_t start_tick, int32_t duration, int32_t extra_laps) {
  s.clock.start_tick = start_tick;
  s.clock.duration = duration;
  s.clock.extra_laps = extra_laps;
}
void clock_set_gate_lead(int32_t ticks) { s.clock.gate_lead = ticks; }
void clock_set_laps(int32_t lap_limit, int32_t halfway_lap) {
  s.clock.lap_limit = lap_limit;
  s.clock.halfway_lap = halfway_lap;
}
void clock_set_time_trial(int on) { s.clock.time_trial = on; }
void clock_set_trial_laps(int32_t last_lap, int32_t best_lap) {
  s.clock.last_lap = last_lap;
  s.clock.best_lap = best_lap;
}
void clock_set_results_final(int final) { s.clock.results_final = final; }
void clock_set_viewed_slot(int slot) { s.clock.viewed_slot = slot; }
int session_active() { return s.active; }
int session_skill() { return s.skill; }
int *session_lineup() { return s.lineup; }
SessionOptions *session_options() { return &s.options; }
FalseStart *false_start() { return &s.false_start; }

void set_session_hooks(const SessionHooks *hooks) {
  s.hooks = hooks ? *hooks : SessionHooks{};
  race_install_gate_hooks();
}
const SessionHooks *session_hooks() { return &s.hooks; }

void race_install_gate_hooks() {
  GateHooks g = {};
  g.learn_crossing = s.hooks.learn_crossing;
  g.allocate_lines = s.hooks.allocate_lines;
  g.update_results = update_results;
  set_gate_hooks(&g);
}

static void progress(const char *text) {
  if (s.hooks.draw_progress) s.hooks.draw_progress(text);
}

// Releases a slot's engine sound, auto pilot and bike; the slot becomes empty, kind 1.
static void release_slot(int slot) {
  Racer *r = &s.racers[slot];
  if (r->engine_sound && s.hooks.engine_sound_release) s.hooks.engine_sound_release(r, slot);
  r->engine_sound = nullptr;
  if (r->bike) free_racer(r->bike);
  r->bike = nullptr;
  r->kind = RACER_REMOTE;
  r->personality = nullptr;
  r->robot = -1;
}

static void clear_racer(Racer *r) {
  *r = Racer{};
  r->kind = RACER_REMOTE;
  r->robot = -1;
}

void racer_table_reset() {
  for (int i = 0; i < MAX_RACERS; i++) {
    release_slot(i);
    clear_racer(&s.racers[i]);
    s.lineup[i] = LINEUP_EMPTY;
    s.session_lineup[i] = LINEUP_EMPTY;
  }
  s.racer_count = 0;
}

// What each session starts without: no results, the bike setup's session flags cleared,
// the gate hooks wired to this session's line learning, no other rider's history (offline)
// and no dirt of the last race in the air.
static void reset_per_session() {
  results_reset();
  bike_setup_reset();
  race_install_gate_hooks();
  if (!s.options.online) history_reset_remote_view();
  demo_clear_history();
  roost_pool_reset();
}

void race_reset() {
  demo_reset();
  racer_table_reset();
  series_reset();
  reset_per_session();
  set_crash_penalty_ticks(nullptr);
  // Everything of the session record but the hooks, which are wiring, not state.
  s.options = SessionOptions{};
  s.clock = SessionClock{};
  robot_roster_reset();
  s.active = 0;
  s.skill = 0;
  s.lines_loaded = 0;
  s.loaded_track[0] = 0;
  s.false_start = FalseStart{};
  s.online = OnlineRace{};
}

void session_end() {
  demo_stop_recording();  // the demo being written is put in place whole
  for (int i = 0; i < MAX_RACERS; i++) {
    release_slot(i);
    clear_racer(&s.racers[i]);
  }
  s.racer_count = 0;
  s.active = 0;
  s.loaded_track[0] = 0;
  s.clock = SessionClock{};
  results_reset();
}
static const char *or_null(const char *text) { return text && text[0] ? text : nullptr; }

// Resolves a slot's code to an identity and builds its bike. 1 when the slot has a bike.
static int build_slot(int slot, int code, int playback) {
  Racer *r = &s.racers[slot];
  clear_racer(r);
  if (code == LINEUP_HUMAN) {
    r->kind = RACER_HUMAN;
    if (s.options.online && s.online.known[slot])
      given_identity(r, &s.online.racers[slot]);
    else
      human_identity(r);
  } else if (code == LINEUP_SERVER && s.options.online && s.online.known[slot]) {
    r->kind = RACER_REMOTE;
    given_identity(r, &s.online.racers[slot]);
  } else if (code == LINEUP_ROBOT || code == LINEUP_ROBOT_125 || code == LINEUP_ROBOT_250 ||
             code >= LINEUP_ROBOT_NUMBER) {
    int index;
    const RobotProfile *p = next_robot(code, &index);
    r->kind = RACER_ROBOT;
    robot_identity(r, p, index);
  } else if (code == LINEUP_EMPTY && playback && demo_next_racer(r)) {
    r->kind = RACER_REMOTE;
    demo_map_slot(-1, slot);
  } else {
    // Empty, a server racer offline, or an unknown code.
    return 0;
  }
  r->bike = build_racer(bike_model_alias(r->model), slot, r->number, or_null(r->rider_texture),
                        or_null(r->head_texture), or_null(r->bike_texture),
                        or_null(r->wheel_texture));
  if (!r->bike) {
    clear_racer(r);
    return 0;
  }
  if (r->kind == RACER_ROBOT) {
    if (s.hooks.set_personality) s.hooks.set_personality(r, slot, r->personality);
    if (s.hooks.auto_pilot_reset) s.hooks.auto_pilot_reset(r, slot);
  }
  if (s.hooks.engine_sound_load) s.hooks.engine_sound_load(r, slot);
  return 1;
}

// ---------------------------------------------------------------------------------------
// The race length
// ---------------------------------------------------------------------------------------
int race_length_text(char *out, size_t size, int32_t duration, int extra_laps) {
  if (duration) {
    int minutes = (int)std::lround(duration * TICK / 60);
    if (extra_laps > 0) return snprintf(out, size, "%d minutes + %d laps", minutes, extra_laps);
    return snprintf(out, size, "%d minutes", minutes);
  }
  return snprintf(out, size, "%d laps", extra_laps);
}

// ---------------------------------------------------------------------------------------
// start_session
// ---------------------------------------------------------------------------------------
static void teardown_racers() {
  velk_log_tagged(LOG_TAG, "Deallocating bikes\n");
  for (int i = 0; i < MAX_RACERS; i++) release_slot(i);
  s.racer_count = 0;
  velk_log_tagged(LOG_TAG, "Finished deallocating bikes\n");
}

static int load_track_if_changed() {
  const char *dir = track_directory();
  if (!dir || !dir[0]) return 0;
  // Ground the bikes have rutted is loaded afresh, so every race starts on the track as made.
  if (track_loaded() && !s.options.force_reload && strcmp(dir, s.loaded_track) == 0 &&
      !terrain_current()->terrain_modified)
    return 1;
  s.options.force_reload = 0;
  char keep[sizeof s.loaded_track];
  snprintf(keep, sizeof keep, "%s", dir);
  if (track_loaded()) track_unload();
  s.loaded_track[0] = 0;
  // The unload may forget the selection; select the wanted track again.
  if (strcmp(track_directory(), keep) != 0) track_select(keep, nullptr);
  if (!track_load()) return 0;
  snprintf(s.loaded_track, sizeof s.loaded_track, "%s", keep);
  return 1;
}

int start_session(const int *lineup, int playback, int record, int32_t duration, int laps,
                  int skill) {
  // Everything logged while the session is set up reaches the disk at once, so a load
  // that dies part-way leaves its last words behind.
  velk_log("\x13" "FLUSH");
  record_series_event();
  progress("Resetting...");

  // The field is drawn from the tick the session starts at, so a replayed start gives the
  // same robots.
  shuffle_robot_roster((uint32_t)s.clock.tick);

  // The previous session goes first: its learnt lines saved, its demos closed, its bikes
  // released.
  if (track_loaded() && s.active) {
    progress("Remembering lines...");
    if (s.lines_loaded && s.hooks.lines_save) s.hooks.lines_save();
    s.lines_loaded = 0;
    demo_close_playback();
  }
  demo_stop_recording();
  physics_solver_report();
  progress("Cleaning up...");
  teardown_racers();
  s.active = 0;
  reset_per_session();

  // A fresh clock; the gate drops at a random moment so nobody can time the launch.
  s.clock = SessionClock{};
  s.clock.duration = duration > 0 ? duration : 0;
  s.clock.extra_laps = laps;
  s.clock.gate_lead = GATE_DROP_LEAD;
  double u = mt_next(&s.random) / 4294967296.0;
  s.clock.start_tick = (int32_t)std::lround((GATE_DROP_EARLIEST + GATE_DROP_SPREAD * u) / TICK);
  if (s.options.online && lineup) s.clock.start_tick = s.online.start_tick;
  s.clock.time_trial = lineup == nullptr;
  s.clock.lap_limit = NO_LAP_LIMIT;
  s.clock.halfway_lap = NO_LAP_LIMIT;

  // The track is loaded only when it changed (a demo may bring its own).
  if (playback && !demo_open_playback()) playback = 0;
  if (!load_track_if_changed()) {
    velk_log("\x13" "NOFLUSH");
    return 0;
  }

  // The lineup. The one given is remembered as the session's, so a restart (--warp)
  // rotates the lineup this race was started from, whoever started it.
  if (lineup) memmove(s.lineup, lineup, sizeof s.lineup);
  int *codes = s.session_lineup;
  for (int i = 0; i < MAX_RACERS; i++)
    codes[i] = s.clock.time_trial ? (i == 0 ? LINEUP_HUMAN : LINEUP_EMPTY) : lineup[i];
  int any = 0;
  for (int i = 0; i < MAX_RACERS; i++) any |= codes[i] != LINEUP_EMPTY;
  if (!any && !(playback && demo_racer_count() > 0)) codes[0] = LINEUP_ROBOT;
  // The view starts on the local rider: a player whose gate comes after a robot's would
  // otherwise ride looking through that robot's eyes. Without one, the first racer.
  s.clock.viewed_slot = -1;
  for (int i = 0; i < MAX_RACERS && s.clock.viewed_slot < 0; i++)
    if (codes[i] == LINEUP_HUMAN) s.clock.viewed_slot = i;
  for (int i = 0; i < MAX_RACERS && s.clock.viewed_slot < 0; i++)
    if (codes[i] != LINEUP_EMPTY) s.clock.viewed_slot = i;
  if (s.clock.viewed_slot < 0) s.clock.viewed_slot = 0;
  int human = 0;
  for (int i = 0; i < MAX_RACERS; i++) {
    if (codes[i] != LINEUP_HUMAN) continue;
    if (human) codes[i] = LINEUP_EMPTY;
    human = 1;
  }

  // The robots ride the lines learnt at this skill level.
  if (skill < 0) skill = 0;
  if (skill >= SKILL_LEVELS) skill = SKILL_LEVELS - 1;
  progress("Analyzing lines...");
  if (s.hooks.lines_load) s.hooks.lines_load(skill);
  s.lines_loaded = 1;
  s.skill = skill;

  // Every slot of the lineup gets its rider and bike.
  progress("Loading bikes...");
  s.racer_count = 0;
  for (int i = 0; i < MAX_RACERS; i++)
    if (build_slot(i, codes[i], playback)) s.racer_count = i + 1;

  // The grid. Online the local human takes the server's position and the others
  // the positions after it in slot order.
  int online = s.options.online && lineup;
  int next_grid = 0;
  for (int i = 0; i < s.racer_count; i++) {
    Racer *r = &s.racers[i];
    if (!r->bike) continue;
    int g = i;
    if (online) {
      if (r->kind == RACER_HUMAN) {
        g = s.online.grid_position;
      } else {
        if (next_grid == s.online.grid_position) next_grid++;
        g = next_grid++;
      }
    }
    float x, z, yaw = start_position(g, &x, &z);
    place_bike(r->bike, x, z, yaw);
    if (r->kind == RACER_HUMAN) {
      // Where the bike stands once placed: the false start measures the frame's movement
      // from there (the frame sits some feet above and ahead of the grid point itself).
      const dReal *frame = dBodyGetPosition(r->bike->bodies[FRAME_BODY]);
      s.false_start.reference = vec3((float)frame[0], (float)frame[1], (float)frame[2]);
      s.false_start.penalty = 0;
    }
    set_presence(r->bike, r->kind == RACER_REMOTE ? 0.0f : 1.0f);
  }

  // No history of the last race; the new one is recorded when asked.
  demo_clear_history();
  if (record) demo_start_recording(nullptr);

  // Textures and models the new track no longer uses are freed.
  show_messagef("%d MB texture memory used\n", (int)(texture_memory() >> 20));
  texture_purge();
  model_purge();

  // A race of laps knows its end now; a timed race learns it as it runs.
  if (s.clock.duration == 0) {
    s.clock.lap_limit = s.clock.extra_laps;
    s.clock.halfway_lap = (laps + 1) / 2;
  }

  // The gate stands up until the drop.
  for (int i = 0; i < start_gate_count(); i++) start_gate_piece(i)->drop_angle = 1;

  s.active = 1;
  // A time trial has no gate drop: its clock starts long after it, on the first lap.
  if (s.clock.time_trial) {
    s.clock.tick = TIME_TRIAL_START_TICK;
    restart_time_trial_lap();
  }

  // Tick 0 goes into the demo and the results board shows the grid.
  demo_write_tick(1);
  demo_read_tick();
  s.clock.results_final = 0;
  update_results();

  // The view follows the first racer of the lineup, or the leader when that slot is empty;
  // the human's own bike takes its setup.
  Racer *viewed = racer_at(s.clock.viewed_slot);
  if (!viewed || !viewed->bike) {
    int leader = race_leader();
    if (leader >= 0) s.clock.viewed_slot = leader;
    viewed = racer_at(s.clock.viewed_slot);
  }
  if (physics_contact_group()) dJointGroupEmpty(physics_contact_group());
  if (viewed && viewed->bike && viewed->kind == RACER_HUMAN)
    apply_setup(viewed->bike, bike_setup(), s.clock.tick * TICK);

  // The new track and bikes are in memory.
  if (s.hooks.session_loaded) s.hooks.session_loaded();
  velk_log("\x13" "NOFLUSH");
  return 1;
}

// Releases every slot but the human's (the time trial's ghosts).
void release_all_but_human() {
  for (int i = 1; i < MAX_RACERS; i++) release_slot(i);
  s.racer_count = s.racers[0].bike ? 1 : 0;
}

Mt19937 *session_random() { return &s.random; }
