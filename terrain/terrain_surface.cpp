// Surface table: the tileinfo and legacy texturelist readers, curve lookups, transition codes.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/common.h"
#include "files/files.h"
#include "platform/velk.h"
#include "render/texture.h"
#include "terrain/terrain.h"
#include "terrain/terrain_local.h"

// A speed of 0 ends a curve, so speeds read from a file are raised to at least this floor. That
// way a listed point never cuts its curve short.
constexpr float MIN_POINT_SPEED = 9.5367431640625e-07f;  // ft/s, 2^-20
constexpr int LINE_CHARS = 1024;

// ---- defaults ----
void roost_type_defaults(RoostType *r) {
  memset(r, 0, sizeof *r);
  r->count = 10.0f;
  r->dig = 1.0f;
  r->slip_threshold = 4.0f;
  r->slow_angle = 1.5707964f;
  r->fast_angle = 0.19634955f;
  r->slow_speed = 0.0f;
  r->fast_speed = 64.0f;
  r->size = 0.25f;
  r->grow = 4.0f;
  r->drag = 0.5f;
  r->vscale = 1.0f;
  r->randomize = 15.0f;
  r->colour[0] = r->colour[1] = r->colour[2] = r->colour[3] = 255;
  // Read as int8_t when a particle ages, 254 is -2, so alpha falls 2 per tick. A particle starting
  // at 255 reaches 0 on tick 128.
  r->fade[3] = 254;
}

void surface_type_defaults(SurfaceType *s) {
  memset(s, 0, sizeof *s);
  // Every point starts as {1, 0}, and the speed of 0 marks the end. Only point 0 gets speed 1, so
  // an unedited curve is one point with coefficient 1.
  for (int k = 0; k < FRICTION_POINTS; k++) s->friction_points[k] = {1.0f, 0.0f};
  s->friction_points[0].speed = 1.0f;
  for (int k = 0; k < ROLL_POINTS; k++) s->roll_points[k] = {5.0f, 15.0f, 0.0f};
  s->roll_points[0].speed = 1.0f;
  for (int k = 0; k < ROOST_TYPES; k++) roost_type_defaults(&s->roost[k]);
  // These are the eight erosion values in the order of erosion_keys.
  s->erosion = {1.0f, 50.0f, 150.0f, 2.0f, 4.0f, 0.25f, 10.0f, 15.0f};
}

// ---- curve lookups ----
float friction_at(const SurfaceType *type, float v) {
  // Interpolation runs in squared speed. For points (1.0 at 10) and (0.5 at 20) with v = 15: k =
  // 1, s0 = 100, s1 = 400, t = 125/300 ≈ 0.417, giving ≈ 0.79.
  const FrictionPoint *p = type->friction_points;
  float v2 = v * v;
  int k = 0;
  while (k < FRICTION_POINTS && p[k].speed != 0 && !(p[k].speed * p[k].speed > v2)) k++;
  if (k == 0) return p[0].coefficient;
  // Speeds past the last used point keep that point's coefficient. Speeds below the first point
  // keep the first coefficient.
  if (k == FRICTION_POINTS || p[k].speed == 0) return p[k - 1].coefficient;
  float s0 = p[k - 1].speed * p[k - 1].speed, s1 = p[k].speed * p[k].speed;
  float t = (v2 - s0) / (s1 - s0);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return p[k - 1].coefficient + t * (p[k].coefficient - p[k - 1].coefficient);
}

// Unlike friction_at, this interpolates linearly in speed and sets both coefficients from the same
// t.
void roll_resist_at(const SurfaceType *type, float v, float *first, float *second) {
  const RollPoint *p = type->roll_points;
  int k = 0;
  while (k < ROLL_POINTS && p[k].speed != 0 && !(p[k].speed > v)) k++;
  if (k == 0 || k == ROLL_POINTS || p[k].speed == 0) {
    const RollPoint *q = &p[k == 0 ? 0 : k - 1];
    *first = q->first;
    *second = q->second;
    return;
  }
  float t = (v - p[k - 1].speed) / (p[k].speed - p[k - 1].speed);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  *first = p[k - 1].first + t * (p[k].first - p[k - 1].first);
  *second = p[k - 1].second + t * (p[k].second - p[k - 1].second);
}

// ---- roost parameters ----
enum RoostField {
  // The order must match roost_names entry for entry. The static_assert checks only that the
  // counts agree.
  RF_TEXTURE, RF_SPLASH, RF_COUNT, RF_DIG, RF_SLIP, RF_SLOW_ANGLE, RF_FAST_ANGLE, RF_SLOW_SPEED,
  RF_FAST_SPEED, RF_SIZE, RF_GROW, RF_DRAG, RF_VSCALE, RF_RANDOMIZE, RF_R, RF_G, RF_B, RF_A,
  RF_FADE_R, RF_FADE_G, RF_FADE_B, RF_FADE_A, RF_FIELDS
};
static const char *const roost_names[] = {
    "texture=", "splash=", "count=", "dig=", "slip_threshold=", "slow_angle=", "fast_angle=",
    "slow_speed=", "fast_speed=", "size=", "grow=", "drag=", "vscale=", "randomize=", "r=",
    "g=", "b=", "a=", "fade_r=", "fade_g=", "fade_b=", "fade_a="};
static_assert(sizeof roost_names / sizeof roost_names[0] == RF_FIELDS, "roost parameter names");

// Truncates toward zero and keeps the low 8 bits; values beyond any integer give 0.
static uint8_t low_byte(double v) {
  // The range check keeps the int64 conversion defined, and NaN fails both comparisons. For
  // example, -1 becomes 0xff.
  if (!(v > -9.0e18 && v < 9.0e18)) return 0;
  return uint8_t(int64_t(v) & 0xff);
}

static void roost_set(RoostType *r, int field, const char *text) {
  if (field == RF_TEXTURE) {
    r->texture = texture_load(text);
    return;
  }
  char *end;
  // Text with no number counts as 0. Every field except splash warns about it.
  double v = strtod(text, &end);
  if (end == text) {
    v = 0;
    if (field != RF_SPLASH) {
      char name[32];
      snprintf(name, sizeof name, "%s", roost_names[field]);
      // Every name ends in '=', so this drops exactly that character.
      name[strlen(name) - 1] = 0;  // without the '='
      show_messagef("tileinfo warning: bad %s\n", name);
    }
  }
  float f = (float)v;
  switch (field) {
    // Any non-zero splash sets mode 2, while 0 leaves the mode as it was.
    case RF_SPLASH: if (v != 0) r->mode = 2; break;
    case RF_COUNT: r->count = f; break;
    case RF_DIG: r->dig = f; break;
    case RF_SLIP: r->slip_threshold = f; break;
    case RF_SLOW_ANGLE: r->slow_angle = f; break;
    case RF_FAST_ANGLE: r->fast_angle = f; break;
    case RF_SLOW_SPEED: r->slow_speed = f; break;
    case RF_FAST_SPEED: r->fast_speed = f; break;
    case RF_SIZE: r->size = f; break;
    case RF_GROW: r->grow = f; break;
    case RF_DRAG: r->drag = f; break;
    case RF_VSCALE: r->vscale = f; break;
    case RF_RANDOMIZE: r->randomize = f; break;
    case RF_R: case RF_G: case RF_B: case RF_A: r->colour[field - RF_R] = low_byte(v); break;
    // Fade is given per 128 ticks and truncated. fade_a=-256 gives -2 per tick, but fade_a=-100
    // gives -0.78, which truncates to no fade at all.
    default: r->fade[field - RF_FADE_R] = low_byte(v * (1.0 / 128.0)); break;  // per tick
  }
}

void roost_parse(RoostType *r, const char *value) {
  // Mode 0 becomes 1, and a mode already set by the caller is kept.
  if (r->mode == 0) r->mode = 1;
  const char *p = value;
  char token[LINE_CHARS];
  for (;;) {
    while (*p && strchr(" \f\n\r\t\b", *p)) p++;
    if (!*p) break;
    size_t n = 0;
    while (*p && !strchr(" \f\n\r\t\b", *p)) {
      if (*p == '"') {  // a quoted stretch joins the token, blanks included
        p++;
        while (*p && *p != '"') {
          // A token longer than 1023 characters loses its excess silently, quoted parts included.
          if (n < sizeof token - 1) token[n++] = *p;
          p++;
        }
        if (*p == '"') p++;
        continue;
      }
      if (n < sizeof token - 1) token[n++] = *p;
      p++;
    }
    token[n] = 0;
    // The token must begin with a whole name, including its '='. So "grow=4" does not match "g=",
    // and "fade_r=1" does not match "r=".
    int field = 0;
    while (field < RF_FIELDS && strncmp(token, roost_names[field], strlen(roost_names[field]))) field++;
    if (field == RF_FIELDS) {
      show_messagef("tileinfo warning: unknown roost parameter '%.40s'\n", token);
      continue;
    }
    // A later parameter of the same name overwrites an earlier one.
    roost_set(r, field, token + strlen(roost_names[field]));
  }
}

// ---- tileinfo ----
// The tile being described and the state of the reader.
struct TileReader {
  // The counts are the curve points and roost types added so far. texture_name is kept until
  // addtile turns it into the base name.
  SurfaceType tile;
  int friction_count, roll_count, roost_count;
  char texture_name[LINE_CHARS];
};

static void tile_start(TileReader *r) {
  surface_type_defaults(&r->tile);
  r->friction_count = r->roll_count = r->roost_count = 0;
  r->texture_name[0] = 0;
}

static void base_name_of(const char *name, char *out, size_t size) {
  // A leading '@' and any directory part are dropped. The rest is truncated to fit out.
  if (*name == '@') name++;
  const char *slash = strrchr(name, '/');
  const char *base = slash ? slash + 1 : name;
  size_t n = strlen(base);
  if (n > size - 1) n = size - 1;
  memcpy(out, base, n);
  out[n] = 0;
}

// Exchange sort by ascending speed of the first `count` points.
template <typename Point>
static void sort_points(Point *p, int count) {
  // Exchange sorting puts the points in ascending speed, which the curve lookups need. Points past
  // count stay as they were.
  for (int i = 0; i < count; i++)
    for (int j = i + 1; j < count; j++)
      if (p[j].speed < p[i].speed) {
        Point swap = p[i];
        p[i] = p[j];
        p[j] = swap;
      }
}

static void tile_add(Terrain *t, TileReader *r) {
  sort_points(r->tile.friction_points, r->friction_count);
  sort_points(r->tile.roll_points, r->roll_count);
  base_name_of(r->texture_name, r->tile.base_name, sizeof r->tile.base_name);
  // The reader checks surface_count against MAX_SURFACE_TYPES before each line, so this store
  // stays in range.
  t->surfaces[t->surface_count++] = r->tile;
}

static void load_surface_texture(Terrain *t, SurfaceType *s, const char *name) {
  // Render method 1 keeps decoded pixels in image. Every other method loads a texture, plus the
  // normal and specular layers when normal mapping is on.
  if (t->render_method == 1) {
    if (!image_load(name, &s->image, &s->image_width, &s->image_height)) s->image = nullptr;
  } else {
    s->texture = texture_load(name);
    if (t->normal_mapped) {
      s->normal_texture = ground_layer_texture(name, "_tnorm");
      s->specular_texture = ground_layer_texture(name, "_tspec");
    }
  }
}

static const char *const erosion_keys[8] = {
    "erode_depth", "erode_lower", "erode_upper", "erode_displacement",
    "erode_radius", "erode_max_slope", "erode_off_speed", "erode_on_speed"};
// The assert checks only the size. The index k below writes the fields in their declared order.
static_assert(sizeof(ErosionParams) == 8 * sizeof(float), "erosion values in key order");

static void tileinfo_statement(Terrain *t, TileReader *r, const char *key, const char *value) {
  // Statements after the last addtile build a tile that is never added.
  if (!strcmp(key, "addtile")) {
    tile_add(t, r);
    tile_start(r);
  } else if (!strcmp(key, "texture")) {
    snprintf(r->texture_name, sizeof r->texture_name, "%s", value);
    // Both are cleared because load_surface_texture sets only the one the render method uses.
    r->tile.texture = 0;
    r->tile.image = nullptr;
    load_surface_texture(t, &r->tile, value);
  } else if (!strcmp(key, "friction")) {
    float c, speed;
    if (r->friction_count >= FRICTION_POINTS) {
      show_message("tileinfo warning: too many friction points\n");
    } else if (sscanf(value, "%f %f", &c, &speed) != 2) {
      show_message("tileinfo warning: bad friction parameters\n");
    } else {
      // The negated test also turns NaN into 0.
      if (!(c >= 0)) c = 0;
      if (!(speed > MIN_POINT_SPEED)) speed = MIN_POINT_SPEED;
      r->tile.friction_points[r->friction_count++] = {c, speed};
    }
  } else if (!strcmp(key, "roll_resist")) {
    float a, b, speed;
    if (r->roll_count >= ROLL_POINTS) {
      show_message("tileinfo warning: too many roll_resist points\n");
    } else if (sscanf(value, "%f %f %f", &a, &b, &speed) != 3) {
      show_message("tileinfo warning: bad roll_resist parameters\n");
    } else {
      if (!(a >= 0)) a = 0;
      if (!(b >= 0)) b = 0;
      if (!(speed > MIN_POINT_SPEED)) speed = MIN_POINT_SPEED;
      r->tile.roll_points[r->roll_count++] = {a, b, speed};
    }
  } else if (!strcmp(key, "roost")) {
    if (r->roost_count >= ROOST_TYPES) {
      show_message("tileinfo warning: too many roost types\n");
    } else {
      // Each roost line starts from defaults, mode 1 and the default roost texture. A texture=
      // parameter replaces that texture.
      RoostType *roost = &r->tile.roost[r->roost_count++];
      roost_type_defaults(roost);
      roost->mode = 1;
      roost->texture = texture_load("@roost.png");
      roost_parse(roost, value);
    }
  } else {
    // Keys other than the ones above are checked against the erosion names. A matching key whose
    // value is unreadable warns and keeps the previous value.
    for (int k = 0; k < 8; k++) {
      if (strcmp(key, erosion_keys[k])) continue;
      float v;
      if (sscanf(value, "%f", &v) == 1) ((float *)&r->tile.erosion)[k] = v;
      else show_messagef("tileinfo warning: bad %s\n", erosion_keys[k]);
      return;
    }
    // The %.950s keeps the message inside the line buffer's size.
    show_messagef("tileinfo warning: Unknown identifier '%.950s'\n", key);
  }
}

int surface_table_read(Terrain *t, DataFile *file) {
  t->surface_count = 0;
  // The reader is zeroed, lives only for this call and is freed before the transition codes are
  // computed.
  TileReader *r = (TileReader *)calloc(1, sizeof(TileReader));
  if (!r) fatal_out_of_memory();
  tile_start(r);
  char line[LINE_CHARS];
  // Once the table is full, the remaining lines are never read.
  while (t->surface_count < MAX_SURFACE_TYPES && datafile_gets(file, line, sizeof line)) {
    char *p = line;
    while (*p && strchr(" \t\r\n", *p)) p++;
    if (!*p) continue;
    char *key = p;
    while (*p && !strchr(" \t\r\n", *p)) p++;
    // A key alone on its line gets an empty value, pointing at the line's terminator.
    char *value = p;
    if (*p) {
      *p = 0;
      value = p + 1;
      while (*value == ' ' || *value == '\t') value++;
      value[strcspn(value, "\r\n")] = 0;  // trailing blanks stay
    }
    tileinfo_statement(t, r, key, value);
  }
  free(r);
  // Transition codes need every base name, so they are worked out after the last tile.
  surface_transition_codes(t);
  return 1;
}

// ---- texturelist (legacy) ----
void texturelist_read(Terrain *t, DataFile *file) {
  // Each non-blank line makes one surface: an optional three numbers (friction, then the two roll
  // values), then the texture name.
  t->surface_count = 0;
  char line[LINE_CHARS];
  while (t->surface_count < MAX_SURFACE_TYPES && datafile_gets(file, line, sizeof line)) {
    // The name ends at the line's newline; a last line without one keeps every character.
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[--len] = 0;
    if (len > 0 && line[len - 1] == '\r') line[--len] = 0;
    const char *p = line;
    while (*p == ' ' || *p == '\t' || *p == '\f' || *p == '\v') p++;
    if (!*p) continue;
    float friction = 1.0f, first = 5.0f, second = 15.0f;
    int used = 0;
    const char *name = p;
    // %n after the trailing space counts the blanks too. So "0.8 4 12 grass.png" yields the name
    // "grass.png". Without three numbers the whole line is the name.
    if (sscanf(p, "%f %f %f %n", &friction, &first, &second, &used) == 3 && used > 0) {
      name = p + used;
    } else {
      // A line like "0.8 grass" sets friction before sscanf fails, so all three values are
      // restored here.
      friction = 1.0f, first = 5.0f, second = 15.0f;
    }
    SurfaceType *s = &t->surfaces[t->surface_count++];
    surface_type_defaults(s);
    // The point speeds stay at their defaults, so each curve is one point and constant.
    for (int k = 0; k < FRICTION_POINTS; k++) s->friction_points[k].coefficient = friction;
    for (int k = 0; k < ROLL_POINTS; k++) s->roll_points[k].first = first, s->roll_points[k].second = second;
    s->roost[0].mode = 1;
    s->roost[0].texture = texture_load("@roost.png");
    char texture[LINE_CHARS + 1];
    snprintf(texture, sizeof texture, "@%s", name);
    load_surface_texture(t, s, texture);
    base_name_of(name, s->base_name, sizeof s->base_name);
  }
  surface_transition_codes(t);
}

// ---- transition codes ----
// First type whose base name starts with the `length` characters of `prefix` and has '.'
// right after them; -1 when none.
static int type_with_stem(const Terrain *t, const char *prefix, size_t length) {
  for (int a = 0; a < t->surface_count; a++) {
    const char *b = t->surfaces[a].base_name;
    // The length test makes sure b[length] is inside the name.
    if (strlen(b) > length && !strncmp(b, prefix, length) && b[length] == '.') return a;
  }
  return -1;
}

// Each code packs the first type in bits 16 and up, the second type in bits 8–15, and a 4-bit mask
// below. With grass.png (0), dirt.png (1) and grass-dirt-0110.png: a = 0, b = 1, mask = 6, so the
// code is 262.
void surface_transition_codes(Terrain *t) {
  for (int i = 0; i < t->surface_count; i++) {
    const char *name = t->surfaces[i].base_name;
    const char *dash = strchr(name, '-');
    // A name with no dash, or beginning with one, is no transition.
    int a = dash && dash > name ? type_with_stem(t, name, size_t(dash - name)) : -1;
    if (a < 0) {
      // A plain type gets a code pointing from itself to itself, with mask 0.
      t->surfaces[i].transition_code = (i << 16) | (i << 8);
      continue;
    }
    const char *rest = dash + 1;
    // An "-alt" followed by a digit is a variant of type a and gets a's plain code.
    if (!strncmp(rest, "alt", 3) && rest[3] >= '0' && rest[3] <= '9') {
      t->surfaces[i].transition_code = (a << 16) | (a << 8);
      continue;
    }
    const char *dash2 = strchr(rest, '-');
    size_t stem = dash2 ? size_t(dash2 - rest) : strlen(rest);
    int b = type_with_stem(t, rest, stem);
    if (b < 0) {
      // The first stem exists but the second does not.
      t->surfaces[i].transition_code = -256;
      continue;
    }
    int mask = 0;
    if (dash2) {
      for (int k = 1; k <= 4; k++) {
        char c = dash2[k];
        // The mask needs exactly four '0' or '1' characters right after the second dash. Anything
        // else, including a shorter name, leaves it 0.
        if (c != '0' && c != '1') {
          mask = 0;
          break;
        }
        mask = mask << 1 | (c - '0');
      }
    }
    t->surfaces[i].transition_code = (a << 16) | (b << 8) | mask;
  }
}
