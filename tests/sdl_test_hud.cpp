// The HUD on a real context (offscreen, Mesa llvmpipe): the GL calls the results board of a
// 40-rider race takes, counted by wrapping the GL entry points at link time; the broadcast
// overlay of a track camera, seen in the frame; screenshots for the eye.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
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
#include "render/model.h"
#include "render/render.h"
#include "render/texture.h"
#include "sdl_menu_script.h"
#include "test_support.h"
#include "track/track.h"

// ---- GL calls counted (the link wraps these symbols: see CMakeLists.txt) ----
namespace {
struct GlCalls {
  bool on;
  int draw_arrays, triangle_vertices, begins, binds, draw_elements;
};
GlCalls g_gl;
}  // namespace

extern "C" {
void __real_glDrawArrays(GLenum mode, GLint first, GLsizei count);
void __real_glDrawElements(GLenum mode, GLsizei count, GLenum type, const void *indices);
void __real_glBegin(GLenum mode);
void __real_glBindTexture(GLenum target, GLuint texture);
void __wrap_glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  if (g_gl.on) {
    g_gl.draw_arrays++;
    if (mode == GL_TRIANGLES) g_gl.triangle_vertices += count;
  }
  __real_glDrawArrays(mode, first, count);
}
void __wrap_glDrawElements(GLenum mode, GLsizei count, GLenum type, const void *indices) {
  if (g_gl.on) g_gl.draw_elements++;
  __real_glDrawElements(mode, count, type, indices);
}
void __wrap_glBegin(GLenum mode) {
  if (g_gl.on) g_gl.begins++;
  __real_glBegin(mode);
}
void __wrap_glBindTexture(GLenum target, GLuint texture) {
  if (g_gl.on) g_gl.binds++;
  __real_glBindTexture(target, texture);
}
}

namespace {

using namespace menu_script;

constexpr int RIDERS = 40;

// A race of 40 (the human and 39 robots) over two laps, every rider home a little after the
// one before, so the results are final and every row has a gap.
bool start_finished_race() {
  int lineup[MAX_RACERS] = {};
  lineup[0] = LINEUP_HUMAN;
  for (int i = 1; i < RIDERS; i++) lineup[i] = LINEUP_ROBOT;
  if (!start_session(lineup, 0, 0, 0, 2, 1)) return false;
  menu_close();
  const SessionClock *c = session_clock();
  int crossings = first_lap_gates() + normal_lap_gates() * (c->lap_limit - 1);
  for (int s = 0; s < RIDERS; s++) {
    RacerTiming *t = racer_timing(s);
    if (!t) return false;
    for (int i = 0; i < crossings; i++) store_crossing(t, i, c->start_tick + 640 * (i + 1) + 37 * s);
    t->next_gate = crossings;
    t->finished = 1;
  }
  update_results();
  return c->results_final == 1;
}

struct BoardCount {
  bool drawn = false;
  GlCalls calls{};
  int font_binds = 0;
};

// The general HUD alone, with no info lines and no messages, so what it draws is the board.
BoardCount count_board() {
  BoardCount b;
  message_log_clear();
  HudOptions o{};
  int w = 1024, h = 768;
  float hy = std::tan(35 * 3.14159265f / 180), hx = hy * w / h;
  hud_overlay_begin(hx, hy, w, h);
  glBindTexture(GL_TEXTURE_2D, 0);
  *hud_counters() = HudCounters{};
  g_gl = GlCalls{};
  g_gl.on = true;
  draw_hud(0, &o);
  g_gl.on = false;
  b.calls = g_gl;
  b.font_binds = hud_counters()->font_binds;
  hud_overlay_end();
  b.drawn = true;
  return b;
}

// What a track camera shows along the top: shares of pure white and near-black pixels in the
// ticker's first line and in the lap box at the right (at HUD size 40 of a 1024 x 768 frame).
struct TopStrip {
  bool drawn = false;
  double ticker_white = 0, ticker_black = 0, lap_white = 0, lap_black = 0;
};

TopStrip look_at_top_strip() {
  TopStrip t;
  const int w = 1024, h = 768;
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  render_view(VIEW_CAMERA, w, h);
  if (!render_read_pixels(w, h, rgb.data())) return t;
  auto share = [&](int x0, int x1, int y0, int y1, bool white) {
    int n = 0, all = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++, all++) {
        const unsigned char *p = &rgb[(size_t(y) * w + x) * 3];
        n += white ? (p[0] > 235 && p[1] > 235 && p[2] > 235) : (p[0] < 40 && p[1] < 40 && p[2] < 40);
      }
    return double(n) / all;
  };
  float unit = h / 40.0f;
  int lap0 = int(w - 5 * unit) + 2;
  // Right of the results board, which the general HUD draws over the ticker's left end.
  int board = int(20 * h / 50.0f);
  t.ticker_white = share(board, lap0 - 4, 3, int(unit) - 3, true);
  t.ticker_black = share(board, lap0 - 4, 3, int(unit) - 3, false);
  t.lap_white = share(lap0, w - 2, 1, int(unit) - 1, true);
  t.lap_black = share(lap0, w - 2, 1, int(unit) - 1, false);
  t.drawn = true;
  return t;
}

}  // namespace

TEST(Hud, FortyRiderFinishBoardDrawCallsAndTrackCameraTicker) {
  std::string home = test_support::make_game_home("dv_sdl_hud", "board");
  datafile_reset_for_tests();
  g_script = Script{};
  BoardCount board;
  bool race = false;
  check_step([] { return menu_state() == MENU_MAIN; });
  g_script.steps.push_back({[&] { race = start_finished_race(); }, [&] { return race; }});
  TopStrip strip;
  g_script.steps.push_back({[&] {
                              board = count_board();
                              // The finished race on a track camera: the ticker of the results
                              // and the chequered lap box.
                              if (camera_count() > 0) {
                                camera_view_select(0);
                                frame_set_view_mode(VIEW_CAMERA);
                                strip = look_at_top_strip();
                              }
                              frame_request_quit();
                            },
                            nullptr});
  EXPECT_EQ(run_game(home, {"--width", "1024", "--height", "768"}), 0);
  EXPECT_EQ(g_script.failure, "");
  ASSERT_TRUE(race) << "the 40-rider race did not start or finish";
  ASSERT_TRUE(board.drawn);
  int glyphs = board.calls.triangle_vertices / 6;
  // 40 rows of six shadowed cells: well over a thousand glyphs.
  EXPECT_GT(glyphs, RIDERS * 6 * 2 * 2);
  int batches = (glyphs + TEXT_BATCH - 1) / TEXT_BATCH;
  EXPECT_LE(board.calls.draw_arrays, batches) << glyphs << " glyphs";
  EXPECT_EQ(board.calls.draw_elements, 0);
  EXPECT_EQ(board.calls.binds, 1) << "the font, bound once";
  EXPECT_EQ(board.font_binds, 1);
  // The boxes: the title's and every second row's.
  EXPECT_EQ(board.calls.begins, 1 + RIDERS / 2);
  ASSERT_TRUE(strip.drawn) << "no track camera on the practice track";
  printf("ticker: %.3f white, %.3f black; lap box: %.3f white, %.3f black\n", strip.ticker_white,
         strip.ticker_black, strip.lap_white, strip.lap_black);
  EXPECT_GT(strip.ticker_white, 0.4) << "the number and name boxes";
  EXPECT_GT(strip.ticker_black, 0.005) << "their black text";
  EXPECT_GT(strip.lap_white, 0.4) << "the chequered flag's white";
  EXPECT_GT(strip.lap_black, 0.1) << "and its black squares";
  (void)system(("rm -rf " + home).c_str());
}

// ---- screenshots for the eye (DV_HUD_SHOTS=directory) ----
// Every menu screen, the console with a long scroll-back, the results board of a 40-rider
// race, the rider HUD of a robot at speed, the broadcast overlay of a track camera and the
// loading screen, written as screenshots into the directory's Dirtvane/ folder.
namespace {

constexpr int SHOT_W = 1024, SHOT_H = 768;

struct ShotRun {
  int passes = 0, stage = 0, shots = 0;
  std::string failure;
} g_shot;

void shoot(const char *what, int mode) {
  for (int i = 0; i < 3; i++) render_view(mode, SHOT_W, SHOT_H);
  take_screenshot(SHOT_W, SHOT_H);
  printf("shot %d: %s\n", g_shot.shots++, what);
}

void shoot_menus() {
  static const struct {
    int screen;
    const char *what;
  } screens[] = {{MENU_MAIN, "main menu"},
                 {MENU_NEW_RACE, "New Race"},
                 {MENU_PLAYBACK, "Playback Race"},
                 {MENU_SERIES_LIST, "Points Series"},
                 {MENU_TIME_TRIAL, "Time Trial"},
                 {MENU_BIKE_SETUP, "Bike Setup"},
                 {MENU_SUSPENSION, "Suspension and Gearing"},
                 {MENU_STABILITY, "Advanced Stability Setup"},
                 {MENU_CONTROLS, "Customize Controls"},
                 {MENU_GRAPHICS, "Graphics/Sound Setup"},
                 {MENU_ADVANCED_GRAPHICS, "Advanced Graphics Setup"},
                 {MENU_MULTIPLAYER, "Multiplayer"},
                 {MENU_QUIT, "quit confirmation"}};
  for (const auto &s : screens) {
    menu_open(s.screen);
    shoot(s.what, frame_view_mode());
  }
  // The Multiplayer screen while racing on a server: its slot table (the client faked).
  MenuNetHooks net{};
  net.connected = [] { return 1; };
  net.racing = [] { return 1; };
  net.ping_ticks = [](int slot) { return 6 + slot * 5; };
  menu_set_net_hooks(&net);
  static const char *const riders[][3] = {{"Ann Kessler", "7", "kx125"},
                                          {"Bo Lindqvist", "55", "crf250(2008)"},
                                          {"Cato Reyes", "212", "yz250f"}};
  for (int i = 0; i < 3; i++) {
    online_race()->known[2 + i * 3] = 1;
    RacerIdentity &id = online_race()->racers[2 + i * 3];
    snprintf(id.name, sizeof id.name, "%s", riders[i][0]);
    snprintf(id.number, sizeof id.number, "%s", riders[i][1]);
    snprintf(id.model, sizeof id.model, "%s", riders[i][2]);
  }
  menu_open(MENU_MULTIPLAYER);
  shoot("Multiplayer with the server's riders", frame_view_mode());
  menu_set_net_hooks(nullptr);
  memset(online_race(), 0, sizeof(OnlineRace));
  // The track chooser, from New Race's Track item.
  menu_open(MENU_NEW_RACE);
  menu_set_highlight(2);
  menu_key(menu_keys()->enter);
  shoot("ListChooser: Choose Track", frame_view_mode());
  if (series_count() > 0) {
    select_series(0);
    menu_open(MENU_SERIES);
    shoot("series standings", frame_view_mode());
  }
  // The console over 120 lines of chatter.
  for (int i = 0; i < 120; i++)
    show_messagef("%s line %d of the scroll-back: the quick brown fox jumps", i % 3 ? "\x1b[32mRider" : "Server", i);
  menu_open(MENU_CONSOLE);
  snprintf(console()->input, sizeof console()->input, "/fov 90");
  console()->cursor = 4;
  shoot("console", frame_view_mode());
  menu_close();
}

bool racing_a_while() {
  const SessionClock *c = session_clock();
  return c->tick > c->start_tick + 8 * 128;
}

void shot_pass(VelkWindow *) {
  ShotRun &r = g_shot;
  if (++r.passes > 20000) {
    r.failure = "timed out at stage " + std::to_string(r.stage);
    frame_request_quit();
    return;
  }
  switch (r.stage) {
    case 0:  // the start ride under the main menu
      if (!session_active() || r.passes < 10) return;
      shoot_menus();
      message_log_clear();
      if (!start_finished_race()) {
        r.failure = "no 40-rider race";
        frame_request_quit();
        return;
      }
      r.stage = 1;
      return;
    case 1:
      frame_set_view_mode(VIEW_RIDER);
      shoot("results board of a 40-rider race", VIEW_RIDER);
      {
        int lineup[MAX_RACERS] = {};
        lineup[0] = LINEUP_HUMAN;
        for (int i = 1; i < 10; i++) lineup[i] = LINEUP_ROBOT;
        start_session(lineup, 0, 0, 0, 3, 2);
        menu_close();
      }
      r.stage = 2;
      return;
    case 2: {  // robots at speed
      if (!racing_a_while()) return;
      // The fastest robot.
      int fastest = 1;
      double top = -1;
      for (int slot = 1; slot < racer_count(); slot++) {
        const Racer *robot = racer_at(slot);
        if (!robot || !robot->bike) continue;
        const dReal *v = dBodyGetLinearVel(robot->bike->bodies[FRAME_BODY]);
        double speed = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (speed > top) top = speed, fastest = slot;
      }
      clock_set_viewed_slot(fastest);
      printf("robot in slot %d at %.0f ft/s\n", fastest, sqrt(top));
      frame_set_view_mode(VIEW_RIDER);
      show_render_stats(true);
      // Shown as a remote rider for this frame, so that its name is written too.
      Racer *shown = racer_at(fastest);
      RacerKind kind = shown->kind;
      shown->kind = RACER_REMOTE;
      shoot("rider HUD of the fastest robot, render statistics on, its name as a remote rider's",
            VIEW_RIDER);
      shown->kind = kind;
      show_render_stats(false);
      shoot("chase view of the fastest robot", VIEW_CHASE);
      // The track camera nearest to the leader, aimed at it.
      const Racer *lead = racer_at(session_clock()->viewed_slot);
      if (lead && lead->bike && camera_count() > 0) {
        const dReal *p = dBodyGetPosition(lead->bike->bodies[FRAME_BODY]);
        int best = 0;
        float best_d = 1e30f;
        for (int c = 0; c < camera_count(); c++) {
          const TrackCamera *tc = camera_at(c);
          float dx = float(p[0]) - tc->x, dz = float(p[2]) - tc->z, d = dx * dx + dz * dz;
          if (d < best_d) best_d = d, best = c;
        }
        camera_view_select(best);
        ViewCamera *vc = const_cast<ViewCamera *>(camera_view_active());
        const TrackCamera *tc = camera_at(best);
        float dx = float(p[0]) - tc->x, dy = float(p[1]) - tc->y, dz = float(p[2]) - tc->z;
        vc->yaw = atan2f(dx, dz);
        vc->pitch = atan2f(dy, sqrtf(dx * dx + dz * dz));
        frame_set_view_mode(VIEW_CAMERA);
        shoot("broadcast overlay on a track camera", VIEW_CAMERA);
        camera_view_select(-1);
      }
      // The loading screen as a track load draws it.
      Frustum f = projection_extents(SHOT_W, SHOT_H, (float)config()->fov.value);
      game_draw_loading("Loading track...", SHOT_W, SHOT_H, f.half_width, f.half_height);
      take_screenshot(SHOT_W, SHOT_H);
      printf("shot %d: loading screen\n", g_shot.shots++);
      frame_request_quit();
      r.stage = 3;
      return;
    }
    default: return;
  }
}

}  // namespace

TEST(Hud, ScreenshotsForTheEye) {
  const char *dir = getenv("DV_HUD_SHOTS");
  if (!dir) GTEST_SKIP() << "DV_HUD_SHOTS not set";
  (void)system((std::string("mkdir -p ") + dir + "/Dirtvane").c_str());
  std::ofstream(std::string(dir) + "/Dirtvane/config") << "video_mode=Windowed\n";
  g_shot = ShotRun{};
  game_install_render_hooks();
  game_set_pass_hook(shot_pass);
  setenv("XDG_DATA_HOME", dir, 1);
  datafile_reset_for_tests();  // this run's home, not the one an earlier test found
  texture_reset_for_tests();   // and textures of this run's context
  model_reset_for_tests();
  const char *args[] = {"dirtvane", "--track", "practice", "--nosound", "--width", "1024",
                        "--height", "768", nullptr};
  EXPECT_EQ(game_main(8, const_cast<char **>(args)), 0);
  game_set_pass_hook(nullptr);
  EXPECT_EQ(g_shot.failure, "");
}
