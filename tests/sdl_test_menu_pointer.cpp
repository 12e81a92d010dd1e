// The menus under SDL's offscreen driver with the pointer alone: a time trial started and the
// game quit by clicking (one game per process: the game's home is fixed on its first run).
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/core.h"
#include "core/frame.h"
#include "core/game.h"
#include "core/menu.h"
#include "files/config.h"
#include "race/race.h"
#include "test_support.h"
#include "render/hud.h"
#include "sdl_menu_script.h"
#include "test_support.h"

namespace {

std::string make_home(const char *tag) { return test_support::make_game_home("dv_sdl_menus", tag); }


using namespace menu_script;

}  // namespace

TEST(Menus, PointerStartsATimeTrialAndQuits) {
  std::string home = make_home("pointer");
  g_script = Script{};
  g_script.shots = keep_shots();
  auto click = [](int index, std::function<bool()> until) {
    g_script.steps.push_back({[index] { click_item(index); }, until});
  };
  check_step([] { return menu_state() == MENU_MAIN && menu_item_rect(3)->x1 > 0; });
  click(3, [] { return menu_state() == MENU_TIME_TRIAL; });
  check_step([] { return menu_item_rect(1)->x1 > 0; });
  click(1, [] { return menu_state() == MENU_NONE && session_active() && session_clock()->time_trial; });
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  check_step([] { return menu_item_rect(8)->x1 > 0; });
  click(8, [] { return menu_state() == MENU_QUIT; });
  g_script.steps.push_back({click_here, nullptr});  // any button ends the game
  EXPECT_EQ(run_game(home, {}), 0);
  EXPECT_EQ(g_script.failure, "");
  if (!keep_shots()) (void)system(("rm -rf " + home).c_str());
}
