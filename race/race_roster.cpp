// The robot roster: the fixed field of robot riders, built once, and the shuffled order in
// which a session's lineup draws from it.
#include <cstdio>
#include <cstring>

#include "bike/bike_model.h"
#include "common/common.h"
#include "race/race_local.h"

// ---------------------------------------------------------------------------------------
// The robot roster (built once; read-only afterwards)
// ---------------------------------------------------------------------------------------
namespace {
struct RosterEntry {
  RobotProfile profile;
  char number[4];
  char rider[32], head[32], bike[128], wheel[32];
};
}  // namespace

static RosterEntry roster[ROBOT_ROSTER_SIZE];
static int roster_built;

// The bike model's own graphics with "-alt1" before ".png".
static void alt_bike_texture(const char *model, char *out, size_t size) {
  const BikeModel *m = bike_model_by_name(bike_model_alias(model));
  out[0] = 0;
  if (!m || !m->bike_texture) return;
  const char *t = m->bike_texture;
  size_t n = strlen(t);
  if (n >= 4 && strcmp(t + n - 4, ".png") == 0) n -= 4;
  snprintf(out, size, "%.*s-alt1.png", (int)n, t);
}

static void build_roster() {
  if (roster_built) return;
  struct Group {
    int first;
    const char *personality;
    const char *models[4];
    int counts[4];
    const char *last_model;  // replaces the model of the group's last number, or null
  };
  static const Group groups[] = {
      {20, "torvik", {"kx125", "yz125", "cr125", "rm125"}, {5, 5, 5, 5}, nullptr},
      {40, "corvel", {"crf250", "kx250f", "rmz250", "yz250f"}, {5, 5, 4, 6}, "yz250f_se(2006)"},
      {60, "torvik", {"crf250", "kx250f", "rmz250", "yz250f"}, {5, 5, 5, 5}, "yz250f_se(2006)"},
      {80, "halden", {"crf250", "kx250f", "yz250f", "rmz250"}, {5, 5, 5, 5}, nullptr},
  };
  int i = 0;
  for (const Group &g : groups) {
    int first = i;
    for (int m = 0; m < 4; m++)
      for (int k = 0; k < g.counts[m]; k++) roster[i++].profile.model = g.models[m];
    if (g.last_model) roster[i - 1].profile.model = g.last_model;
    for (int j = first; j < i; j++) roster[j].profile.personality = g.personality;
  }
  static_assert(ROBOT_ROSTER_SIZE == 80, "four groups of twenty");
  for (i = 0; i < ROBOT_ROSTER_SIZE; i++) {
    RosterEntry *e = &roster[i];
    snprintf(e->number, sizeof e->number, "%d", 20 + i);
    e->profile.number = e->number;
    int alt = 0, alt_bike = 0;
    if (i < 60) {
      // Riders 20-79 rotate through the three alternative outfits; every seventh rides in
      // the default one and every fifth has the alternative bike graphics.
      alt = i % 7 == 6 ? 0 : i % 3 + 1;
      alt_bike = i % 5 == 4;
    } else {
      alt = i % 2 + 1;
      alt_bike = alt;
    }
    if (alt) {
      snprintf(e->rider, sizeof e->rider, "@rider_body-alt%d.png", alt);
      snprintf(e->head, sizeof e->head, "@rider_head-alt%d.png", alt);
      e->profile.rider_texture = e->rider;
      e->profile.head_texture = e->head;
    }
    if (alt_bike) {
      int n = i < 60 ? 1 : alt;
      alt_bike_texture(e->profile.model, e->bike, sizeof e->bike);
      if (n == 2 && e->bike[0]) e->bike[strlen(e->bike) - 5] = '2';  // "-alt1.png" -> "-alt2"
      snprintf(e->wheel, sizeof e->wheel, "@wheels-alt%d.png", n);
      e->profile.bike_texture = e->bike[0] ? e->bike : nullptr;
      e->profile.wheel_texture = e->wheel;
    }
  }
  roster_built = 1;
}

const RobotProfile *robot_profile(int index) {
  if (index < 0 || index >= ROBOT_ROSTER_SIZE) return nullptr;
  build_roster();
  return &roster[index].profile;
}

const char *bike_model_alias(const char *model) {
  static const char *const aliases[][2] = {
      {"crf250", "crf250(2008)"},
      {"kx250f", "kx250f(2008)"},
      {"rmz250", "rmz250(2008)"},
      {"yz250f", "yz250f(2008)"},
  };
  if (!model) return model;
  for (const auto &a : aliases)
    if (strcmp(model, a[0]) == 0) return a[1];
  return model;
}

// ---------------------------------------------------------------------------------------
// The shuffled order (per session; drawn from the session's random generator so one seed
// gives one field and one gate drop)
// ---------------------------------------------------------------------------------------
static int roster_order[ROBOT_ROSTER_SIZE];
static int roster_next;

const int *robot_roster_order() { return roster_order; }

void robot_roster_reset() {
  for (int &r : roster_order) r = 0;
  roster_next = 0;
}

void shuffle_robot_roster(uint32_t seed) {
  mt_seed(session_random(), seed);
  for (int i = 0; i < ROBOT_ROSTER_SIZE; i++) roster_order[i] = i;
  for (int i = ROBOT_ROSTER_SIZE - 1; i >= 1; i--) {
    uint32_t r = mt_next(session_random());
    int j = (int)((r >> 16) % (uint32_t)i);
    int t = roster_order[i];
    roster_order[i] = roster_order[j];
    roster_order[j] = t;
  }
  roster_next = 0;
}

static int matches(const RobotProfile *p, int code) {
  if (code == LINEUP_ROBOT_125) return strstr(p->model, "125") != nullptr;
  if (code == LINEUP_ROBOT_250) return strstr(p->model, "250") != nullptr;
  char number[16];
  snprintf(number, sizeof number, "%d", code - LINEUP_ROBOT_NUMBER);
  return strcmp(p->number, number) == 0;
}

// The next robot for a lineup code: the next of the shuffled order, or the last unused
// one that matches, swapped into the next place. More robots than the roster holds start
// the shuffled order again.
const RobotProfile *next_robot(int code, int *index) {
  if (roster_next >= ROBOT_ROSTER_SIZE) roster_next = 0;
  int next = roster_next++;
  if (code != LINEUP_ROBOT) {
    for (int i = ROBOT_ROSTER_SIZE - 1; i >= next; i--) {
      if (!matches(robot_profile(roster_order[i]), code)) continue;
      int t = roster_order[i];
      roster_order[i] = roster_order[next];
      roster_order[next] = t;
      break;
    }
  }
  *index = roster_order[next];
  return robot_profile(*index);
}
