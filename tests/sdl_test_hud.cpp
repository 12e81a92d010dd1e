// The HUD on a real context (offscreen, Mesa llvmpipe): the GL calls the results board of a
// 40-rider race takes, counted by wrapping the GL entry points at link time.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/core.h"
#include "core/frame.h"
#include "core/game.h"
#include "core/menu.h"
#include "files/config.h"
#include "race/race.h"
#include "render/hud.h"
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

}  // namespace

TEST(Hud, FortyRowResultsBoardTakesOneDrawCallPer256GlyphsAndOneBind) {
  std::string home = test_support::make_game_home("dv_sdl_hud", "board");
  g_script = Script{};
  BoardCount board;
  bool race = false;
  check_step([] { return menu_state() == MENU_MAIN; });
  g_script.steps.push_back({[&] { race = start_finished_race(); }, [&] { return race; }});
  g_script.steps.push_back({[&] {
                              board = count_board();
                              frame_request_quit();
                            },
                            nullptr});
  EXPECT_EQ(run_game(home, {}), 0);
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
  (void)system(("rm -rf " + home).c_str());
}
