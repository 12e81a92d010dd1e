// Ground deformation and relighting: the dents and piles erosion (and the editor) make, and
// the shading of the ground they touched.
#include <cmath>

#include "terrain/terrain_local.h"

// ---- per process: the track lighting the relight uses ----
static struct {
  // The default is a unit vector with equal components, each 1/√3, so a straight-up normal (0, 1,
  // 0) gets l ≈ 0.577 in the relight.
  float sun[3] = {0.57735027f, 0.57735027f, 0.57735027f};
  float sun_colour[3] = {1, 1, 1};
  float ambient[3] = {0, 0, 0};
} s_light;

void terrain_set_lighting(const float sun_vector[3], const float sun_colour[3],
                          const float ambient[3]) {
  for (int i = 0; i < 3; i++) {
    s_light.sun[i] = sun_vector[i];
    s_light.sun_colour[i] = sun_colour[i];
    s_light.ambient[i] = ambient[i];
  }
}

static int clamp_to(int v, int last) { return v < 0 ? 0 : v > last ? last : v; }

// The rectangle is inclusive and clamped to the field, so out-of-range corners are fine. Each
// sample gets a Lambert term from its smoothed normal, darkened by its shadow density, and the
// function then reports the rectangle dirty.
void terrain_relight(Terrain *t, int c0, int r0, int c1, int r1) {
  if (!t->heights) return;
  int last = t->samples - 1;
  c0 = clamp_to(c0, last), c1 = clamp_to(c1, last);
  r0 = clamp_to(r0, last), r1 = clamp_to(r1, last);
  for (int j = r0; j <= r1; j++)
    for (int i = c0; i <= c1; i++) {
      int at = j * t->samples + i;
      Vec3 n;
      terrain_vertex_normal(t, i, j, &n);
      float density = t->shadow_density ? t->shadow_density[at] : 0;
      float l = s_light.sun[0] * n.x + s_light.sun[1] * n.y + s_light.sun[2] * n.z;
      // Density 0 leaves l unchanged and 255 makes it 0. l is clamped first, so faces turned away
      // from the sun get no sun colour at all.
      l = clampf(l, 0, 1) * (1 - density / 255);
      if (t->shading)
        for (int c = 0; c < 3; c++) {
          // The sum is halved before scaling, so full sun with white colour and no ambient gives
          // 127.5, truncated to 127. Only an over-bright sum reaches the 255 limit.
          float v = (s_light.sun_colour[c] * l + s_light.ambient[c]) * 0.5f * 255;
          t->shading[at * 3 + c] = (uint8_t)clampf(truncf(v), 0, 255);
        }
      if (t->normal_mapped && t->normal_shadow_map) {
        uint8_t *m = &t->normal_shadow_map[at * 3];
        m[0] = normal_byte(n.x);
        // The middle byte holds the inverted shadow density in place of the normal's y, which is
        // not stored.
        m[1] = (uint8_t)(255 - density);
        m[2] = normal_byte(n.z);
      }
    }
  terrain_mark_dirty(t, c0, r0, c1, r1);
}

void terrain_deform(Terrain *t, float x, float z, float radius, float depth) {
  // The negated test also rejects a NaN spacing, not just zero or negative values.
  if (depth == 0 || !t->heights || !(t->spacing > 0)) return;
  float s = t->spacing;
  float R = radius / s;  // samples
  if (!(R >= 0) || !std::isfinite(x) || !std::isfinite(z) || !std::isfinite(depth)) return;
  int last = t->samples - 1;
  // Samples outside the field are never written: the loops stay inside it.
  double fx = std::floor(x / s), fz = std::floor(z / s);
  // K is the brush diameter in samples, rounded up and capped at the field size so the int cast
  // cannot overflow. For R = 2.3, K = 6 and the window spans rows r-2 … r+3.
  int K = 2 * (int)std::ceil(std::fmin(R, (double)t->samples));
  // A centre more than K samples outside the field cannot reach it. This test also keeps fx and fz
  // inside int range before the casts below.
  if (fx < -K || fz < -K || fx > last + K || fz > last + K) return;
  int c = (int)fx, r = (int)fz;
  int j0 = clamp_to(r - K / 2 + 1, last), j1 = clamp_to(r + K / 2, last);
  int i0 = clamp_to(c - K / 2 + 1, last), i1 = clamp_to(c + K / 2, last);
  for (int j = j0; j <= j1; j++)
    for (int i = i0; i <= i1; i++) {
      float dx = x / s - i, dz = z / s - j;
      float d = sqrtf(dx * dx + dz * dz);
      if (d > R) continue;
      float u = R > 0 ? d / R : 0;
      // The smoothstep falloff gives w = 1 at the centre and 0 at the rim. At u = 0.5, w = 1 -
      // 0.75 + 0.25 = 0.5.
      float w = 1 - 3 * u * u + 2 * u * u * u;
      // A frozen field writes no heights, but it is still relit and change_count still rises.
      if (t->terrain_frozen) continue;
      float &h = t->heights[j * t->samples + i];
      h += depth * w;
      t->terrain_modified = 1;
      if (h > t->max_height) t->max_height = h;
      if (h < t->min_height) t->min_height = h;
    }
  // The touched samples and the ring whose smoothed normals they change.
  terrain_relight(t, c - K / 2, r - K / 2, c + K / 2 + 1, r + K / 2 + 1);
  // This also counts calls that touched no sample.
  t->change_count += 1;
}
