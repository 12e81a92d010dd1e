// Terrain: loading and saving a track's ground, sampling heights and normals, decals.
#include "terrain/terrain.h"

#include <math.h>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/common.h"
#include "files/files.h"
#include "platform/velk.h"
#include "render/texture.h"
#include "terrain/terrain_local.h"

// Tag given to every velk_log_tagged call in this file.
constexpr const char *LOG_TAG = "terrain";  // the log lines of this module

// ---- per process: settings, hooks and the one terrain record ----
static struct {
  // Level 1 adds the texture-memory and low-detail-count log lines during a load; level 2 also
  // logs the hex SHA-1 of the heights.
  int debug_level;
  // Divides the 0.125 ft base of lod_tolerance at load; terrain_set_options keeps it positive.
  float ground_detail;
  TerrainRenderHooks hooks;
  // Every hook call checks this flag and then the single function pointer, so a hook table with
  // null members is allowed.
  int has_hooks;
} s_config = {0, 1.0f, {}, 0};

// Created lazily by terrain_current and freed only by terrain_reset_for_tests.
static Terrain *s_terrain;

// The record starts all zero; the -1000000 markers and other defaults are set only when
// terrain_load runs terrain_unload.
Terrain *terrain_current() {
  if (!s_terrain) {
    s_terrain = (Terrain *)calloc(1, sizeof(Terrain));
    if (!s_terrain) fatal_out_of_memory();
  }
  return s_terrain;
}

void terrain_set_options(int debug_level, float ground_detail) {
  s_config.debug_level = debug_level;
  // Zero, negative and NaN all fail the test and become 1.0, so the later division for
  // lod_tolerance never gives an infinite or negative tolerance.
  s_config.ground_detail = ground_detail > 0 ? ground_detail : 1.0f;
}

int terrain_debug_level() { return s_config.debug_level; }

void terrain_set_render_hooks(const TerrainRenderHooks *hooks) {
  // The table is copied, so the caller's struct need not outlive the call; with null the old copy
  // stays but has_hooks makes it ignored.
  if (hooks) s_config.hooks = *hooks;
  s_config.has_hooks = hooks != nullptr;
}

void terrain_mark_dirty(Terrain *t, int c0, int r0, int c1, int r1) {
  // Forwards a changed sample rectangle to the renderer; without hooks it does nothing.
  // decal_enter passes coordinates that may lie outside the field.
  if (s_config.has_hooks && s_config.hooks.mark_dirty) s_config.hooks.mark_dirty(t, c0, r0, c1, r1);
}

static void *zalloc(size_t size) {
  // A zero size is raised to 1 so that a null result can only mean failure; callers always get
  // zeroed memory.
  void *p = calloc(size ? size : 1, 1);
  if (!p) fatal_out_of_memory();
  return p;
}

// ---- sampling ----
static inline int clamp_index(int i, int n) { return i < 0 ? 0 : i > n ? n : i; }

// v limited to lo ... hi; not-a-number gives lo.
static inline float clamp_coordinate(float v, float lo, float hi) {
#if defined(__SSE2__)
  // max_ss returns its second operand when either operand is NaN, so a NaN v becomes lo before
  // min_ss caps it at hi.
  return _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(v), _mm_set_ss(lo)), _mm_set_ss(hi)));
#else
  // The comparison is false for NaN, so this path also yields lo.
  v = v > lo ? v : lo;
  return v < hi ? v : hi;
#endif
}

// The cell under (x, z): its first corner (i, j), the offsets u, v inside it and its four
// corner heights. Outside the field the point is moved onto the border, which gives the
// border heights the clamped indices would (within rounding), keeps the conversions defined
// (NaN included) and lets the four corners be read without further tests.
struct CellUnder {
  // First corner of the cell, never above samples - 2, so the +1 neighbours exist.
  int i, j;
  // Offsets within the cell in [0, 1]; 1 only on the far border.
  float u, v;
  float h00, h10, h01, h11;  // heights at (i, j), (i+1, j), (i, j+1), (i+1, j+1)
};

// Example: spacing 2 and x = 5 give fx 2.5, i 2, u 0.5. With 129 samples and x = extent, fx is
// 128, i is capped at 127 and u becomes 1.
static inline void cell_under(const Terrain *t, float x, float z, CellUnder *out) {
  const int n = t->samples;
  const float top = (float)(n - 1);
  float fx = clamp_coordinate(x / t->spacing, 0.0f, top);
  float fz = clamp_coordinate(z / t->spacing, 0.0f, top);
  int i = (int)fx, j = (int)fz;
  i = i < n - 2 ? i : n - 2;  // the far border lies at u or v = 1 of the last cell
  j = j < n - 2 ? j : n - 2;
  out->i = i;
  out->j = j;
  out->u = fx - (float)i;
  out->v = fz - (float)j;
  // Heights are row-major, so p[n] is the next row (j + 1) and p[n + 1] the diagonal corner.
  const float *p = t->heights + (size_t)j * n + i;
  out->h00 = p[0];
  out->h10 = p[1];
  out->h01 = p[n];
  out->h11 = p[n + 1];
}

// Cells alternate their diagonals, the same triangles the renderer draws: odd cells (i + j)
// join (i+1, j) and (i, j+1), even ones (i, j) and (i+1, j+1). Each triangle is a corner
// plus weights a (along x) and b (along z) toward its two neighbours.
float terrain_height(const Terrain *t, float x, float z) {
  CellUnder c;
  cell_under(t, x, z, &c);
  float u = c.u, v = c.v;
  // Odd cell: the diagonal joins (i+1, j) and (i, j+1), and u + v <= 1 is the triangle holding (i,
  // j).
  if ((c.i + c.j) & 1) {
    // Example: h00 0, h10 2, h01 4 with u 0.5 and v 0.25 give 0 + 1 + 1 = 2.
    if (u + v <= 1.0f) return c.h00 + u * (c.h10 - c.h00) + v * (c.h01 - c.h00);
    return c.h11 + (1.0f - u) * (c.h01 - c.h11) + (1.0f - v) * (c.h10 - c.h11);
  }
  // Even cell: the diagonal joins (i, j) and (i+1, j+1), and v <= u is the triangle holding (i+1,
  // j), weighted back toward (i, j) by 1 - u.
  if (v <= u) return c.h10 + (1.0f - u) * (c.h00 - c.h10) + v * (c.h11 - c.h10);
  return c.h01 + u * (c.h11 - c.h01) + (1.0f - v) * (c.h00 - c.h01);
}

// (P1 - P0) x (P2 - P0) with P1 the x-neighbour and P2 the z-neighbour, turned to point up:
// (-s^2 dh/dx, s^2, -s^2 dh/dz) of the triangle under the point.
void terrain_normal(const Terrain *t, float x, float z, Vec3 *out) {
  CellUnder c;
  cell_under(t, x, z, &c);
  float s = t->spacing;
  float dx, dz;  // height change toward the x- and z-neighbour, and their directions
  float sx, sz;
  // The chosen corner's neighbours lie at +1 or -1 along each axis; multiplying by sx and sz turns
  // a change toward a neighbour into a change along +x or +z.
  if ((c.i + c.j) & 1) {
    if (c.u + c.v <= 1.0f) dx = c.h10 - c.h00, dz = c.h01 - c.h00, sx = 1, sz = 1;
    else dx = c.h01 - c.h11, dz = c.h10 - c.h11, sx = -1, sz = -1;
  } else {
    if (c.v <= c.u) dx = c.h00 - c.h10, dz = c.h11 - c.h10, sx = -1, sz = 1;
    else dx = c.h11 - c.h01, dz = c.h00 - c.h01, sx = 1, sz = -1;
  }
  // Example: spacing 2 and heights rising 1 ft per sample along +x, flat along z, give (-2, 4, 0)
  // whichever triangle is hit.
  out->x = -(dx * s) * sx;
  out->y = s * s;
  out->z = -(dz * s) * sz;
}

void terrain_vertex_normal(const Terrain *t, int column, int row, Vec3 *out) {
  // The eight neighbours in order around the sample, so consecutive entries (and 7 with 0) bound
  // one triangle of the fan.
  static const int ring[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  int last = t->samples - 1, n = t->samples;
  float s = t->spacing;
  float hc = t->heights[clamp_index(row, last) * n + clamp_index(column, last)];
  Vec3 e[8];
  for (int k = 0; k < 8; k++) {
    int c = column + ring[k][0], r = row + ring[k][1];
    // Clamped indices repeat border samples, but the x and z offsets keep their full spacing, so
    // off-field neighbours act as flat ground at the border height.
    float h = t->heights[clamp_index(r, last) * n + clamp_index(c, last)];
    e[k] = vec3((float)ring[k][0] * s, h - hc, (float)ring[k][1] * s);
  }
  Vec3 sum = {0, 0, 0};
  // Crossing consecutive edges in this order gives positive y on flat ground: e[1] x e[0] is (0,
  // s^2, 0). Normalising each face first weights the eight faces equally, whatever their area.
  for (int k = 0; k < 8; k++) sum = sum + vec3_normalize(vec3_cross(e[(k + 1) & 7], e[k]));
  *out = vec3_normalize(sum);
}

int terrain_tile_at(const Terrain *t, float x, float z) {
  // The tile grid is 2^size_log2 per side, each tile two cells wide (tile_size is 2 x spacing).
  int size = 1 << t->size_log2;
  float fx = x / t->tile_size, fz = z / t->tile_size;
  // Clamping to [-1, size] before the int conversion keeps huge or infinite inputs convertible;
  // NaN fails the test and becomes -1, which gives tile 0.
  fx = fx > -1.0f ? fx : -1.0f;
  fx = fx < (float)size ? fx : (float)size;
  fz = fz > -1.0f ? fz : -1.0f;
  fz = fz < (float)size ? fz : (float)size;
  int tx = clamp_index((int)floorf(fx), size - 1), tz = clamp_index((int)floorf(fz), size - 1);
  // tile_map is row-major by tz.
  return t->tile_map[tz * size + tx];
}

const SurfaceType *terrain_surface_at(const Terrain *t, float x, float z) {
  // tilemap_read keeps every entry below surface_count, so the index stays within the loaded
  // surfaces.
  return &t->surfaces[terrain_tile_at(t, x, z)];
}

// ---- decals ----
static int bin_of(const Terrain *t, float w) {
  // The field is split into 8 x 8 equal squares of extent / 8. Example: extent 256 and w 100 give
  // floorf(3.125) = 3. Points outside the field fall into the edge bins.
  float f = floorf(8.0f * w / t->extent);
  return f < 0 ? 0 : f > 7 ? 7 : (int)f;
}

static void decal_bounds(const Decal *d, float *hx, float *hz) {
  // Half-extents along x and z of the rotated rectangle. Example: size 2, aspect 3 and angle 0
  // give hx 3 and hz 1.
  float half = d->size * 0.5f, half_long = d->aspect * d->size * 0.5f;
  *hx = fabsf(d->sin_angle * half) + fabsf(d->cos_angle * half_long);
  *hz = fabsf(d->cos_angle * half) + fabsf(d->sin_angle * half_long);
}

static void decal_lists_create(Terrain *t) {
  // Because of this guard, terrain_decal_add and decals_read can both call it.
  if (t->has_decals) return;
  growable_init(&t->decals, sizeof(Decal));
  for (int j = 0; j < DECAL_BINS; j++)
    for (int i = 0; i < DECAL_BINS; i++) growable_init(&t->decal_bins[j][i], sizeof(int));
  growable_init(&t->decal_merge[0], sizeof(int));
  growable_init(&t->decal_merge[1], sizeof(int));
  t->has_decals = 1;
}

// Enters decal `index` into every bin it touches, keeping each bin ascending.
static void decal_enter(Terrain *t, int index) {
  // Bins hold indices into this array, not pointers, so growing the array leaves the bins valid.
  const Decal *d = (const Decal *)growable_at(&t->decals, index);
  float hx, hz;
  decal_bounds(d, &hx, &hz);
  int i0 = bin_of(t, d->x - hx), i1 = bin_of(t, d->x + hx);
  int j0 = bin_of(t, d->z - hz), j1 = bin_of(t, d->z + hz);
  for (int j = j0; j <= j1; j++) {
    for (int i = i0; i <= i1; i++) {
      Growable *bin = &t->decal_bins[j][i];
      // Scanning back past entries >= index finds the insertion point. For a new largest index it
      // stops at once. An equal entry is skipped, so entering a decal twice adds no repeat.
      int at = bin->count;
      while (at > 0 && *(int *)growable_at(bin, at - 1) >= index) at--;
      if (at < bin->count && *(int *)growable_at(bin, at) == index) continue;
      growable_push(bin, nullptr);
      int *items = (int *)bin->data;
      // After the push, the count includes the new slot, so count - 1 - at entries move up one
      // place to open position at.
      memmove(items + at + 1, items + at, sizeof(int) * size_t(bin->count - 1 - at));
      items[at] = index;
    }
  }
  float s = t->spacing;
  // The bounds in sample indices are floored and ceiled so partly covered samples count; they are
  // not clamped to the field.
  terrain_mark_dirty(t, (int)floorf((d->x - hx) / s), (int)floorf((d->z - hz) / s),
                     (int)ceilf((d->x + hx) / s), (int)ceilf((d->z + hz) / s));
}

void terrain_decal_add(Terrain *t, const Decal *decal) {
  decal_lists_create(t);
  growable_push(&t->decals, decal);
  // The new decal is last, so its index exceeds all others and lands at the end of each bin.
  decal_enter(t, t->decals.count - 1);
}

const int *terrain_decal_query(Terrain *t, float x0, float z0, float x1, float z1, int *count) {
  *count = 0;
  // Without a decals file or any added decal, the result is empty: count 0 and null.
  if (!t->has_decals) return nullptr;
  int i0 = bin_of(t, x0), i1 = bin_of(t, x1), j0 = bin_of(t, z0), j1 = bin_of(t, z1);
  // Corners may come in either order; swapping makes the loops run in ascending order.
  if (i0 > i1) { int k = i0; i0 = i1; i1 = k; }
  if (j0 > j1) { int k = j0; j0 = j1; j1 = k; }
  // A rectangle within one bin gets that bin's own storage, already ascending and without repeats,
  // with no copy.
  if (i0 == i1 && j0 == j1) {
    Growable *bin = &t->decal_bins[j0][i0];
    *count = bin->count;
    return bin->count ? (const int *)bin->data : nullptr;
  }
  // Sorted union of the bins, merged into the two scratch lists alternately.
  int current = 0;
  // Each bin is merged with the running result into the other scratch list, which then becomes the
  // result, so no list is read and written at once.
  growable_clear(&t->decal_merge[0]);
  for (int j = j0; j <= j1; j++) {
    for (int i = i0; i <= i1; i++) {
      Growable *bin = &t->decal_bins[j][i];
      Growable *from = &t->decal_merge[current], *to = &t->decal_merge[current ^ 1];
      growable_clear(to);
      const int *a = (const int *)from->data, *b = (const int *)bin->data;
      int na = from->count, nb = bin->count, ia = 0, ib = 0;
      while (ia < na || ib < nb) {
        int v;
        // This is a merge of two ascending lists. An index in both is taken once and both cursors
        // advance. Example: {1, 4} and {2, 4} give {1, 2, 4}.
        if (ib >= nb || (ia < na && a[ia] < b[ib])) v = a[ia++];
        else if (ia >= na || b[ib] < a[ia]) v = b[ib++];
        else v = a[ia++], ib++;
        growable_push(to, &v);
      }
      current ^= 1;
    }
  }
  // The pointer is into scratch storage, which the next multi-bin query rewrites.
  Growable *result = &t->decal_merge[current];
  *count = result->count;
  return result->count ? (const int *)result->data : nullptr;
}

// Removes name's extension, appends kind and tries ".png" then ".ppm", returning the first nonzero
// texture id, else 0. Example: "dirt/mud.png" with "_tnorm" tries "dirt/mud_tnorm.png", then
// "dirt/mud_tnorm.ppm".
uint32_t ground_layer_texture(const char *name, const char *kind) {
  static const char *const exts[2] = {".png", ".ppm"};
  for (const char *ext : exts) {
    char other[1100];
    // The 1000-character cap leaves room in the 1100-byte buffer for kind and extension.
    snprintf(other, sizeof other, "%.1000s", name);
    char *dot = strrchr(other, '.');
    char *slash = strrchr(other, '/');
    // Only a dot after the last slash counts, so a dot in a directory name such as "a.b/c" is
    // kept.
    if (dot && (!slash || dot > slash)) *dot = 0;
    size_t used = strlen(other);
    snprintf(other + used, sizeof other - used, "%s%s", kind, ext);
    if (uint32_t id = texture_load(other)) return id;
  }
  return 0;
}

// Reads the decals file: records until the first that does not give all six items.
static void decals_read(Terrain *t, DataFile *file) {
  // Also runs the Growable init needed before the pushes below.
  decal_lists_create(t);
  char name[1024];
  for (;;) {
    Decal d;
    // Zeroed so the textures and image the file does not set start empty and the skip test below
    // works.
    memset(&d, 0, sizeof d);
    // %1023s fits the 1024-byte name. The trailing space skips whitespace before the next record.
    // Any short or malformed record ends the file.
    if (datafile_scanf(file, "[ %f %f ] %f %f %f %1023s ", &d.x, &d.z, &d.angle, &d.size, &d.aspect,
                       name) != 6)
      break;
    snprintf(d.name, sizeof d.name, "%.255s", name);
    // Method 1 (software) keeps pixels in memory. Other methods load textures, plus the _tnorm and
    // _tspec layers when normal mapped.
    if (t->render_method == 1) {
      if (!image_load(name, &d.image, &d.image_width, &d.image_height)) d.image = nullptr;
    } else {
      d.texture = texture_load(name);
      if (t->normal_mapped) {
        d.normal_texture = ground_layer_texture(name, "_tnorm");
        d.specular_texture = ground_layer_texture(name, "_tspec");
      }
    }
    // A decal whose image or texture failed to load is dropped and reading goes on, so later
    // decals take lower indices.
    if (!d.image && !d.texture) continue;
    d.sin_angle = sinf(d.angle);
    d.cos_angle = cosf(d.angle);
    growable_push(&t->decals, &d);
  }
  // Bins are rebuilt after all records are read, entering each decal in ascending index order, so
  // every insertion appends.
  for (int j = 0; j < DECAL_BINS; j++)
    for (int i = 0; i < DECAL_BINS; i++) growable_clear(&t->decal_bins[j][i]);
  for (int k = 0; k < t->decals.count; k++) decal_enter(t, k);
}

// ---- files ----
DataFile *open_track_file(const char *directory, const char *name, const char *mode, int required) {
  char path[1100];
  // Longer paths are truncated to 1099 characters; the message shows at most 950 of them.
  snprintf(path, sizeof path, "%s/%s", directory, name);
  DataFile *file = datafile_open(path, mode);
  if (!file && required) show_messagef("Can't open '%.950s'", path);
  return file;
}

void terrain_unload(Terrain *t) {
  // The release hook runs before any array is freed or the record is zeroed.
  if (s_config.has_hooks && s_config.hooks.release) s_config.hooks.release(t);
  free(t->heights);
  free(t->split_distance);
  free(t->split_distance_next);
  free(t->shading);
  free(t->normal_shadow_map);
  free(t->shadow_density);
  free(t->tile_map);
  free(t->dirty_nodes);
  free(t->dirty_low_detail);
  free(t->low_detail_textures);
  free(t->block_slots);
  free(t->block_textures);
  free(t->scratch_image);
  // The decal Growables exist only after decal_lists_create, and this flag marks that.
  if (t->has_decals) {
    growable_free(&t->decals);
    for (int j = 0; j < DECAL_BINS; j++)
      for (int i = 0; i < DECAL_BINS; i++) growable_free(&t->decal_bins[j][i]);
    growable_free(&t->decal_merge[0]);
    growable_free(&t->decal_merge[1]);
  }
  // Surface textures and images belong to the registries, which purge them by generation.
  memset(t, 0, sizeof *t);
  // No real position takes these values; they mark that no frame has been drawn since the load.
  t->window_origin[0] = t->window_origin[1] = -1000000;
  t->camera_column = t->camera_row = -1000000;
  t->ground_texture_size = 128;
  // -1: no level-of-detail pass is under way.
  t->lod_level = -1;
}

// Releases everything the partial load allocated and returns 0 for the caller to pass on.
static int load_fail(Terrain *t, DataFile *file) {
  datafile_close(file);
  terrain_unload(t);
  return 0;
}

// Reads the heights that follow the header: inline after ':' or from terrain.png.
static void heights_read(Terrain *t, DataFile *hf, const char *directory, float lo, float hi) {
  int n = t->samples;
  size_t count = size_t(n) * n;
  // Zeroed, so if terrain.png cannot be read or decoded every height becomes lo.
  uint16_t *values = (uint16_t *)zalloc(count * sizeof(uint16_t));
  // The first character after the header chooses the source; any character other than ':' is
  // consumed and ignored.
  int c = datafile_getc(hf);
  if (c == ':') {
    uint8_t *bytes = (uint8_t *)malloc(count * 2);
    if (!bytes) fatal_out_of_memory();
    size_t got = datafile_read(hf, bytes, count * 2);
    // Missing bytes become 0xff, so samples past the end read 65535, the height hi.
    memset(bytes + got, 0xff, count * 2 - got);  // a short block reads as end-of-file bytes
    // Each sample is two bytes, low byte first.
    for (size_t i = 0; i < count; i++) values[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    free(bytes);
  } else {
    char path[1100];
    snprintf(path, sizeof path, "%s/terrain.png", directory);
    uint8_t *data;
    size_t size;
    uint16_t *grey;
    int w, h;
    if (data_read_all(path, &data, &size, size_t(1) << 30)) {
      if (image_decode_png_grey16(data, size, &grey, &w, &h)) {
        for (int r = 0; r < n; r++) {
          // A smaller PNG repeats its last row and column; a larger one is cropped to its top-left
          // n x n.
          const uint16_t *row = grey + size_t(r < h ? r : h - 1) * w;
          for (int col = 0; col < n; col++) values[size_t(r) * n + col] = row[col < w ? col : w - 1];
        }
        free(grey);
      }
      free(data);
    }
  }
  // The digest covers every sample's two bytes, low byte first, in sample order.
  uint8_t *pairs = (uint8_t *)malloc(count * 2);
  if (!pairs) fatal_out_of_memory();
  float range = hi - lo;
  for (size_t i = 0; i < count; i++) {
    pairs[2 * i] = uint8_t(values[i]);
    pairs[2 * i + 1] = uint8_t(values[i] >> 8);
    // Example: lo 0, hi 100 and value 32768 give about 50.0008 ft.
    t->heights[i] = lo + (float)values[i] * range / 65535.0f;
  }
  Sha1 sha;
  sha1_init(&sha);
  // The digest covers the 16-bit values, so it is the same whether they came inline or from the
  // PNG, and float rounding cannot change it.
  sha1_update(&sha, pairs, count * 2);
  free(pairs);
  sha1_final(&sha, t->height_digest);
  if (s_config.debug_level >= 2) {
    char hex[41];
    sha1_hex(t->height_digest, hex);
    velk_log_tagged(LOG_TAG, "%s\n", hex);
  }
  free(values);
}

// Shading from shadingx2.ppm (stored as read) or shading.ppm (halved). 1 or 0.
static int shading_read(Terrain *t, const char *directory) {
  // write_ppm stores shading.ppm at doubled intensity, so halving it restores the half-intensity
  // array; shadingx2.ppm holds the array as stored.
  int halve = 0;
  // The x2 file is optional and tried silently; only the fallback reports its absence.
  DataFile *file = open_track_file(directory, "shadingx2.ppm", "rb", 0);
  if (!file) {
    file = open_track_file(directory, "shading.ppm", "rb", 1);
    if (!file) return 0;
    halve = 1;
  }
  uint8_t *data;
  size_t size;
  Image image = {};
  int ok = datafile_read_all(file, &data, &size, size_t(1) << 30);
  datafile_close(file);
  if (ok) {
    // At least three channels are required; only the first three of each pixel are copied, so any
    // alpha is dropped.
    ok = image_decode(data, size, &image) && image.channels >= 3;
    if (!ok && image.pixels) image_free(&image);
    free(data);
  }
  if (!ok) {
    show_message("Error reading shading");
    return 0;
  }
  if (image.width != t->samples || image.height != t->samples) {
    show_messagef("Bad shading dimensions (%dx%d)", image.width, image.height);
    image_free(&image);
    return 0;
  }
  size_t count = size_t(t->samples) * t->samples;
  t->shading = (uint8_t *)zalloc(count * 3);
  for (size_t i = 0; i < count; i++)
    for (int c = 0; c < 3; c++) {
      uint8_t v = image.pixels[i * image.channels + c];
      // Example: 255 halves to 127.
      t->shading[i * 3 + c] = halve ? uint8_t(v >> 1) : v;
    }
  image_free(&image);
  return 1;
}

// Shadows from shadows.pgm, stored inverted; all lit without the file. 1 or 0.
static int shadows_read(Terrain *t, const char *directory) {
  size_t count = size_t(t->samples) * t->samples;
  // Allocated zeroed before the file is tried, so a track without shadows.pgm has density 0
  // everywhere.
  t->shadow_density = (uint8_t *)zalloc(count);
  DataFile *file = open_track_file(directory, "shadows.pgm", "rb", 0);
  if (!file) return 1;
  uint8_t *data;
  size_t size;
  Image image = {};
  int ok = datafile_read_all(file, &data, &size, size_t(1) << 30);
  datafile_close(file);
  if (ok) {
    ok = image_decode_pgm(data, size, &image);
    free(data);
  }
  if (!ok) {
    show_message("Error reading shadows");
    return 0;
  }
  if (image.width != t->samples || image.height != t->samples) {
    // Unlike the other errors here, a size mismatch is only logged before the load fails.
    velk_log_tagged(LOG_TAG, "Bad shadow dimensions (%dx%d)\n", image.width, image.height);
    image_free(&image);
    return 0;
  }
  // Inverted: a pgm value of 255 gives density 0 and 0 gives 255.
  for (size_t i = 0; i < count; i++) t->shadow_density[i] = uint8_t(255 - image.pixels[i]);
  image_free(&image);
  return 1;
}

static int tilemap_read(Terrain *t, const char *directory) {
  DataFile *file = open_track_file(directory, "tilemap", "rb", 1);
  if (!file) return 0;
  // 2^n x 2^n tiles of one byte each; n 6 gives 4096 bytes.
  size_t count = size_t(1) << (2 * t->size_log2);
  t->tile_map = (uint8_t *)zalloc(count);
  datafile_read(file, t->tile_map, count);  // a short map leaves surface 0
  datafile_close(file);
  // terrain_load checks surface_count > 0 first, so this index is valid. Out-of-range types become
  // the last surface, which keeps every entry indexing a loaded surface.
  uint8_t last = uint8_t(t->surface_count - 1);
  for (size_t i = 0; i < count; i++)
    if (t->tile_map[i] >= t->surface_count) t->tile_map[i] = last;
  return 1;
}

// Red and blue hold the vertex normal's x and z; green holds the lit fraction, 255 -
// shadow_density. This needs shadows_read to have run.
static void normal_shadow_map_fill(Terrain *t) {
  int n = t->samples;
  t->normal_shadow_map = (uint8_t *)zalloc(size_t(n) * n * 3);
  for (int r = 0; r < n; r++)
    for (int c = 0; c < n; c++) {
      Vec3 v;
      terrain_vertex_normal(t, c, r, &v);
      size_t i = size_t(r) * n + c;
      t->normal_shadow_map[i * 3] = normal_byte(v.x);
      t->normal_shadow_map[i * 3 + 1] = uint8_t(255 - t->shadow_density[i]);
      t->normal_shadow_map[i * 3 + 2] = normal_byte(v.z);
    }
}

int terrain_load(Terrain *t, const char *directory, int render_method) {
  // Starts from a released, defaulted record, so loading again frees the previous track.
  terrain_unload(t);
  snprintf(t->directory, sizeof t->directory, "%s", directory);
  DataFile *hf = open_track_file(directory, "terrain.hf", "rb", 1);
  if (!hf) return load_fail(t, nullptr);
  int n;
  float s, lo, hi;
  // n is the size log2, not the sample count; the trailing space skips whitespace up to the height
  // data.
  int items = datafile_scanf(hf, "%d %f %f %f ", &n, &s, &lo, &hi);
  // Fields below 64 x 64 tiles, fields whose sample count overflows memory or 32-bit
  // indices, and spacings that are not positive are refused like unreadable headers.
  if (items != 4 || n < MIN_SIZE_LOG2 || n > MAX_SIZE_LOG2 || !(s > 0) || !isfinite(s) ||
      !isfinite(lo) || !isfinite(hi)) {
    show_message("Bad height field parameters");
    show_message("Error reading heights");
    return load_fail(t, hf);
  }
  t->size_log2 = n;
  // Example: n 6 gives 129 samples per side, 128 cells and 64 tiles of two cells each.
  t->samples = (2 << n) + 1;
  t->spacing = s;
  t->extent = (float)(t->samples - 1) * s;
  t->tile_size = 2 * s;
  t->min_height = lo;
  t->max_height = hi;
  // Example: ground detail 2 gives 0.0625 ft.
  t->lod_tolerance = 0.125f / s_config.ground_detail;
  size_t count = size_t(t->samples) * t->samples;
  t->node_count = lod_node_count(n);
  // One dirty bit per node, rounded up to whole bytes.
  t->dirty_nodes = (uint8_t *)zalloc(size_t(t->node_count + 7) / 8);
  t->heights = (float *)zalloc(count * sizeof(float));
  heights_read(t, hf, directory, lo, hi);
  t->split_distance = (float *)zalloc(size_t(t->node_count) * sizeof(float));
  t->split_distance_next = (float *)zalloc(size_t(t->node_count) * sizeof(float));
  t->lod_done_stamp = -1;
  // -1 marks that no pass has completed. The budget of 0x7fffffff asks for the whole computation
  // in this call, which needs the heights just read.
  lod_error_update(t, 0x7fffffff);
  datafile_close(hf);

  static const char *method_lines[4] = {
      "Something went wrong setting up terrain texture rendering!",
      "Terrain texture rendering with TexSubImage",
      "Terrain texture rendering with CopyTexSubImage",
      "Terrain texture rendering with framebuffer objects"};
  // Without hooks the requested method is kept and normal mapping stays off, which also skips the
  // normal and specular layers of surfaces and decals.
  if (s_config.has_hooks && s_config.hooks.choose_method) {
    t->render_method = s_config.hooks.choose_method(t, render_method);
  } else {
    t->render_method = render_method;
    t->normal_mapped = 0;
  }
  // Methods outside 1 to 3 log the first line.
  velk_log_tagged(LOG_TAG, "%s\n", method_lines[t->render_method >= 1 && t->render_method <= 3 ? t->render_method : 0]);

  if (!shading_read(t, directory)) return load_fail(t, nullptr);
  // Shadows must be read before normal_shadow_map_fill uses shadow_density.
  if (!shadows_read(t, directory)) return load_fail(t, nullptr);
  if (s_config.debug_level >= 1)
    velk_log_tagged(LOG_TAG, "%lu bytes texture memory used before ground tiles loaded\n", texture_memory());
  // tileinfo is preferred; texturelist is required only when tileinfo is absent.
  DataFile *table = open_track_file(directory, "tileinfo", "rb", 0);
  if (table) {
    surface_table_read(t, table);
  } else {
    table = open_track_file(directory, "texturelist", "rb", 1);
    if (!table) return load_fail(t, nullptr);
    texturelist_read(t, table);
  }
  datafile_close(table);
  if (t->surface_count == 0) {
    // Every tile would name a type that holds no data.
    show_message("No surface types in 'tileinfo' or 'texturelist'");
    return load_fail(t, nullptr);
  }
  if (s_config.debug_level >= 1)
    velk_log_tagged(LOG_TAG, "%lu bytes texture memory used after ground tiles loaded\n", texture_memory());
  // Read after the surface table because it caps entries against surface_count.
  if (!tilemap_read(t, directory)) return load_fail(t, nullptr);
  if (t->normal_mapped) normal_shadow_map_fill(t);

  // One slot per 64 x 64-tile block; n 8 gives 1 << 4 = 16 blocks, all starting at -1.
  int blocks = 1 << (2 * (n - MIN_SIZE_LOG2));
  t->block_slots = (int *)zalloc(sizeof(int) * size_t(blocks));
  for (int i = 0; i < blocks; i++) t->block_slots[i] = -1;
  if (t->render_method != 1) {
    // Low-detail squares of 384 samples with 64 of overlap on each side.
    t->low_detail_count = ((t->samples - 1) / 128 + 2) / 3;
    if (s_config.debug_level >= 1)
      velk_log_tagged(LOG_TAG, "%dx%d low detail textures needed for %dx%d field\n", t->low_detail_count,
               t->low_detail_count, t->samples, t->samples);
  }
  if (s_config.has_hooks && s_config.hooks.create_textures) s_config.hooks.create_textures(t);
  if (t->render_method != 1 && s_config.debug_level >= 1)
    velk_log_tagged(LOG_TAG, "%lu bytes texture memory used after low detail ground textures\n", texture_memory());

  // Decals are optional and read last, once render_method and normal_mapped are settled.
  DataFile *decals = open_track_file(directory, "decals", "rb", 0);
  if (decals) {
    decals_read(t, decals);
    datafile_close(decals);
  }
  return 1;
}

// ---- saving ----
static DataFile *save_open(const Terrain *t, const char *file) {
  char path[1100];
  snprintf(path, sizeof path, "%s/%s", t->directory, file);
  DataFile *f = datafile_open(path, "wb");
  // The message names only the file, not the directory.
  if (!f) show_messagef("Can't open '%s'", file);
  return f;
}

// doubled restores full intensity capped at 255: stored 128 (full white) and 130 both become 255.
static int write_ppm(const Terrain *t, const char *file, int doubled) {
  DataFile *f = save_open(t, file);
  if (!f) return 0;
  int n = t->samples;
  datafile_printf(f, "P6\n%d %d\n255\n", n, n);
  size_t count = size_t(n) * n * 3;
  uint8_t *out = (uint8_t *)malloc(count);
  if (!out) fatal_out_of_memory();
  for (size_t i = 0; i < count; i++) {
    int v = doubled ? t->shading[i] * 2 : t->shading[i];
    out[i] = uint8_t(v > 255 ? 255 : v);
  }
  size_t wrote = datafile_write(f, out, count);
  free(out);
  datafile_close(f);
  // Success only when every byte was written.
  return wrote == count;
}

int terrain_save(Terrain *t) {
  // A record that never loaded has no heights and is not saved.
  if (!t->heights) return 0;
  int n = t->samples;
  size_t count = size_t(n) * n;
  // The range is recomputed from the current heights, which may have moved beyond the loaded
  // range, and the record's min and max follow it.
  float lo = t->heights[0], hi = t->heights[0];
  for (size_t i = 1; i < count; i++) {
    if (t->heights[i] < lo) lo = t->heights[i];
    if (t->heights[i] > hi) hi = t->heights[i];
  }
  t->min_height = lo;
  t->max_height = hi;
  DataFile *f = save_open(t, "terrain.hf");
  if (!f) return 0;
  // The header has no ':' after it, so a later load reads the heights from terrain.png.
  datafile_printf(f, "%d %f %f %f\n", t->size_log2, t->spacing, lo, hi);
  datafile_close(f);

  uint16_t *values = (uint16_t *)malloc(count * sizeof(uint16_t));
  if (!values) fatal_out_of_memory();
  for (size_t i = 0; i < count; i++)
    values[i] = hi > lo ? uint16_t((t->heights[i] - lo) / (hi - lo) * 65535.0f + 0.5f) : 0;
  char path[1100];
  snprintf(path, sizeof path, "%s/terrain.png", t->directory);
  int ok = png_write_grey16(path, values, n, n);
  free(values);
  if (!ok) {
    show_message("Can't open 'terrain.png'");
    return 0;
  }
  // shading.ppm gets full intensity and shadingx2.ppm the array as stored; a load prefers
  // shadingx2.ppm.
  if (!write_ppm(t, "shading.ppm", 1)) return 0;
  if (!write_ppm(t, "shadingx2.ppm", 0)) return 0;
  f = save_open(t, "tilemap");
  if (!f) return 0;
  size_t tiles = size_t(1) << (2 * t->size_log2);
  ok = datafile_write(f, t->tile_map, tiles) == tiles;
  datafile_close(f);
  if (!ok) return 0;
  // A track that never had decal lists writes no decals file.
  if (t->has_decals) {
    f = save_open(t, "decals");
    if (!f) return 0;
    for (int k = 0; k < t->decals.count; k++) {
      const Decal *d = (const Decal *)growable_at(&t->decals, k);
      // The registry's name of the loaded texture or image is used; the name from the file is used
      // only when that is null.
      const char *name = d->texture ? texture_name(d->texture) : image_name(d->image);
      datafile_printf(f, "[%f %f] %f %f %f %s\n", d->x, d->z, d->angle, d->size, d->aspect,
                      name ? name : d->name);
    }
    datafile_close(f);
  }
  return 1;
}

void terrain_reset_for_tests() {
  if (s_terrain) {
    terrain_unload(s_terrain);
    free(s_terrain);
    s_terrain = nullptr;
  }
  // The same values as the static initialiser.
  s_config = {0, 1.0f, {}, 0};
}
