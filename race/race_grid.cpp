// The start grid: where each grid place stands behind the start gate, and setting a bike
// down there on the ground.
#include <cmath>
#include <vector>

#include "bike/bike.h"
#include "race/race_local.h"
#include "terrain/terrain.h"

float start_position(int g, float *x, float *z) {
  int pieces = start_gate_count();
  if (pieces > 0) {
    const StartGatePiece *p = start_gate_piece(g % pieces);
    float back = (float)(g / pieces + 0.0625) * 10;  // ft behind the piece
    *x = p->x + std::sin(p->angle) * back;
    *z = p->z + std::cos(p->angle) * back;
    return p->angle;
  }
  const Terrain *t = terrain_current();
  float w = t ? t->extent : 0;
  *x = g * 5 + w / 2;
  *z = w / 2;
  return 0;
}

// Height of the grid point nearest to (x, z), clamped to the grid.
static float grid_height(float x, float z) {
  const Terrain *t = terrain_current();
  if (!t || !t->heights || t->samples < 1 || !(t->spacing > 0)) return 0;
  auto index = [t](float v) {
    double i = std::floor(v / t->spacing + 0.5);
    if (!(i >= 0)) return 0;
    if (i > t->samples - 1) return t->samples - 1;
    return (int)i;
  };
  return t->heights[index(z) * t->samples + index(x)];
}

void place_bike(Bike *bike, float x, float z, float yaw) {
  if (!bike) return;
  // The build pose comes with a cleared race state; the gate crossings stay (a time-trial
  // restart truncates them itself).
  RacerTiming *t = bike->timing;
  int count = t ? crossing_count(t) : 0;
  std::vector<int32_t> kept((size_t)count);
  int next = t ? t->next_gate : 0, finished = t ? t->finished : 0;
  for (int i = 0; i < count; i++) kept[i] = crossing_tick(t, i);
  reset_racer(bike);
  if (t && (count > 0 || next > 0)) {
    for (int i = 0; i < count; i++)
      if (kept[i] >= 0) store_crossing(t, i, kept[i]);
    t->next_gate = next;
    t->finished = finished;
  }
  rotate_racer(bike, 0, 1, 0, yaw);
  translate_racer(bike, x, grid_height(x, z), z);
  raise_until_free(bike, terrain_current(), session_clock()->tick,
                   session_hooks()->object_contact_pass);
}
