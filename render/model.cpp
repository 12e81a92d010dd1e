// Models: the .jm mesh reader (parts, bone weights, tangents), the registry by name and
// generation and the level-of-detail variants. Display lists and drawing are the renderer's.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "common/common.h"
#include "files/files.h"
#include "platform/velk.h"
#include "render/model.h"
#include "render/model_local.h"
#include "render/texture.h"

// This is the size limit passed to data_read_all; larger files are not read.
constexpr size_t MAX_MODEL_FILE = size_t(64) << 20;  // bytes
constexpr int MAX_BONES = 256;
// Texture-edge determinants smaller than this count as a degenerate mapping in part_tangents.
constexpr float MIN_DETERMINANT = 9.5367431640625e-07f;  // 2^-20

// ---- per session: the model registry ----
static struct {
  // Only the head of each LOD chain is stored; variants hang off lod_next.
  Growable models;  // Model *
  // This is set by the first model_load; until then, model_visit_all and model_purge leave the
  // registry alone.
  int ready;
  int debug_level;
  void (*release)(Model *);  // the renderer's: drops a model's display lists
} s_models;

void model_set_release_hook(void (*release)(Model *)) { s_models.release = release; }

// Every model is visited, each LOD variant included.
void model_visit_all(void (*visit)(Model *)) {
  if (!s_models.ready) return;
  for (int i = 0; i < s_models.models.count; i++)
    for (Model *m = *(Model **)growable_at(&s_models.models, i); m; m = m->lod_next) visit(m);
}

// Frees a registered model and its chain, handing each to the renderer first.
static void model_release(Model *model) {
  // The hook sees each member of the chain while it is still intact; model_free then frees the
  // whole chain.
  if (s_models.release)
    for (Model *m = model; m; m = m->lod_next) s_models.release(m);
  model_free(model);
}

void model_set_debug_level(int debug_level) { s_models.debug_level = debug_level; }

// A zero count still allocates one element, so a null result always means failure, and failure is
// fatal. The memory is zeroed.
static void *zalloc(size_t count, size_t size) {
  void *p = calloc(count ? count : 1, size);
  if (!p) fatal_out_of_memory();
  return p;
}

static char *copy_string(const char *s) {
  char *p = strdup(s);
  if (!p) fatal_out_of_memory();
  return p;
}

// ---- reading numbers as scanf's %f and %d would ----
struct Cursor {
  const char *p, *end;
};

// The *c->p test is needed because strchr matches the terminating NUL, which must not count as
// space.
static void skip_space(Cursor *c) {
  while (c->p < c->end && strchr(" \t\n\r\f\v", *c->p) && *c->p) c->p++;
}

// Plain decimals ("-0.125", "3", "1.") are most of a model: read them directly, leaving
// anything else (exponents, "inf", long digit strings) to strtof.
static int read_plain_decimal(Cursor *c, float *out) {
  // Digits stop at 18, which keeps the mantissa inside uint64 and decimals inside POWERS. For
  // example, "-0.125" gives mantissa 125 and 3 decimals, hence -0.125; "1." gives 1; ".5" has no
  // leading digit and falls through to strtof.
  const char *p = c->p;
  bool negative = p < c->end && (*p == '-' || *p == '+') ? *p++ == '-' : false;
  uint64_t mantissa = 0;
  int digits = 0, decimals = 0;
  while (p < c->end && *p >= '0' && *p <= '9' && digits < 18) mantissa = mantissa * 10 + uint64_t(*p++ - '0'), digits++;
  if (digits == 0) return 0;
  if (p < c->end && *p == '.') {
    p++;
    while (p < c->end && *p >= '0' && *p <= '9' && digits < 18)
      mantissa = mantissa * 10 + uint64_t(*p++ - '0'), digits++, decimals++;
  }
  // The number must end at whitespace, a NUL or the buffer end; a 19th digit, an 'e' or a letter
  // sends the whole token to strtof.
  if (p < c->end && *p && !strchr(" \t\n\r\f\v", *p)) return 0;  // more than a plain decimal
  static const double POWERS[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                                  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  double v = double(mantissa) / POWERS[decimals];
  *out = float(negative ? -v : v);
  c->p = p;
  return 1;
}

// The token is copied into a NUL-terminated buffer because the model text need not end in a NUL;
// the cursor moves only past what strtof consumed, and tokens are cut at 63 characters.
static int read_float(Cursor *c, float *out) {
  skip_space(c);
  if (read_plain_decimal(c, out)) return 1;
  char buffer[64];
  size_t n = 0;
  while (c->p + n < c->end && n < sizeof buffer - 1 && c->p[n] && !strchr(" \t\n\r\f\v", c->p[n])) {
    buffer[n] = c->p[n];
    n++;
  }
  buffer[n] = 0;
  char *stop;
  float v = strtof(buffer, &stop);
  if (stop == buffer) return 0;
  c->p += stop - buffer;
  *out = v;
  return 1;
}

// Only the leading digits are consumed: "12abc" gives 12 and leaves "abc". Values outside plus or
// minus 2147483647 fail.
static int read_int(Cursor *c, int *out) {
  skip_space(c);
  char buffer[32];
  size_t n = 0;
  while (c->p + n < c->end && n < sizeof buffer - 1 && c->p[n] && !strchr(" \t\n\r\f\v", c->p[n])) {
    buffer[n] = c->p[n];
    n++;
  }
  buffer[n] = 0;
  char *stop;
  long v = strtol(buffer, &stop, 10);
  if (stop == buffer || v < -2147483647L || v > 2147483647L) return 0;
  c->p += stop - buffer;
  *out = (int)v;
  return 1;
}

// ---- parts ----
static void part_free(ModelPart *part) {
  free(part->positions);
  free(part->normals);
  free(part->bind_positions);
  free(part->bind_normals);
  free(part->tangents);
  free(part->texcoords);
  free(part->bone_weights);
  free(part->bone_indices);
  free(part->triangles);
  free(part->name);
  free(part);
}

// Keeps the four largest positive weights of a vertex, normalised; none gives bone 0.
static void keep_four_weights(const float *weights, int bones, float out_w[4], int out_b[4],
                              int *warned, const char *name) {
  // Each positive weight replaces the smallest kept one if it is larger. For example, {0.5, 0.3,
  // 0.1, 0.1, 0.2} keeps bones {0, 1, 4, 3}, with weights 0.5, 0.3, 0.2 and 0.1 over their sum of
  // 1.1. NaN and non-positive weights are skipped, and the warning is given once per part.
  for (int k = 0; k < 4; k++) out_w[k] = 0, out_b[k] = 0;
  for (int b = 0; b < bones; b++) {
    if (!(weights[b] > 0)) continue;
    int smallest = 0;
    for (int k = 1; k < 4; k++)
      if (out_w[k] < out_w[smallest]) smallest = k;
    if (out_w[smallest] > 0 && !*warned) {
      velk_log("model: Warning: vertex with more than 4 bone influences in '%.900s'\n", name);
      *warned = 1;
    }
    if (weights[b] > out_w[smallest]) out_w[smallest] = weights[b], out_b[smallest] = b;
  }
  float sum = out_w[0] + out_w[1] + out_w[2] + out_w[3];
  if (sum > 0) {
    for (int k = 0; k < 4; k++) out_w[k] /= sum;
  } else {
    // With no positive weight, all four slots point at bone 0, so the vertex follows bone 0 fully.
    for (int k = 0; k < 4; k++) out_w[k] = 0.25f, out_b[k] = 0;
  }
}

// Tangents: the direction of increasing u on each triangle, summed per vertex.
static void part_tangents(ModelPart *part) {
  // Per-vertex sums weight each triangle by its tangent's length before the final normalisation.
  // Triangle indices were range-checked in part_read, so the indexing stays in bounds.
  int V = part->vertex_count;
  part->tangents = (float *)zalloc(size_t(V) * 3, sizeof(float));
  for (int f = 0; f < part->triangle_count; f++) {
    const int *tri = part->triangles + 3 * f;
    const float *p0 = part->positions + 3 * tri[0], *p1 = part->positions + 3 * tri[1],
                *p2 = part->positions + 3 * tri[2];
    const float *t0 = part->texcoords + 2 * tri[0], *t1 = part->texcoords + 2 * tri[1],
                *t2 = part->texcoords + 2 * tri[2];
    Vec3 e1 = vec3(p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]);
    Vec3 e2 = vec3(p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]);
    float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1], du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
    float det = du1 * dv2 - du2 * dv1;
    Vec3 tangent;
    if (fabsf(det) < MIN_DETERMINANT) {
      // A degenerate texture mapping still adds a direction, the longer edge, but scaled by 2^-20
      // so that neighbouring well-mapped triangles dominate.
      tangent = (vec3_dot(e1, e1) >= vec3_dot(e2, e2) ? e1 : e2) * MIN_DETERMINANT;
    } else {
      // Row of the inverse texture-edge matrix that maps edges to d/du; the sign of the
      // determinant keeps it agreeing with the triangle's winding.
      tangent = (e1 * dv2 - e2 * dv1) * (1.0f / det);
    }
    for (int k = 0; k < 3; k++) {
      float *t = part->tangents + 3 * tri[k];
      t[0] += tangent.x, t[1] += tangent.y, t[2] += tangent.z;
    }
  }
  for (int v = 0; v < V; v++) {
    float *t = part->tangents + 3 * v;
    Vec3 n = vec3_normalize(vec3(t[0], t[1], t[2]));
    t[0] = n.x, t[1] = n.y, t[2] = n.z;
  }
}

// Reads V vertices and F triangles into a new part; null when a number is missing, a
// count is impossible or a triangle names a vertex the part does not have.
static ModelPart *part_read(Cursor *c, int V, int F, int bones, const char *name) {
  // Each vertex needs 8+bones numbers and each triangle 3, and each number needs a digit and a
  // separator. So 100 bytes left allows at most 51 numbers, which stops a bad header from forcing
  // huge allocations.
  size_t left = size_t(c->end - c->p);
  // Every number takes at least two bytes: refuse counts the text cannot hold.
  if (V <= 0 || F < 0 || size_t(V) * (8 + size_t(bones)) > left / 2 + 1 || size_t(F) * 3 > left / 2 + 1)
    return nullptr;
  ModelPart *part = (ModelPart *)zalloc(1, sizeof(ModelPart));
  part->vertex_count = V;
  part->triangle_count = F;
  part->bone_count = bones;
  part->positions = (float *)zalloc(size_t(V) * 3, sizeof(float));
  part->normals = (float *)zalloc(size_t(V) * 3, sizeof(float));
  part->texcoords = (float *)zalloc(size_t(V) * 2, sizeof(float));
  part->triangles = (int *)zalloc(size_t(F) * 3, sizeof(int));
  part->name = copy_string(name);
  float *weights = nullptr;
  if (bones > 0) {
    part->bone_weights = (float *)zalloc(size_t(V) * 4, sizeof(float));
    part->bone_indices = (int *)zalloc(size_t(V) * 4, sizeof(int));
    weights = (float *)zalloc(size_t(bones), sizeof(float));
  }
  int ok = 1, warned = 0;
  for (int v = 0; v < V && ok; v++) {
    float *p = part->positions + 3 * v, *n = part->normals + 3 * v, *t = part->texcoords + 2 * v;
    ok = read_float(c, &p[0]) && read_float(c, &p[1]) && read_float(c, &p[2]) && read_float(c, &n[0]) &&
         read_float(c, &n[1]) && read_float(c, &n[2]) && read_float(c, &t[0]) && read_float(c, &t[1]);
    // v is stored flipped: 0.25 in the file becomes 0.75.
    t[1] = 1.0f - t[1];
    for (int b = 0; b < bones && ok; b++) ok = read_float(c, &weights[b]);
    if (ok && bones > 0)
      keep_four_weights(weights, bones, part->bone_weights + 4 * v, part->bone_indices + 4 * v, &warned, name);
  }
  for (int i = 0; i < F * 3 && ok; i++) {
    ok = read_int(c, &part->triangles[i]);
    // Out-of-range indices fail the part, so part_tangents and drawing can index the arrays
    // directly.
    if (ok && (part->triangles[i] < 0 || part->triangles[i] >= V)) ok = 0;
  }
  free(weights);
  if (!ok) {
    part_free(part);
    return nullptr;
  }
  // The bind pose is kept because model_skin_part overwrites positions and normals from these
  // copies.
  if (bones > 0) {
    part->bind_positions = (float *)zalloc(size_t(V) * 3, sizeof(float));
    part->bind_normals = (float *)zalloc(size_t(V) * 3, sizeof(float));
    memcpy(part->bind_positions, part->positions, sizeof(float) * 3 * size_t(V));
    memcpy(part->bind_normals, part->normals, sizeof(float) * 3 * size_t(V));
  }
  part_tangents(part);
  return part;
}

void model_free(Model *m) {
  while (m) {
    Model *next = m->lod_next;
    for (ModelPart *p = m->parts; p;) {
      ModelPart *after = p->next;
      part_free(p);
      p = after;
    }
    free(m->name);
    free(m);
    m = next;
  }
}

// Whether two arrays of n values hold the same bytes (either may be null when n is 0).
static bool same_bytes(const void *a, const void *b, size_t n) { return n == 0 || (a && b && !memcmp(a, b, n)); }

// Whether two parts have the very same mesh (vertices, texture coordinates, weights,
// triangles).
static bool same_geometry(const ModelPart *a, const ModelPart *b) {
  // Weights and bone indices are compared only for rigged parts; W is 0 otherwise.
  size_t V = (size_t)a->vertex_count, F = (size_t)a->triangle_count, W = a->bone_count ? 4 * V : 0;
  return a->vertex_count == b->vertex_count && a->triangle_count == b->triangle_count &&
         a->bone_count == b->bone_count && same_bytes(a->positions, b->positions, 3 * V * sizeof(float)) &&
         same_bytes(a->normals, b->normals, 3 * V * sizeof(float)) &&
         same_bytes(a->texcoords, b->texcoords, 2 * V * sizeof(float)) &&
         same_bytes(a->bone_weights, b->bone_weights, W * sizeof(float)) &&
         same_bytes(a->bone_indices, b->bone_indices, W * sizeof(int)) &&
         same_bytes(a->triangles, b->triangles, 3 * F * sizeof(int));
}

// Each environment-mapped part with the mesh of an earlier normal part (that has no coat
// yet) becomes that part's gloss coat.
static void link_coats(ModelPart *first) {
  // Coats match only earlier parts; the first match wins, and each normal part takes at most one
  // coat.
  for (ModelPart *e = first; e; e = e->next) {
    if (!e->environment_mapped) continue;
    for (ModelPart *p = first; p != e; p = p->next)
      if (!p->environment_mapped && !p->coat && same_geometry(p, e)) {
        p->coat = e;
        e->coated = 1;
        break;
      }
  }
}

// Text that starts with "JM" holds a version, 1 or 2 (2 adds a bone count and a rig name), then
// parts, each led by shininess, alpha, r, g, b, V and F. Other text is a single bare part given as
// V, F and its data. Reading stops at the first part that fails, keeping the earlier ones; with no
// part, the result is null.
Model *model_parse(const char *text, size_t size, const char *name) {
  Cursor c = {text, text + size};
  ModelPart *first = nullptr, **tail = &first;
  skip_space(&c);
  if (size_t(c.end - c.p) >= 2 && c.p[0] == 'J' && c.p[1] == 'M') {
    c.p += 2;
    int version, bones = 0;
    if (!read_int(&c, &version) || (version != 1 && version != 2)) return nullptr;
    if (version == 2) {
      if (!read_int(&c, &bones) || bones < 0 || bones > MAX_BONES) return nullptr;
      skip_space(&c);
      while (c.p < c.end && !strchr(" \t\n\r\f\v", *c.p)) c.p++;  // the rig's name, unused
    }
    for (;;) {
      float shininess, alpha, r, g, b;
      int V, F;
      if (!read_float(&c, &shininess) || !read_float(&c, &alpha) || !read_float(&c, &r) ||
          !read_float(&c, &g) || !read_float(&c, &b) || !read_int(&c, &V) || !read_int(&c, &F))
        break;
      ModelPart *part = part_read(&c, V, F, bones, name);
      if (!part) break;  // the model ends at the previous part
      part->shininess = shininess;
      // Shininess -1 marks an environment-mapped part; alpha is used only when shininess is
      // negative, otherwise the part is opaque.
      part->environment_mapped = shininess == -1.0f;
      part->colour[0] = r, part->colour[1] = g, part->colour[2] = b;
      part->colour[3] = shininess >= 0 ? 1.0f : alpha;
      *tail = part;
      tail = &part->next;
    }
  } else {
    int V, F;
    if (read_int(&c, &V) && read_int(&c, &F)) {
      first = part_read(&c, V, F, 0, name);
      if (first) {
        first->shininess = 32;
        for (int k = 0; k < 4; k++) first->colour[k] = 1.0f;
      }
    }
  }
  if (!first) return nullptr;
  Model *m = (Model *)zalloc(1, sizeof(Model));
  m->name = copy_string(name);
  m->parts = first;
  // Coats are linked first so that bare_environment_mapped counts only environment-mapped parts
  // that did not become a coat.
  link_coats(first);
  for (ModelPart *p = first; p; p = p->next) {
    if (p->environment_mapped) m->environment_mapped = 1;
    if (p->environment_mapped && !p->coated) m->bare_environment_mapped = 1;
    for (int v = 0; v < p->vertex_count; v++) {
      const float *q = p->positions + 3 * v;
      // The radius is measured from the model origin over every part, coats included.
      float d = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
      if (d > m->bounding_radius) m->bounding_radius = d;
    }
  }
  return m;
}

static Model *model_read(const char *name) {
  uint8_t *data;
  size_t size;
  if (!data_read_all(name, &data, &size, MAX_MODEL_FILE)) return nullptr;
  Model *m = model_parse((const char *)data, size, name);
  free(data);
  return m;
}

// Adds the "_lod<k>" variants of an '@' name found among the data names, sorted by their
// switch distance 2^k: rock.jm takes rock_lod6.jm and rock_lod7.jm.gz.
static void add_lod_variants(Model *m, const char *name) {
  // For "@rock.jm" the stem is "rock". "rock_lod6.jm" matches (the stem case-insensitively, "_lod"
  // exactly) and gets distance 2^6 = 64; "rocky_lod6.jm" does not, since "_lod" must follow the
  // stem at once. k is limited to 0..30 so the shift fits.
  const char *dot = strrchr(name + 1, '.');
  if (!dot) return;
  std::string stem(name + 1, size_t(dot - name - 1));
  const char *const *names = data_names();
  for (int i = 0; names && names[i]; i++) {
    const char *n = names[i];
    if (strncasecmp(n, stem.c_str(), stem.size()) || strncmp(n + stem.size(), "_lod", 4)) continue;
    const char *digits = n + stem.size() + 4;
    char *rest;
    long k = strtol(digits, &rest, 10);
    if (rest == digits || k < 0 || k > 30) continue;
    std::string variant = std::string("@") + n;
    // The variant is loaded under its name without ".gz".
    if (variant.size() > 3 && !strcmp(variant.c_str() + variant.size() - 3, ".gz"))
      variant.resize(variant.size() - 3);
    Model *v = model_read(variant.c_str());
    if (!v) continue;
    v->lod_distance = float(1L << k);
    v->generation = m->generation;
    Model **at = &m->lod_next;
    while (*at && (*at)->lod_distance <= v->lod_distance) at = &(*at)->lod_next;
    v->lod_next = *at;
    *at = v;
  }
}

// An exact name match is preferred over a case-insensitive one. A hit stamps the whole chain with
// the current texture generation, so model_purge keeps it; a generation of 0 is left as is and is
// never purged.
Model *model_load(const char *name) {
  if (!name || !*name) return nullptr;
  if (!s_models.ready) {
    growable_init(&s_models.models, sizeof(Model *));
    s_models.ready = 1;
  }
  Model *found = nullptr;
  for (int i = 0; i < s_models.models.count && !found; i++) {
    Model *m = *(Model **)growable_at(&s_models.models, i);
    if (!strcmp(m->name, name)) found = m;
  }
  for (int i = 0; i < s_models.models.count && !found; i++) {
    Model *m = *(Model **)growable_at(&s_models.models, i);
    if (!strcasecmp(m->name, name)) {
      velk_log("model: Warning: case mismatch on '%.900s'\n", name);
      found = m;
    }
  }
  if (found) {
    if (found->generation != 0)
      for (Model *m = found; m; m = m->lod_next) m->generation = texture_generation();
    return found;
  }
  Model *m = model_read(name);
  if (!m) return nullptr;
  m->generation = texture_generation();
  if (name[0] == '@') add_lod_variants(m, name);
  growable_push(&s_models.models, &m);
  return m;
}

void model_purge() {
  if (s_models.ready) {
    int current = texture_generation();
    // The loop runs backwards so that closing the gap with memmove does not skip the next entry.
    for (int i = s_models.models.count - 1; i >= 0; i--) {
      Model *m = *(Model **)growable_at(&s_models.models, i);
      // Only models whose generation is neither 0 nor current are deleted, that is, those not
      // loaded since the texture generation last changed.
      if (m->generation == 0 || m->generation == current) continue;
      if (s_models.debug_level >= 1) velk_log("model: deleting model %.900s\n", m->name);
      model_release(m);
      Model **items = (Model **)s_models.models.data;
      memmove(items + i, items + i + 1, sizeof(Model *) * size_t(s_models.models.count - i - 1));
      s_models.models.count--;
    }
  }
  // Shapes are purged even when no model was ever loaded.
  shape_purge(s_models.debug_level);
}

void model_reset_for_tests() {
  if (s_models.ready) {
    for (int i = 0; i < s_models.models.count; i++) model_release(*(Model **)growable_at(&s_models.models, i));
    growable_free(&s_models.models);
  }
  // The release hook survives the reset, so the renderer does not have to install it again.
  void (*release)(Model *) = s_models.release;
  s_models = {};
  s_models.release = release;
  shape_reset_for_tests();
}

// ---- skinning on the processor ----
void model_skin_part(ModelPart *part, const ModelBones *bones) {
  // A part is left unchanged when it has no bones, when bones is null, or when the bone counts
  // differ.
  if (!part->bone_count || !bones || bones->count != part->bone_count) return;
  for (int v = 0; v < part->vertex_count; v++) {
    const float *bp = part->bind_positions + 3 * v, *bn = part->bind_normals + 3 * v;
    float p[3] = {0, 0, 0}, n[3] = {0, 0, 0};
    for (int k = 0; k < 4; k++) {
      float w = part->bone_weights[4 * v + k];
      int b = part->bone_indices[4 * v + k];
      // Skipped influences are not renormalised; a vertex whose every influence is skipped ends at
      // the origin with a zero normal.
      if (!(w > 0) || b < 0 || b >= bones->count) continue;
      const float *c = bones->centres[b], *t = bones->positions[b], *r = bones->rotations[b];
      float d[3] = {bp[0] - c[0], bp[1] - c[1], bp[2] - c[2]};
      for (int i = 0; i < 3; i++) {
        // Each position is the weighted sum of row-major rotation times (bind position minus bone
        // centre) plus the bone's position. Normals are rotated but not translated or
        // renormalised.
        p[i] += w * (r[3 * i] * d[0] + r[3 * i + 1] * d[1] + r[3 * i + 2] * d[2] + t[i]);
        n[i] += w * (r[3 * i] * bn[0] + r[3 * i + 1] * bn[1] + r[3 * i + 2] * bn[2]);
      }
    }
    memcpy(part->positions + 3 * v, p, sizeof p);
    memcpy(part->normals + 3 * v, n, sizeof n);
  }
}

static struct {
  // The defaults, scale 1 and bias 0, make model_lod pick by raw camera distance.
  float scale = 1, bias = 0;
} s_detail;

void model_set_detail(float scale, float bias) { s_detail.scale = scale, s_detail.bias = bias; }
void model_detail(float *scale, float *bias) { *scale = s_detail.scale, *bias = s_detail.bias; }

const Model *model_lod_pick(const Model *model, float distance, float scale, float bias) {
  // The chain is walked while the adjusted distance reaches the next variant. For example,
  // variants at 64 and 128 with distance 100, scale 1 and bias 0 give the 64 variant. A null model
  // gives null.
  float d = distance * scale + bias;
  while (model && model->lod_next && d >= model->lod_next->lod_distance) model = model->lod_next;
  return model;
}

Model *model_lod(Model *model, float camera_distance) {
  return (Model *)model_lod_pick(model, camera_distance, s_detail.scale, s_detail.bias);
}
