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

// Used only inside race/ (and by its own tests).
const RobotProfile *robot_profile(int index);  // roster order, 0 .. 79; null when out of range
// The shuffled order of the current session: entry i is a roster index.
const int *robot_roster_order();
// Shuffles the identity order with an MT19937 seeded by `seed` (start_session passes the
// current tick): for i from 79 down to 1 swap i with (r >> 16) mod i.
void shuffle_robot_roster(uint32_t seed);
// The model alias table: "crf250" -> "crf250(2008)" ...; other names come back unchanged.
const char *bike_model_alias(const char *model);

// The timed-race rules (halfway lap, lap limit) on the given order of timings.
void apply_timed_race_rules(SessionClock *clock, const RacerTiming *const *order, int count);

// Parses ".series" text into `out` (caller frees with series_free). 0 on any failure
// (out then holds nothing to free). `file` is the data-file name kept in the record.
int series_parse(const char *text, size_t length, const char *file, Series *out);
void series_free(Series *s);
// Reads standings text: complete lines are events; sets `completed` and the round ranks.
void series_parse_standings(Series *s, const char *text, size_t length);
// Reads the standings file of the series (none = no events completed).
void series_load_standings(Series *s);

// Recomputes every completed event's round ranks.
void series_compute_round_ranks(Series *s);

// Builds the lineup for the next event of `s` (160 codes). 0 when every event is done.
int series_event_lineup(const Series *s, int lineup[MAX_RACERS]);
// The gate-order table position p for a field of n robots.
int series_gate_position(int n, int p);

void set_running_series(int series, int event);

// Tests: forget every series.
void series_reset();

int demo_open_playback();          // 1 when a demo is open for playback (its track selected)
void demo_close_playback();
int demo_next_racer(Racer *out);   // identity of the next demo racer; 0 when none remain
void demo_forget_racers();
void demo_map_slot(int demo_racer, int slot);

void demo_read_tick();
