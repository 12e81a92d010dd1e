// The roost particle pool: a fixed table of 2 000 particles moved between a free list and a
// live list, so throwing and retiring dirt never allocates.
#include <cmath>

#include "common/units.h"
#include "terrain/terrain.h"

constexpr float ROOST_DT = 1.0f / 128;  // s, one tick
constexpr uint32_t ROOST_SEED = 5489;    // the generator's customary seed

// ---- per track: the pool, reset at every load and race start ----
static struct {
  RoostParticle pool[ROOST_PARTICLES];
  RoostParticle *free_list;
  RoostParticle *live;
  int live_count;
  Mt19937 random;
  bool ready;
} s_roost;

void roost_pool_reset() {
  for (int i = 0; i < ROOST_PARTICLES; i++) {
    RoostParticle &p = s_roost.pool[i];
    p = RoostParticle{};
    p.billboard = -1;
    p.next = i + 1 < ROOST_PARTICLES ? &s_roost.pool[i + 1] : nullptr;
  }
  s_roost.free_list = &s_roost.pool[0];
  s_roost.live = nullptr;
  s_roost.live_count = 0;
  mt_seed(&s_roost.random, ROOST_SEED);
  s_roost.ready = true;
}

static void ready() {
  if (!s_roost.ready) roost_pool_reset();
}

uint32_t roost_random() {
  ready();
  return mt_next(&s_roost.random);
}
float roost_uniform() { return (float)(roost_random() & 0xffffff) * (1.0f / 16777216.0f); }
float roost_uniform_closed() { return (float)(roost_random() & 0xffffff) * (1.0f / 16777215.0f); }
float roost_uniform31() { return (float)((roost_random() & 0x7fffffff) * (1.0 / 2147483648.0)); }

int roost_particle_add(Vec3 position, Vec3 velocity, const RoostType *type) {
  ready();
  RoostParticle *p = s_roost.free_list;
  if (!p) return 0;  // all 2 000 in the air: the dirt is dropped
  s_roost.free_list = p->next;
  p->position = position;
  p->velocity = velocity;
  p->type = type;
  p->size = type->size;
  for (int c = 0; c < 4; c++) p->colour[c] = type->colour[c];
  p->next = s_roost.live;
  s_roost.live = p;
  s_roost.live_count++;
  return 1;
}

void roost_update(const Terrain *t) {
  ready();
  RoostParticle **link = &s_roost.live;
  while (RoostParticle *p = *link) {
    p->position = p->position + p->velocity * ROOST_DT;
    float drag = ROOST_DT * p->type->drag;
    p->velocity = p->velocity - p->velocity * drag;
    p->velocity.y -= GRAVITY * ROOST_DT;
    p->size += ROOST_DT * p->type->grow;
    for (int c = 0; c < 4; c++) {
      int v = p->colour[c] + (int8_t)p->type->fade[c];
      p->colour[c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    // Only a falling particle can land: one thrown up from below the surface flies on.
    bool lost = !std::isfinite(p->position.x + p->position.y + p->position.z);
    if (lost || (p->velocity.y < 0 && t && t->heights &&
                 terrain_height(t, p->position.x, p->position.z) > p->position.y)) {
      *link = p->next;
      p->next = s_roost.free_list;
      s_roost.free_list = p;
      s_roost.live_count--;
      continue;
    }
    link = &p->next;
  }
}

const RoostParticle *roost_live() { return s_roost.live; }
int roost_live_count() { return s_roost.live_count; }
