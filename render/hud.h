// HUD and text: the bitmap fonts, measuring and drawing text with colour escapes, the HUD's
// frame and boxes, digits rasterised into plate images, and the two HUD layers over the view.
// The font parsing, measuring, layout and plate digits are headless (hud_text.cpp); the
// drawing needs the GL context (hud_gl.cpp) and is reached only from core/.
#pragma once
#include <cstdint>

// ---- fonts ----
constexpr int FONT_CODES = 256;
struct Font {
  uint32_t texture;   // 0 when the font has no texture
  uint8_t *pixels;    // RGBA with its mip chain (number fonts only; malloc'd), or null
  int width, height;  // pixels
  float rect[FONT_CODES][4];         // left, top, right, bottom in texture coordinates
  float glyph_width[FONT_CODES];     // line heights; 2/3 for codes without a glyph
};
enum FontId { FONT_HUD, FONT_NUMBERS, FONT_NUMBERS_CONDENSED, FONT_COUNT };

// The characters of the HUD font ("!" .. "~") and of the number fonts, in glyph order.
extern const char *const HUD_FONT_CHARSET;
extern const char *const NUMBER_FONT_CHARSET;

// Finds the glyphs of an RGBA image (level 0 of `rgba`, which must hold a whole mip chain)
// marked with the colour of its top-left pixel, clears the markers to transparent white and
// builds the mip chain. The font takes no ownership. 1 when at least one glyph was found.
int font_parse(Font *font, uint8_t *rgba, int width, int height, const char *charset);
// Loads the three fonts ("@font.png", "@numbers.png", "@numbers-condensed.png"); a font
// that cannot be read shows "Can't open font '...'" and stays empty.
void load_fonts();
// Frees the fonts (exit, tests).
void free_fonts();
const Font *font(int id);
// Tests: installs a font built elsewhere (the module takes the pixels).
void font_install(int id, const Font *f);

// ---- measuring and laying out text ----
constexpr int TEXT_MODE_COLOUR = 16;  // use the given colour
constexpr int TEXT_MODE_BRIGHT = 8;
constexpr int TEXT_MODE_SHADOW = 32;  // the shadow pass
constexpr int TEXT_BATCH = 256;       // glyph quads per draw call

// Width of the text's last line in line heights (HUD font).
float text_width(const char *text);

struct TextQuad {
  float x0, y0, x1, y1;  // line heights; y0 is the bottom
  float s0, t0, s1, t1;  // texture rectangle: s0, t0 at the left and top
  float r, g, b, a;
};
// Receives full batches and the last partial one.
typedef void (*TextSink)(const TextQuad *quads, int count, void *user);
// Lays out `text` with the HUD font as draw_text draws it, handing the quads to `sink` in
// batches of up to TEXT_BATCH. Returns the number of quads. Nothing for an empty or blank
// text or when the HUD font has no texture.
int text_layout(float r, float g, float b, float a, const char *text, int mode, TextSink sink,
                void *user);
// The colour of the text palette entry `index` (0-15).
void text_palette(int index, float rgb[3]);

// Digits of `text` drawn with the number fonts into an RGBA image, centred and blended
// in the colour given (the condensed font when the digits would be too wide). Nothing
// when the number font has no pixels.
void plate_text(uint8_t *pixels, int width, int height, float r, float g, float b, float a,
                const char *text);

// ---- the broadcast overlay's layout ----
constexpr float TICKER_ENTRY = 21.5f;  // units at HUD size 40
// The ticker at `total` s: one entry scrolls out every 2 s. Returns the first entry shown
// (of `entries` and one empty slot after them) and sets the left edge of its box, from 0
// down towards -TICKER_ENTRY as it slides out.
int ticker_first(double total, int entries, float *offset);
// The lap box: green with the lap number before the last lap, white on it, a chequered
// flag once the leader has done `lap_limit` laps.
enum LapBoxKind { LAP_BOX_GREEN, LAP_BOX_WHITE, LAP_BOX_CHEQUERED };
int lap_box_kind(int leader_laps, int lap_limit);

// ---- the HUD's view and drawing (GL; hud_gl.cpp) ----
// The view's half extents at distance 1 and the drawable size, set before each overlay.
void hud_set_view(float hx, float hy, int width, int height);
void hud_view(float *hx, float *hy);

void draw_text(float r, float g, float b, float a, const char *text, int mode);
// Between these, the text of every draw_text is gathered (placed by the model-view of its
// call) and drawn in batches of TEXT_BATCH glyphs with one bind of the font; boxes drawn
// meanwhile end up beneath it. They nest; the outermost end draws what is left.
void text_batch_begin();
void text_batch_end();
void draw_text_plain(float r, float g, float b, float a, const char *text);
void draw_text_white(const char *text);
void draw_text_shadowed(float r, float g, float b, float a, const char *text);
void draw_text_grey(const char *text);
void draw_text_centred(float r, float g, float b, float a, float left, float right,
                       const char *text);
void draw_text_centred_shadowed(float r, float g, float b, float a, float left, float right,
                                const char *text);
void draw_text_right(float r, float g, float b, float a, float right, const char *text);

// The overlay pass after the view: a projection whose plane at depth -1 spans -hx..hx and
// -hy..hy, no depth test or culling, identity model-view; end restores what it changed.
void hud_overlay_begin(float hx, float hy, int width, int height);
void hud_overlay_end();
// Matrix steps for HUD layouts: push and move down `line` lines; pop; move right; scale.
void hud_push_line(float line);
void hud_pop();
void hud_translate(float dx);
void hud_scale(float s);
// A blended quad over the whole screen.
void hud_shade(float r, float g, float b, float a);

// One unit is 1/size of the screen height; line 0 fills y 0..1 at the top, x 0 is the left.
void hud_begin(float size);
void hud_end();
void hud_box(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
// Width of the screen in HUD units at `size`.
float hud_width(float size);

// The general HUD and the rider HUD of the viewed slot.
struct HudOptions {
  int draw_fps, draw_time, draw_ping;
  int fps;                // frames per second to show (the caller measures)
  bool connected;         // to a race server (ping line)
  int ping_ms, offset_ms; // the viewed slot's ping and the server clock's lead
  int render_stats;       // show the render statistics
  bool lean_indicator;    // the setup's lean indicator
  const char *series_event_name;  // the running points-series event, or null
};
void draw_hud(int viewed_slot, const HudOptions *options);
void draw_rider_hud(int viewed_slot, const HudOptions *options);
void draw_lean_indicator(int slot);
// The name of a remote racer with one, centred low on the screen (the rider HUD and the
// camera view following it).
void draw_followed_name(int slot);
// The broadcast overlay of a track camera: the ticker of the running order (the final
// results once final) along the top, one entry on every 2 s of `total` (s), and the lap box.
void draw_broadcast_overlay(double total);
// The standings table of a points series (the series menu's), in the current HUD units.
struct Series;
void draw_series_standings(const Series *series);
void draw_menu_backdrop();
// The loading screen: the title picture, the message and the build label.
void draw_loading_screen(const char *message);
// Loads the HUD images ("!@tach.png", "!@shifter.png", "!@pitboard.png", "!@title.png").
void load_hud_images();

// What the HUD counted (tests): draw calls of text, texture binds of the font.
struct HudCounters {
  int text_draw_calls;
  int font_binds;
};
HudCounters *hud_counters();

