// The fonts and the text routines that need no GL: glyph bands of the font images, text
// width, the layout of text into glyph quads with the ANSI colour escapes, plate digits.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "platform/velk.h"
#include "render/hud.h"
#include "render/texture.h"

// Glyphs are assigned in this order, one per marked cell, reading each band left to right; space
// is absent, so font_parse gives it the width of '-'.
const char *const HUD_FONT_CHARSET =
    "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
const char *const NUMBER_FONT_CHARSET = "0123456789";

static const char *const FONT_FILES[FONT_COUNT] = {"@font.png", "@numbers.png",
                                                   "@numbers-condensed.png"};
// font_clear gives this width to every character code, so a character the charset lacks still
// advances by two thirds of a line in text_width and text_layout.
constexpr float DEFAULT_GLYPH_WIDTH = 2.0f / 3.0f;  // line heights, codes without a glyph
constexpr int MAX_ESCAPE_PARAMS = 64;

// ---- per process: the three fonts ----
static Font s_fonts[FONT_COUNT];

static void font_clear(Font *f) {
  memset(f, 0, sizeof *f);
  for (float &w : f->glyph_width) w = DEFAULT_GLYPH_WIDTH;
}

// Returns null for any id outside 0..FONT_COUNT-1 rather than clamping it.
const Font *font(int id) { return id >= 0 && id < FONT_COUNT ? &s_fonts[id] : nullptr; }

// Each font is cleared after its texture and pixels go, so load_fonts can run again afterwards.
void free_fonts() {
  for (Font &f : s_fonts) {
    if (f.texture) texture_delete(f.texture);
    free(f.pixels);
    font_clear(&f);
  }
}

// The slot takes f's struct by value, pixel pointer included, so free_fonts or a later install
// frees those pixels and the caller must not. The slot's previous texture is not deleted here.
void font_install(int id, const Font *f) {
  if (id < 0 || id >= FONT_COUNT) return;
  free(s_fonts[id].pixels);
  s_fonts[id] = *f;
}

static inline bool same_pixel(const uint8_t *a, const uint8_t *b) { return memcmp(a, b, 4) == 0; }

// The marker colour is whatever pixel (0,0) holds. For example, with markers on row 0 at columns
// 0, 10 and 20 and a band 15 rows tall, '0' spans columns 0..10 and '1' spans 10..20, each 10/15 =
// 0.667 line heights wide. Columns after a band's last marker are never used.
int font_parse(Font *font, uint8_t *rgba, int width, int height, const char *charset) {
  font_clear(font);
  if (!rgba || width <= 0 || height <= 0) return 0;
  uint8_t marker[4];
  memcpy(marker, rgba, 4);
  auto px = [&](int x, int y) { return rgba + ((size_t)y * width + x) * 4; };
  // The band start rows: row 0 and every row whose column 0 holds the marker.
  int bands[4096], band_count = 0;
  // At most 4096 bands are recorded; marker rows beyond that are treated as part of the last band.
  for (int y = 0; y < height && band_count < 4096; y++)
    if (y == 0 || same_pixel(px(0, y), marker)) bands[band_count++] = y;
  // A glyph's height runs from its band's start row down to the next band's start row, or to the
  // image bottom for the last band.
  auto band_end = [&](int b) { return b + 1 < band_count ? bands[b + 1] : height; };
  // The next marker column after x on the band's start row, or -1.
  auto next_marker = [&](int b, int x) {
    for (int c = x + 1; c < width; c++)
      if (same_pixel(px(c, bands[b]), marker)) return c;
    return -1;
  };
  int band = 0, x0 = 0, glyphs = 0;
  for (const char *c = charset; *c; c++) {
    int x1 = next_marker(band, x0);
    // A used-up band hands the character to the next band (after the last, band 0).
    for (int tries = 0; x1 < 0 && tries < band_count; tries++) {
      band = (band + 1) % band_count;
      x0 = 0;
      x1 = next_marker(band, x0);
    }
    // Only reached when no band has a marker left; the remaining characters keep font_clear's zero
    // rectangle and default width.
    if (x1 < 0) break;
    int y0 = bands[band], y1 = band_end(band);
    unsigned char code = (unsigned char)*c;
    font->rect[code][0] = (float)x0 / width;
    font->rect[code][1] = (float)y0 / height;
    font->rect[code][2] = (float)x1 / width;
    font->rect[code][3] = (float)y1 / height;
    // The width is in line heights (pixel width over band height), the unit text_layout and
    // text_width advance by.
    font->glyph_width[code] = (float)(x1 - x0) / (float)(y1 - y0);
    glyphs++;
    x0 = x1;
  }
  // The markers become transparent white, the top-left one last (it is the reference).
  static const uint8_t clear[4] = {255, 255, 255, 0};
  // Pixel (0,0) is skipped here because same_pixel compares against the marker copy, but clearing
  // it early would stop later markers at column 0 from matching nothing; it is cleared last on its
  // own.
  for (int b = 0; b < band_count; b++)
    for (int x = 0; x < width; x++)
      if ((b || x) && same_pixel(px(x, bands[b]), marker)) memcpy(px(x, bands[b]), clear, 4);
  memcpy(px(0, 0), clear, 4);
  // mip_build writes the smaller levels after the base image, so rgba must have room for the whole
  // chain; load_font allocates mip_chain_size bytes for this.
  mip_build(rgba, width, height, 4, 0);
  font->glyph_width[' '] = font->glyph_width['-'];
  font->width = width;
  font->height = height;
  // Returns 1 when at least one glyph was found, else 0.
  return glyphs > 0;
}

// One font file: read as RGBA (full detail, the glyph marks must survive), parsed, and for
// the HUD font uploaded; the number fonts keep their pixels.
static void load_font(int id, const char *charset) {
  // Any earlier load of this slot is undone first, so load_fonts can be called again to reload.
  Font *f = &s_fonts[id];
  if (f->texture) texture_delete(f->texture);
  free(f->pixels);
  font_clear(f);
  char name[300];
  snprintf(name, sizeof name, "!%s", FONT_FILES[id]);
  uint8_t *pixels;
  int w, h;
  if (!image_load(name, &pixels, &w, &h)) {
    show_messagef("Can't open font '%.512s'", FONT_FILES[id]);
    return;
  }
  // The registry owns its pixels; the font works on a copy.
  size_t bytes = mip_chain_size(w, h, 4);
  uint8_t *copy = (uint8_t *)malloc(bytes);
  if (!copy) fatal_out_of_memory();
  memcpy(copy, pixels, bytes);
  // A font without glyphs is only logged; it is still uploaded or kept, with zero rectangles.
  if (!font_parse(f, copy, w, h, charset)) velk_log("hud: font %s has no glyphs\n", FONT_FILES[id]);
  // Only the HUD font gets a texture (text_layout needs it); the number fonts keep CPU pixels
  // instead, which plate_text blends from, and their texture stays 0.
  if (id == FONT_HUD) {
    f->texture = texture_upload(copy, w, h, 4, 0);
    free(copy);
  } else {
    f->pixels = copy;
  }
}

void load_fonts() {
  load_font(FONT_HUD, HUD_FONT_CHARSET);
  load_font(FONT_NUMBERS, NUMBER_FONT_CHARSET);
  load_font(FONT_NUMBERS_CONDENSED, NUMBER_FONT_CHARSET);
}

// ---- measuring ----

// Length of the escape sequence at `p` (which holds ESC): ESC, an optional '[', then up to
// and including the first character in '@'..'~' (or the text's end).
static size_t escape_length(const char *p) {
  // For example, ESC "[31m" gives 5 (ESC, '[', '3', '1', 'm'), while ESC "M" gives 2 because 'M'
  // lies in '@'..'~'.
  size_t n = 1;
  if (p[n] == '[') n++;
  while (p[n]) {
    char c = p[n++];
    if (c >= '@' && c <= '~') break;
  }
  return n;
}

// Stops fall every eight space widths, always strictly past x: with a space of 0.5, x = 3.2 goes
// to 4 and x = 4 goes to 8. A non-positive space width leaves x unchanged.
static float tab_stop(float x, float space) {
  float t = 8 * space;
  if (t <= 0) return x;
  return t * (std::floor(x / t) + 1);
}

// Only the width of the last line is returned, since '\r' and '\n' reset it; a null text gives 0.
float text_width(const char *text) {
  const Font *f = &s_fonts[FONT_HUD];
  float w = 0;
  for (const char *p = text; p && *p;) {
    unsigned char c = (unsigned char)*p;
    if (c == 27) {
      p += escape_length(p);
      continue;
    }
    if (c == '\r' || c == '\n') w = 0;
    else if (c == '\t') w = tab_stop(w, f->glyph_width[' ']);
    else w += f->glyph_width[c];
    p++;
  }
  return w;
}

// ---- layout ----

static const float kPalette[16][3] = {
    {0, 0, 0},       {0.75f, 0, 0},    {0, 0.75f, 0},    {0.75f, 0.75f, 0},
    {0, 0, 0.75f},   {0.75f, 0, 0.75f}, {0, 0.75f, 0.75f}, {0.75f, 0.75f, 0.75f},
    {0, 0, 0},       {1, 0, 0},        {0, 1, 0},        {1, 1, 0},
    {0, 0, 1},       {1, 0, 1},        {0, 1, 1},        {1, 1, 1},
};

// The index is masked to 0..15, so 16 maps to 0 and -1 to 15.
void text_palette(int index, float rgb[3]) { memcpy(rgb, kPalette[index & 15], sizeof kPalette[0]); }

static bool blank_text(const char *text) {
  for (const char *p = text; *p; p++)
    if (!isspace((unsigned char)*p)) return false;
  return true;
}

// Applies an ESC '[' ... 'm' sequence's parameters to the mode.
static int apply_sgr(int mode, const int *params, int count) {
  // An empty parameter list, as in ESC "[m", resets like parameter 0. For example, {1, 31} from
  // the COLOUR mode sets bright and then colour 1, giving palette entry 9 (full red) in
  // text_layout.
  if (count == 0) return TEXT_MODE_COLOUR;
  bool shadow = (mode & TEXT_MODE_SHADOW) != 0;
  for (int i = 0; i < count; i++) {
    int p = params[i];
    if (p == 0) mode = TEXT_MODE_COLOUR;
    else if (p == 1) mode |= TEXT_MODE_BRIGHT;
    else if (p == 22) mode &= ~TEXT_MODE_BRIGHT;
    else if (p >= 30 && p <= 37 && !shadow) mode = (mode & TEXT_MODE_BRIGHT) | (p - 30);
    else if (p >= 40 && p <= 47 && shadow) mode = (mode & TEXT_MODE_BRIGHT) | (p - 40);
    // Re-read after each parameter because a 0 or a colour code rewrites the whole mode, shadow
    // bit included.
    shadow = (mode & TEXT_MODE_SHADOW) != 0;
  }
  return mode;
}

int text_layout(float r, float g, float b, float a, const char *text, int mode, TextSink sink,
                void *user) {
  const Font *f = &s_fonts[FONT_HUD];
  // Nothing is laid out and the sink is not called for null, empty or all-whitespace text, or
  // before the HUD font has a texture.
  if (!text || !*text || blank_text(text) || !f->texture) return 0;
  TextQuad batch[TEXT_BATCH];
  int n = 0, total = 0;
  float x = 0, y = 0;
  for (const char *p = text; *p;) {
    unsigned char c = (unsigned char)*p;
    if (c == 27) {
      size_t len = escape_length(p);
      // Only ESC '[' ... 'm' sequences change the mode; every other escape is skipped whole. len
      // >= 3 guarantees at least ESC, '[' and 'm'.
      if (p[1] == '[' && len >= 3 && p[len - 1] == 'm') {
        int params[MAX_ESCAPE_PARAMS], count = 0;
        bool have = false;
        int value = 0;
        // "1;;31" gives {1, 0, 31}. A trailing ';' adds nothing more, and values are clamped at
        // 100000 so the running int cannot overflow.
        for (const char *q = p + 2; q < p + len - 1; q++) {
          if (*q >= '0' && *q <= '9') {
            value = value * 10 + (*q - '0');
            if (value > 100000) value = 100000;
            have = true;
          } else if (*q == ';') {
            if (count < MAX_ESCAPE_PARAMS) params[count++] = have ? value : 0;
            value = 0;
            have = false;
          }
        }
        if (have && count < MAX_ESCAPE_PARAMS) params[count++] = value;
        mode = apply_sgr(mode, params, count);
      }
      p += len;
      continue;
    }
    p++;
    // Space, '\r', '\n' and '\t' only move the pen, so they add no quad and are not counted in the
    // returned total.
    if (c == ' ') {
      x += f->glyph_width[' '];
      continue;
    }
    if (c == '\r') {
      x = 0;
      continue;
    }
    if (c == '\n') {
      x = 0;
      // Lines go downwards by one unit, the height of every quad.
      y -= 1;
      continue;
    }
    if (c == '\t') {
      x = tab_stop(x, f->glyph_width[' ']);
      continue;
    }
    float w = f->glyph_width[c];
    TextQuad &q = batch[n++];
    q.x0 = x;
    q.y0 = y;
    q.x1 = x + w;
    q.y1 = y + 1;
    q.s0 = f->rect[c][0];
    q.t0 = f->rect[c][1];
    q.s1 = f->rect[c][2];
    q.t1 = f->rect[c][3];
    // With COLOUR clear the palette colour replaces the caller's rgb. Otherwise, bright lifts each
    // channel by 0.25, capped at 1, so 0.9 becomes 1.0.
    if (!(mode & TEXT_MODE_COLOUR)) {
      const float *pc = kPalette[(mode & 7) | (mode & TEXT_MODE_BRIGHT)];
      q.r = pc[0];
      q.g = pc[1];
      q.b = pc[2];
    } else if (mode & TEXT_MODE_BRIGHT) {
      q.r = std::fmin(r + 0.25f, 1.0f);
      q.g = std::fmin(g + 0.25f, 1.0f);
      q.b = std::fmin(b + 0.25f, 1.0f);
    } else {
      q.r = r;
      q.g = g;
      q.b = b;
    }
    q.a = a;
    x += w;
    total++;
    // The batch is handed over each time it fills; with a null sink the quads are still counted
    // but dropped.
    if (n == TEXT_BATCH) {
      if (sink) sink(batch, n, user);
      n = 0;
    }
  }
  if (n && sink) sink(batch, n, user);
  return total;
}

// ---- digits into an image ----

struct GlyphPixels {
  int x, y, w, h;
};
// Rounding turns the normalised rectangle back into the integer pixel cell that font_parse found.
static GlyphPixels glyph_pixels(const Font *f, unsigned char c) {
  GlyphPixels g;
  g.x = (int)std::lround(f->rect[c][0] * f->width);
  g.y = (int)std::lround(f->rect[c][1] * f->height);
  g.w = (int)std::lround(f->rect[c][2] * f->width) - g.x;
  g.h = (int)std::lround(f->rect[c][3] * f->height) - g.y;
  return g;
}

// Total pixel width and largest pixel height of the text's glyphs; escapes skipped.
static void measure_pixels(const Font *f, const char *text, int *w, int *h) {
  *w = *h = 0;
  // Escapes are skipped as in text_layout, but every other byte counts, space included; a
  // character the font lacks has a zero rectangle and adds nothing.
  for (const char *p = text; *p;) {
    if (*p == 27) {
      p += escape_length(p);
      continue;
    }
    GlyphPixels g = glyph_pixels(f, (unsigned char)*p++);
    *w += g.w;
    if (g.h > *h) *h = g.h;
  }
}

// Rounds, then clamps to 0..255.
static uint8_t to_byte(double v) {
  long r = std::lround(v);
  return (uint8_t)(r < 0 ? 0 : r > 255 ? 255 : r);
}

void plate_text(uint8_t *pixels, int width, int height, float r, float g, float b, float a,
                const char *text) {
  const Font *f = &s_fonts[FONT_NUMBERS];
  if (!f->pixels || !pixels || !text || width <= 0 || height <= 0) return;
  int tw, th;
  measure_pixels(f, text, &tw, &th);
  const Font *condensed = &s_fonts[FONT_NUMBERS_CONDENSED];
  // The condensed digits are used when the text would be wider than 9/8 of the image: for a
  // 64-pixel plate, wider than 72 pixels.
  if (tw > 9 * width / 8 && condensed->pixels) {
    f = condensed;
    measure_pixels(f, text, &tw, &th);
  }
  // The text is centred; a start left of or above the image is allowed, since each pixel is
  // clipped below.
  int x = width / 2 - tw / 2, y = height / 2 - th / 2;
  const float colour[3] = {r, g, b};
  for (const char *p = text; *p;) {
    if (*p == 27) {
      p += escape_length(p);
      continue;
    }
    GlyphPixels gp = glyph_pixels(f, (unsigned char)*p++);
    for (int row = 0; row < gp.h; row++) {
      int dy = y + row, sy = gp.y + row;
      if (dy < 0 || dy >= height || sy < 0 || sy >= f->height) continue;
      for (int col = 0; col < gp.w; col++) {
        int dx = x + col, sx = gp.x + col;
        if (dx < 0 || dx >= width || sx < 0 || sx >= f->width) continue;
        const uint8_t *src = f->pixels + ((size_t)sy * f->width + sx) * 4;
        uint8_t *dst = pixels + ((size_t)dy * width + dx) * 4;
        // k is the glyph pixel's coverage scaled by a; the colour moves from the plate's towards
        // the glyph's, tinted by r, g, b, in proportion to k.
        double k = src[3] / 255.0 * a;
        for (int ch = 0; ch < 3; ch++) dst[ch] = to_byte(dst[ch] * (1 - k) + src[ch] * colour[ch] * k);
        // Alpha composites as coverage over coverage, so digits stay as opaque as the
        // plate under them.
        dst[3] = to_byte(255 * k + dst[3] * (1 - k));
      }
    }
    x += gp.w;
  }
}

// ---- the broadcast overlay's layout ----

int ticker_first(double total, int entries, float *offset) {
  // The step is the floor of total/2, and offset is the fraction past it, scaled by TICKER_ENTRY.
  // For example, total = 5 with 3 entries gives half 2.5, step 2, offset -0.5*TICKER_ENTRY, and
  // first = 2 mod 4 = 2. A negative fmod result is wrapped into 0..slots-1.
  double half = total / 2, step = std::floor(half);
  *offset = (float)((step - half) * TICKER_ENTRY);
  double slots = entries > 0 ? entries + 1.0 : 1.0;
  int first = (int)std::fmod(step, slots);
  return first < 0 ? first + (int)slots : first;
}

int lap_box_kind(int leader_laps, int lap_limit) {
  // With a limit of 10: 10 or more laps is chequered, 9 is white, and anything less is green.
  if (leader_laps >= lap_limit) return LAP_BOX_CHEQUERED;
  return leader_laps == lap_limit - 1 ? LAP_BOX_WHITE : LAP_BOX_GREEN;
}
