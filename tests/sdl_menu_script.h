// The menu tests' script runner: SDL key and pointer events pushed from the game's pass
// hook, one step at a time, each repeated until its condition holds.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/frame.h"
#include "core/game.h"
#include "core/menu.h"
#include "files/config.h"
#include "files/files.h"
#include "race/demo.h"
#include "race/race.h"

namespace menu_script {

// A key going down or up (held keys: throttle, steering).
inline void push_key_edge(SDL_Scancode sc, bool down) {
  SDL_Event e = {};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = sc;
  SDL_PushEvent(&e);
}

// A key pressed and released.
inline void push_key(SDL_Scancode sc) {
  push_key_edge(sc, true);
  push_key_edge(sc, false);
}

// A mouse button going down or up (held buttons: a button bound to the throttle).
inline void push_button_edge(int button, bool down) {
  SDL_Event e = {};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = (Uint8)button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
  SDL_PushEvent(&e);
}

// A left click where the pointer is.
inline void click_here() {
  push_button_edge(SDL_BUTTON_LEFT, true);
  push_button_edge(SDL_BUTTON_LEFT, false);
}

// The pointer moved to (x, y) in the window's pixels: a motion event over the window (the
// offscreen driver keeps no pointer of its own, and its global pointer stops at the size of
// the window, wherever the window stands).
inline void pointer_to(int x, int y) {
  SDL_Event e = {};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
}

// Item `index` as last drawn, or null while it is not on screen.
inline const MenuRect *drawn_item(int index) {
  const MenuRect *r = menu_item_rect(index);
  return r && r->x1 > r->x0 ? r : nullptr;
}

// A left click at the centre of item `index` as last drawn.
inline bool click_item(int index) {
  const MenuRect *r = drawn_item(index);
  if (!r) return false;
  pointer_to((r->x0 + r->x1) / 2, (r->y0 + r->y1) / 2);
  click_here();
  return true;
}

// A left click on range item `index`'s slider bar, `fraction` of the way from its left end.
inline bool click_bar(int index, double fraction) {
  const MenuRect *r = drawn_item(index);
  if (!r || r->bar_right <= r->bar_left) return false;
  pointer_to(r->bar_left + (int)std::lround(fraction * (r->bar_right - r->bar_left)),
             (r->y0 + r->y1) / 2);
  click_here();
  return true;
}

// A script of steps: each runs its action once the previous one's wait is over, and is
// repeated (up to 50 times) while its `until` condition is false.
struct Step {
  std::function<void()> action;
  std::function<bool()> until;
};
struct Script {
  std::vector<Step> steps;
  size_t at = 0;
  int wait = 0, repeats = 0, passes = 0;
  std::string failure;
  bool shots = false;
};
inline Script g_script;

inline void run_script(VelkWindow *) {
  Script &s = g_script;
  if (++s.passes > 3000) {
    s.failure = "timed out at step " + std::to_string(s.at);
    frame_request_quit();
    return;
  }
  if (s.wait > 0) {
    s.wait--;
    return;
  }
  if (s.at >= s.steps.size()) return;
  Step &step = s.steps[s.at];
  if (s.repeats > 0 && (!step.until || step.until())) {
    s.at++;
    s.repeats = 0;
    return;
  }
  if (s.repeats >= 50) {
    s.failure = "step " + std::to_string(s.at) + " never came true";
    frame_request_quit();
    return;
  }
  if (step.action) step.action();
  if (s.shots) frame_request_screenshot();
  s.repeats++;
  s.wait = 2;
}

inline void step(std::function<void()> action, std::function<bool()> until = nullptr) {
  g_script.steps.push_back({std::move(action), std::move(until)});
}
inline void key_step(SDL_Scancode sc, std::function<bool()> until = nullptr) {
  step([sc] { push_key(sc); }, std::move(until));
}
inline void keys(SDL_Scancode sc, int n) {
  for (int i = 0; i < n; i++) key_step(sc);
}
inline void check_step(std::function<bool()> until) { step(nullptr, std::move(until)); }
// A click on item `index` of the open screen, repeated (once it is drawn) until `until`.
inline void click_step(int index, std::function<bool()> until) {
  step([index] { click_item(index); }, std::move(until));
}

// ---- one script for both ways of steering: the keyboard or the pointer ----

// Activates item `index` (worked out when the step runs) until `until`: a click on it, or
// "down"/"up" onto it and "enter".
inline void choose(bool pointer, std::function<int()> index, std::function<bool()> until) {
  if (pointer) {
    step([index] { click_item(index()); }, std::move(until));
    return;
  }
  step([index] {
         int i = index();
         if (menu_highlight() != i) push_key(menu_highlight() < i ? SDL_SCANCODE_DOWN : SDL_SCANCODE_UP);
       },
       [index] { return menu_highlight() == index(); });
  key_step(SDL_SCANCODE_RETURN, std::move(until));
}
inline void choose(bool pointer, int index, std::function<bool()> until) {
  choose(pointer, [index] { return index; }, std::move(until));
}

// Steps choice item `index` to its next option until `until`: a click, or "right".
inline void cycle(bool pointer, int index, std::function<bool()> until) {
  if (pointer) {
    click_step(index, std::move(until));
    return;
  }
  step([index] {
         if (menu_highlight() != index)
           push_key(menu_highlight() < index ? SDL_SCANCODE_DOWN : SDL_SCANCODE_UP);
       },
       [index] { return menu_highlight() == index; });
  key_step(SDL_SCANCODE_RIGHT, std::move(until));
}

// ---- a demo recorded, played back and raced against ----

// The racers of the running session with a bike, by kind.
inline int racers_of_kind(int kind) {
  int n = 0;
  for (int slot = 0; slot < MAX_RACERS; slot++) {
    const Racer *r = racer_at(slot);
    if (r && r->bike && r->kind == kind) n++;
  }
  return n;
}

// Item index of the demo named `name` on the Playback screen's first page (after "Back",
// "Playback Mode" and "Prev Page"), or -1.
inline int playback_item(const char *name) {
  const DemoCatalogue *d = demo_catalogue();
  for (int i = 0; i < DEMO_PAGE_SIZE; i++)
    if (d->page[i] && !strcmp(d->page[i], name)) return 3 + i;
  return -1;
}

// A session that plays back a demo of `racers` racers with nobody riding here.
inline bool playing_back(int racers) {
  return menu_state() == MENU_NONE && session_active() && demo_playing() &&
         demo_racer_count() == racers && racers_of_kind(RACER_REMOTE) == racers &&
         racers_of_kind(RACER_HUMAN) == 0 && racers_of_kind(RACER_ROBOT) == 0;
}

// A session that races the local human, in `human_slot`, against a demo of `racers` racers.
inline bool racing_against(int racers, int human_slot) {
  const Racer *human = racer_at(human_slot);
  return menu_state() == MENU_NONE && session_active() && demo_playing() &&
         demo_racer_count() == racers && racers_of_kind(RACER_REMOTE) == racers &&
         racers_of_kind(RACER_HUMAN) == 1 && human && human->bike && human->kind == RACER_HUMAN;
}

// 1 when `text` is among the message lines shown.
inline bool message_shown(const char *text) {
  const MessageLog *log = message_log();
  for (int i = 0; i < MESSAGE_LOG_LINES; i++)
    if (!strcmp(log->lines[i], text)) return true;
  return false;
}

// The bike models of the racers placed from the demo, in slot order.
inline std::vector<std::string> demo_racer_models() {
  std::vector<std::string> models;
  for (int slot = 0; slot < MAX_RACERS; slot++) {
    const Racer *r = racer_at(slot);
    if (r && r->bike && r->kind == RACER_REMOTE) models.push_back(r->model);
  }
  return models;
}

// What the demo script saw.
struct DemoRun {
  std::vector<std::string> recorded;  // models of the recorded racers, slot order
  int human_slot = -1;
};

// From the main menu: a race recorded (New Race with "Record Demo"), then the demo chosen
// from the Playback list played back alone, then raced against. Ends in play.
inline void demo_script(bool pointer, DemoRun *run) {
  const Config *cfg = config();
  check_step([] { return menu_state() == MENU_MAIN; });
  choose(pointer, 0, [] { return menu_state() == MENU_NEW_RACE; });
  cycle(pointer, 3, [cfg] { return cfg->record.index == 1; });
  choose(pointer, 1, [] { return menu_state() == MENU_NONE && session_active() && demo_recording(); });
  // A second of the race goes into the demo.
  check_step([run] {
    if (session_clock()->tick < 128) return false;
    run->recorded.clear();
    for (int slot = 0; slot < MAX_RACERS; slot++) {
      const Racer *r = racer_at(slot);
      if (r && r->bike && (r->kind == RACER_HUMAN || r->kind == RACER_ROBOT))
        run->recorded.push_back(r->model);
      if (r && r->bike && r->kind == RACER_HUMAN) run->human_slot = slot;
    }
    return !run->recorded.empty();
  });
  auto demo_item = [] { return playback_item("default"); };
  // Played back alone: the recorded racers, and nobody riding here.
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  choose(pointer, 1, [] { return menu_state() == MENU_PLAYBACK; });
  check_step([demo_item] { return demo_item() >= 0; });
  choose(pointer, demo_item, [run] {
    return playing_back((int)run->recorded.size()) && demo_racer_models() == run->recorded;
  });
  // Raced against: the human at the gate of the New Race lineup beside the demo's racers;
  // the demo being played is not recorded over.
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  choose(pointer, 1, [] { return menu_state() == MENU_PLAYBACK; });
  cycle(pointer, 1, [cfg] { return !strcmp(choice_text(&cfg->playback_mode), "Race Against"); });
  choose(pointer, demo_item, [run] {
    return racing_against((int)run->recorded.size(), run->human_slot) &&
           demo_racer_models() == run->recorded && !demo_recording() &&
           message_shown("Can't record and play from same file - recording disabled");
  });
}

inline int run_game(const std::string &home, std::vector<const char *> extra) {
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  datafile_reset_for_tests();  // the home of this run, not the one an earlier run found
  if (!getenv("DV_HOME")) setenv("DV_HOME", DV_BINARY_DIR, 1);
  game_install_render_hooks();
  game_set_pass_hook(run_script);
  std::vector<const char *> args = {"dirtvane", "--track", "practice", "--nosound",
                                    "--width", "640", "--height", "480"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char *> argv;
  for (const char *a : args) argv.push_back(const_cast<char *>(a));
  argv.push_back(nullptr);
  int status = game_main((int)argv.size() - 1, argv.data());
  game_set_pass_hook(nullptr);
  return status;
}

inline bool keep_shots() { return getenv("DV_KEEP_SHOTS") != nullptr; }

// Runs the game on the script, checks that the script ran to its last step (the one that
// ends the game) and returns the configuration the game saved.
inline std::string play_script(const std::string &home) {
  EXPECT_EQ(run_game(home, {}), 0);
  EXPECT_EQ(g_script.failure, "");
  EXPECT_EQ(g_script.at, g_script.steps.size() - 1) << "the last step ends the game";
  std::ifstream in(home + "/Dirtvane/config");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each of `lines` is a whole line of the saved configuration `text`.
inline void expect_lines(const std::string &text, const std::vector<std::string> &lines) {
  for (const std::string &line : lines)
    EXPECT_NE(("\n" + text).find("\n" + line + "\n"), std::string::npos) << line << " in\n" << text;
}

inline void remove_home(const std::string &home) {
  if (!keep_shots()) (void)system(("rm -rf " + home).c_str());
}

// From the main menu: down to "Quit", enter, then a key that ends the game.
inline void quit_by_keys() {
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  keys(SDL_SCANCODE_DOWN, 8);
  key_step(SDL_SCANCODE_RETURN, [] { return menu_state() == MENU_QUIT; });
  key_step(SDL_SCANCODE_Q);
}


}  // namespace menu_script
