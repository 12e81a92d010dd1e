// Drawing what the player reads over the view: the HUD layers, "Paused", the open menu
// screen and the console. Built only into the game (it draws through render/'s HUD).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "core/frame.h"
#include "core/game.h"
#include "core/menu.h"
#include "files/config.h"
#include "race/race.h"
#include "render/glcaps.h"
#include "render/hud.h"
#include "render/render.h"

// One menu unit is the window height divided by this, so on a 768-pixel window a unit is 24
// pixels; hud_begin and px both scale by it.
constexpr float MENU_SIZE = 32;    // text lines in the screen height
constexpr int MENU_FIRST_LINE = 3;  // the items start below the title
constexpr float LABEL_WIDTH = 15;   // units
constexpr float VALUE_WIDTH = 14;
constexpr float GAP = 0.5f;
// The console's 50 log lines plus the input line at 51.2 fit into this height.
constexpr float CONSOLE_SIZE = 53;

// ---- per process: the drawable and what the overlay needs from the loop ----
static struct {
  // Written by game_draw_overlays and game_draw_loading before draw_menu runs, so px converts with
  // the current window's height.
  int width, height;
  float hx, hy;
} s_draw;

// Menu units to pixels: one unit is height / MENU_SIZE pixels, x 0 is the left edge and
// line n runs from n to n + 1 units down from the top.
static int px(float units) { return (int)std::lround(units * s_draw.height / MENU_SIZE); }

// True when any item shows a value column; draw_menu then widens the layout and left-aligns the
// labels.
static bool has_values(const MenuItem *items, int count) {
  for (int i = 0; i < count; i++)
    if (items[i].kind != ITEM_BUTTON && items[i].kind != ITEM_NOTE) return true;
  return false;
}

// Draws one row on `line` and records its pixel rectangle through menu_set_item_rect, which the
// pointer handling reads to find what lies under it.
static void draw_item(const MenuItem &it, int index, int line, float left, bool wide,
                      bool highlighted) {
  hud_push_line(line);
  MenuRect rect{};
  float label_right = left + LABEL_WIDTH;
  // Notes record an all-zero rectangle, so the pointer can never land on them.
  if (it.kind == ITEM_NOTE) {
    draw_text_centred_shadowed(0.75f, 0.75f, 0.75f, 1, left, left + LABEL_WIDTH + GAP + VALUE_WIDTH,
                               it.value);
    hud_pop();
    menu_set_item_rect(index, &rect);
    return;
  }
  bool empty = it.kind == ITEM_BUTTON && !*it.label;
  if (!empty) {
    // Boxes span 0.95 to 0.05 of the line, leaving a thin gap between rows.
    if (highlighted) hud_box(0.95f, 0.55f, 0.1f, 0.85f, left, 0.95f, label_right, 0.05f);
    else hud_box(0, 0, 0, 0.55f, left, 0.95f, label_right, 0.05f);
    float c = highlighted ? 1 : 0.85f;
    // Wide screens left-align labels 0.4 units in; button-only screens centre them in the label
    // column.
    if (wide) {
      hud_translate(left + 0.4f);
      draw_text_shadowed(c, c, c, 1, it.label);
      hud_translate(-(left + 0.4f));
    } else {
      draw_text_centred_shadowed(c, c, c, 1, left, label_right, it.label);
    }
  }
  // The rectangle covers the label; for items with a value it is extended below to the value box's
  // right edge.
  rect.x0 = px(left);
  rect.x1 = px(label_right);
  rect.y0 = px((float)line);
  rect.y1 = px((float)line + 1);
  if (it.kind != ITEM_BUTTON) {
    float v0 = label_right + GAP, v1 = v0 + VALUE_WIDTH;
    hud_box(0, 0, 0, highlighted ? 0.7f : 0.4f, v0, 0.95f, v1, 0.05f);
    rect.x1 = px(v1);
    if (it.kind == ITEM_RANGE) {
      // The bar stops 4.5 units short of the value box's end, leaving room for the number drawn
      // right-aligned at v1 - 0.4.
      float b0 = v0 + 0.5f, b1 = v1 - 4.5f;
      const RangeSetting *r = it.range;
      // An empty or inverted range gives fraction 0, and the clamp pins out-of-range values to the
      // ends. Example: min 0, max 10, value 2.5 gives 0.25; the bar is 9 units long, so the knob
      // sits 2.25 units in.
      float f = r->max > r->min ? (float)((r->value - r->min) / (r->max - r->min)) : 0;
      f = std::clamp(f, 0.0f, 1.0f);
      hud_box(0.35f, 0.35f, 0.38f, 1, b0, 0.58f, b1, 0.42f);
      hud_box(0.95f, 0.55f, 0.1f, 1, b0, 0.58f, b0 + f * (b1 - b0), 0.42f);
      hud_box(1, 1, 1, 1, b0 + f * (b1 - b0) - 0.12f, 0.8f, b0 + f * (b1 - b0) + 0.12f, 0.2f);
      draw_text_right(1, 1, 1, 1, v1 - 0.4f, it.value);
      // These pixel ends are what range_click_value turns a click into a value with.
      rect.bar_left = px(b0);
      rect.bar_right = px(b1);
    } else {
      hud_translate(v0 + 0.4f);
      char text[160];
      // The text cursor blinks: whole half-seconds of the total clock that are even show it, so at
      // 1.3 s (2) it shows and at 1.6 s (3) it does not.
      if (it.kind == ITEM_TEXT && highlighted && (int)(frame_timing()->total * 2) % 2 == 0)
        snprintf(text, sizeof text, "%s_", it.value);
      else
        snprintf(text, sizeof text, "%s", it.value);
      // A key binding with no key reads "(none)" rather than a blank box.
      if (it.kind == ITEM_KEY && !*text) snprintf(text, sizeof text, "(none)");
      draw_text_shadowed(1, 1, highlighted ? 0.8f : 1, 1, text);
      hud_translate(-(v0 + 0.4f));
    }
  }
  hud_pop();
  menu_set_item_rect(index, &rect);
}

static void draw_quit_screen() {
  hud_begin(MENU_SIZE);
  float w = hud_width(MENU_SIZE);
  char lines[256];
  // strtok writes into its buffer, so the constant text is copied first; anything past 255
  // characters is cut.
  snprintf(lines, sizeof lines, "%s", QUIT_TEXT);
  int n = 0;
  for (char *line = strtok(lines, "\n"); line; line = strtok(nullptr, "\n"), n++) {
    hud_push_line(12 + n * 1.5f);
    draw_text_centred_shadowed(1, 1, 1, 1, 0, w, line);
    hud_pop();
  }
  hud_push_line(16);
  draw_text_centred_shadowed(1, 0.8f, 0.3f, 1, 0, w, "Press any key to exit or ESC to keep playing");
  hud_pop();
  hud_end();
}

static void draw_graphics_notes(int line, float left) {
  const GlCapabilities *caps = gl_caps();
  // Without GL capabilities the three driver lines are empty strings.
  const char *texts[5] = {"Some settings will not take effect until next restart", "Driver info:",
                          caps ? caps->vendor : "", caps ? caps->renderer : "",
                          caps ? caps->version : ""};
  for (int i = 0; i < 5; i++) {
    hud_push_line(line + i * 0.8f);
    hud_translate(left);
    hud_scale(0.75f);
    if (i == 0) draw_text_shadowed(1, 0.15f, 0.1f, 1, texts[i]);
    else draw_text_grey(texts[i]);
    hud_pop();
  }
}

// The riders on the race server while racing there: slot, ping, number, bike and name,
// every second row on a light box, as many rows as fit above `last_line`.
static void draw_slot_table(int line, float left, int last_line) {
  // Static so the table's rows are not rebuilt on the stack every frame.
  static MultiplayerRow rows[MAX_RACERS];
  int n = multiplayer_rows(rows, MAX_RACERS);
  if (n == 0) return;
  static const struct {
    const char *heading;
    float left, right;  // units from the table's left
  } columns[] = {{"Slot", 0, 3}, {"Ping", 3, 7}, {"No.", 7, 10.5f}, {"Bike", 10.5f, 19.5f},
                 {"Name", 19.5f, LABEL_WIDTH + GAP + VALUE_WIDTH}};
  hud_push_line(line);
  hud_translate(left);
  for (const auto &c : columns) draw_text_centred_shadowed(1, 0.85f, 0.45f, 1, c.left, c.right, c.heading);
  // Row i sits on line + 1 + i; rows that would pass last_line are not drawn.
  for (int i = 0; i < n && line + 1 + i <= last_line; i++) {
    hud_push_line(1.0f + i);
    // The light box on odd rows spans the whole table, whose right end is the Name column's, 29.5
    // units.
    if (i % 2 == 1) hud_box(1, 1, 1, 0.25f, 0, 1, columns[4].right, 0);
    char slot[16], ping[16];
    snprintf(slot, sizeof slot, "%d", rows[i].slot);
    snprintf(ping, sizeof ping, "%d", rows[i].ping_ms);
    const char *cells[5] = {slot, ping, rows[i].number, rows[i].model, rows[i].name};
    for (int k = 0; k < 5; k++)
      draw_text_centred_shadowed(1, 1, 1, 1, columns[k].left, columns[k].right, cells[k]);
    hud_pop();
  }
  hud_pop();
}

void draw_menu() {
  int state = menu_state();
  if (state == MENU_NONE) return;
  if (state == MENU_CONSOLE) {
    draw_console();
    return;
  }
  draw_menu_backdrop();
  if (state == MENU_QUIT) {
    draw_quit_screen();
    return;
  }
  const MenuItem *items;
  int count = menu_items(&items);
  int highlight = menu_highlight();
  hud_begin(MENU_SIZE);
  float w = hud_width(MENU_SIZE);
  bool wide = has_values(items, count);
  // The column is 29.5 units wide with values or 15 without, centred but never closer than 0.5
  // units to the left edge.
  float column = wide ? LABEL_WIDTH + GAP + VALUE_WIDTH : LABEL_WIDTH;
  float left = std::max(0.5f, (w - column) / 2);
  // Title.
  hud_push_line(0.6f);
  hud_scale(1.5f);
  // Under the 1.5 scale the screen width is w / 1.5 units, so the title centres across the whole
  // screen.
  draw_text_centred_shadowed(1, 0.85f, 0.45f, 1, 0, w / 1.5f, menu_title());
  hud_pop();
  // The rows that fit; a long screen scrolls to keep the highlight in view.
  int rows = (int)MENU_SIZE - MENU_FIRST_LINE - (state == MENU_GRAPHICS ? 6 : 2);
  int first = menu_first_shown();
  // The scroll moves only as far as needed to show the highlight. Example: 27 rows, 40 items,
  // first 0, highlight 30 gives first 4, within the limit of 13.
  if (highlight < first) first = highlight;
  if (highlight >= first + rows) first = highlight - rows + 1;
  first = std::clamp(first, 0, std::max(0, count - rows));
  menu_set_first_shown(first);
  MenuRect none{};
  for (int i = 0; i < count; i++) {
    if (i < first || i >= first + rows) {
      // Rows scrolled out of view get an empty rectangle, so the pointer cannot pick an item that
      // is not drawn.
      menu_set_item_rect(i, &none);
      continue;
    }
    draw_item(items[i], i, MENU_FIRST_LINE + (i - first), left, wide, i == highlight);
  }
  // Markers where more rows follow: the pointer moved over one scrolls (menu_pointer).
  for (int end = 0; end < 2; end++) {
    bool more = end == 0 ? first > 0 : first + rows < count;
    if (!more) continue;
    hud_push_line(end == 0 ? MENU_FIRST_LINE - 0.75f : (float)(MENU_FIRST_LINE + rows) + 0.25f);
    hud_scale(0.6f);
    // Positions are divided by the 0.6 scale so the arrows stay over the label column in screen
    // units.
    draw_text_centred_shadowed(0.85f, 0.85f, 0.85f, 1, left / 0.6f, (left + LABEL_WIDTH) / 0.6f,
                               end == 0 ? "^   ^   ^" : "v   v   v");
    hud_pop();
  }
  if (first > 0 || first + rows < count) {
    char more[64];
    // Shows for instance "5-31 of 40" for first 4 with 27 rows.
    snprintf(more, sizeof more, "%d-%d of %d", first + 1, std::min(count, first + rows), count);
    hud_push_line(MENU_FIRST_LINE - 1.1f);
    hud_scale(0.6f);
    draw_text_right(0.75f, 0.75f, 0.75f, 1, (left + column) / 0.6f, more);
    hud_pop();
  }
  if (state == MENU_MULTIPLAYER)
    draw_slot_table(MENU_FIRST_LINE + std::min(rows, count) + 1, left, (int)MENU_SIZE - 1);
  if (state == MENU_GRAPHICS) draw_graphics_notes(MENU_FIRST_LINE + std::min(rows, count) + 1, left);
  if (state == MENU_MAIN) {
    // The disclaimer stays fully opaque for the first 9 s of the total clock, fades out over the
    // tenth and is skipped after that.
    float a = std::clamp((float)(10 - frame_timing()->total), 0.0f, 1.0f);
    for (int i = 0; i < 2 && a > 0; i++) {
      hud_push_line(MENU_SIZE - 3.2f + i * 0.9f);
      hud_scale(0.7f);
      draw_text_centred_shadowed(0.85f, 0.85f, 0.85f, a, 0, w / 0.7f, DISCLAIMER[i]);
      hud_pop();
    }
  }
  hud_end();
  // The standings get their own HUD pass with 1.25 times as many lines, so their text is smaller
  // than the menu's; it comes after hud_end of the menu pass.
  if (state == MENU_SERIES) {
    hud_begin(MENU_SIZE * 1.25f);
    hud_push_line(MENU_FIRST_LINE * 1.25f + 5.5f);
    float tw = 38;
    // The standings table, 38 units wide, is centred with at least a 0.5-unit margin.
    hud_translate(std::max(0.5f, (hud_width(MENU_SIZE * 1.25f) - tw) / 2));
    draw_series_standings(series_at(selected_series()));
    hud_pop();
    hud_end();
  }
}

void draw_console() {
  const Console *c = console();
  hud_shade(0, 0, 0, 0.75f);
  hud_begin(CONSOLE_SIZE);
  const MessageLog *log = message_log();
  for (int i = 0; i < 50; i++) {
    hud_push_line((float)i + 0.5f);
    hud_translate(0.5f);
    // When scrolled back, the top line becomes a marker that more lines lie further up.
    if (i == 49 && c->scroll > 0) {
      draw_text_plain(0.75f, 0.75f, 0.75f, 1, "^    ^    ^    ^    ^");
    } else {
      // The log is a ring: with scroll 0 the bottom line (i 49) is the line before write_index,
      // and each scroll step moves the view one line back. The second modulo keeps the index
      // non-negative when the sum goes below zero.
      int k = ((log->write_index + i - c->scroll - 50) % MESSAGE_LOG_LINES + MESSAGE_LOG_LINES) %
              MESSAGE_LOG_LINES;
      draw_text_plain(0.75f, 0.75f, 0.75f, 1, log->lines[k]);
    }
    hud_pop();
  }
  char line[CONSOLE_CHARS + 8];
  snprintf(line, sizeof line, "> %s", c->input);
  hud_push_line(51.2f);
  hud_translate(0.5f);
  hud_box(0.1f, 0.1f, 0.12f, 0.9f, -0.25f, 1.1f, hud_width(CONSOLE_SIZE) - 1, -0.1f);
  draw_text_plain(1, 1, 1, 1, line);
  // The cursor: a bar before the character it stands on.
  char before[CONSOLE_CHARS + 8];
  // The cursor's x is the width of the prompt plus the characters before it, so it lines up with
  // text of any widths.
  snprintf(before, sizeof before, "> %.*s", c->cursor, c->input);
  float x = text_width(before);
  // Blinks with the total clock, changing every third of a second.
  if ((int)(frame_timing()->total * 3) % 2 == 0) hud_box(1, 0.8f, 0.3f, 1, x, 1, x + 0.12f, 0);
  hud_pop();
  hud_end();
}

// ---- the overlay over the view ----

void game_draw_loading(const char *message, int width, int height, float hx, float hy) {
  render_loading_screen(message, width, height, hx, hy);
  // The loading screen is always drawn; the menu and the units it needs come only when a menu is
  // open.
  if (menu_state() == MENU_NONE) return;
  // The main menu of the start-up stays on screen while the start track loads under it.
  s_draw = {width, height, hx, hy};
  hud_overlay_begin(hx, hy, width, height);
  draw_menu();
  hud_overlay_end();
}

void game_draw_overlays(int mode, int width, int height) {
  s_draw.width = width;
  s_draw.height = height;
  // The overlay's half extents follow the configured field of view, so the HUD matches the view's
  // projection.
  Frustum f = projection_extents(width, height, (float)config()->fov.value);
  s_draw.hx = f.half_width;
  s_draw.hy = f.half_height;
  hud_overlay_begin(f.half_width, f.half_height, width, height);
  const FrameOptions *st = frame_options();
  HudOptions o{};
  o.draw_fps = config()->draw_fps;
  o.draw_time = config()->draw_time;
  o.draw_ping = config()->draw_ping;
  o.render_stats = render_stats_shown();
  o.lean_indicator = strcmp(choice_text(&bike_setup()->lean_indicator), "Yes") == 0;
  FrameTiming *t = frame_timing();
  // Frames per second come from the longest frame since the last call, so 0.025 s shows 40; both
  // extremes are then reset so the next interval measures afresh.
  o.fps = t->longest > 0 ? (int)std::lround(1 / t->longest) : 0;
  t->longest = 0;
  t->shortest = 1;
  int event = -1;
  int series = running_series(&event);
  Series *s = series >= 0 ? series_at(series) : nullptr;
  // The event name is given only when the running series' event index lies inside its event list.
  o.series_event_name = s && event >= 0 && event < s->event_count ? s->events[event].name : nullptr;
  int viewed = session_active() ? session_clock()->viewed_slot : -1;
  // hidden_hud removes the rider and camera layers and the HUD, but "Paused" and the menu are
  // still drawn.
  if (!st->hidden_hud && session_active()) {
    if (mode == VIEW_RIDER || mode == VIEW_CHASE) draw_rider_hud(viewed, &o);
    if (mode == VIEW_CAMERA && camera_view_follow()) draw_followed_name(viewed);
    if (mode == VIEW_CAMERA && camera_view_selected() >= 0) draw_broadcast_overlay(t->total);
  }
  if (!st->hidden_hud) draw_hud(viewed, &o);
  if (frame_paused() && !st->hidden_pause) {
    hud_begin(20);
    hud_push_line(8);
    draw_text_centred_shadowed(1, 1, 1, 1, 0, hud_width(20), "Paused");
    hud_pop();
    hud_end();
  }
  // The menu is drawn last, over every other layer.
  draw_menu();
  hud_overlay_end();
}
