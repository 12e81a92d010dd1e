// The menu screens: their items, keys, pointer handling, the list chooser and what each
// item starts or changes. No drawing here (menu_draw.cpp), so the logic runs headless.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "common/common.h"
#include "core/core.h"
#include "core/menu.h"
#include "files/config.h"
#include "files/files.h"
#include "platform/velk_input.h"
#include "race/demo.h"
#include "race/race.h"
#include "track/track.h"

const char *const QUIT_TEXT = "Dirtvane\nmotocross riding and racing simulator";
const char *const DISCLAIMER[2] = {
    "Although this software depicts real objects and places, it is not",
    "endorsed by or affiliated with any of the subjects depicted."};

// What an item does when activated or changed.
enum MenuAction {
  // Notes use this action; activating them does nothing.
  ACT_NONE,
  ACT_OPEN,            // arg: screen
  ACT_START_RACE,
  ACT_START_TIME_TRIAL,
  ACT_TRACK,           // the track choice: cycling is replaced by the chooser
  ACT_CHOOSER_CANCEL,
  ACT_CHOOSER_PREV,
  ACT_CHOOSER_NEXT,
  ACT_CHOOSER_PICK,    // arg: index on the page
  ACT_DEMO_PREV,
  ACT_DEMO_NEXT,
  ACT_DEMO_PICK,       // arg: index on the page
  ACT_SERIES_PREV,
  ACT_SERIES_NEXT,
  ACT_SERIES_PICK,     // arg: index on the page
  // Leaves the menu and any server, then enters the selected series' next event.
  ACT_SERIES_ENTER,
  ACT_SERIES_PRACTICE,
  ACT_SERIES_RESET,
  ACT_BIKE,            // the model choice: the chooser
  ACT_TEXTURE,         // arg: TextureList; the chooser
  ACT_RIDER_INFO,      // name or number changed
  // Reapplies the stability preset when the whole-number part changes, then the setup to the
  // ridden bike; '*' on this range opens the advanced screen.
  ACT_STABILITY,
  ACT_APPLY_SETUP,     // a range that apply_setup reads
  ACT_SETTER,          // a choice with its own setter on the bike
  ACT_SETTING,         // only the setting changes
  ACT_KEY,
  ACT_PRESET,          // arg: preset
  // Calls the game's switch_video_mode hook when one is installed.
  ACT_SWITCH_MODE,
  ACT_RENDERER_SETTING,  // copied into the running renderer at once
  // Toggles the connection: it leaves when connected, otherwise it connects to the configured
  // server name or shows a message when no connect hook is installed.
  ACT_CONNECT,
  ACT_RESTART,
  // Opens the quit screen rather than quitting; the quit hook runs from a key pressed on that
  // screen.
  ACT_QUIT_SCREEN,
};

// The chooser's callers.
enum ChooserCaller { CHOOSE_TRACK, CHOOSE_BIKE, CHOOSE_TEXTURE };

// ---- per process: the open screen, the highlight, the pointer, the chooser ----
static struct {
  // build_items makes no items for MENU_NONE, so menu_key ignores keys while no screen is open.
  int state = MENU_NONE;
  // An index into items, brought into range by clamp_highlight wherever it is used.
  int highlight;
  // The first row the drawing shows; every menu_open resets it to 0.
  int first_shown;
  // The last pointer position, -1 until menu_pointer reports one.
  int pointer_x = -1, pointer_y = -1;
  // Each item's rectangle as last drawn, stored through menu_set_item_rect. Each open zeroes them,
  // so a click before the new screen's first draw hits nothing.
  MenuRect rects[MENU_MAX_ITEMS];
  // Rebuilt by build_items on nearly every query. Items point into the settings and hold formatted
  // copies of their values.
  MenuItem items[MENU_MAX_ITEMS];
  int item_count;
  char title[128];
  // The list chooser.
  int chooser_page;
  // The screen the chooser was opened from, reopened on cancel and on pick.
  int chooser_return;
  int chooser_caller;
  // For CHOOSE_TEXTURE, the texture list whose setting the pick sets.
  int chooser_arg;
  // Borrowed from the catalogue or a setting and not owned here; menu_reset clears the pointer.
  const char *const *chooser_names;
  int chooser_count;
  char chooser_title[64];
  int demo_page, series_page;
  ChoiceSetting track_choice;  // the catalogue's display names
  // These three are kept across menu_reset, which saves and restores them.
  MenuNetHooks net;
  MenuGameHooks game;
  MenuKeys keys;
} s_menu;

// A null table empties the hooks. Every call through these hooks in this file checks the member
// first.
void menu_set_net_hooks(const MenuNetHooks *hooks) { s_menu.net = hooks ? *hooks : MenuNetHooks{}; }
void menu_set_game_hooks(const MenuGameHooks *hooks) {
  s_menu.game = hooks ? *hooks : MenuGameHooks{};
}

// The lookup runs with no window; an unknown name yields the fallback.
static int key_code(const char *name, int fallback) {
  int code = 0;
  return velk_key_code(nullptr, name, &code) ? code : fallback;
}

void menu_init() {
  MenuKeys &k = s_menu.keys;
  k.up = key_code("up", -1);
  k.down = key_code("down", -1);
  k.left = key_code("left", -1);
  k.right = key_code("right", -1);
  k.enter = key_code("enter", -1);
  k.keypad_enter = key_code("keypad enter", -1);
  k.esc = key_code("esc", -1);
  k.space = key_code("space", -1);
  k.page_up = key_code("page up", -1);
  k.page_down = key_code("page down", -1);
  // Backspace and '*' are fixed character codes rather than looked-up names. Delete falls back to
  // 127 when its name is unknown.
  k.backspace = 8;
  k.del = key_code("delete", 127);
  k.star = '*';
  // Pointer clicks reach menu_key as this button's code.
  k.pointer = VELK_MOUSE_LEFT;
}

const MenuKeys *menu_keys() { return &s_menu.keys; }

void menu_reset() {
  // Hooks and key codes are saved first and restored afterwards, so a reset never unhooks the game
  // or forgets menu_init's keys.
  MenuNetHooks net = s_menu.net;
  MenuGameHooks game = s_menu.game;
  MenuKeys keys = s_menu.keys;
  s_menu.state = MENU_NONE;
  s_menu.highlight = s_menu.first_shown = 0;
  s_menu.chooser_page = s_menu.demo_page = s_menu.series_page = 0;
  s_menu.chooser_names = nullptr;
  s_menu.chooser_count = 0;
  memset(s_menu.rects, 0, sizeof s_menu.rects);
  s_menu.net = net;
  s_menu.game = game;
  s_menu.keys = keys;
}

int menu_state() { return s_menu.state; }
int menu_highlight() { return s_menu.highlight; }
int chooser_page() { return s_menu.chooser_page; }
int menu_first_shown() { return s_menu.first_shown; }
// Negative indices become 0; no upper bound is applied here.
void menu_set_first_shown(int index) { s_menu.first_shown = std::max(0, index); }

void menu_set_item_rect(int index, const MenuRect *rect) {
  // Indices outside the rectangle table are ignored.
  if (index >= 0 && index < MENU_MAX_ITEMS) s_menu.rects[index] = *rect;
}
const MenuRect *menu_item_rect(int index) {
  // Returns null for an index outside the table.
  return index >= 0 && index < MENU_MAX_ITEMS ? &s_menu.rects[index] : nullptr;
}

// ---- pure helpers ----

void choice_step(ChoiceSetting *s, int direction) {
  // A null or empty choice is left as it is.
  if (!s || s->count <= 0) return;
  // The double modulo keeps the index in 0..count-1 for negative steps: index 0, direction -1 and
  // count 3 give ((-1 % 3) + 3) % 3 = 2.
  s->index = ((s->index + direction) % s->count + s->count) % s->count;
}

double range_click_value(const RangeSetting *s, int x, int bar_left, int bar_right) {
  // A bar of no width or a step of zero leaves the value unchanged.
  if (bar_right <= bar_left || s->step <= 0) return s->value;
  double fraction = (double)(x - bar_left) / (bar_right - bar_left);
  // Snaps to the nearest step counted from min. For example, min 0, max 10, step 0.5 and a click
  // at 37% of the bar give round(7.4) = 7 steps, so the value is 3.5.
  double v = s->min + s->step * std::round(fraction * (s->max - s->min) / s->step);
  float fv = (float)v;  // compared as 32-bit floats
  // Clicks beyond either end of the bar give fractions outside 0..1; these clamp to min or max.
  if (fv < (float)s->min) v = s->min;
  if (fv > (float)s->max) v = s->max;
  return v;
}

// With no items the result is 0.
int clamp_highlight(int index, int count) { return std::clamp(index, 0, std::max(count - 1, 0)); }

// ---- building the screens ----

static MenuItem *add(int kind, const char *label, int action, int arg = 0) {
  // When the table is full the item is dropped and null returned; every caller checks for null
  // before use.
  if (s_menu.item_count >= MENU_MAX_ITEMS) return nullptr;
  MenuItem *it = &s_menu.items[s_menu.item_count++];
  // Zeroing clears the pointers and value text left over from an earlier build.
  memset(it, 0, sizeof *it);
  it->kind = kind;
  it->label = label;
  it->action = action;
  it->arg = arg;
  return it;
}
static void button(const char *label, int action, int arg = 0) { add(ITEM_BUTTON, label, action, arg); }
static void open_button(const char *label, int screen) { button(label, ACT_OPEN, screen); }
static void choice(ChoiceSetting *c, int action, const char *label = nullptr) {
  // A null setting adds no item.
  if (!c) return;
  if (MenuItem *it = add(ITEM_CHOICE, label ? label : c->label, action)) {
    it->choice = c;
    // The value text is a snapshot taken at build time. Because builds happen on each query, it
    // follows the setting.
    snprintf(it->value, sizeof it->value, "%s", choice_text(c));
  }
}
static void range(RangeSetting *r, int action, const char *label = nullptr) {
  if (!r) return;
  if (MenuItem *it = add(ITEM_RANGE, label ? label : r->label, action)) {
    it->range = r;
    double v = r->value;
    // Whole values print without decimals (3 as "3"), others with two (0.25 as "0.25"). The 1e-6
    // tolerance absorbs float error.
    if (std::fabs(v - std::round(v)) < 1e-6) snprintf(it->value, sizeof it->value, "%.0f", v);
    else snprintf(it->value, sizeof it->value, "%.2f", v);
  }
}
static void text_field(const char *label, char *buffer, int capacity, int action) {
  // A null buffer adds no item.
  if (!buffer) return;
  if (MenuItem *it = add(ITEM_TEXT, label, action)) {
    it->text = buffer;
    it->capacity = capacity;
    snprintf(it->value, sizeof it->value, "%s", buffer);
  }
}
static void note(const char *text) {
  // A note has an empty label and keeps its text in value; selectable never lets it take the
  // highlight.
  if (MenuItem *it = add(ITEM_NOTE, "", ACT_NONE)) snprintf(it->value, sizeof it->value, "%s", text);
}

// The configuration key of a gate's occupant: "slot00" .. "slot39".
struct GateKey {
  // Big enough for "slot", two digits and the terminator.
  char text[12];
};
static GateKey gate_key(int gate) {
  GateKey k;
  // %02d pads the number, so gate 5 gives "slot05".
  snprintf(k.text, sizeof k.text, "slot%02d", gate);
  return k;
}

// The track choice follows the catalogue and the selected track.
static ChoiceSetting *track_choice() {
  // The single shared ChoiceSetting is refilled on each call, with its options pointing at the
  // catalogue's names.
  const TrackCatalogue *c = track_catalogue();
  ChoiceSetting &t = s_menu.track_choice;
  t.label = "Track";
  t.options = c->names;
  t.count = c->count;
  // The index stays 0 when the current track directory is not in the catalogue; if several match,
  // the last one wins.
  t.index = 0;
  for (int i = 0; i < c->count; i++)
    if (!strcmp(c->dirs[i], track_directory())) t.index = i;
  return &t;
}

static void select_track(int index) {
  const TrackCatalogue *c = track_catalogue();
  // Out-of-range indices are ignored. Otherwise the track is selected and its directory is stored
  // as the configuration's track.
  if (index < 0 || index >= c->count) return;
  track_select(c->dirs[index], c->names[index]);
  config_apply("track", c->dirs[index]);
}

// Indexed by binding number; the Customize Controls screen labels its rows from it.
static const char *const CONTROL_LABELS[KEY_BINDING_COUNT] = {
    "Throttle",     "Front Brake",   "Rear Brake", "Left",  "Right",         "Clutch",
    "Upshift",      "Downshift",     "Sit/Dab",    "Back up", "Lean Forward", "Lean Backward",
    "Pause",        "Step",          "Rewind",     "Skip",  "Previous Bike", "Next Bike",
    "Chat",         "Screenshot"};

// False when no connected hook is installed.
static bool net_connected() { return s_menu.net.connected && s_menu.net.connected(); }

int multiplayer_rows(MultiplayerRow *rows, int max) {
  // No rows unless the client is connected and racing.
  if (!net_connected() || !s_menu.net.racing || !s_menu.net.racing()) return 0;
  const OnlineRace *online = online_race();
  int n = 0;
  for (int slot = 0; slot < MAX_RACERS && n < max; slot++) {
    const Racer *r = racer_at(slot);
    bool human = r && r->kind == RACER_HUMAN;
    // A slot gets a row when it holds the local human or the server has described it.
    if (!human && !online->known[slot]) continue;
    MultiplayerRow &row = rows[n++];
    row.slot = slot;
    int ticks = s_menu.net.ping_ticks ? s_menu.net.ping_ticks(slot) : 0;
    // Ping ticks become milliseconds at TICK seconds per tick, truncated.
    row.ping_ms = (int)(ticks * TICK * 1000);
    // The local human as it rides here; a server racer as the server describes it.
    const RacerIdentity &id = online->racers[slot];
    snprintf(row.number, sizeof row.number, "%s", human ? r->number : id.number);
    snprintf(row.model, sizeof row.model, "%s", human ? r->model : id.model);
    snprintf(row.name, sizeof row.name, "%s", human ? r->name : id.name);
  }
  return n;
}

// Regenerates the open screen's items and title from the current settings. Only pages, highlight
// and rectangles persist between builds.
static void build_items() {
  s_menu.item_count = 0;
  s_menu.title[0] = 0;
  const Config *cfg = config();
  BikeSetup *setup = bike_setup();
  switch (s_menu.state) {
    case MENU_MAIN:
      snprintf(s_menu.title, sizeof s_menu.title, "Dirtvane");
      open_button("New Race", MENU_NEW_RACE);
      open_button("Playback Race", MENU_PLAYBACK);
      open_button("Points Series", MENU_SERIES_LIST);
      open_button("Time Trial", MENU_TIME_TRIAL);
      open_button("Multiplayer", MENU_MULTIPLAYER);
      open_button("Bike Setup", MENU_BIKE_SETUP);
      open_button("Graphics/Sound Setup", MENU_GRAPHICS);
      open_button("Customize Controls", MENU_CONTROLS);
      button("Quit", ACT_QUIT_SCREEN);
      break;
    case MENU_NEW_RACE:
      snprintf(s_menu.title, sizeof s_menu.title, "New Race");
      open_button("Back to Main Menu", MENU_MAIN);
      button("Start", ACT_START_RACE);
      choice(track_choice(), ACT_TRACK);
      choice(config_choice_setting("record"), ACT_SETTING);
      choice(config_choice_setting("skill"), ACT_SETTING);
      range(config_range_setting("minutes"), ACT_SETTING);
      range(config_range_setting("laps"), ACT_SETTING);
      // One choice per starting gate, keyed by gate_key.
      for (int g = 0; g < GATE_COUNT; g++) choice(config_choice_setting(gate_key(g).text), ACT_SETTING);
      break;
    case MENU_CHOOSER: {
      snprintf(s_menu.title, sizeof s_menu.title, "%s", s_menu.chooser_title);
      button("Cancel", ACT_CHOOSER_CANCEL);
      button("Prev Page", ACT_CHOOSER_PREV);
      // A page always has CHOOSER_PAGE rows. Rows past the list's end get empty labels, which
      // selectable skips.
      for (int i = 0; i < CHOOSER_PAGE; i++) {
        int k = s_menu.chooser_page * CHOOSER_PAGE + i;
        button(k < s_menu.chooser_count ? s_menu.chooser_names[k] : "", ACT_CHOOSER_PICK, i);
      }
      button("Next Page", ACT_CHOOSER_NEXT);
      break;
    }
    case MENU_PLAYBACK: {
      snprintf(s_menu.title, sizeof s_menu.title, "Playback Race");
      open_button("Back to Main Menu", MENU_MAIN);
      choice(config_choice_setting("playback_mode"), ACT_SETTING);
      button("Prev Page", ACT_DEMO_PREV);
      // Selects the page in the catalogue before its entries are read.
      demo_catalogue_show_page(s_menu.demo_page);
      const DemoCatalogue *d = demo_catalogue();
      // Missing entries become empty rows, so every page has the same length.
      for (int i = 0; i < DEMO_PAGE_SIZE; i++) button(d->page[i] ? d->page[i] : "", ACT_DEMO_PICK, i);
      button("Next Page", ACT_DEMO_NEXT);
      break;
    }
    case MENU_SERIES_LIST:
      snprintf(s_menu.title, sizeof s_menu.title, "Points Series");
      open_button("Back to Main Menu", MENU_MAIN);
      button("Prev Page", ACT_SERIES_PREV);
      for (int i = 0; i < CHOOSER_PAGE; i++) {
        Series *s = series_at(s_menu.series_page * CHOOSER_PAGE + i);
        button(s ? s->name : "", ACT_SERIES_PICK, i);
      }
      button("Next Page", ACT_SERIES_NEXT);
      break;
    case MENU_SERIES: {
      Series *s = series_at(selected_series());
      // %.100s keeps a long series name inside the 128-byte title.
      snprintf(s_menu.title, sizeof s_menu.title, "%.100s", s ? s->name : "Points Series");
      open_button("Back to Points Series List", MENU_SERIES_LIST);
      button("Enter Next Event", ACT_SERIES_ENTER);
      button("Practice Next Event", ACT_SERIES_PRACTICE);
      button("Reset Points", ACT_SERIES_RESET);
      break;
    }
    case MENU_TIME_TRIAL:
      snprintf(s_menu.title, sizeof s_menu.title, "Time Trial");
      open_button("Back to Main Menu", MENU_MAIN);
      button("Start", ACT_START_TIME_TRIAL);
      choice(track_choice(), ACT_TRACK);
      range(config_range_setting("ghost_fade_distance"), ACT_SETTING);
      choice(config_choice_setting("time_trial_abort"), ACT_SETTING);
      break;
    case MENU_BIKE_SETUP:
      snprintf(s_menu.title, sizeof s_menu.title, "Bike Setup");
      open_button("Back to Main Menu", MENU_MAIN);
      open_button("Suspension and Gearing", MENU_SUSPENSION);
      open_button("Advanced Stability Setup", MENU_STABILITY);
      choice(&setup->bike, ACT_BIKE, "Bike");
      text_field("Name", setup->name, SETUP_NAME_CHARS, ACT_RIDER_INFO);
      text_field("Number", setup->number, SETUP_NUMBER_CHARS, ACT_RIDER_INFO);
      choice(&setup->rider_texture, ACT_TEXTURE, "Riding Gear");
      // add leaves arg at 0, so the texture list is written afterwards. It tells activate and the
      // chooser which texture setting this item is.
      s_menu.items[s_menu.item_count - 1].arg = TEXTURES_RIDER;
      choice(&setup->head_texture, ACT_TEXTURE, "Helmet");
      s_menu.items[s_menu.item_count - 1].arg = TEXTURES_HEAD;
      choice(&setup->bike_texture, ACT_TEXTURE, "Bike Graphics");
      s_menu.items[s_menu.item_count - 1].arg = TEXTURES_BIKE;
      choice(&setup->wheel_texture, ACT_TEXTURE, "Wheel Graphics");
      s_menu.items[s_menu.item_count - 1].arg = TEXTURES_WHEEL;
      range(&setup->stability, ACT_STABILITY, "Stability");
      range(&setup->auto_clutch_rpms, ACT_APPLY_SETUP, "Auto Clutch RPMs");
      range(&setup->brake_torque, ACT_APPLY_SETUP, "Braking Torque (Front)");
      range(&setup->rear_brake_torque, ACT_APPLY_SETUP, "Braking Torque (Rear)");
      range(&setup->max_dab_speed, ACT_APPLY_SETUP, "Max Dab Speed (MPH)");
      choice(&setup->arcade, ACT_SETTER, "Arcade Physics");
      choice(&setup->front_brake, ACT_SETTER, "Front Brake");
      choice(&setup->rear_brake, ACT_SETTER, "Rear Brake");
      choice(&setup->stop_wheelies, ACT_SETTER, "Stop Wheelies");
      choice(&setup->auto_shift, ACT_SETTER, "Automatic Shifting");
      choice(&setup->auto_dab, ACT_SETTER, "Dab When Stopped");
      choice(&setup->sticky_dab, ACT_SETTING, "Sticky Sit/Dab");
      choice(&setup->auto_align, ACT_SETTER, "Realign After Fall");
      choice(&setup->reverse_steering, ACT_SETTING, "Reversed Steering");
      choice(&setup->lean_indicator, ACT_SETTING, "Lean Indicator");
      break;
    case MENU_SUSPENSION: {
      snprintf(s_menu.title, sizeof s_menu.title, "Suspension and Gearing");
      open_button("Back to Bike Setup Menu", MENU_BIKE_SETUP);
      RangeSetting *rs[] = {&setup->fork_compression_adjustment, &setup->fork_rebound_adjustment,
                            &setup->fork_spring_rate_adjustment, &setup->fork_preload_adjustment,
                            &setup->fork_oil_level_adjustment, &setup->shock_compression_adjustment,
                            &setup->shock_rebound_adjustment, &setup->shock_spring_rate_adjustment,
                            &setup->shock_preload_adjustment, &setup->front_sprocket_adjustment,
                            &setup->rear_sprocket_adjustment, &setup->rider_yspring,
                            &setup->rider_ydamping, &setup->rider_zspring, &setup->rider_zdamping,
                            &setup->rider_mass_distribution};
      static const char *const labels[] = {
          "Fork Compression Damping", "Fork Rebound Damping", "Fork Spring Rate", "Fork Preload",
          "Fork Oil Level", "Shock Compression Damping", "Shock Rebound Damping",
          "Shock Spring Rate", "Shock Preload", "Countershaft Sprocket", "Rear Sprocket",
          "Rider Vertical Spring", "Rider Vertical Damping", "Rider Forward Spring",
          "Rider Forward Damping", "Rider Mass Distribution"};
      // The loop bound of 16 matches this count; rs lists the settings in the same order as
      // labels.
      static_assert(sizeof labels / sizeof labels[0] == 16, "screen 8 has 16 ranges");
      for (int i = 0; i < 16; i++) range(rs[i], ACT_APPLY_SETUP, labels[i]);
      break;
    }
    case MENU_STABILITY: {
      snprintf(s_menu.title, sizeof s_menu.title, "Advanced Stability Setup");
      open_button("Back to Bike Setup Menu", MENU_BIKE_SETUP);
      RangeSetting *rs[] = {&setup->leveling, &setup->roll_damping, &setup->roll_limit_angle,
                            &setup->roll_limit_factor, &setup->steering_damping,
                            &setup->steering_strength, &setup->max_steering_force,
                            &setup->direct_steering, &setup->slow_damping_speed,
                            &setup->slow_damping_factor, &setup->land_damping_falloff,
                            &setup->land_damping_factor, &setup->full_lock_speed,
                            &setup->restricted_lock_speed, &setup->restricted_lock};
      static const char *const labels[] = {
          "Leveling", "Roll Damping", "Roll Limit Angle", "Roll Limit Factor", "Steering Damping",
          "Steering Strength", "Max Steering Force", "Direct Steering", "Slow Damping Speed",
          "Slow Damping Factor", "Landing Damping Falloff", "Landing Damping Factor",
          "Full Lock Speed", "Restricted Lock Speed", "Restricted Lock Angle"};
      // The loop bound of 15 matches this count; rs lists the settings in the same order as
      // labels.
      static_assert(sizeof labels / sizeof labels[0] == 15, "screen 9 has 15 ranges");
      for (int i = 0; i < 15; i++) range(rs[i], ACT_APPLY_SETUP, labels[i]);
      break;
    }
    case MENU_CONTROLS:
      snprintf(s_menu.title, sizeof s_menu.title, "Customize Controls");
      open_button("Back to Main Menu", MENU_MAIN);
      for (int i = 0; i < KEY_BINDING_COUNT; i++) {
        MenuItem *it = add(ITEM_KEY, CONTROL_LABELS[i], ACT_KEY, i);
        if (!it) break;
        const KeyBinding *b = &cfg->keys[i];
        it->key = b;
        // A key binding shows its key name; otherwise an axis binding shows the axis name and
        // direction, and an unbound row shows no value.
        if (b->key_name && *b->key_name)
          snprintf(it->value, sizeof it->value, "%s", b->key_name);
        else if (b->axis_name && *b->axis_name)
          snprintf(it->value, sizeof it->value, "%s %s", b->axis_name,
                   b->high >= b->low ? "(Positive)" : "(Negative)");
      }
      break;
    case MENU_GRAPHICS: {
      snprintf(s_menu.title, sizeof s_menu.title, "Graphics/Sound Setup");
      open_button("Back to Main Menu", MENU_MAIN);
      open_button("Advanced Graphics Setup", MENU_ADVANCED_GRAPHICS);
      static const char *const current[] = {
          "Current Settings: Compatibility", "Current Settings: High FPS",
          "Current Settings: Normal", "Current Settings: High Detail"};
      int preset = current_graphics_preset();
      // Presets 0 to 3 have a fixed line; any other value shows Custom.
      note(preset >= 0 && preset < 4 ? current[preset] : "Current Settings: Custom");
      for (int p = 0; p < GRAPHICS_PRESET_COUNT; p++) button(graphics_preset_name(p), ACT_PRESET, p);
      choice(config_choice_setting("video_mode"), ACT_SETTING, "Video Mode");
      button("Switch To Selected Mode Now", ACT_SWITCH_MODE);
      choice(config_choice_setting("hide_rider"), ACT_SETTING, "Hide 1st Person Rider");
      choice(config_choice_setting("rigid_camera"), ACT_SETTING, "Rigid 3rd person camera");
      range(config_range_setting("fov"), ACT_SETTING, "Field Of View");
      range(config_range_setting("first_person_height"), ACT_SETTING, "1st Person Height");
      range(config_range_setting("first_person_angle"), ACT_SETTING, "1st Person Angle");
      range(config_range_setting("third_person_height"), ACT_SETTING, "3rd Person Height");
      range(config_range_setting("third_person_distance"), ACT_SETTING, "3rd Person Distance");
      range(config_range_setting("volume"), ACT_SETTING, "Volume");
      range(config_range_setting("comp_volume"), ACT_SETTING, "Competitor Volume");
      break;
    }
    case MENU_ADVANCED_GRAPHICS: {
      snprintf(s_menu.title, sizeof s_menu.title, "Advanced Graphics Setup");
      open_button("Back to Graphics/Sound Menu", MENU_GRAPHICS);
      range(config_range_setting("ground_detail"), ACT_SETTING, "Ground Geometric Detail");
      range(config_range_setting("ground_texture_detail"), ACT_SETTING, "Ground Texture Levels");
      choice(config_choice_setting("ground_texture_dim"), ACT_SETTING, "Ground Texture Resolution");
      choice(config_choice_setting("ground_mipmaps"), ACT_SETTING, "Enable Ground Mipmaps");
      choice(config_choice_setting("texture_compress"), ACT_SETTING, "Compress Textures");
      choice(config_choice_setting("render_texture"), ACT_SETTING, "Terrain Rendering Method");
      choice(config_choice_setting("use_shader"), ACT_SETTING, "Use Shader Programs");
      // The two choices just added, the terrain rendering method and shader use, get a suffix
      // saying whether feature 0 or feature 1 is available. Without the hook, both read Not
      // Available.
      for (int f = 0; f < 2; f++) {
        MenuItem *it = &s_menu.items[s_menu.item_count - 2 + f];
        bool ok = s_menu.game.feature_available && s_menu.game.feature_available(f);
        size_t n = strlen(it->value);
        // The suffix is appended after the value text and truncated if it would overflow.
        snprintf(it->value + n, sizeof it->value - n, "   %s", ok ? "Available" : "Not Available");
      }
      range(config_range_setting("model_detail"), ACT_SETTING, "Model Geometric Detail");
      range(config_range_setting("model_texture_detail"), ACT_SETTING, "Model Texture Detail");
      // This setting and Reflections also notify the running renderer through settings_changed.
      range(config_range_setting("roost_density"), ACT_RENDERER_SETTING, "Roost Density");
      choice(config_choice_setting("lens_flare"), ACT_SETTING, "Enable Lens Flares");
      choice(config_choice_setting("reflections"), ACT_RENDERER_SETTING, "Enable Reflections");
      break;
    }
    case MENU_MULTIPLAYER:
      snprintf(s_menu.title, sizeof s_menu.title, "Multiplayer");
      open_button("Back to Main Menu", MENU_MAIN);
      // The label follows the connection state at build time.
      button(net_connected() ? "Disconnect" : "Connect", ACT_CONNECT);
      button("Request Restart", ACT_RESTART);
      text_field("Server", config_text_setting("server_name"), SERVER_NAME_CHARS, ACT_SETTING);
      break;
    case MENU_QUIT:
      snprintf(s_menu.title, sizeof s_menu.title, "Quit");
      // The quit screen has only a title; menu_key handles its keys before it looks at items.
      break;
    default:
      break;
  }
}

int menu_items(const MenuItem **items) {
  // Rebuilds first so the values are current; the returned table is overwritten by the next build.
  build_items();
  if (items) *items = s_menu.items;
  return s_menu.item_count;
}

const char *menu_title() {
  build_items();
  return s_menu.title;
}

// Pages of CHOOSER_PAGE rows for `count` names: at least one.
static int page_count(int count) { return std::max(1, (count + CHOOSER_PAGE - 1) / CHOOSER_PAGE); }

// One page back or on, within the pages there are.
static void turn_page(int *page, int step, int pages) { *page = std::clamp(*page + step, 0, pages - 1); }

// Items that take no highlight: notes and the empty rows of a short last page; on the
// series list also "Prev Page" on the first page and "Next Page" on the last.
static bool selectable(const MenuItem &it) {
  // Notes never take the highlight.
  if (it.kind == ITEM_NOTE) return false;
  bool paged = s_menu.state == MENU_CHOOSER || s_menu.state == MENU_PLAYBACK ||
               s_menu.state == MENU_SERIES_LIST;
  // On paged screens, an empty button is a filler row past the list's end.
  if (paged && it.kind == ITEM_BUTTON && it.label && !*it.label) return false;
  if (s_menu.state == MENU_SERIES_LIST) {
    int pages = page_count(series_count());
    // Only the series list skips page buttons that cannot turn. On the chooser and demo screens
    // they stay selectable, and turn_page clamps the page.
    if (it.action == ACT_SERIES_PREV && s_menu.series_page == 0) return false;
    if (it.action == ACT_SERIES_NEXT && s_menu.series_page >= pages - 1) return false;
  }
  return true;
}

void menu_set_highlight(int index) {
  build_items();
  // Clamps only; unlike move_highlight, it can land on an item that takes no highlight.
  s_menu.highlight = clamp_highlight(index, s_menu.item_count);
}

// Moves the highlight by one, past items that take none; stays put at the ends.
static void move_highlight(int direction) {
  build_items();
  int i = s_menu.highlight;
  // Scans in the given direction for a selectable item. If none is found, the highlight stays
  // where it was, which is how it stops at the ends.
  for (int next = i + direction; next >= 0 && next < s_menu.item_count; next += direction)
    if (selectable(s_menu.items[next])) {
      i = next;
      break;
    }
  // The clamp covers a highlight left out of range by a shorter rebuilt screen.
  s_menu.highlight = clamp_highlight(i, s_menu.item_count);
}

void menu_open(int screen) {
  // The demo list is read anew: a race recorded since start-up is there to play back.
  if (screen == MENU_PLAYBACK && s_menu.state != MENU_PLAYBACK) {
    // Reopening while already on the playback screen does not rescan.
    data_index_refresh();
    scan_demos();
  }
  s_menu.state = screen;
  s_menu.highlight = 0;
  s_menu.first_shown = 0;
  // The old rectangles belong to the previous screen's items. Clearing them makes pointer hits
  // wait for the new screen's first draw.
  memset(s_menu.rects, 0, sizeof s_menu.rects);
  build_items();
  // A first item that takes no highlight passes the highlight to the next selectable one.
  if (s_menu.item_count > 0 && !selectable(s_menu.items[0])) move_highlight(+1);
}

void menu_close() {
  // Only the state and highlight change; pages and rectangles stay until the next open.
  s_menu.state = MENU_NONE;
  s_menu.highlight = 0;
}

// ---- what items do ----

static void open_chooser(const char *title, const char *const *names, int count, int caller,
                         int arg, int current) {
  snprintf(s_menu.chooser_title, sizeof s_menu.chooser_title, "%s", title);
  s_menu.chooser_names = names;
  s_menu.chooser_count = count;
  s_menu.chooser_caller = caller;
  s_menu.chooser_arg = arg;
  // Saved before menu_open switches the state to the chooser.
  s_menu.chooser_return = s_menu.state;
  // Opens on the page holding the current choice; a negative current opens page 0. For example,
  // with 10-row pages, current 23 opens page 2.
  int page = current >= 0 ? current / CHOOSER_PAGE : 0;
  s_menu.chooser_page = page;
  menu_open(MENU_CHOOSER);
}

static ChoiceSetting *texture_setting(int list) {
  BikeSetup *s = bike_setup();
  switch (list) {
    case TEXTURES_RIDER: return &s->rider_texture;
    case TEXTURES_HEAD: return &s->head_texture;
    case TEXTURES_BIKE: return &s->bike_texture;
    // Any list other than rider, head or bike selects the wheel texture.
    default: return &s->wheel_texture;
  }
}

static void rider_info_changed() {
  // Tells the net layer the rider's identity changed; without the hook nothing happens.
  if (s_menu.net.info_changed) s_menu.net.info_changed();
}

// The viewed racer when it is the local human with a bike.
static Bike *local_bike() {
  if (!session_active()) return nullptr;
  Racer *r = racer_at(session_clock()->viewed_slot);
  // Robots and remote racers give null, so setup changes from the menu only reach the local
  // human's bike.
  return r && r->bike && r->kind == RACER_HUMAN ? r->bike : nullptr;
}

static void apply_to_local_bike() {
  // apply_setup gets the session time, tick * TICK, along with the setup.
  if (Bike *b = local_bike()) apply_setup(b, bike_setup(), session_clock()->tick * TICK);
}

static void bike_changed(int index) {
  BikeSetup *s = bike_setup();
  // Indices outside the model list are ignored.
  if (index < 0 || index >= s->bike.count) return;
  // Selects by the model's option text, then reports the rider's info as changed.
  setup_select_bike(s->bike.options[index]);
  rider_info_changed();
}

static void chooser_pick(int row) {
  // The row becomes a list index on the current page; filler rows past the end are ignored.
  int index = s_menu.chooser_page * CHOOSER_PAGE + row;
  if (index < 0 || index >= s_menu.chooser_count) return;
  int caller = s_menu.chooser_caller, arg = s_menu.chooser_arg;
  // Returns to the screen the chooser came from, then applies the pick to the caller's setting.
  menu_open(s_menu.chooser_return);
  if (caller == CHOOSE_TRACK) {
    select_track(index);
  } else if (caller == CHOOSE_BIKE) {
    bike_changed(index);
  } else {
    texture_setting(arg)->index = index;
    rider_info_changed();
  }
}

// Every offline session starts with the menu closed and the race server left.
static void leave_for_session() {
  // The menu closes first; a connected client then leaves the server, so the session runs offline.
  menu_close();
  if (net_connected() && s_menu.net.leave) s_menu.net.leave();
}

static void start_new_race() {
  const Config *cfg = config();
  int lineup[MAX_RACERS];
  // Gates take the configured occupants; the rest of the lineup is empty.
  for (int i = 0; i < MAX_RACERS; i++) lineup[i] = i < GATE_COUNT ? cfg->slots[i].index : LINEUP_EMPTY;
  leave_for_session();
  int copy[MAX_RACERS];
  // start_session gets a copy, while lineup keeps the configured picks for the rotation below.
  memcpy(copy, lineup, sizeof copy);
  // Minutes become ticks, rounded: minutes * 60 / TICK. If TICK were 0.01 s, 10 minutes would be
  // 60000 ticks.
  start_session(copy, 0, cfg->record.index, (int32_t)std::lround(cfg->minutes.value * 60 / TICK),
                (int)cfg->laps.value, cfg->skill.index);
  // The gate picks move on by --rotate-lineup for the next race: entry i of the race's
  // lineup goes to (i + r) mod 160, and the first 40 become the gates.
  int r = run_options()->rotate_lineup;
  int rotated[MAX_RACERS];
  // The double modulo keeps negative rotations in range: r = -1 sends entry 0 to the last slot.
  for (int i = 0; i < MAX_RACERS; i++) rotated[(((i + r) % MAX_RACERS) + MAX_RACERS) % MAX_RACERS] = lineup[i];
  memcpy(session_lineup(), rotated, sizeof rotated);
  for (int g = 0; g < GATE_COUNT; g++) {
    int code = rotated[g];
    // Any code outside the gate's choices is stored as GATE_EMPTY.
    config_set_choice(gate_key(g).text, code >= 0 && code < cfg->slots[g].count ? code : GATE_EMPTY);
  }
}

static void start_time_trial() {
  leave_for_session();
  // No lineup, playback off, no time limit and 1000 laps.
  start_session(nullptr, 0, config()->record.index, 0, 1000, config()->skill.index);
}

static void pick_demo(int row) {
  const DemoCatalogue *d = demo_catalogue();
  // Rows index the catalogue's current page; rows past the count are ignored.
  int k = d->page_index * DEMO_PAGE_SIZE + row;
  if (k < 0 || k >= d->count) return;
  const Config *cfg = config();
  char file[300];
  snprintf(file, sizeof file, "@%s", d->files[k]);
  bool race_against = strcmp(choice_text(&cfg->playback_mode), "Race Against") == 0;
  int lineup[MAX_RACERS];
  for (int i = 0; i < MAX_RACERS; i++) lineup[i] = LINEUP_EMPTY;
  int record = 0;
  if (race_against) {
    int gate = 0;
    // In Race Against mode, the human takes the first gate configured as GATE_HUMAN, or gate 0
    // when there is none. Otherwise the lineup stays empty and nothing is recorded.
    for (int g = 0; g < GATE_COUNT; g++)
      if (cfg->slots[g].index == GATE_HUMAN) {
        gate = g;
        break;
      }
    lineup[gate] = LINEUP_HUMAN;
    record = cfg->record.index;
  }
  // Recording into the default demo file while playing it back is refused with a message, and the
  // race runs without recording.
  if (record && !strcmp(file, "@demos/default.dvdemo")) {
    show_message("Can't record and play from same file - recording disabled");
    record = 0;
  }
  demo_choose_file(file);
  leave_for_session();
  // Playback on, no time limit, 10 laps.
  start_session(lineup, 1, record, 0, 10, cfg->skill.index);
}

static void run_series(bool enter) {
  leave_for_session();
  if (enter) enter_series_event();
  else start_series_event();
}

static void reset_series() {
  // Nothing happens without a selected series; otherwise its completed count returns to 0 and the
  // standings are saved at once.
  Series *s = series_at(selected_series());
  if (!s) return;
  s->completed = 0;
  series_save_standings(s);
}

static void activate(MenuItem &it) {
  switch (it.action) {
    case ACT_OPEN: menu_open(it.arg); break;
    case ACT_QUIT_SCREEN: menu_open(MENU_QUIT); break;
    case ACT_START_RACE: start_new_race(); break;
    case ACT_START_TIME_TRIAL: start_time_trial(); break;
    case ACT_TRACK: {
      const TrackCatalogue *c = track_catalogue();
      // The chooser opens on the page of the current track choice.
      open_chooser("Choose Track", c->names, c->count, CHOOSE_TRACK, 0, it.choice->index);
      break;
    }
    case ACT_BIKE:
    case ACT_TEXTURE: {
      static const char *const titles[] = {"Choose Riding Gear", "Choose Helmet",
                                           "Choose Bike Graphics", "Choose Wheel Graphics"};
      bool bike = it.action == ACT_BIKE;
      ChoiceSetting *c = bike ? &bike_setup()->bike : texture_setting(it.arg);
      // it.arg & 3 keeps the index within the four titles.
      open_chooser(bike ? "Choose Bike" : titles[it.arg & 3], c->options, c->count,
                   bike ? CHOOSE_BIKE : CHOOSE_TEXTURE, it.arg, c->index);
      break;
    }
    case ACT_CHOOSER_CANCEL: menu_open(s_menu.chooser_return); break;
    case ACT_CHOOSER_PREV:
    case ACT_CHOOSER_NEXT:
      // Pages turn by one and clamp at both ends; page_count gives even an empty list one page.
      turn_page(&s_menu.chooser_page, it.action == ACT_CHOOSER_NEXT ? 1 : -1,
                page_count(s_menu.chooser_count));
      break;
    case ACT_CHOOSER_PICK: chooser_pick(it.arg); break;
    case ACT_DEMO_PREV:
    case ACT_DEMO_NEXT:
      // The demo catalogue supplies its own page count.
      turn_page(&s_menu.demo_page, it.action == ACT_DEMO_NEXT ? 1 : -1,
                demo_catalogue()->page_count);
      break;
    case ACT_DEMO_PICK: pick_demo(it.arg); break;
    case ACT_SERIES_PREV:
    case ACT_SERIES_NEXT:
      turn_page(&s_menu.series_page, it.action == ACT_SERIES_NEXT ? 1 : -1,
                page_count(series_count()));
      break;
    case ACT_SERIES_PICK: {
      int index = s_menu.series_page * CHOOSER_PAGE + it.arg;
      // A filler row has no series, so the click does nothing.
      if (!series_at(index)) break;
      select_series(index);
      menu_open(MENU_SERIES);
      break;
    }
    case ACT_SERIES_ENTER: run_series(true); break;
    case ACT_SERIES_PRACTICE: run_series(false); break;
    case ACT_SERIES_RESET: reset_series(); break;
    case ACT_KEY:
      if (s_menu.game.capture_binding) s_menu.game.capture_binding(it.key);
      break;
    case ACT_PRESET: apply_graphics_preset(it.arg); break;
    case ACT_SWITCH_MODE:
      if (s_menu.game.switch_video_mode) s_menu.game.switch_video_mode();
      break;
    case ACT_CONNECT:
      if (net_connected()) {
        if (s_menu.net.leave) s_menu.net.leave();
      } else if (s_menu.net.connect) {
        // Connects to the server name stored in the configuration, the one the Server field edits.
        s_menu.net.connect(config()->server_name);
      } else {
        show_messagef("Can't connect to \"%.200s\": multiplayer is not available in this build",
                      config()->server_name);
      }
      break;
    case ACT_RESTART:
      if (s_menu.net.request_restart) s_menu.net.request_restart();
      break;
    default: break;
  }
}

// After a choice or range changed: the effects beyond the setting itself.
static void changed(MenuItem &it, double old_value) {
  // Read once before the switch; null when no local human is riding, and the setters are skipped
  // then.
  Bike *b = local_bike();
  BikeSetup *setup = bike_setup();
  switch (it.action) {
    // Cycling the track with left or right selects it at once.
    case ACT_TRACK: select_track(it.choice->index); break;
    case ACT_BIKE: bike_changed(it.choice->index); break;
    case ACT_TEXTURE: rider_info_changed(); break;
    case ACT_STABILITY:
      // The preset is reapplied only when the whole-number part changes: 2.5 to 2.75 keeps it,
      // while 2.75 to 3 applies preset 3.
      if (std::floor(old_value) != std::floor(it.range->value)) apply_stability((int)it.range->value);
      apply_to_local_bike();
      break;
    case ACT_APPLY_SETUP: apply_to_local_bike(); break;
    case ACT_SETTER: {
      if (!b) break;
      const char *v = choice_text(it.choice);
      // Arcade physics has its own setter, which also takes the server's disabled flag.
      if (it.choice == &setup->arcade) {
        bool disabled = s_menu.net.arcade_disabled && s_menu.net.arcade_disabled();
        set_arcade(b, v, disabled);
        break;
      }
      // The setup's choices with a setter of their own on the ridden bike.
      static const struct {
        ChoiceSetting BikeSetup::*choice;
        void (*set)(Bike *, const char *);
      } setters[] = {{&BikeSetup::front_brake, set_front_brake_mode},
                     {&BikeSetup::rear_brake, set_rear_brake_mode},
                     {&BikeSetup::stop_wheelies, set_stop_wheelies},
                     {&BikeSetup::auto_shift, set_auto_shift},
                     {&BikeSetup::auto_dab, set_auto_dab},
                     {&BikeSetup::auto_align, set_auto_align}};
      // Member pointers pair each choice with its setter; the changed choice is matched by
      // address.
      for (const auto &s : setters)
        if (it.choice == &(setup->*s.choice)) s.set(b, v);
      break;
    }
    case ACT_RENDERER_SETTING:
      if (s_menu.game.settings_changed) s_menu.game.settings_changed();
      break;
    default: break;
  }
}

// Text fields edit like the console's input line: cursor at the end, insert.
static void edit_text(MenuItem &it, int code) {
  size_t n = strlen(it.text);
  if (code == s_menu.keys.backspace) {
    // On an empty field backspace changes nothing, but changed still runs.
    if (n > 0) it.text[n - 1] = 0;
  } else if (code > 0 && code <= 255 && (isalnum(code) || ispunct(code) || code == ' ')) {
    // capacity counts characters, so the buffer needs capacity + 1 bytes to hold the terminator.
    if ((int)n < it.capacity) {
      it.text[n] = (char)code;
      it.text[n + 1] = 0;
    }
  } else {
    return;
  }
  changed(it, 0);
  // Name and number edits report the rider's info as changed on every keystroke.
  if (it.action == ACT_RIDER_INFO) rider_info_changed();
}

static bool is_activate_key(int code) {
  const MenuKeys &k = s_menu.keys;
  return code == k.enter || code == k.keypad_enter || code == k.space;
}

// The pointer is inside the item's rectangle as last drawn.
static bool pointer_inside(int index) {
  const MenuRect &r = s_menu.rects[index];
  // A rectangle of no width, as after menu_open clears them, is never hit. The x0 and y0 edges
  // count as inside; x1 and y1 do not.
  return r.x1 > r.x0 && s_menu.pointer_x >= r.x0 && s_menu.pointer_x < r.x1 &&
         s_menu.pointer_y >= r.y0 && s_menu.pointer_y < r.y1;
}

// Moves the highlight to the selectable item under the pointer; its index, or -1 when none.
static int highlight_under_pointer() {
  // The first selectable item hit wins.
  for (int i = 0; i < s_menu.item_count; i++)
    if (selectable(s_menu.items[i]) && pointer_inside(i)) {
      s_menu.highlight = i;
      return i;
    }
  return -1;
}

static void range_pointer(MenuItem &it, int index) {
  const MenuRect &r = s_menu.rects[index];
  // Nothing happens when no bar was drawn.
  if (r.bar_right <= r.bar_left) return;
  // The pointer must be within 15 pixels of the bar; range_click_value clamps those margins to min
  // or max.
  if (s_menu.pointer_x < r.bar_left - 15 || s_menu.pointer_x > r.bar_right + 15) return;
  double old = it.range->value;
  range_set(it.range, range_click_value(it.range, s_menu.pointer_x, r.bar_left, r.bar_right));
  // changed runs only when the value actually moved.
  if (it.range->value != old) changed(it, old);
}

void menu_key(int code) {
  const MenuKeys &k = s_menu.keys;
  // While the console is open, every key goes to it.
  if (s_menu.state == MENU_CONSOLE) {
    console_key(code);
    return;
  }
  if (s_menu.state == MENU_QUIT) {
    // Esc stays on the quit screen without quitting; any other key code outside 0..255 calls the
    // quit hook.
    if (code >= 0 && code < 256 && code != 27) return;  // characters come with their keys
    if (code != k.esc && s_menu.game.quit) s_menu.game.quit();
    return;
  }
  build_items();
  // With no screen, or a screen without items, keys do nothing.
  if (s_menu.item_count == 0) return;
  if (code == k.down) {
    move_highlight(+1);
    return;
  }
  if (code == k.up) {
    move_highlight(-1);
    return;
  }
  // A click acts on the item under the pointer, even when the pointer has not moved since
  // the screen opened (the highlight then still stands on the first item).
  if (code == k.pointer) highlight_under_pointer();
  // The clamp covers an item count that shrank since the highlight was set.
  int index = clamp_highlight(s_menu.highlight, s_menu.item_count);
  MenuItem &it = s_menu.items[index];
  // A click acts only inside the highlighted item's rectangle.
  bool pointer = code == k.pointer && pointer_inside(index);
  switch (it.kind) {
    case ITEM_BUTTON:
      if (is_activate_key(code) || pointer) activate(it);
      break;
    case ITEM_CHOICE: {
      // The track, bike and texture choices open the chooser instead of cycling.
      bool chooser = it.action == ACT_TRACK || it.action == ACT_BIKE || it.action == ACT_TEXTURE;
      // On the track, bike and texture choices, activate keys and clicks open the chooser, while
      // left and right still cycle.
      if ((is_activate_key(code) || pointer) && chooser) {
        activate(it);
      } else if (is_activate_key(code) || code == k.right || pointer) {
        choice_step(it.choice, +1);
        changed(it, 0);
      } else if (code == k.left) {
        choice_step(it.choice, -1);
        changed(it, 0);
      }
      break;
    }
    case ITEM_RANGE: {
      double old = it.range->value;
      // The arrow keys move one step either way; range_set stores the result.
      if (code == k.left) range_set(it.range, old - it.range->step);
      else if (code == k.right) range_set(it.range, old + it.range->step);
      else if (code == k.pointer || code == MENU_DRAG) range_pointer(it, index);
      else if (code == k.star && it.action == ACT_STABILITY) menu_open(MENU_STABILITY);
      if (it.range->value != old) changed(it, old);
      break;
    }
    case ITEM_TEXT: edit_text(it, code); break;
    case ITEM_KEY:
      // Unlike buttons, key items ignore space: only enter, keypad enter or a click starts
      // capturing a binding.
      if (code == k.enter || code == k.keypad_enter || pointer) activate(it);
      break;
    default: break;
  }
}

void menu_pointer(int x, int y, bool button_held) {
  // A report of an unmoved pointer is dropped, so holding still never repeats a drag.
  if (x == s_menu.pointer_x && y == s_menu.pointer_y) return;
  s_menu.pointer_x = x;
  s_menu.pointer_y = y;
  // The position is still recorded when no screen takes pointer input, ready for later hits.
  if (s_menu.state == MENU_NONE || s_menu.state == MENU_CONSOLE || s_menu.state == MENU_QUIT) return;
  if (button_held) {
    // A drag goes to the highlighted item as MENU_DRAG; ranges follow the pointer with it.
    menu_key(MENU_DRAG);
    return;
  }
  build_items();
  if (highlight_under_pointer() >= 0) return;
  // A screen longer than the rows shown scrolls by one row each time the pointer moves in
  // the row's height just below the last row drawn or just above the first: the pointer
  // alone reaches every item. The highlight steps past the end row, which scrolls.
  int first = -1, last = -1;
  // first and last are the drawn rows, those whose rectangle has width.
  for (int i = 0; i < s_menu.item_count; i++)
    if (s_menu.rects[i].x1 > s_menu.rects[i].x0) {
      if (first < 0) first = i;
      last = i;
    }
  if (first < 0) return;
  auto beside = [](const MenuRect &r, int y0, int y1) {
    return s_menu.pointer_x >= r.x0 && s_menu.pointer_x < r.x1 && s_menu.pointer_y >= y0 &&
           s_menu.pointer_y < y1;
  };
  const MenuRect &top = s_menu.rects[first], &bottom = s_menu.rects[last];
  // A pointer in a band one row tall below the last drawn row, with more items after it, steps the
  // highlight past that row. For example, a last row at y 400..420 scrolls when the pointer is in
  // 420..440.
  if (last + 1 < s_menu.item_count && beside(bottom, bottom.y1, 2 * bottom.y1 - bottom.y0)) {
    s_menu.highlight = last;
    move_highlight(+1);
  } else if (first > 0 && beside(top, 2 * top.y0 - top.y1, top.y0)) {
    s_menu.highlight = first;
    move_highlight(-1);
  }
}
