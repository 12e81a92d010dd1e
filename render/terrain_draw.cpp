// Terrain drawing front end: clipmap windows and texture upkeep, split marking, culling and
// the crack-free fans. Does not produce any GL calls.
#include <math.h>
#include <string.h>

#include "platform/velk.h"
#include "render/terrain_draw.h"
#include "terrain/terrain_local.h"

// ---- per terrain: the clipmap's bookkeeping, forgotten at each load ----
struct GroundSlot {
  int column, row;  // cell held by the slot's texture; -1 when none
  int ready;
  int stamp;        // 0 clean, else the frame counter value when it became dirty
};
static struct {
  GroundSlot slots[GROUND_LEVELS][GROUND_WINDOW][GROUND_WINDOW];  // [level][row & 3][column & 3]
  int window[GROUND_LEVELS][2];  // first cell column, row
  int frame;                     // frame counter, 1 ... 2147483647
  int crack_logged;
  // split marking, rebuilt every frame
  std::vector<uint8_t> split;               // one byte per node
  std::vector<int> marked[MAX_SIZE_LOG2 + 1];  // node indices marked, per level
} s_draw;

// ---- per run: options ----
static TerrainDrawOptions s_options = {0, 64, 1, 1, 0, 0};

void terrain_draw_set_options(const TerrainDrawOptions *o) { s_options = *o; }
const TerrainDrawOptions *terrain_draw_options() { return &s_options; }

static int floor_shift(int v, int k) { return v >= 0 ? v >> k : -((-v + (1 << k) - 1) >> k); }

int ground_window_origin(const Terrain *t, int level, int camera_sample) {
  int first = floor_shift(camera_sample - (1 << level), level + 1) - 1;
  int last = (1 << (t->size_log2 - level)) - GROUND_WINDOW;
  if (first > last) first = last;
  if (first < 0) first = 0;
  return first;
}

int decal_split_needed(const char *renderer) { return renderer && strstr(renderer, "ATI Radeon X1270") != nullptr; }

int decal_pieces(float texels, int split) {
  if (!split || !(texels > DECAL_PIECE_TEXELS)) return 1;
  float n = ceilf(texels / DECAL_PIECE_TEXELS);
  return n < 64 ? int(n) : 64;  // a decal far wider than any texture stays a bounded loop
}

void terrain_textures_forget() {
  for (auto &level : s_draw.slots)
    for (auto &row : level)
      for (GroundSlot &s : row) s = GroundSlot{-1, -1, 0, 0};
  for (auto &w : s_draw.window) w[0] = w[1] = -1000000;
  if (s_draw.frame <= 0) s_draw.frame = 1;
}

void terrain_draw_reset() {
  s_draw.split.clear();
  for (auto &m : s_draw.marked) m.clear();
  s_draw.frame = 1;
  s_draw.crack_logged = 0;
  terrain_textures_forget();
  s_options = TerrainDrawOptions{0, 64, 1, 1, 0, 0};
}

int terrain_frame_counter() { return s_draw.frame; }

static GroundSlot *slot_of(int level, int column, int row) {
  return &s_draw.slots[level][row & 3][column & 3];
}

static int in_window(int level, int column, int row) {
  const int *w = s_draw.window[level];
  return column >= w[0] && column < w[0] + GROUND_WINDOW && row >= w[1] && row < w[1] + GROUND_WINDOW;
}

int ground_texture_ready(int level, int column, int row) {
  if (level < 0 || level >= GROUND_LEVELS || !in_window(level, column, row)) return 0;
  const GroundSlot *s = slot_of(level, column, row);
  return s->ready && s->column == column && s->row == row;
}

int ground_texture_stamp(int level, int column, int row) {
  if (level < 0 || level >= GROUND_LEVELS || !in_window(level, column, row)) return -1;
  const GroundSlot *s = slot_of(level, column, row);
  return s->column == column && s->row == row ? s->stamp : 0;
}

static int blocks_per_side(const Terrain *t) { return 1 << (t->size_log2 - MIN_SIZE_LOG2); }

void low_detail_square(const Terrain *t, int index, int *first, int *count, int *size) {
  int lo = index * LOW_DETAIL_STRIDE - LOW_DETAIL_MARGIN;
  int hi = index * LOW_DETAIL_STRIDE + LOW_DETAIL_STRIDE + LOW_DETAIL_MARGIN - 1;
  if (lo < 0) lo = 0;
  if (hi > t->samples - 1) hi = t->samples - 1;
  int p = 1;
  while (p < hi - lo + 1 && p < LOW_DETAIL_MAX) p <<= 1;
  *first = lo;
  *count = hi - lo + 1 < p ? hi - lo + 1 : p;
  *size = p;
}

int terrain_wants_normal_layers(int shader_choice, int shaders, int dynamic_lighting, int method,
                                int texture_units) {
  return shader_choice && shaders && dynamic_lighting && (method == 2 || method == 3) && texture_units >= 3;
}

void low_detail_normal_fill(const Terrain *t, int a, int b, uint8_t *rgb, int *size) {
  int fc, nc, pc, fr, nr, pr;
  low_detail_square(t, b, &fc, &nc, &pc);
  low_detail_square(t, a, &fr, &nr, &pr);
  // Texels past the field: level, fully lit.
  for (size_t i = 0; i < size_t(pc) * pr; i++) rgb[i * 3] = 128, rgb[i * 3 + 1] = 255, rgb[i * 3 + 2] = 128;
  if (t->normal_shadow_map)
    for (int y = 0; y < nr; y++)
      memcpy(rgb + size_t(y) * pc * 3, t->normal_shadow_map + (size_t(fr + y) * t->samples + fc) * 3, size_t(nc) * 3);
  *size = pc;
}

// ---- texture upkeep ----
int terrain_textures_update_with(Terrain *t, const TerrainPainter *painter) {
  if (!t->heights) return 0;
  int painted = 0;
  // Block textures that were never drawn (software method).
  if (t->render_method == 1 && t->block_slots && painter->block) {
    int side = blocks_per_side(t);
    for (int b = 0; b < side * side; b++)
      if (t->block_slots[b] == -1) {
        painter->block(t, b % side, b / side);
        t->block_slots[b] = 0;
        painted++;
      }
  }
  // The windows follow the camera; a cell keeps its texture while it stays inside.
  int cc = (int)floorf(t->camera_position.x / t->spacing);
  int cr = (int)floorf(t->camera_position.z / t->spacing);
  t->camera_column = cc;
  t->camera_row = cr;
  for (int k = 0; k < GROUND_LEVELS && k <= t->size_log2 - 2; k++) {
    int *w = s_draw.window[k];
    w[0] = ground_window_origin(t, k, cc);
    w[1] = ground_window_origin(t, k, cr);
    for (int j = w[1]; j < w[1] + GROUND_WINDOW; j++)
      for (int i = w[0]; i < w[0] + GROUND_WINDOW; i++) {
        GroundSlot *s = slot_of(k, i, j);
        if (s->column != i || s->row != j) *s = GroundSlot{i, j, 0, 0};
      }
  }
  if (!painter->ground) return painted;
  int first = s_options.ground_detail_level, last = GROUND_LEVELS - 1;
  if (last > t->size_log2 - 2) last = t->size_log2 - 2;
  // The coarsest texture that is not ready.
  for (int k = last; k >= first; k--) {
    const int *w = s_draw.window[k];
    for (int j = w[1]; j < w[1] + GROUND_WINDOW; j++)
      for (int i = w[0]; i < w[0] + GROUND_WINDOW; i++) {
        GroundSlot *s = slot_of(k, i, j);
        if (s->ready) continue;
        painter->ground(t, k, i, j, t->ground_textures[k][j & 3][i & 3][0]);
        s->ready = 1;
        s->stamp = 0;
        return painted + 1;
      }
  }
  // All ready: the oldest change.
  GroundSlot *oldest = nullptr;
  int ok = 0;
  for (int k = first; k <= last; k++)
    for (auto &row : s_draw.slots[k])
      for (GroundSlot &s : row)
        if (s.stamp > 0 && (!oldest || s.stamp < oldest->stamp)) oldest = &s, ok = k;
  if (oldest) {
    painter->ground(t, ok, oldest->column, oldest->row,
                    t->ground_textures[ok][oldest->row & 3][oldest->column & 3][0]);
    oldest->stamp = 0;
    painted++;
  }
  return painted;
}

void terrain_mark_rect_dirty(Terrain *t, int c0, int r0, int c1, int r1) {
  if (!t->heights) return;
  if (c0 > c1) { int x = c0; c0 = c1; c1 = x; }
  if (r0 > r1) { int x = r0; r0 = r1; r1 = x; }
  int last = t->samples - 1;
  if (c1 < 0 || r1 < 0 || c0 > last || r0 > last) return;
  c0 = c0 < 0 ? 0 : c0, r0 = r0 < 0 ? 0 : r0;
  c1 = c1 > last ? last : c1, r1 = r1 > last ? last : r1;
  int stamp = s_draw.frame;
  if (t->render_method == 1 && t->block_slots) {
    int side = blocks_per_side(t);
    for (int j = r0 / BLOCK_SAMPLES; j <= r1 / BLOCK_SAMPLES && j < side; j++)
      for (int i = c0 / BLOCK_SAMPLES; i <= c1 / BLOCK_SAMPLES && i < side; i++)
        if (t->block_slots[j * side + i] == 0) t->block_slots[j * side + i] = stamp;
  }
  for (int k = s_options.ground_detail_level; k < GROUND_LEVELS; k++) {
    int shift = k + 1;
    // A sample on a cell border belongs to both cells.
    for (int j = (r0 - 1) >> shift < 0 ? 0 : (r0 - 1) >> shift; j <= r1 >> shift; j++)
      for (int i = (c0 - 1) >> shift < 0 ? 0 : (c0 - 1) >> shift; i <= c1 >> shift; i++) {
        if (!in_window(k, i, j)) continue;
        GroundSlot *s = slot_of(k, i, j);
        if (s->column == i && s->row == j && s->ready && s->stamp == 0) s->stamp = stamp;
      }
  }
  if (t->render_method != 1 && t->dirty_low_detail && t->low_detail_count > 0) {
    int l = t->low_detail_count;
    for (int a = 0; a < l; a++)
      for (int b = 0; b < l; b++) {
        int f0, n0, p0, f1, n1, p1;
        low_detail_square(t, a, &f0, &n0, &p0);
        low_detail_square(t, b, &f1, &n1, &p1);
        if (r1 < f0 || r0 >= f0 + n0 || c1 < f1 || c0 >= f1 + n1) continue;
        int bit = a * l + b;
        t->dirty_low_detail[bit >> 3] |= uint8_t(1 << (bit & 7));
      }
  }
}

int terrain_low_detail_refresh(Terrain *t, const TerrainPainter *painter) {
  if (!t->dirty_low_detail || t->low_detail_count <= 0) return 0;
  int l = t->low_detail_count;
  for (int bit = 0; bit < l * l; bit++)
    if (t->dirty_low_detail[bit >> 3] & (1 << (bit & 7))) {
      t->dirty_low_detail[bit >> 3] &= uint8_t(~(1 << (bit & 7)));
      if (painter && painter->low_detail) painter->low_detail(t, bit / l, bit % l);
      return 1;
    }
  return 0;
}

// ---- split marking ----
static inline int node_size(const Terrain *t, int level) { return (t->samples - 1) >> level; }

static void mark(int level, int i, int j) {
  int index = lod_node_index(level, i, j);
  if (s_draw.split[index]) return;
  s_draw.split[index] = 1;
  s_draw.marked[level].push_back(index);
}

int terrain_node_split(const Terrain *t, int level, int i, int j) {
  int side = 1 << level;
  if (level < 0 || level > t->size_log2 || i < 0 || j < 0 || i >= side || j >= side) return 0;
  size_t index = lod_node_index(level, i, j);
  return index < s_draw.split.size() && s_draw.split[index];
}

static void mark_by_distance(const Terrain *t, int level, int i, int j) {
  int m = node_size(t, level);
  float cx = (float(i * m) + 0.5f * m) * t->spacing - t->camera_position.x;
  float cz = (float(j * m) + 0.5f * m) * t->spacing - t->camera_position.z;
  if (cx * cx + cz * cz >= t->split_distance[lod_node_index(level, i, j)]) return;
  mark(level, i, j);
  if (level == t->size_log2) return;
  for (int k = 0; k < 4; k++) mark_by_distance(t, level + 1, 2 * i + (k & 1), 2 * j + (k >> 1));
}

void terrain_mark_splits(Terrain *t) {
  int n = t->size_log2;
  s_draw.split.assign(size_t(t->node_count), 0);
  for (auto &m : s_draw.marked) m.clear();
  // The camera sample and the view octant.
  t->camera_column = (int)floorf(t->camera_position.x / t->spacing);
  t->camera_row = (int)floorf(t->camera_position.z / t->spacing);
  // The root, and under every texture window geometry at least as fine as the texture.
  mark(0, 0, 0);
  for (int level = n; level >= 1; level--) {
    int k = n - level;
    if (k >= GROUND_LEVELS) break;
    int side = 1 << level;
    int x0 = ground_window_origin(t, k, t->camera_column) - 1;
    int z0 = ground_window_origin(t, k, t->camera_row) - 1;
    for (int j = z0 < 0 ? 0 : z0; j <= z0 + GROUND_WINDOW + 1 && j < side; j++)
      for (int i = x0 < 0 ? 0 : x0; i <= x0 + GROUND_WINDOW + 1 && i < side; i++) mark(level, i, j);
  }
  // Nodes larger than a block never fit one block or low-detail texture: always split.
  for (int level = 0; level <= n && node_size(t, level) > BLOCK_SAMPLES; level++)
    for (int j = 0; j < (1 << level); j++)
      for (int i = 0; i < (1 << level); i++) mark(level, i, j);
  // Split distances from the root.
  mark_by_distance(t, 0, 0, 0);
  // Keep neighbours within one level: a split node needs its parent and the parent's
  // neighbours across the edges it shares with them, so no fan edge meets a finer one.
  for (int level = n; level >= 1; level--) {
    int side = 1 << (level - 1);
    for (size_t q = 0; q < s_draw.marked[level].size(); q++) {
      int index = s_draw.marked[level][q] - lod_node_index(level, 0, 0);
      int i = index & ((1 << level) - 1), j = index >> level;
      int pi = i >> 1, pj = j >> 1;
      mark(level - 1, pi, pj);
      int ni = pi + ((i & 1) ? 1 : -1), nj = pj + ((j & 1) ? 1 : -1);
      if (ni >= 0 && ni < side) mark(level - 1, ni, pj);
      if (nj >= 0 && nj < side) mark(level - 1, pi, nj);
    }
  }
}

// ---- mesh ----
struct TexRef {
  uint32_t id;
  float c0, r0, inv_u, inv_v;  // u = (column - c0) * inv
  uint32_t normal, specular;   // the layers of a normal-mapped terrain, else 0
};

static TexRef node_texture(const Terrain *t, int level, int i, int j) {
  int n = t->size_log2, m = node_size(t, level);
  int col = i * m, row = j * m;
  int first = s_options.ground_detail_level;
  if (first < n - level) first = n - level;
  for (int k = first; k < GROUND_LEVELS && k <= n - 2; k++) {
    int cell = 2 << k, ci = col / cell, cj = row / cell;
    if (!ground_texture_ready(k, ci, cj)) continue;
    float inv = 1.0f / float(cell);
    const uint32_t *ids = t->ground_textures[k][cj & 3][ci & 3];
    return TexRef{ids[0], float(ci * cell), float(cj * cell), inv, inv, ids[1], ids[2]};
  }
  if (t->render_method == 1) {
    int side = blocks_per_side(t), bi = col / BLOCK_SAMPLES, bj = row / BLOCK_SAMPLES;
    uint32_t id = t->block_textures ? t->block_textures[size_t(bj * side + bi) * 3] : 0;
    float inv = 1.0f / BLOCK_SAMPLES;
    return TexRef{id, float(bi * BLOCK_SAMPLES), float(bj * BLOCK_SAMPLES), inv, inv, 0, 0};
  }
  if (t->low_detail_count <= 0 || !t->low_detail_textures) return TexRef{0, 0, 0, 0, 0, 0, 0};
  int b = col / LOW_DETAIL_STRIDE, a = row / LOW_DETAIL_STRIDE;
  int l = t->low_detail_count;
  if (b >= l) b = l - 1;
  if (a >= l) a = l - 1;
  int fc, nc, pc, fr, nr, pr;
  low_detail_square(t, b, &fc, &nc, &pc);
  low_detail_square(t, a, &fr, &nr, &pr);
  // One texel per sample, texel centres on the samples.
  // Normal-mapped: the normal and specular squares follow the colour squares.
  size_t at = size_t(a) * l + b, squares = size_t(l) * l;
  const uint32_t *ids = t->low_detail_textures;
  uint32_t normal = t->normal_mapped ? ids[squares + at] : 0, specular = t->normal_mapped ? ids[2 * squares + at] : 0;
  return TexRef{ids[at], float(fc) - 0.5f, float(fr) - 0.5f, 1.0f / pc, 1.0f / pr, normal, specular};
}

struct MeshBuilder {
  Terrain *t;
  TerrainMesh *out;
  float view[3];
  int octant;
};

static void emit(MeshBuilder *b, const TexRef &tex, const int (*ring)[2], int centre_c, int centre_r,
                 int a, int c) {
  const Terrain *t = b->t;
  TerrainMesh *out = b->out;
  if (out->batches.empty() || out->batches.back().texture != tex.id)
    out->batches.push_back(TerrainBatch{tex.id, (int)out->vertices.size(), 0, tex.normal, tex.specular});
  const int pts[3][2] = {{centre_c, centre_r}, {ring[c][0], ring[c][1]}, {ring[a][0], ring[a][1]}};
  for (const auto &p : pts) {
    TerrainVertex v;
    v.x = float(p[0]) * t->spacing;
    v.z = float(p[1]) * t->spacing;
    v.y = t->heights[size_t(p[1]) * t->samples + p[0]];
    v.u = (float(p[0]) - tex.c0) * tex.inv_u;
    v.v = (float(p[1]) - tex.r0) * tex.inv_v;
    out->vertices.push_back(v);
  }
  out->batches.back().count += 3;
  out->triangles++;
}

static void report_crack(MeshBuilder *b) {
  b->out->cracks++;
  if (!s_draw.crack_logged) velk_log("Found a crack!\n");
  s_draw.crack_logged = 1;
}

static int culled(const MeshBuilder *b, int level, int i, int j) {
  const Terrain *t = b->t;
  int m = node_size(t, level);
  float x = float((b->view[0] >= 0 ? i + 1 : i) * m) * t->spacing;
  float z = float((b->view[2] >= 0 ? j + 1 : j) * m) * t->spacing;
  float y = b->view[1] >= 0 ? t->max_height : t->min_height;
  const Vec3 &c = t->camera_position;
  return (x - c.x) * b->view[0] + (y - c.y) * b->view[1] + (z - c.z) * b->view[2] < 0;
}

static void draw_node(MeshBuilder *b, int level, int i, int j) {
  if (culled(b, level, i, j)) return;
  const Terrain *t = b->t;
  int n = t->size_log2, side = 1 << level;
  int child_split[4] = {0, 0, 0, 0};  // (0,0), (1,0), (1,1), (0,1): corners in ring order
  static const int child_of[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  if (level < n)
    for (int q = 0; q < 4; q++)
      child_split[q] = terrain_node_split(t, level + 1, 2 * i + child_of[q][0], 2 * j + child_of[q][1]);
  if (child_split[0] && child_split[1] && child_split[2] && child_split[3]) {
    // Front to back by the view octant.
    int fx = b->view[0] >= 0 ? 0 : 1, fz = b->view[2] >= 0 ? 0 : 1;
    for (int k = 0; k < 4; k++) {
      int cx = (k & 1) ^ fx, cz = (k >> 1) ^ fz;
      draw_node(b, level + 1, 2 * i + cx, 2 * j + cz);
    }
    return;
  }
  int m = node_size(t, level), h = m / 2;
  int c0 = i * m, r0 = j * m;
  // Ring: corner 0, top midpoint, corner 1, right midpoint, corner 2, bottom, corner 3, left.
  const int ring[8][2] = {{c0, r0},         {c0 + h, r0},     {c0 + m, r0},     {c0 + m, r0 + h},
                          {c0 + m, r0 + m}, {c0 + h, r0 + m}, {c0, r0 + m},     {c0, r0 + h}};
  // Edges: top (neighbour j - 1), right (i + 1), bottom (j + 1), left (i - 1).
  static const int across[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  int mid_on[4];
  for (int e = 0; e < 4; e++) {
    int ni = i + across[e][0], nj = j + across[e][1];
    bool border = ni < 0 || nj < 0 || ni >= side || nj >= side;
    bool neighbour = !border && terrain_node_split(t, level, ni, nj);
    // The children along edge e are quadrants e and e + 1 of the ring.
    bool own = child_split[e] || child_split[(e + 1) & 3];
    mid_on[e] = border || neighbour || own;
    if (own && !border && !neighbour) report_crack(b);
  }
  TexRef tex = node_texture(t, level, i, j);
  int cc = c0 + h, cr = r0 + h;
  for (int q = 0; q < 4; q++) {
    if (child_split[q]) continue;
    // A node wider than a block reaches past any one low-detail square: each of its
    // quadrants takes the texture of its own quadrant, which fits one.
    TexRef qt = m > BLOCK_SAMPLES ? node_texture(t, level + 1, 2 * i + child_of[q][0], 2 * j + child_of[q][1]) : tex;
    // Quadrant q spans ring positions 2q - 1 ... 2q + 1 around corner 2q.
    int prev_edge = (q + 3) & 3, next_edge = q;
    int corner = 2 * q, before = (2 * q + 7) & 7, after = 2 * q + 1;
    // A finer node across either outer edge of an unsplit quadrant opens a crack.
    if (level + 1 <= n - 1) {
      for (int e : {prev_edge, next_edge}) {
        int ni = i + across[e][0], nj = j + across[e][1];
        if (ni < 0 || nj < 0 || ni >= side || nj >= side) continue;
        int qi = 2 * i + child_of[q][0] + across[e][0], qj = 2 * j + child_of[q][1] + across[e][1];
        if (!terrain_node_split(t, level + 1, qi, qj)) continue;
        // The quadrant's neighbour is split: its own children beside the edge must not be.
        for (int s = 0; s < 2; s++) {
          int gi = 2 * qi + (across[e][0] ? (across[e][0] > 0 ? 0 : 1) : s);
          int gj = 2 * qj + (across[e][1] ? (across[e][1] > 0 ? 0 : 1) : s);
          if (terrain_node_split(t, level + 2, gi, gj)) report_crack(b);
        }
      }
    }
    if (mid_on[prev_edge]) {
      emit(b, qt, ring, cc, cr, before, corner);
    } else if (!child_split[prev_edge] && q == 0) {
      // The left edge without its midpoint: one triangle from corner 3 to corner 0, made
      // by quadrant 0 for both quadrants.
      emit(b, qt, ring, cc, cr, 6, 0);
    }
    if (mid_on[next_edge]) {
      emit(b, qt, ring, cc, cr, corner, after);
    } else if (q < 3) {
      // Without the midpoint the edge is one triangle, made by the quadrant before it.
      emit(b, qt, ring, cc, cr, corner, corner + 2);
    }
  }
  // The split children draw themselves.
  for (int q = 0; q < 4; q++)
    if (child_split[q]) draw_node(b, level + 1, 2 * i + child_of[q][0], 2 * j + child_of[q][1]);
}

void terrain_build_mesh(Terrain *t, TerrainMesh *out) {
  out->vertices.clear();
  out->batches.clear();
  out->triangles = 0;
  out->cracks = 0;
  if (!t->heights || s_draw.split.size() != size_t(t->node_count)) return;
  MeshBuilder b{t, out, {t->view_direction.x, t->view_direction.y, t->view_direction.z}, 0};
  draw_node(&b, 0, 0, 0);
  s_draw.frame = s_draw.frame == 2147483647 ? 1 : s_draw.frame + 1;
}
