// Menus and console without a window: navigation, choices, range clicks, the command table
// with its replies, the chat limit, the input history, setup files and camera key frames.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/common.h"
#include "core/core.h"
#include "core/frame.h"
#include "core/menu.h"
#include "race/race.h"
#include "files/config.h"
#include "files/files.h"
#include "test_support.h"

namespace {

using test_support::read_file;
using test_support::write_file;

std::string last_message() {
  const MessageLog *log = message_log();
  return log->lines[(log->write_index + MESSAGE_LOG_LINES - 1) % MESSAGE_LOG_LINES];
}

double g_total;
double fake_total() { return g_total; }
int g_viewed = -1;
int fake_viewed() { return g_viewed; }
float g_yaw, g_pitch;
void fake_aim(float yaw, float pitch) {
  g_yaw = yaw;
  g_pitch = pitch;
}
int32_t g_tick;
int32_t fake_tick() { return g_tick; }

class MenuTest : public test_support::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    menu_init();
    menu_reset();
    console_reset();
    message_log_clear();
    message_log_set_max_visible(5);
    g_total = 100;
    g_viewed = -1;
    g_tick = 0;
    ConsoleHooks hooks{};
    hooks.total = fake_total;
    hooks.viewed_bike_slot = fake_viewed;
    hooks.aim_camera = fake_aim;
    hooks.tick = fake_tick;
    console_set_hooks(&hooks);
  }
  void TearDown() override {
    console_set_hooks(nullptr);
    console_reset();
    menu_reset();
    TempHomeTest::TearDown();
  }
  void type(const char *text) {
    for (const char *p = text; *p; p++) console_key((unsigned char)*p);
  }
};

}  // namespace

TEST(MenuHelpers, ChoiceWrapsAtBothEnds) {
  static const char *const options[] = {"a", "b", "c"};
  struct Case {
    int from, direction, to;
  } cases[] = {{2, +1, 0}, {0, -1, 2}, {1, +1, 2}, {1, -1, 0}};
  for (const Case &c : cases) {
    ChoiceSetting s{"x", options, 3, c.from};
    choice_step(&s, c.direction);
    EXPECT_EQ(s.index, c.to) << c.from << " " << c.direction;
  }
}

TEST(MenuHelpers, RangeClicks) {
  RangeSetting r{"r", 0, 1, 0, 100};
  struct Case {
    int x;
    double value;
  } cases[] = {
      {150, 50},   // the middle of a bar from 100 to 200
      {100, 0},    {200, 100},
      {90, 0},     // left of the bar: clamped
      {230, 100},  // right of it: clamped
      {133, 33},
  };
  for (const Case &c : cases) EXPECT_DOUBLE_EQ(range_click_value(&r, c.x, 100, 200), c.value) << c.x;
  RangeSetting stepped{"s", 5, 5, 5, 50};  // the middle: 5 + 5 x round(22.5 / 5) = 30
  EXPECT_DOUBLE_EQ(range_click_value(&stepped, 150, 100, 200), 30);
}

TEST_F(MenuTest, HighlightStaysAtTheEnds) {
  const MenuKeys *k = menu_keys();
  menu_open(MENU_MAIN);
  const MenuItem *items;
  int count = menu_items(&items);
  ASSERT_EQ(count, 9);
  EXPECT_STREQ(items[8].label, "Quit");
  menu_key(k->up);
  EXPECT_EQ(menu_highlight(), 0);
  for (int i = 0; i < 20; i++) menu_key(k->down);
  EXPECT_EQ(menu_highlight(), 8);
  // Entering a screen puts the highlight on its first item; "Quit" opens the confirmation.
  menu_key(k->enter);
  EXPECT_EQ(menu_state(), MENU_QUIT);
  EXPECT_EQ(menu_highlight(), 0);
}

TEST_F(MenuTest, ChoicesAndRangesByKeys) {
  const MenuKeys *k = menu_keys();
  const Config *cfg = config();
  menu_open(MENU_NEW_RACE);
  const MenuItem *items;
  int count = menu_items(&items);
  ASSERT_EQ(count, 7 + GATE_COUNT);
  EXPECT_STREQ(items[count - 1].label, cfg->slots[GATE_COUNT - 1].label);
  // "Laps": left and right step it within its range.
  int laps = 6;
  ASSERT_EQ(items[laps].range, &cfg->laps);
  menu_set_highlight(laps);
  double before = cfg->laps.value;
  menu_key(k->right);
  EXPECT_DOUBLE_EQ(cfg->laps.value, std::min(before + cfg->laps.step, cfg->laps.max));
  for (int i = 0; i < 1000; i++) menu_key(k->left);
  EXPECT_DOUBLE_EQ(cfg->laps.value, cfg->laps.min);
  // "Skill": right on the last option wraps to the first.
  menu_set_highlight(4);
  config_set_choice("skill", cfg->skill.count - 1);
  menu_key(k->right);
  EXPECT_EQ(cfg->skill.index, 0);
  menu_key(k->left);
  EXPECT_EQ(cfg->skill.index, cfg->skill.count - 1);
}

TEST_F(MenuTest, StartMovesTheGatePicksByTheRotation) {
  // No track here: the session does not start, but the picks move on all the same.
  const Config *cfg = config();
  auto set_gate = [](int g, int occupant) {
    char key[12];
    snprintf(key, sizeof key, "slot%02d", g);
    ASSERT_TRUE(config_set_choice(key, occupant));
  };
  for (int g = 0; g < GATE_COUNT; g++) set_gate(g, GATE_EMPTY);
  set_gate(0, GATE_HUMAN);
  set_gate(5, GATE_ROBOT);
  set_gate(GATE_COUNT - 1, GATE_ROBOT);
  RunOptions saved = *run_options(), rotating = saved;
  rotating.rotate_lineup = 1;
  set_run_options(&rotating);
  menu_open(MENU_NEW_RACE);
  menu_set_highlight(1);  // "Start"
  menu_key(menu_keys()->enter);
  set_run_options(&saved);
  EXPECT_EQ(menu_state(), MENU_NONE);
  EXPECT_EQ(cfg->slots[0].index, GATE_EMPTY);  // the race's last entry, empty
  EXPECT_EQ(cfg->slots[1].index, GATE_HUMAN);
  EXPECT_EQ(cfg->slots[6].index, GATE_ROBOT);
  EXPECT_EQ(cfg->slots[5].index, GATE_EMPTY);
  EXPECT_EQ(session_lineup()[GATE_COUNT], LINEUP_ROBOT);  // gate 40's pick left the gates
}

TEST_F(MenuTest, PointerHighlightsAndClicksARangeBar) {
  const MenuKeys *k = menu_keys();
  menu_open(MENU_GRAPHICS);
  const MenuItem *items;
  int count = menu_items(&items);
  int fov = -1;
  for (int i = 0; i < count; i++)
    if (items[i].range == &config()->fov) fov = i;
  ASSERT_GE(fov, 0);
  for (int i = 0; i < count; i++) {
    MenuRect r{10, 20 * i, 300, 20 * i + 18, 0, 0};
    if (i == fov) r.bar_left = 200, r.bar_right = 280;
    menu_set_item_rect(i, &r);
  }
  menu_pointer(240, 20 * fov + 5, false);
  EXPECT_EQ(menu_highlight(), fov);
  menu_key(k->pointer);
  const RangeSetting &f = config()->fov;
  EXPECT_NEAR(f.value, f.min + f.step * std::round(0.5 * (f.max - f.min) / f.step), 1e-9);
  // Dragging to the bar's right end.
  menu_pointer(279, 20 * fov + 5, true);
  EXPECT_NEAR(f.value, f.min + f.step * std::round(79.0 / 80 * (f.max - f.min) / f.step), 1e-9);
  // A click more than 15 pixels left of the bar does nothing.
  double kept = f.value;
  menu_pointer(150, 20 * fov + 6, false);
  menu_key(k->pointer);
  EXPECT_DOUBLE_EQ(f.value, kept);
}

const KeyBinding *g_captured;
void fake_capture(const KeyBinding *b) { g_captured = b; }

// Rows of 20 pixels from the top for items first..last, none for the others, as a screen
// that shows only those rows is drawn.
void lay_out_rows(int first, int last) {
  for (int i = 0; i < MENU_MAX_ITEMS; i++) {
    MenuRect r{};
    if (i >= first && i <= last) r = {10, 20 * (i - first), 300, 20 * (i - first) + 20, 0, 0};
    menu_set_item_rect(i, &r);
  }
}

// A click after a screen change acts on the item under the pointer even though the pointer
// has not moved since the last screen (the highlight stood on the first item).
TEST_F(MenuTest, AClickWithoutMovingActsOnTheItemUnderThePointer) {
  MenuGameHooks hooks{};
  hooks.capture_binding = fake_capture;
  menu_set_game_hooks(&hooks);
  g_captured = nullptr;
  menu_open(MENU_MAIN);
  lay_out_rows(0, 8);
  menu_pointer(100, 20 * 7 + 10, false);  // "Customize Controls"
  menu_key(menu_keys()->pointer);
  ASSERT_EQ(menu_state(), MENU_CONTROLS);
  EXPECT_EQ(menu_highlight(), 0);
  lay_out_rows(0, 20);
  menu_key(menu_keys()->pointer);  // item 7 there: "Upshift"
  EXPECT_EQ(g_captured, &config()->keys[6]);
  EXPECT_EQ(menu_highlight(), 7);
  menu_set_game_hooks(nullptr);
}

// On a screen longer than its rows, the pointer moved just below the last row drawn steps
// the highlight past it (the drawing scrolls it into view), and just above the first row
// back; beside the rows, or on a screen that fits, nothing moves.
TEST_F(MenuTest, ThePointerScrollsALongScreenAtItsEnds) {
  menu_open(MENU_NEW_RACE);  // 47 items
  lay_out_rows(0, 26);
  menu_pointer(100, 20 * 27 + 5, false);
  EXPECT_EQ(menu_highlight(), 27);
  menu_pointer(100, 20 * 27 + 6, false);  // the drawing has not scrolled yet: again
  EXPECT_EQ(menu_highlight(), 27);
  lay_out_rows(10, 36);
  menu_pointer(100, 20 * 27 + 5, false);
  EXPECT_EQ(menu_highlight(), 37);
  menu_pointer(100, 20 * 27 + 20 + 5, false);  // a row further down is outside the zone
  EXPECT_EQ(menu_highlight(), 37);
  menu_pointer(305, 20 * 27 + 5, false);  // right of the rows
  EXPECT_EQ(menu_highlight(), 37);
  menu_pointer(100, -5, false);
  EXPECT_EQ(menu_highlight(), 9);
  menu_pointer(100, 20 * 3 + 5, false);  // over a row: the row under it
  EXPECT_EQ(menu_highlight(), 13);
  // The main menu fits: below its last row nothing happens.
  menu_open(MENU_MAIN);
  lay_out_rows(0, 8);
  menu_pointer(100, 20 * 9 + 5, false);
  EXPECT_EQ(menu_highlight(), 0);
}

TEST_F(MenuTest, PresetsAndTheCustomLine) {
  const MenuKeys *k = menu_keys();
  menu_open(MENU_GRAPHICS);
  const MenuItem *items;
  int count = menu_items(&items);
  int first_preset = -1;
  for (int i = 0; i < count; i++)
    if (items[i].label && !strcmp(items[i].label, "Use High FPS Settings")) first_preset = i;
  ASSERT_GE(first_preset, 0);
  menu_set_highlight(first_preset);
  menu_key(k->enter);
  menu_items(&items);
  EXPECT_STREQ(items[2].value, "Current Settings: High FPS");
  config_set_range("roost_density", config()->roost_density.value + 1);
  menu_items(&items);
  EXPECT_STREQ(items[2].value, "Current Settings: Custom");
  // The line is not an item the highlight can rest on.
  menu_set_highlight(1);
  menu_key(k->down);
  EXPECT_EQ(menu_highlight(), 3);
}

TEST_F(MenuTest, ChooserPagesAndPicks) {
  const MenuKeys *k = menu_keys();
  menu_open(MENU_BIKE_SETUP);
  const MenuItem *items;
  menu_items(&items);
  ASSERT_STREQ(items[3].label, "Bike");
  menu_set_highlight(3);
  menu_key(k->enter);
  ASSERT_EQ(menu_state(), MENU_CHOOSER);
  EXPECT_STREQ(menu_title(), "Choose Bike");
  int bikes = bike_setup()->bike.count;
  ASSERT_GT(bikes, 20);
  // Next Page stops at the last page; Prev Page at the first.
  int count = menu_items(&items);
  menu_set_highlight(count - 1);
  for (int i = 0; i < 10; i++) menu_key(k->enter);
  EXPECT_EQ(chooser_page(), (bikes + 19) / 20 - 1);
  // Short last page: "down" skips the empty rows to "Next Page".
  int on_page = bikes - chooser_page() * 20;
  menu_set_highlight(2 + on_page - 1);
  menu_key(k->down);
  EXPECT_EQ(menu_highlight(), count - 1);
  menu_set_highlight(1);
  for (int i = 0; i < 10; i++) menu_key(k->enter);
  EXPECT_EQ(chooser_page(), 0);
  // Picking row 1 of page 0 returns to the Bike Setup with the second model chosen.
  menu_set_highlight(3);
  menu_key(k->enter);
  EXPECT_EQ(menu_state(), MENU_BIKE_SETUP);
  EXPECT_EQ(bike_setup()->bike.index, 1);
}

TEST_F(MenuTest, NameFieldTakesCharactersUpToItsCapacity) {
  menu_open(MENU_BIKE_SETUP);
  menu_set_highlight(5);  // "Number"
  strcpy(bike_setup()->number, "");
  for (const char *p = "12345"; *p; p++) menu_key(*p);
  EXPECT_STREQ(bike_setup()->number, "123");
  menu_key(8);
  EXPECT_STREQ(bike_setup()->number, "12");
}

TEST_F(MenuTest, ConnectSaysItCannotWithoutTheClient) {
  menu_set_net_hooks(nullptr);
  menu_open(MENU_MULTIPLAYER);
  menu_set_highlight(1);
  menu_key(menu_keys()->enter);
  EXPECT_NE(last_message().find("Can't connect"), std::string::npos) << last_message();
}

namespace {
int g_racing;
int yes() { return 1; }
int racing() { return g_racing; }
int ping_of(int slot) { return slot * 3 + 1; }  // ticks
}  // namespace

// The slot table: the server's racers as the server names them and the local human as it
// rides, with pings in whole milliseconds, only while racing on the server.
TEST_F(MenuTest, MultiplayerTableListsServerRacersAndTheHuman) {
  racer_table_reset();
  memset(online_race(), 0, sizeof(OnlineRace));
  auto identity = [](int slot, const char *name, const char *number, const char *model) {
    online_race()->known[slot] = 1;
    RacerIdentity &id = online_race()->racers[slot];
    snprintf(id.name, sizeof id.name, "%s", name);
    snprintf(id.number, sizeof id.number, "%s", number);
    snprintf(id.model, sizeof id.model, "%s", model);
  };
  identity(0, "Ann", "7", "kx125");
  identity(5, "Bo", "55", "crf250(2008)");
  Racer *human = racer_at(2);
  human->kind = RACER_HUMAN;
  snprintf(human->name, sizeof human->name, "Me");
  snprintf(human->number, sizeof human->number, "12");
  snprintf(human->model, sizeof human->model, "yz250");
  MenuNetHooks net{};
  net.connected = yes;
  net.racing = racing;
  net.ping_ticks = ping_of;
  menu_set_net_hooks(&net);
  MultiplayerRow rows[MAX_RACERS];
  g_racing = 0;
  EXPECT_EQ(multiplayer_rows(rows, MAX_RACERS), 0) << "connected but not racing yet";
  g_racing = 1;
  ASSERT_EQ(multiplayer_rows(rows, MAX_RACERS), 3);
  struct Row {
    int slot, ping_ms;
    const char *number, *model, *name;
  } expected[] = {{0, 7, "7", "kx125", "Ann"},  // 1 tick = 7.8 ms
                  {2, 54, "12", "yz250", "Me"},  // 7 ticks = 54.7 ms
                  {5, 125, "55", "crf250(2008)", "Bo"}};  // 16 ticks
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].slot, expected[i].slot);
    EXPECT_EQ(rows[i].ping_ms, expected[i].ping_ms);
    EXPECT_STREQ(rows[i].number, expected[i].number);
    EXPECT_STREQ(rows[i].model, expected[i].model);
    EXPECT_STREQ(rows[i].name, expected[i].name);
  }
  EXPECT_EQ(multiplayer_rows(rows, 2), 2) << "no more rows than room";
  menu_set_net_hooks(nullptr);
  EXPECT_EQ(multiplayer_rows(rows, MAX_RACERS), 0) << "not connected";
  racer_table_reset();
  memset(online_race(), 0, sizeof(OnlineRace));
}

// ---- the console ----

TEST_F(MenuTest, CommandTableAndReplies) {
  const Config *cfg = config();
  for (const char *key : {"draw_fps", "draw_time", "draw_ping"}) config_set_int(key, 0);
  config_set_int("message_lines", 5);
  struct Case {
    const char *line;
    int consumed;
    const char *reply;  // null: no new message
  } cases[] = {
      {"/togglefps", 1, "FPS display ON"},
      {"/togglefps now", 0, nullptr},     // exact match only
      {"/ togglefps", 0, nullptr},
      {"\\togglespy", 1, "Spy mode ON"},
      {"/fov 200", 1, "fov set"},
      {"/fov abc", 1, "Usage: fov <degrees>"},
      {"/fov90", 1, "fov set"},           // prefix match: the number follows the word
      {"/bbopt 4", 1, "Billboard optimization window is now 4"},
      {"/bbopt", 1, "Billboard optimization window is now 4"},
      {"/messagelines x", 1, "Maximum showing messages is now 5"},
      {"/  messagelines 7", 1, "Maximum showing messages is now 7"},
      {"/messagelinesx", 0, nullptr},     // word match: white space or the end after it
      {"/demobackups 3", 1, "Now keeping 3 demo backups"},
      {"/toggletime", 1, "Time display ON"},
      {"/toggleping", 1, "Ping display ON"},
      {"/togglekeycam", 1, "Keycam mode ON"},
      {"/forcereload", 1, "Track will be reloaded on next restart"},
      {"/camangle 90 -10", 0, nullptr},   // no viewed bike: not consumed
      {"/pipe 2", 0, nullptr},
      {"/nosuchcommand", 0, nullptr},
      {"/fpshist", 1, "128=0 64=0 32=0 16=0 8=0 4=0 2=0 1=0 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    int before = message_log()->write_index;
    EXPECT_EQ(console_execute(c.line), c.consumed);
    if (c.reply) EXPECT_EQ(last_message(), c.reply);
    else EXPECT_EQ(message_log()->write_index, before);
  }
  EXPECT_EQ(cfg->draw_fps, 1);
  EXPECT_EQ(cfg->spy, 1);
  EXPECT_DOUBLE_EQ(cfg->fov.value, 90);
  EXPECT_EQ(cfg->billboard_optimize_lookahead, 4);
  EXPECT_EQ(cfg->message_lines, 7);
  EXPECT_EQ(cfg->demo_backups, 3);
}

TEST_F(MenuTest, FovClampsTo170) {
  EXPECT_EQ(console_execute("/fov 200"), 1);
  EXPECT_DOUBLE_EQ(config()->fov.value, 170);
  double kept = config()->fov.value;
  console_execute("/fov abc");
  EXPECT_DOUBLE_EQ(config()->fov.value, kept);
}

TEST_F(MenuTest, CamangleWithAViewedBike) {
  g_viewed = 0;
  EXPECT_EQ(console_execute("/camangle 90"), 1);
  EXPECT_EQ(last_message(), "Usage: camangle <yaw> <pitch>");
  EXPECT_EQ(console_execute("/camangle 90 -10"), 1);
  EXPECT_EQ(last_message(), "Camera aimed");
  EXPECT_FLOAT_EQ(g_yaw, (float)(M_PI / 2));
  EXPECT_FLOAT_EQ(g_pitch, (float)(-M_PI / 18));
}

TEST_F(MenuTest, ChatRateLimit) {
  g_total = 10;
  EXPECT_EQ(console_execute("hello"), 1);
  EXPECT_EQ(last_message(), "Not connected to server");
  g_total = 11.5;  // within 2 s of the last accepted line, even one answered "not connected"
  EXPECT_EQ(console_execute("again"), 0);
  EXPECT_EQ(last_message(), "No one likes a spammer");
  g_total = 12;  // not more than 2 s later
  EXPECT_EQ(console_execute("again"), 0);
  g_total = 12.01;
  EXPECT_EQ(console_execute(""), 1);  // an empty line is chat too
  // A refused line stays in the input; an accepted one goes to the history.
  type("hi");
  console_key(menu_keys()->enter);
  EXPECT_STREQ(console()->input, "hi");
  g_total = 20;
  console_key(menu_keys()->enter);
  EXPECT_STREQ(console()->input, "");
  EXPECT_STREQ(console()->history[1], "hi");
}

TEST_F(MenuTest, HistoryKeepsNinetyNineLines) {
  const MenuKeys *k = menu_keys();
  for (int i = 0; i < 120; i++) {
    type("/togglefps");
    console_key(k->enter);
  }
  EXPECT_EQ(console()->history_count, CONSOLE_HISTORY);
  for (int i = 0; i < 200; i++) console_key(k->up);
  EXPECT_EQ(console()->history_position, 99);
  EXPECT_STREQ(console()->input, "/togglefps");
  // An edited recalled line survives moving away and back.
  console_key(8);
  console_key(k->down);
  console_key(k->up);
  EXPECT_STREQ(console()->input, "/togglefp");
}

TEST_F(MenuTest, InputEditing) {
  const MenuKeys *k = menu_keys();
  type("acd");
  console_key(k->left);
  console_key(k->left);
  console_key('b');
  EXPECT_STREQ(console()->input, "abcd");
  console_key(k->del);
  EXPECT_STREQ(console()->input, "abd");
  console_key(8);
  EXPECT_STREQ(console()->input, "ad");
  console_key(7);  // a control character is not typed
  EXPECT_STREQ(console()->input, "ad");
  // Typing at the start of a full line loses the last character.
  console_reset();
  std::string full(CONSOLE_CHARS, 'x');
  type(full.c_str());
  EXPECT_EQ(strlen(console()->input), (size_t)CONSOLE_CHARS);
  for (int i = 0; i < CONSOLE_CHARS; i++) console_key(k->left);
  console_key('y');
  EXPECT_EQ(console()->input[0], 'y');
  EXPECT_EQ(strlen(console()->input), (size_t)CONSOLE_CHARS);
  for (int i = 0; i < 1000; i++) console_key(k->page_up);
  EXPECT_EQ(console()->scroll, CONSOLE_SCROLL_MAX);
}

TEST_F(MenuTest, SetupFilesReadWriteAndRefuseEscapes) {
  bike_setup()->stability.value = 42;
  EXPECT_EQ(console_execute("/writesetup  mine  "), 1);
  EXPECT_EQ(last_message(), "Setup written");
  EXPECT_NE(read_file(dir + "/home/Dirtvane/setups/mine").find("stability=42"), std::string::npos);
  bike_setup()->stability.value = 1;
  EXPECT_EQ(console_execute("/readsetup mine"), 1);
  EXPECT_EQ(last_message(), "Setup updated");
  EXPECT_DOUBLE_EQ(bike_setup()->stability.value, 42);
  EXPECT_EQ(console_execute("/readsetup missing"), 1);
  EXPECT_EQ(last_message(), "Error reading setup");
  // A file that cannot be opened for writing is reported, not "written".
  // (a directory of that name wherever the data files would write it)
  for (const char *root : {"/home/Dirtvane/setups", "/data/setups"}) {
    mkdir((dir + root).c_str(), 0755);
    mkdir((dir + root + "/blocked").c_str(), 0755);
  }
  EXPECT_EQ(console_execute("/writesetup blocked"), 1);
  EXPECT_EQ(last_message(), "Error writing setup");
  // Names that would leave setups/.
  for (const char *line : {"/writesetup ../config", "/writesetup a/b", "/writesetup ..",
                           "/writesetup  ", "/readsetup ../config"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(console_execute(line), 1);
    EXPECT_NE(last_message().find("Error"), std::string::npos) << last_message();
  }
  struct stat st;
  EXPECT_NE(stat((dir + "/home/Dirtvane/config").c_str(), &st), 0);
}

TEST_F(MenuTest, ListFilesFiltersWithoutCase) {
  write_file(dir + "/data/Hello.PNG", "x");
  write_file(dir + "/data/other.txt", "x");
  datafile_reset_for_tests();
  message_log_clear();
  EXPECT_EQ(console_execute("/  listfiles"), 1);
  int all = message_log()->write_index;
  EXPECT_GE(all, 2);
  message_log_clear();
  EXPECT_EQ(console_execute("/listfiles png"), 1);
  EXPECT_EQ(message_log()->write_index, 1);
  EXPECT_NE(last_message().find("Hello.PNG"), std::string::npos);
}

// ---- key frames ----

namespace {
CameraKeyframe key_at(int32_t tick, float x) {
  CameraKeyframe k{};
  k.tick = tick;
  k.position[0] = x;
  k.rotation[3] = 1;
  k.fov = 60;
  return k;
}
}  // namespace

TEST_F(MenuTest, KeyframesStaySortedAndDeleteTheNearest) {
  for (int32_t t : {200, 100, 150, 100}) {
    CameraKeyframe k = key_at(t, (float)keyframe_count());
    keyframe_insert(&k);
  }
  ASSERT_EQ(keyframe_count(), 4);
  int32_t ticks[4];
  for (int i = 0; i < 4; i++) ticks[i] = keyframe_at(i)->tick;
  EXPECT_EQ(std::vector<int32_t>(ticks, ticks + 4), (std::vector<int32_t>{100, 100, 150, 200}));
  EXPECT_FLOAT_EQ(keyframe_at(0)->position[0], 1);  // equal ticks in the order added
  EXPECT_FLOAT_EQ(keyframe_at(1)->position[0], 3);

  struct Case {
    int32_t at;
    int32_t removed;
  } cases[] = {{180, 200}, {130, 100}, {150, 100}, {50, 100}, {999, 200}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.at);
    keyframes_clear();
    for (int32_t t : {100, 200}) {
      CameraKeyframe k = key_at(t, 0);
      keyframe_insert(&k);
    }
    keyframe_delete_at(c.at);
    ASSERT_EQ(keyframe_count(), 1);
    EXPECT_NE(keyframe_at(0)->tick, c.removed);
  }
  keyframe_delete_at(0);
  EXPECT_EQ(keyframe_count(), 0);  // a single key frame: the list empties
}

TEST_F(MenuTest, KeycamInterpolates) {
  CameraPose pose{}, half_pose{};
  EXPECT_EQ(keyframe_camera_pose(0, &pose), 0);  // keycam off
  set_keycam_mode(true);
  EXPECT_EQ(keyframe_camera_pose(0, &pose), 0);  // no key frames
  CameraKeyframe a = key_at(0, 0), b = key_at(128, 10), half = key_at(0, 0);
  keyframe_rotation(0, 0, a.rotation);
  keyframe_rotation((float)M_PI / 2, 0, b.rotation);
  keyframe_rotation((float)M_PI / 4, 0, half.rotation);
  b.fov = 80;
  // The camera of a yaw of pi/4, from a lone key frame of that yaw.
  keyframe_insert(&half);
  ASSERT_EQ(keyframe_camera_pose(0, &half_pose), 1);
  keyframes_clear();
  keyframe_insert(&a);
  for (int32_t t : {-50, 0, 64, 500}) {
    ASSERT_EQ(keyframe_camera_pose(t, &pose), 1);
    EXPECT_FLOAT_EQ(pose.position.x, 0) << "one key frame: its pose at every tick";
  }
  keyframe_insert(&b);
  ASSERT_EQ(keyframe_camera_pose(64, &pose), 1);
  EXPECT_FLOAT_EQ(pose.position.x, 5);
  EXPECT_FLOAT_EQ(pose.fov, 70);
  // The normalised mean of the two rotations: a yaw of pi/4.
  for (int i = 0; i < 9; i++) EXPECT_NEAR(pose.rotation[i], half_pose.rotation[i], 1e-5f) << i;
  // Opposite signs take the short way: -b is the same rotation.
  keyframes_clear();
  for (float &c : b.rotation) c = -c;
  keyframe_insert(&a);
  keyframe_insert(&b);
  ASSERT_EQ(keyframe_camera_pose(64, &pose), 1);
  for (int i = 0; i < 9; i++) EXPECT_NEAR(pose.rotation[i], half_pose.rotation[i], 1e-5f) << i;
  ASSERT_EQ(keyframe_camera_pose(1000, &pose), 1);
  EXPECT_FLOAT_EQ(pose.position.x, 10);  // past the last: the last as stored
  // The console's listing.
  message_log_clear();
  console_execute("/listkeys");
  EXPECT_EQ(message_log()->write_index, 2);
  EXPECT_EQ(std::string(message_log()->lines[0]).rfind("pos = { 0.00, 0.00, 0.00 }, rot = {", 0), 0u);
}

::testing::Environment *const menu_environment =
    ::testing::AddGlobalTestEnvironment(new test_support::LoggedEnvironment("menu"));
