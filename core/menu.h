// The menus and the console: the screens with their items, keys and pointer handling, the
// list chooser, the console's input line, history and commands, and the camera key frames.
// The logic is plain code (menu.cpp, console.cpp); the drawing (menu_draw.cpp) links only
// into the game.
#pragma once
#include <cstdint>

struct ChoiceSetting;
struct RangeSetting;
struct KeyBinding;

// ---- screens ----
enum MenuScreen {
  MENU_NONE = -1,
  MENU_MAIN = 0,
  MENU_NEW_RACE = 1,
  MENU_CHOOSER = 2,
  MENU_PLAYBACK = 3,
  MENU_SERIES_LIST = 4,
  MENU_SERIES = 5,
  MENU_TIME_TRIAL = 6,
  MENU_BIKE_SETUP = 7,
  MENU_SUSPENSION = 8,
  MENU_STABILITY = 9,
  MENU_CONTROLS = 10,
  MENU_GRAPHICS = 11,
  MENU_ADVANCED_GRAPHICS = 12,
  MENU_MULTIPLAYER = 13,
  MENU_CONSOLE = 16,
  MENU_QUIT = 18,
};

enum MenuItemKind { ITEM_BUTTON, ITEM_CHOICE, ITEM_RANGE, ITEM_TEXT, ITEM_KEY, ITEM_NOTE };

constexpr int MENU_MAX_ITEMS = 64;
constexpr int CHOOSER_PAGE = 20;   // names per page
constexpr int MENU_DRAG = 16;      // pseudo key code: the pointer moved with the button held

struct MenuItem {
  int kind;               // MenuItemKind; ITEM_NOTE is a line that cannot be highlighted
  const char *label;
  ChoiceSetting *choice;  // ITEM_CHOICE
  RangeSetting *range;    // ITEM_RANGE
  char *text;             // ITEM_TEXT: the buffer
  int capacity;           // ITEM_TEXT: characters it holds
  const KeyBinding *key;  // ITEM_KEY
  int action;             // what activation or a change does (per screen)
  int arg;
  char value[96];         // the value shown beside the label ("" for none)
};

// Where an item was last drawn, in pixels from the window's top left.
struct MenuRect {
  int x0, y0, x1, y1;
  int bar_left, bar_right;  // a range's slider bar; 0, 0 otherwise
};

// The key codes the menus compare with (resolved through the platform's names).
struct MenuKeys {
  int up, down, left, right, enter, keypad_enter, esc, space, page_up, page_down;
  int backspace, del, star, pointer;
};

// Calls into the multiplayer client; null members mean "not connected, cannot connect".
struct MenuNetHooks {
  int (*connected)();
  int (*racing)();  // client state 11: racing on the server
  void (*connect)(const char *server);
  void (*leave)();
  void (*request_restart)();
  int (*arcade_disabled)();  // the server has turned arcade physics off
  void (*info_changed)();    // the rider's name, number, bike or textures changed
  int (*ping_ticks)(int slot);  // the slot's ping in ticks
};
void menu_set_net_hooks(const MenuNetHooks *hooks);

// Calls out to the running game (window modes, capture, quit); null members are skipped.
struct MenuGameHooks {
  void (*capture_binding)(const KeyBinding *binding);  // the next key press becomes its key
  void (*switch_video_mode)();                   // "Switch To Selected Mode Now"
  void (*quit)();
  void (*settings_changed)();  // roost density or reflections changed
  const char *(*driver_info)(int line);  // vendor, renderer, version; null when unknown
  int (*feature_available)(int feature);  // 0 terrain method, 1 shader programs
};
void menu_set_game_hooks(const MenuGameHooks *hooks);

// Resolves the menu keys through the platform's key names (start-up, tests).
void menu_init();
void menu_reset();  // tests: closed, highlight 0, no chooser
const MenuKeys *menu_keys();

int menu_state();              // MenuScreen
void menu_open(int screen);    // enters the screen with the highlight on its first item
void menu_close();
int menu_highlight();
void menu_set_highlight(int index);
// The open screen's items (rebuilt on every call: values follow the settings).
int menu_items(const MenuItem **items);
const char *menu_title();
// One key press for the open menu (the console's go to console_key).
void menu_key(int code);
// The pointer (pixels) each frame: moved without the button, the highlight follows it;
// moved with the button held, the highlighted range is dragged.
void menu_pointer(int x, int y, bool button_held);
void menu_set_item_rect(int index, const MenuRect *rect);
const MenuRect *menu_item_rect(int index);
// The first item shown when a long screen is scrolled; the drawing keeps the highlight
// in view with it.
int menu_first_shown();
void menu_set_first_shown(int index);

// The Multiplayer screen's table while racing on a server: one row for every slot that
// holds a server racer or the local human, in slot order. Returns the rows filled (0 when
// not racing).
struct MultiplayerRow {
  int slot;
  int ping_ms;  // truncated
  char number[8], model[128], name[64];
};
int multiplayer_rows(MultiplayerRow *rows, int max);

// Pure helpers (tested alone).
void choice_step(ChoiceSetting *s, int direction);  // wraps at both ends
// A click at pointer x on a range's bar: min + step x round(fraction x span / step), clamped.
double range_click_value(const RangeSetting *s, int x, int bar_left, int bar_right);
int clamp_highlight(int index, int count);

// The chooser's page (20 names per page) and its caller (tests).
int chooser_page();

// The program's title lines of the quit screen.
extern const char *const QUIT_TEXT;
// The two lines at the bottom of the main menu.
extern const char *const DISCLAIMER[2];

// ---- the console ----
constexpr int CONSOLE_CHARS = 119;
constexpr int CONSOLE_HISTORY = 100;
constexpr int CONSOLE_SCROLL_MAX = 950;

struct Console {
  char input[CONSOLE_CHARS + 1];
  int cursor;
  bool insert;
  char history[CONSOLE_HISTORY][CONSOLE_CHARS + 1];
  int history_count;
  int history_position;
  int scroll;
  double last_chat;  // s on the frame loop's total clock
};
Console *console();
void console_reset();
// One key press while the console is open.
void console_key(int code);
// Runs one line: 1 when consumed (a command or accepted chat), 0 when not.
int console_execute(const char *line);

// What the console reads from and calls into the game; null members are skipped.
struct ConsoleHooks {
  double (*total)();                       // the frame loop's total clock, s
  int (*viewed_bike_slot)();               // viewed racer with a bike, or -1
  int (*local_human_viewed)();             // the viewed racer is the local human with a bike
  int (*send_chat)(const char *text);      // 1 when connected and handed over
  int (*send_file)(const char *line);
  void (*set_pipe)(int slot, float a, float b, float c, int d, int e);
  void (*aim_camera)(float yaw, float pitch);  // rad; the free camera, rates zeroed
  void (*camera)(float position[3], float *yaw, float *pitch);  // the free camera
  int32_t (*tick)();
  void (*fps_histogram)(uint32_t counts[8]);  // read and zero
  void (*render_stats_on)();
  void (*setup_changed)();  // apply the setup to the viewed local bike, re-send rider info
};
void console_set_hooks(const ConsoleHooks *hooks);
// The HUD's render statistics (the console's renderstats, --draw-render-stats).
bool render_stats_shown();
void show_render_stats(bool on);

// ---- camera key frames ----
struct CameraKeyframe {
  float position[3];  // ft
  float rotation[4];  // unit quaternion x, y, z, w
  float fov;          // degrees
  int32_t tick;
};
int keyframe_count();
const CameraKeyframe *keyframe_at(int index);
// Inserted after every key frame whose tick is not later.
void keyframe_insert(const CameraKeyframe *k);
void keyframe_add();              // from the free camera at the current tick
void keyframe_delete_at(int32_t tick);
void keyframe_delete();           // at the current tick
void keyframes_clear();
bool keycam_mode();
void set_keycam_mode(bool on);
// The quaternion of a free camera's yaw and pitch (rad).
void keyframe_rotation(float yaw, float pitch, float q[4]);

// ---- drawing (menu_draw.cpp, the game only) ----
void draw_menu();
void draw_console();
// Everything drawn over the view of `mode`: the HUD layers, "Paused", the menu.
void game_draw_overlays(int mode, int width, int height);
// A loading-screen frame, with the open menu over it.
void game_draw_loading(const char *message, int width, int height, float hx, float hy);
