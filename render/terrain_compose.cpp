// Software ground textures: tiles from the surfaces' images, the shading doubled in, then
// the decals blended over, composed in memory for the TexSubImage method.
#include <math.h>
#include <string.h>

#include "render/terrain_draw.h"

// Colour of a surface without an image: a neutral earth.
static const uint8_t kNoImage[3] = {120, 104, 80};

// The mip level of an RGBA chain whose texels are not smaller than `texels` output pixels
// per image side; its pixels and width.
static const uint8_t *image_level(const uint8_t *chain, int w, int h, float texels, int *lw, int *lh) {
  // Levels are stored back to back, w * h * 4 bytes each, with each side halving down to a minimum
  // of 1. It stops at the first width not above texels: with a 256-wide chain and texels 60, it
  // steps 256, 128, 64 and returns 32.
  const uint8_t *p = chain;
  while ((w > 1 || h > 1) && float(w) > texels) {
    p += size_t(w) * h * 4;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  *lw = w;
  *lh = h;
  return p;
}

// Clamps to the grid, so neighbours past an edge reuse the border sample.
static inline const uint8_t *shading_at(const Terrain *t, int c, int r) {
  int last = t->samples - 1;
  c = c < 0 ? 0 : c > last ? last : c;
  r = r < 0 ? 0 : r > last ? last : r;
  return t->shading + (size_t(r) * t->samples + c) * 3;
}

static int blend_decal(const Terrain *t, const Decal *d, int c0, int r0, int samples, int size,
                        uint8_t *rgb) {
  // Returns 1 whenever drawing is attempted, even if no texel falls inside the decal.
  if (!d->image || d->image_width <= 0 || d->image_height <= 0 || !(d->size > 0)) return 0;
  // Ground distance covered by one output texel: the region spans `samples` spacings across `size`
  // texels.
  float per_texel = float(samples) * t->spacing / float(size);  // ft
  float ox = float(c0) * t->spacing, oz = float(r0) * t->spacing;
  float half_w = 0.5f * d->size, half_l = 0.5f * d->size * d->aspect;
  // Half the diagonal bounds the decal at any rotation, so the box below covers it.
  float reach = sqrtf(half_w * half_w + half_l * half_l);
  int x0 = (int)floorf((d->x - reach - ox) / per_texel), x1 = (int)ceilf((d->x + reach - ox) / per_texel);
  int z0 = (int)floorf((d->z - reach - oz) / per_texel), z1 = (int)ceilf((d->z + reach - oz) / per_texel);
  if (x0 < 0) x0 = 0;
  if (z0 < 0) z0 = 0;
  if (x1 > size) x1 = size;
  if (z1 > size) z1 = size;
  int lw, lh;
  // Decal width in output texels, used to pick its mip level.
  float texels = float(size) * d->size / (float(samples) * t->spacing);
  const uint8_t *img = image_level(d->image, d->image_width, d->image_height, texels, &lw, &lh);
  for (int y = z0; y < z1; y++)
    for (int x = x0; x < x1; x++) {
      float dx = ox + (float(x) + 0.5f) * per_texel - d->x;
      float dz = oz + (float(y) + 0.5f) * per_texel - d->z;
      // Into the decal's own frame: width across, length along.
      float u = (dx * d->cos_angle - dz * d->sin_angle) / d->size + 0.5f;
      float v = (dx * d->sin_angle + dz * d->cos_angle) / (d->size * d->aspect) + 0.5f;
      if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) continue;
      // Because u and v lie in [0, 1), the indices stay inside the level.
      const uint8_t *s = img + (size_t(int(v * lh)) * lw + int(u * lw)) * 4;
      uint8_t *o = rgb + (size_t(y) * size + x) * 3;
      int a = s[3];
      // Alpha blend with rounding. For source 200, output 100 and alpha 128: (25600 + 12700 + 127)
      // / 255 gives 150.
      for (int k = 0; k < 3; k++) o[k] = uint8_t((s[k] * a + o[k] * (255 - a) + 127) / 255);
    }
  return 1;
}

int terrain_compose(const Terrain *t, int c0, int r0, int samples, int size, uint8_t *rgb) {
  // Each tile spans two samples, and tile_map is tiles by tiles.
  int tiles = (t->samples - 1) / 2;
  // With 64 samples over 256 texels, step is 0.25 and a tile covers 8 texels.
  float step = float(samples) / float(size);  // samples per texel
  float tile_texels = 2.0f / step;            // output texels per tile side
  // Each surface's mip level for this scale, found once.
  struct Level {
    const uint8_t *p;
    int w, h;
  };
  Level levels[MAX_SURFACE_TYPES];
  for (int s = 0; s < t->surface_count; s++) {
    const SurfaceType *st = &t->surfaces[s];
    levels[s].p = st->image ? image_level(st->image, st->image_width, st->image_height,
                                          tile_texels, &levels[s].w, &levels[s].h)
                            : nullptr;
  }
  for (int y = 0; y < size; y++) {
    // Texel centre in sample units.
    float r = float(r0) + (float(y) + 0.5f) * step;
    int tr = (int)floorf(r * 0.5f);
    tr = tr < 0 ? 0 : tr >= tiles ? tiles - 1 : tr;
    // Position within the current tile, in [0, 1), which selects the image row.
    float fv = r * 0.5f - floorf(r * 0.5f);
    int sr = (int)floorf(r);
    float wr = r - float(sr);
    uint8_t *o = rgb + size_t(y) * size * 3;
    for (int x = 0; x < size; x++, o += 3) {
      float c = float(c0) + (float(x) + 0.5f) * step;
      int tc = (int)floorf(c * 0.5f);
      tc = tc < 0 ? 0 : tc >= tiles ? tiles - 1 : tc;
      int type = t->tile_map[size_t(tr) * tiles + tc];
      // Types past surface_count fall back to surface 0.
      const Level &l = levels[type < t->surface_count ? type : 0];
      uint8_t colour[3];
      if (l.p) {
        float fu = c * 0.5f - floorf(c * 0.5f);
        const uint8_t *s = l.p + (size_t(int(fv * l.h)) * l.w + int(fu * l.w)) * 4;
        memcpy(colour, s, 3);
      } else {
        memcpy(colour, kNoImage, 3);
      }
      // Shading, bilinear between the samples, at half intensity: doubled in.
      int sc = (int)floorf(c);
      float wc = c - float(sc);
      const uint8_t *a = shading_at(t, sc, sr), *b = shading_at(t, sc + 1, sr);
      const uint8_t *d = shading_at(t, sc, sr + 1), *e = shading_at(t, sc + 1, sr + 1);
      for (int k = 0; k < 3; k++) {
        float sh = (a[k] + (b[k] - a[k]) * wc) * (1 - wr) + (d[k] + (e[k] - d[k]) * wc) * wr;
        // Shading 128 leaves the colour unchanged. Colour 100 under shading 192 becomes 150, and
        // brighter results clamp at 255.
        int v = int(float(colour[k]) * sh * (1.0f / 128.0f) + 0.5f);
        o[k] = uint8_t(v > 255 ? 255 : v);
      }
    }
  }
  // Without decals this returns 0; otherwise it returns the number of decals that blend_decal
  // drew.
  if (!t->has_decals) return 0;
  int count = 0, blended = 0;
  float x0 = float(c0) * t->spacing, z0 = float(r0) * t->spacing;
  float span = float(samples) * t->spacing;
  // Fetches the decals overlapping the region's square of ground, measured in spacing units.
  const int *list = terrain_decal_query((Terrain *)t, x0, z0, x0 + span, z0 + span, &count);
  for (int i = 0; i < count; i++)
    blended += blend_decal(t, (const Decal *)growable_at((Growable *)&t->decals, list[i]), c0, r0, samples,
                           size, rgb);
  return blended;
}
