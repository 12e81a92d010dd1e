// The session's hooks: the game, tools and tests share one wiring of the bike physics, the
// demo history and the robot riders into the race session.
#include "bike/bike.h"
#include "core/game.h"
#include "net/net.h"
#include "race/demo.h"
#include "race/race.h"
#include "robot/robot.h"
#include "sound/sound.h"
#include "terrain/terrain.h"

// Roost and erosion: the bike's wheels against the current terrain with the session's
// roost frequency and erosion setting.
static void emit_roost(Bike *bike, int contact_current) {
  roost_emit(bike, contact_current, session_options()->roost_frequency, session_clock()->tick,
             terrain_current());
}
static void move_roost() { roost_update(terrain_current()); }
static void erode(Bike *bike) { erosion_apply(bike, terrain_current(), session_options()->erosion); }

void game_install_session_hooks() {
  SessionHooks hooks = {};
  if (const SessionHooks *old = session_hooks()) hooks = *old;
  // The bike's own collision passes and physics step (the session calls them when no
  // override is set); the robots' line point hook feeds the step's realignment and samples
  // the riders' lines once per tick.
  hooks.object_contact_pass = nullptr;
  hooks.bike_contact_pass = nullptr;
  hooks.physics_step = nullptr;
  // Demo racers, ghosts and server racers are posed from their history each tick.
  hooks.place_remote = place_remote_from_history;
  // A points-series event is ridden offline.
  hooks.leave_server = [] {
    if (net_active()) net_leave();
  };
  hooks.roost_emit = emit_roost;
  hooks.roost_update = move_roost;
  hooks.erode = erode;
  set_session_hooks(&hooks);
  // Auto pilot, learnt lines and line learning.
  robot_install_hooks();
  // Engine sounds.
  sound_install_hooks();
}
