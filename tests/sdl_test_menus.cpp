// The menus under SDL's offscreen driver, driven through the platform's event queue with the
// keyboard: a race started from New Race, a bike change seen on the next race's bike, a key
// bound and ridden with, the graphics presets switched, a series event entered, a recorded
// race played back and raced against, and quit.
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
#include "files/files.h"
#include "race/race.h"
#include "render/hud.h"
#include "sdl_menu_script.h"
#include "test_support.h"

namespace {

std::string make_home(const char *tag) { return test_support::make_game_home("dv_sdl_menus", tag); }
using test_support::read_file;

using namespace menu_script;

}  // namespace

TEST(Menus, KeyboardRaceBikeBindingAndQuit) {
  std::string home = make_home("keys");
  g_script = Script{};
  g_script.shots = keep_shots();
  const Config *cfg = config();
  double laps_before = 0;
  int model_before = -1;
  // The game opens on the main menu over a ride.
  check_step([] { return menu_state() == MENU_MAIN && session_active(); });
  key_step(SDL_SCANCODE_RETURN, [] { return menu_state() == MENU_NEW_RACE; });
  keys(SDL_SCANCODE_DOWN, 6);  // Laps
  g_script.steps.push_back({[&] {
                              laps_before = cfg->laps.value;
                              push_key(SDL_SCANCODE_RIGHT);
                            },
                            [&] { return cfg->laps.value == laps_before + 1; }});
  keys(SDL_SCANCODE_DOWN, 1);  // Gate 1: Empty
  key_step(SDL_SCANCODE_LEFT, [&] { return cfg->slots[0].index == GATE_EMPTY; });
  keys(SDL_SCANCODE_DOWN, 1);  // Gate 2: the human
  key_step(SDL_SCANCODE_RIGHT, [&] { return cfg->slots[1].index == GATE_HUMAN; });
  keys(SDL_SCANCODE_DOWN, 1);  // Gate 3: a robot
  key_step(SDL_SCANCODE_RIGHT, [&] { return cfg->slots[2].index == GATE_ROBOT; });
  keys(SDL_SCANCODE_UP, 8);  // Start
  key_step(SDL_SCANCODE_RETURN, [] { return menu_state() == MENU_NONE; });
  check_step([&] {
    const Racer *human = racer_at(1), *robot = racer_at(2);
    return session_active() && human && human->kind == RACER_HUMAN && human->bike && robot &&
           robot->kind == RACER_ROBOT && session_clock()->extra_laps == (int)cfg->laps.value;
  });
  // Bike Setup: the next model, seen on the bike of the next race.
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  keys(SDL_SCANCODE_DOWN, 5);
  key_step(SDL_SCANCODE_RETURN, [] { return menu_state() == MENU_BIKE_SETUP; });
  keys(SDL_SCANCODE_DOWN, 3);
  g_script.steps.push_back({[&] {
                              model_before = bike_setup()->bike.index;
                              push_key(SDL_SCANCODE_RIGHT);
                            },
                            [&] { return bike_setup()->bike.index != model_before; }});
  key_step(SDL_SCANCODE_UP, [] { return menu_highlight() == 0; });
  key_step(SDL_SCANCODE_RETURN, [] { return menu_state() == MENU_MAIN; });
  key_step(SDL_SCANCODE_RETURN, [] { return menu_state() == MENU_NEW_RACE; });
  key_step(SDL_SCANCODE_DOWN);
  key_step(SDL_SCANCODE_RETURN, [] { return menu_state() == MENU_NONE; });
  check_step([] {
    const Racer *human = racer_at(1);
    if (human && human->bike && strcmp(human->model, choice_text(&bike_setup()->bike)) != 0)
      fprintf(stderr, "slot 1 rides %s, the setup names %s\n", human->model, choice_text(&bike_setup()->bike));
    return human && human->bike &&
           strcmp(human->model, choice_text(&bike_setup()->bike)) == 0;
  });
  // Customize Controls: "G" becomes the throttle and rides the bike.
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  keys(SDL_SCANCODE_DOWN, 7);
  key_step(SDL_SCANCODE_RETURN, [] { return menu_state() == MENU_CONTROLS; });
  key_step(SDL_SCANCODE_DOWN);
  key_step(SDL_SCANCODE_RETURN);
  key_step(SDL_SCANCODE_G, [&] {
    const char *k = cfg->keys[THROTTLE_KEY].key_name;
    return k && !strcmp(k, "G");
  });
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_NONE; });
  g_script.steps.push_back({[] { push_key_edge(SDL_SCANCODE_G, true); }, [] {
                              float ch[CHANNEL_COUNT];
                              frame_channels(ch);
                              return ch[CHANNEL_THROTTLE] > 0.5f;
                            }});
  g_script.steps.push_back({[] { push_key_edge(SDL_SCANCODE_G, false); }, nullptr});
  // The console: its key opens it without typing itself; a command runs on Enter.
  int fps_before = cfg->draw_fps;
  key_step(SDL_SCANCODE_T, [] { return menu_state() == MENU_CONSOLE; });
  g_script.steps.push_back({[] {
                              SDL_Event e = {};
                              e.type = SDL_TEXTINPUT;
                              snprintf(e.text.text, sizeof e.text.text, "/togglefps");
                              SDL_PushEvent(&e);
                            },
                            [] { return strcmp(console()->input, "/togglefps") == 0; }});
  key_step(SDL_SCANCODE_RETURN, [&] { return cfg->draw_fps != fps_before; });
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_NONE; });
  // Graphics/Sound Setup: the presets switch the settings they name.
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  keys(SDL_SCANCODE_DOWN, 6);
  key_step(SDL_SCANCODE_RETURN, [] { return menu_state() == MENU_GRAPHICS; });
  keys(SDL_SCANCODE_DOWN, 2);  // Compatibility
  key_step(SDL_SCANCODE_RETURN, [] { return current_graphics_preset() == 0; });
  keys(SDL_SCANCODE_DOWN, 3);  // High Detail
  key_step(SDL_SCANCODE_RETURN, [] { return current_graphics_preset() == 3; });
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_NONE || menu_state() == MENU_MAIN; });
  g_script.steps.push_back({[] {
                              if (menu_state() != MENU_NONE) push_key(SDL_SCANCODE_ESCAPE);
                            },
                            [] { return menu_state() == MENU_NONE; }});
  // Points Series: the first series' next event is entered and raced.
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  keys(SDL_SCANCODE_DOWN, 2);
  key_step(SDL_SCANCODE_RETURN, [] { return menu_state() == MENU_SERIES_LIST; });
  keys(SDL_SCANCODE_DOWN, 2);
  key_step(SDL_SCANCODE_RETURN, [] { return menu_state() == MENU_SERIES; });
  keys(SDL_SCANCODE_DOWN, 1);  // Enter Next Event
  key_step(SDL_SCANCODE_RETURN, [] {
    int event = -1;
    return menu_state() == MENU_NONE && session_active() && running_series(&event) >= 0 && event == 0;
  });
  // Quit through the confirmation.
  quit_by_keys();
  expect_lines(play_script(home), {"throttle_key=(k)G", "slot01=Human", "slot02=Robot"});
  remove_home(home);
}

// Customize Controls binds a joystick axis: the capture takes the axis moved past half
// travel (a virtual SDL joystick here), in the direction it moved, and it then rides.
TEST(Menus, ControlsCaptureAJoystickAxis) {
  std::string home = make_home("axis");
  datafile_reset_for_tests();  // the home of this run, not the one an earlier run found
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
  int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 0, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick *stick = SDL_JoystickOpen(index);
  ASSERT_TRUE(stick);
  g_script = Script{};
  const Config *cfg = config();
  std::string shown;
  auto throttle = [] {
    float ch[CHANNEL_COUNT];
    frame_channels(ch);
    return ch[CHANNEL_THROTTLE];
  };
  check_step([] { return menu_state() == MENU_MAIN && session_active(); });
  keys(SDL_SCANCODE_DOWN, 7);
  key_step(SDL_SCANCODE_RETURN, [] { return menu_state() == MENU_CONTROLS; });
  key_step(SDL_SCANCODE_DOWN);
  key_step(SDL_SCANCODE_RETURN);
  // A small wobble of the other axis is no choice; the throttle axis pulled back is.
  g_script.steps.push_back({[&] {
                              SDL_JoystickSetVirtualAxis(stick, 0, 9000);
                              SDL_JoystickSetVirtualAxis(stick, 1, -30000);
                            },
                            [&] { return cfg->keys[THROTTLE_KEY].axis_name != nullptr; }});
  check_step([&] {
    const MenuItem *items;
    int n = menu_items(&items);
    if (n > 1) shown = items[1].value;
    return true;
  });
  g_script.steps.push_back({[&] {
                              SDL_JoystickSetVirtualAxis(stick, 0, 0);
                              SDL_JoystickSetVirtualAxis(stick, 1, 0);
                            },
                            [&] { return throttle() == 0; }});
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_NONE; });
  g_script.steps.push_back({[&] { SDL_JoystickSetVirtualAxis(stick, 1, -30000); },
                            [&] { return throttle() > 0.9f; }});
  g_script.steps.push_back({[&] { SDL_JoystickSetVirtualAxis(stick, 1, -1000); },
                            [&] { return throttle() == 0; }});
  g_script.steps.push_back({[] { frame_request_quit(); }, nullptr});

  EXPECT_EQ(run_game(home, {}), 0);
  EXPECT_EQ(g_script.failure, "");
  const KeyBinding &b = cfg->keys[THROTTLE_KEY];
  ASSERT_TRUE(b.axis_name);
  EXPECT_EQ(b.key_name, nullptr);
  EXPECT_STREQ(b.axis_name, "Joystick1 axis 1");
  EXPECT_FLOAT_EQ(b.low, -0.0625f);
  EXPECT_FLOAT_EQ(b.high, -0.9375f);
  EXPECT_EQ(shown, "Joystick1 axis 1 (Negative)");
  std::string config_text = read_file(home + "/Dirtvane/config");
  EXPECT_NE(config_text.find("throttle_key=(-0.062500,-0.937500)Joystick1 axis 1\n"),
            std::string::npos)
      << config_text;
  SDL_JoystickClose(stick);
  SDL_JoystickDetachVirtual(index);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  (void)system(("rm -rf " + home).c_str());
}

// A race recorded from New Race shows up in the Playback list at once; picked there it plays
// back the recorded racers, and with "Race Against" the human rides beside them.
TEST(Menus, KeyboardPlaysADemoBackAndRacesAgainstIt) {
  std::string home = make_home("demo");
  g_script = Script{};
  g_script.shots = keep_shots();
  DemoRun run;
  demo_script(false, &run);
  quit_by_keys();
  expect_lines(play_script(home), {"playback_mode=Race Against", "record=Yes"});
  EXPECT_GE(run.recorded.size(), 2u) << "the default lineup races robots";
  remove_home(home);
}
