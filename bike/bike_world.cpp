// The rigid-body world, its per-tick contact joint group, and the library's messages.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "common/units.h"
#include "platform/velk.h"

// ---- per session: the world lives from start-up to exit ----
static struct {
  dWorldID world;
  dJointGroupID contacts;
} s_world;

// ---- per session: the solver's messages, counted by kind ----
constexpr int SOLVER_MESSAGE_KINDS = 8;  // distinct texts kept; more are counted as "other"
static struct {
  struct Kind {
    char text[96];
    long count;
  } kinds[SOLVER_MESSAGE_KINDS];
  int kind_count;
  long other;
  long total;
} s_solver;

// The library reports a step it found degenerate (an LCP it could not solve exactly, say)
// with a message and carries on. A crowded race can hit that many times a second, so the
// messages are counted and the first of each kind logged, never printed to the terminal.
static void solver_message(int number, const char *format, va_list ap) {
  char text[96];
  vsnprintf(text, sizeof text, format, ap);
  // The text may carry the numbers of the moment ("s=-0.0000e+00"): kinds are told apart
  // by what comes before the first comma or parenthesis.
  size_t key = strcspn(text, ",(");
  s_solver.total++;
  for (int i = 0; i < s_solver.kind_count; i++)
    if (!strncmp(s_solver.kinds[i].text, text, key) && s_solver.kinds[i].text[key] == text[key]) {
      s_solver.kinds[i].count++;
      return;
    }
  if (s_solver.kind_count == SOLVER_MESSAGE_KINDS) {
    s_solver.other++;
    return;
  }
  auto &k = s_solver.kinds[s_solver.kind_count++];
  snprintf(k.text, sizeof k.text, "%s", text);
  k.count = 1;
  velk_log("physics: solver message %d: %s (further ones are counted)\n", number, text);
}

long physics_solver_messages() { return s_solver.total; }

void physics_solver_report() {
  if (s_solver.total > 0) {
    char summary[512] = "";
    size_t used = 0;
    for (int i = 0; i < s_solver.kind_count && used < sizeof summary; i++)
      used += (size_t)snprintf(summary + used, sizeof summary - used, "%s%ld x \"%.*s\"",
                               i ? ", " : "", s_solver.kinds[i].count,
                               (int)strcspn(s_solver.kinds[i].text, ",("), s_solver.kinds[i].text);
    if (s_solver.other > 0 && used < sizeof summary)
      snprintf(summary + used, sizeof summary - used, ", %ld others", s_solver.other);
    velk_log("physics: %ld solver messages this session: %s\n", s_solver.total, summary);
  }
  s_solver = {};
}

int physics_world_create() {
  dSetMessageHandler(solver_message);
  if (s_world.world) return 0;
  s_world.world = dWorldCreate();
  dWorldSetGravity(s_world.world, 0, -GRAVITY, 0);
  s_world.contacts = dJointGroupCreate(0);
  return 1;
}

void physics_world_destroy() {
  physics_solver_report();
  if (!s_world.world) return;
  dJointGroupDestroy(s_world.contacts);
  dWorldDestroy(s_world.world);
  s_world = {};
}

void physics_world_step() {
  dWorldStep(s_world.world, TICK);
  dJointGroupEmpty(s_world.contacts);
}

dWorldID physics_world() { return s_world.world; }
dJointGroupID physics_contact_group() { return s_world.contacts; }
