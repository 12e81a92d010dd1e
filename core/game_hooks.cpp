// The session's hook tables, each filled here in one place: the game's, which wires the bike
// physics, the demo history, the robot riders, the engine sounds and the roost into the race
// session, and the robots' alone, which tools and tests race robots with.
#include <cstring>

#include "bike/bike.h"
#include "core/core.h"
#include "core/game.h"
#include "net/net.h"
#include "platform/velk.h"
#include "race/demo.h"
#include "race/race.h"
#include "robot/robot.h"
#include "sound/sound.h"
#include "terrain/terrain.h"

constexpr const char *LOG_TAG = "session hooks";  // the log lines of this module

// Roost and erosion: the bike's wheels against the current terrain with the session's
// roost frequency and erosion setting.
static void emit_roost(Bike *bike, int contact_current) {
  roost_emit(bike, contact_current, session_options()->roost_frequency, session_clock()->tick,
             terrain_current());
}
static void move_roost() { roost_update(terrain_current()); }
static void erode(Bike *bike) { erosion_apply(bike, terrain_current(), session_options()->erosion); }

// A points-series event is ridden offline.
static void leave_server() {
  if (net_active()) net_leave();
}

// Auto pilot, learnt lines, line learning and the per-tick line sampling.
static void fill_robot_slots(SessionHooks *h) {
  h->lines_save = lines_save;
  h->lines_load = robot_lines_load;
  h->set_personality = set_personality;
  h->auto_pilot_reset = auto_pilot_reset;
  h->auto_pilot_tick = auto_pilot_tick;
  h->line_point = robot_line_point;
  h->sample_line = robot_sample_line;
  h->learn_crossing = learn_crossing;
  h->allocate_lines = allocate_lines;
}

SessionHooks robot_session_hooks() {
  SessionHooks h = {};
  fill_robot_slots(&h);
  return h;
}

SessionHooks game_session_hooks() {
  SessionHooks h = {};
  h.draw_progress = game_draw_progress;
  h.track_index = catalogue_track_index;
  fill_robot_slots(&h);
  h.engine_sound_load = engine_sound_attach;
  h.engine_sound_release = engine_sound_detach;
  h.engine_sound_gain = engine_sound_set_gain;
  // The bike's own collision passes and physics step run: no overrides.
  h.object_contact_pass = nullptr;
  h.bike_contact_pass = nullptr;
  h.physics_step = nullptr;
  h.roost_emit = emit_roost;
  h.roost_update = move_roost;
  h.erode = erode;
  // Demo racers, ghosts and server racers are posed from their history each tick.
  h.place_remote = place_remote_from_history;
  // The frame loop hands the local human's controls over before each tick.
  h.human_controls = nullptr;
  h.leave_server = leave_server;
  // The process's memory limits follow each session's track and bikes.
  h.session_loaded = adjust_working_set;
  return h;
}

int game_session_hooks_complete(const SessionHooks *h) {
  // The four overrides stay empty in the game; every other slot must be filled.
  const struct {
    const char *name;
    bool filled;
  } slots[] = {
      {"draw_progress", h->draw_progress != nullptr},
      {"track_index", h->track_index != nullptr},
      {"lines_save", h->lines_save != nullptr},
      {"lines_load", h->lines_load != nullptr},
      {"set_personality", h->set_personality != nullptr},
      {"auto_pilot_reset", h->auto_pilot_reset != nullptr},
      {"auto_pilot_tick", h->auto_pilot_tick != nullptr},
      {"engine_sound_load", h->engine_sound_load != nullptr},
      {"engine_sound_release", h->engine_sound_release != nullptr},
      {"engine_sound_gain", h->engine_sound_gain != nullptr},
      {"line_point", h->line_point != nullptr},
      {"sample_line", h->sample_line != nullptr},
      {"roost_emit", h->roost_emit != nullptr},
      {"roost_update", h->roost_update != nullptr},
      {"erode", h->erode != nullptr},
      {"place_remote", h->place_remote != nullptr},
      {"learn_crossing", h->learn_crossing != nullptr},
      {"allocate_lines", h->allocate_lines != nullptr},
      {"leave_server", h->leave_server != nullptr},
      {"session_loaded", h->session_loaded != nullptr},
  };
  int complete = 1;
  for (const auto &slot : slots)
    if (!slot.filled) {
      velk_log_tagged(LOG_TAG, "'%s' is empty\n", slot.name);
      complete = 0;
    }
  return complete;
}

void install_session_hooks(const SessionHooks *hooks) {
  set_session_hooks(hooks);
  // With the robots' line state in play, a bike touching another tells the robots, who
  // leave the lines they were riding.
  bike_set_contact_hook(hooks && hooks->sample_line == robot_sample_line ? clear_riding_lines
                                                                          : nullptr);
}

void install_robot_session_hooks() {
  SessionHooks h = robot_session_hooks();
  install_session_hooks(&h);
}

int game_install_session_hooks() {
  SessionHooks h = game_session_hooks();
  if (!game_session_hooks_complete(&h)) return 0;
  install_session_hooks(&h);
  return 1;
}
