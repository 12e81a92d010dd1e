// Race internals shared by the session, roster, grid, identity, time-trial, tick, results
// and series files. Lifetime: the session record (race_session.cpp) lives for the process
// and is cleared by race_reset(); the roster order is per session.
#pragma once
#include "race/race.h"
#include "track/track.h"

// The gate field of the running order (leader first) for the lap rules.
void race_gate_field(GateField *field);
// Time trial: the human (slot 0) completed a lap / the ghost (slot 1) completed one.
void time_trial_lap_completed();
void time_trial_ghost_lap();
// The human's false-start reference and penalty (online only).
struct FalseStart {
  Vec3 reference;   // ft, where the human stood at the start
  int32_t penalty;  // ticks still held
};
FalseStart *false_start();
// Installs the crossing check's hooks (results update, line learning).
void race_install_gate_hooks();

// The session's random generator: seeded by the roster shuffle, then drawn for the gate
// drop, so one seed gives one field and one start.
Mt19937 *session_random();
// Releases every slot but the human's and shrinks the racer count to match.
void release_all_but_human();

// The robot roster order: back to unshuffled zeros; the next robot for a lineup code.
void robot_roster_reset();
const RobotProfile *next_robot(int code, int *index);

// A racer's identity from the player's bike setup, from one the server gave, or from a
// robot of the roster (index is its roster place).
void human_identity(Racer *r);
void given_identity(Racer *r, const RacerIdentity *id);
void robot_identity(Racer *r, const RobotProfile *p, int index);
