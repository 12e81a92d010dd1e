// The menu tests' script runner: SDL key and pointer events pushed from the game's pass
// hook, one step at a time, each repeated until its condition holds.
#pragma once
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/game.h"
#include "core/menu.h"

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

// A left click where the pointer is.
inline void click_here() {
  SDL_Window *w = SDL_GL_GetCurrentWindow();
  for (int down = 1; down >= 0; down--) {
    SDL_Event e = {};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.windowID = SDL_GetWindowID(w);
    SDL_PushEvent(&e);
  }
}

// A left click at the centre of item `index` as last drawn.
inline bool click_item(int index) {
  const MenuRect *r = menu_item_rect(index);
  if (!r || r->x1 <= r->x0) return false;
  SDL_Window *w = SDL_GL_GetCurrentWindow();
  int x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
  SDL_WarpMouseInWindow(w, x, y);
  // Without a window system the pointer has no focus window, and the game reads the global
  // position less the window's: put it there.
  if (SDL_GetMouseFocus() != w) {
    int wx, wy;
    SDL_GetWindowPosition(w, &wx, &wy);
    SDL_WarpMouseInWindow(w, x + wx, y + wy);
  }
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

inline void key_step(SDL_Scancode sc, std::function<bool()> until = nullptr) {
  g_script.steps.push_back({[sc] { push_key(sc); }, until});
}
inline void check_step(std::function<bool()> until) { g_script.steps.push_back({nullptr, until}); }

inline int run_game(const std::string &home, std::vector<const char *> extra) {
  setenv("XDG_DATA_HOME", home.c_str(), 1);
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


}  // namespace menu_script
