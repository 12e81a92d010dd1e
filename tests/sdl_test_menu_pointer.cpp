// The menus under SDL's offscreen driver with the pointer alone: every path a new player
// takes from the main menu, clicking on the items where they were last drawn. Keys are
// pressed only where the game has no pointer way: "esc" back to the menu from a ride.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/core.h"
#include "core/frame.h"
#include "core/game.h"
#include "core/menu.h"
#include "files/config.h"
#include "race/race.h"
#include "sdl_menu_script.h"
#include "test_support.h"
#include "track/track.h"

namespace {

std::string make_home(const char *tag) { return test_support::make_game_home("dv_sdl_menus", tag); }

using namespace menu_script;

// Moves the pointer, a pixel up or down each time so that it counts as moved, in the row's
// height beyond the last row drawn (or the first) until item `index` is drawn.
void scroll_to(int index) {
  step([index] {
         static int wiggle = 0;
         const MenuRect *first = nullptr, *last = nullptr;
         int first_index = -1;
         for (int i = 0; i < MENU_MAX_ITEMS; i++)
           if (const MenuRect *r = drawn_item(i)) {
             if (!first) first = r, first_index = i;
             last = r;
           }
         if (!first) return;
         int h = last->y1 - last->y0, dy = (wiggle++ % 2) ? 1 : -1;
         if (index > first_index) pointer_to((last->x0 + last->x1) / 2, last->y1 + h / 2 + dy);
         else pointer_to((first->x0 + first->x1) / 2, first->y0 - h / 2 + dy);
       },
       [index] { return drawn_item(index) != nullptr; });
}

// The end of every test: quit through the confirmation.
void quit_steps() {
  check_step([] { return menu_state() == MENU_MAIN; });
  click_step(8, [] { return menu_state() == MENU_QUIT; });
  step(click_here);  // any button ends the game
}

std::string run_and_check(const std::string &home) {
  g_script.shots = keep_shots();
  return play_script(home);
}

}  // namespace

TEST(Menus, PointerStartsATimeTrialAndQuits) {
  std::string home = make_home("pointer");
  g_script = Script{};
  check_step([] { return menu_state() == MENU_MAIN && drawn_item(3); });
  click_step(3, [] { return menu_state() == MENU_TIME_TRIAL; });
  click_step(1, [] { return menu_state() == MENU_NONE && session_active() && session_clock()->time_trial; });
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  quit_steps();
  run_and_check(home);
  remove_home(home);
}

// New Race by clicks: the track from the chooser, the laps by a click on the bar's middle,
// the minutes by a drag along the bar, gates cycled by clicks (gate 30 scrolled into view
// first), then Start.
TEST(Menus, PointerStartsARaceOnAChosenTrackFromChosenGates) {
  std::string home = make_home("pointer_race");
  g_script = Script{};
  const Config *cfg = config();
  int rabbithill = -1;
  check_step([] { return menu_state() == MENU_MAIN; });
  click_step(0, [] { return menu_state() == MENU_NEW_RACE; });
  click_step(2, [&] {
    const TrackCatalogue *c = track_catalogue();
    for (int i = 0; i < c->count; i++)
      if (!strcmp(c->dirs[i], "rabbithill")) rabbithill = i;
    return menu_state() == MENU_CHOOSER && !strcmp(menu_title(), "Choose Track") && rabbithill >= 0;
  });
  // The chooser lists "Cancel", "Prev Page", then the names.
  step([&] { click_item(2 + rabbithill % CHOOSER_PAGE); },
       [] { return menu_state() == MENU_NEW_RACE && !strcmp(track_directory(), "rabbithill"); });
  // Laps 0-50 by ones: the bar's middle is 25.
  step([] { click_bar(6, 0.5); }, [&] { return cfg->laps.value == 25; });
  // Minutes 0-60 by ones, dragged: the button pressed at the bar's left end, held while the
  // pointer moves three quarters along (45), and let go.
  step([] {
         const MenuRect *r = drawn_item(5);
         if (!r) return;
         pointer_to(r->bar_left, (r->y0 + r->y1) / 2);
         push_button_edge(SDL_BUTTON_LEFT, true);
       },
       [&] { return menu_highlight() == 5 && cfg->minutes.value == 0; });
  step([] {
         const MenuRect *r = drawn_item(5);
         pointer_to(r->bar_left + (int)std::lround(0.75 * (r->bar_right - r->bar_left)), (r->y0 + r->y1) / 2);
       },
       [&] { return cfg->minutes.value == 45; });
  step([] { push_button_edge(SDL_BUTTON_LEFT, false); });
  click_step(8, [&] { return cfg->slots[1].index == GATE_HUMAN; });  // Gate 2: Empty, then Human
  click_step(9, [&] { return cfg->slots[2].index == GATE_HUMAN; });  // Gate 3: on to Robot
  click_step(9, [&] { return cfg->slots[2].index == GATE_ROBOT; });
  scroll_to(7 + 29);
  click_step(7 + 29, [&] { return cfg->slots[29].index == GATE_HUMAN; });  // Gate 30
  click_step(7 + 29, [&] { return cfg->slots[29].index == GATE_ROBOT; });
  scroll_to(1);
  click_step(1, [] { return menu_state() == MENU_NONE && session_active(); });
  check_step([] {
    const Racer *human = racer_at(1), *robot = racer_at(2), *far = racer_at(29);
    return !strcmp(track_directory(), "rabbithill") && session_clock()->extra_laps == 25 &&
           session_clock()->duration == 45 * 60 * 128 && human &&
           human->kind == RACER_HUMAN && human->bike && robot && robot->kind == RACER_ROBOT &&
           robot->bike && far && far->kind == RACER_ROBOT && far->bike;
  });
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  quit_steps();
  expect_lines(run_and_check(home),
               {"laps=25.000000", "minutes=45.000000", "track=rabbithill", "slot02=Robot",
                "slot29=Robot"});
  remove_home(home);
}

// Bike Setup by clicks: another model from "Choose Bike", the rear sprocket raised on its bar
// (the ridden bike's final drive follows at once), and the next race rides the new model.
TEST(Menus, PointerChangesTheBikeAndItsSetup) {
  std::string home = make_home("pointer_bike");
  g_script = Script{};
  BikeSetup *setup = bike_setup();
  int model_before = -1, row = -1;
  float ratio_before = 0;
  auto ridden = [] {  // the local human's racer
    for (int slot = 0; session_active() && slot < MAX_RACERS; slot++)
      if (const Racer *r = racer_at(slot); r && r->bike && r->kind == RACER_HUMAN) return r;
    return (const Racer *)nullptr;
  };
  check_step([&] { return menu_state() == MENU_MAIN && ridden() && ridden()->bike; });
  click_step(5, [] { return menu_state() == MENU_BIKE_SETUP; });
  click_step(3, [&] {
    model_before = setup->bike.index;
    // Another model on the page the chooser opened at.
    int page = chooser_page(), first = page * CHOOSER_PAGE;
    row = model_before == first ? 1 : 0;
    return menu_state() == MENU_CHOOSER && !strcmp(menu_title(), "Choose Bike") &&
           first + row < setup->bike.count;
  });
  std::string chosen;
  step([&] { click_item(2 + row); }, [&] {
    chosen = choice_text(&setup->bike);
    return menu_state() == MENU_BIKE_SETUP &&
           setup->bike.index == chooser_page() * CHOOSER_PAGE + row && setup->bike.index != model_before;
  });
  click_step(1, [&] {
    ratio_before = ridden()->bike->final_ratio;
    return menu_state() == MENU_SUSPENSION;
  });
  // Rear Sprocket, -2 to 2 by ones: the bar's right end is 2, two teeth more.
  step([] { click_bar(11, 1.0); }, [&] {
    return setup->rear_sprocket_adjustment.value == 2 && ridden()->bike->final_ratio > ratio_before;
  });
  click_step(0, [] { return menu_state() == MENU_BIKE_SETUP; });
  click_step(0, [] { return menu_state() == MENU_MAIN; });
  click_step(0, [] { return menu_state() == MENU_NEW_RACE; });
  click_step(1, [&] {
    const Racer *r = ridden();
    return menu_state() == MENU_NONE && r && r->bike && r->model == chosen;
  });
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  quit_steps();
  std::string saved = run_and_check(home);
  expect_lines(saved, {"bike=" + chosen, "rear_sprocket_adjustment=2.000000"});
  remove_home(home);
}

// Graphics/Sound Setup's presets by clicks; then the right button bound to the throttle from
// Customize Controls, a race started by clicks from gate 1 and ridden with the button held.
TEST(Menus, PointerSwitchesPresetsAndRidesWithABoundButton) {
  std::string home = make_home("pointer_bind");
  g_script = Script{};
  const Config *cfg = config();
  auto throttle = [] {  // the twist grip of the human's bike in slot 0
    const Racer *r = racer_at(0);
    return r && r->bike && r->kind == RACER_HUMAN ? r->bike->controls.throttle : -1.0f;
  };
  check_step([] { return menu_state() == MENU_MAIN; });
  click_step(6, [] { return menu_state() == MENU_GRAPHICS; });
  click_step(3, [] { return current_graphics_preset() == 0; });  // Compatibility
  click_step(6, [] { return current_graphics_preset() == 3; });  // High Detail
  click_step(0, [] { return menu_state() == MENU_MAIN; });
  click_step(7, [] { return menu_state() == MENU_CONTROLS; });
  click_step(1, [] { return true; });  // Throttle: capturing
  step([] {
         push_button_edge(SDL_BUTTON_RIGHT, true);
         push_button_edge(SDL_BUTTON_RIGHT, false);
       },
       [&] {
         const char *k = cfg->keys[THROTTLE_KEY].key_name;
         return k && !strcmp(k, "Mouse Right");
       });
  click_step(0, [] { return menu_state() == MENU_MAIN; });
  click_step(0, [] { return menu_state() == MENU_NEW_RACE; });
  click_step(7, [cfg] { return cfg->slots[0].index == GATE_HUMAN; });  // Gate 1: the human, viewed
  click_step(1, [] { return menu_state() == MENU_NONE && session_active() && session_clock()->viewed_slot == 0; });
  step([] { push_button_edge(SDL_BUTTON_RIGHT, true); }, [&] { return throttle() > 0.5f; });
  step([] { push_button_edge(SDL_BUTTON_RIGHT, false); }, [&] { return throttle() == 0; });
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  quit_steps();
  expect_lines(run_and_check(home), {"throttle_key=(k)Mouse Right"});
  EXPECT_EQ(current_graphics_preset(), 3);
  remove_home(home);
}

// Points Series by clicks: the first series (drawn where "Points Series" was, the pointer not
// moved) and its next event entered.
TEST(Menus, PointerEntersASeriesEvent) {
  std::string home = make_home("pointer_series");
  g_script = Script{};
  check_step([] { return menu_state() == MENU_MAIN; });
  click_step(2, [] { return menu_state() == MENU_SERIES_LIST; });
  step([] { click_here(); }, [] { return menu_state() == MENU_SERIES; });
  click_step(1, [] {
    int event = -1;
    return menu_state() == MENU_NONE && session_active() && running_series(&event) == 0 && event == 0;
  });
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  quit_steps();
  run_and_check(home);
  remove_home(home);
}

TEST(Menus, PointerPlaysADemoBackAndRacesAgainstIt) {
  std::string home = make_home("pointer_demo");
  g_script = Script{};
  DemoRun run;
  demo_script(true, &run);
  key_step(SDL_SCANCODE_ESCAPE, [] { return menu_state() == MENU_MAIN; });
  quit_steps();
  expect_lines(run_and_check(home), {"playback_mode=Race Against", "record=Yes"});
  remove_home(home);
}
