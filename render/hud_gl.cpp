// The HUD's GL drawing: text batches, the HUD frame and boxes, the general HUD (results
// board, frame rate, clock, ping, messages), the rider HUD (tachometer, gear, pit board,
// blue flags, map, intro), the lean indicator, the menu backdrop and the loading screen.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "common/common.h"
#include "files/config.h"
#include "platform/velk.h"
#include "race/race.h"
#include "render/hud.h"
#include "render/scene.h"
#include "render/texture.h"
#include "terrain/terrain.h"
#include "track/track.h"

// ---- per process: the view, the HUD pictures and the counters ----
static struct {
  // At depth -1 the visible screen spans x from -hx to hx and y from -hy to hy, and every
  // placement in this file is worked out from these two values. The defaults have the 4:3 shape of
  // 640 by 480.
  float hx = 1, hy = 0.75f;  // half extents at distance 1
  int width = 640, height = 480;  // pixels
  // Texture ids filled by load_hud_images. Static storage starts them at zero, and each drawer
  // tests for zero and skips that picture, so drawing before loading only leaves the pictures out.
  uint32_t tach, shifter, pitboard, title;
  // flush_text adds to font_binds and text_draw_calls; nothing in this file resets them.
  HudCounters counters;
} s_hud;

// Only stores the view. hud_begin, hud_shade, the rider HUD and the loading screen all read these
// values later, so they must be set before any of them draws.
void hud_set_view(float hx, float hy, int width, int height) {
  s_hud.hx = hx;
  s_hud.hy = hy;
  s_hud.width = width;
  s_hud.height = height;
}

void hud_view(float *hx, float *hy) {
  *hx = s_hud.hx;
  *hy = s_hud.hy;
}

// Hands out the live counters, not a copy, so the caller sees later increments.
HudCounters *hud_counters() { return &s_hud.counters; }

// Until this runs, the four ids stay zero and the tachometer, shifter, pit board and title picture
// are simply not drawn.
void load_hud_images() {
  s_hud.tach = texture_load("!@tach.png");
  s_hud.shifter = texture_load("!@shifter.png");
  s_hud.pitboard = texture_load("!@pitboard.png");
  s_hud.title = texture_load("!@title.png");
}

// ---- text ----

// Text quads waiting to be drawn, with their vertices in model coordinates, or, while a
// batch gathers the text of many calls, in eye coordinates (each call's model-view applied)
// so that one draw call and one bind of the font serve them all.
static struct {
  // Only the outermost text_batch_begin and text_batch_end flush; inner pairs just count.
  int gathering;            // nesting depth of text_batch_begin
  // Captured by draw_text at each call while gathering, so text drawn under different translations
  // can share one batch.
  GLfloat matrix[16];       // the model-view of the call being gathered
  // Quads laid out but not yet drawn; each takes 6 vertices in the arrays below, and add_quads
  // flushes before this passes TEXT_BATCH.
  int quads;                // pending
  GLfloat xyz[TEXT_BATCH * 6 * 3], st[TEXT_BATCH * 6 * 2], rgba[TEXT_BATCH * 6 * 4];
} s_text;

// Draws every pending quad with one glDrawArrays and then empties the batch. It returns at once
// when nothing is pending, and it leaves blending and 2D texturing switched on.
static void flush_text() {
  if (!s_text.quads) return;
  const Font *f = font(FONT_HUD);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  // Binding only when the font texture isn't already bound keeps font_binds at one for a run of
  // text calls with nothing else bound in between.
  if ((uint32_t)bound != f->texture) {
    glBindTexture(GL_TEXTURE_2D, f->texture);
    s_hud.counters.font_binds++;
  }
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, s_text.xyz);
  glTexCoordPointer(2, GL_FLOAT, 0, s_text.st);
  glColorPointer(4, GL_FLOAT, 0, s_text.rgba);
  // Gathered vertices already carry their own model-view, so the current one is swapped for
  // identity; otherwise it would be applied a second time. The push and pop keep the caller's
  // matrix intact.
  if (s_text.gathering) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
  }
  glDrawArrays(GL_TRIANGLES, 0, s_text.quads * 6);
  if (s_text.gathering) glPopMatrix();
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  s_hud.counters.text_draw_calls++;
  s_text.quads = 0;
}

// The callback text_layout calls with glyph quads. When the arrays are full it flushes part way
// through, so one long string can take several draw calls. Outside a batch that flush uses the
// caller's matrix, which is still current.
static void add_quads(const TextQuad *q, int count, void *) {
  const GLfloat *m = s_text.matrix;
  for (int i = 0; i < count; i++) {
    if (s_text.quads == TEXT_BATCH) flush_text();
    const TextQuad &k = q[i];
    // Two triangles: bottom-left, bottom-right, top-right; bottom-left, top-right, top-left.
    const float cx[6] = {k.x0, k.x1, k.x1, k.x0, k.x1, k.x0};
    const float cy[6] = {k.y0, k.y0, k.y1, k.y0, k.y1, k.y1};
    const float cs[6] = {k.s0, k.s1, k.s1, k.s0, k.s1, k.s0};
    // Texture row t1 goes with the bottom edge y0 and t0 with the top edge y1, so the glyph image
    // stands upright.
    const float ct[6] = {k.t1, k.t1, k.t0, k.t1, k.t0, k.t0};
    for (int j = 0, v = s_text.quads * 6; j < 6; j++, v++) {
      GLfloat *p = s_text.xyz + v * 3;
      // The input z is 0, so the third column m[8..10] drops out and only x, y and the translation
      // m[12..14] contribute.
      if (s_text.gathering) {  // column-major: eye = m * (x, y, 0, 1)
        p[0] = m[0] * cx[j] + m[4] * cy[j] + m[12];
        p[1] = m[1] * cx[j] + m[5] * cy[j] + m[13];
        p[2] = m[2] * cx[j] + m[6] * cy[j] + m[14];
      } else {
        p[0] = cx[j];
        p[1] = cy[j];
        p[2] = 0;
      }
      s_text.st[v * 2] = cs[j];
      s_text.st[v * 2 + 1] = ct[j];
      GLfloat *c = s_text.rgba + v * 4;
      c[0] = k.r;
      c[1] = k.g;
      c[2] = k.b;
      c[3] = k.a;
    }
    s_text.quads++;
  }
}

// The first begin flushes quads already stored in model coordinates, so they aren't mixed into a
// batch of eye-coordinate quads.
void text_batch_begin() {
  if (s_text.gathering++ == 0) flush_text();
}

// An end without a begin is ignored. The flush comes before the decrement so that flush_text still
// sees gathering set and loads identity for the eye-coordinate vertices.
void text_batch_end() {
  if (s_text.gathering == 0) return;
  if (s_text.gathering == 1) flush_text();
  s_text.gathering--;
}

// Returns without drawing for null or empty text, or when the HUD font is missing or has no
// texture. Outside a batch each call is drawn at once.
void draw_text(float r, float g, float b, float a, const char *text, int mode) {
  const Font *f = font(FONT_HUD);
  if (!text || !*text || !f || !f->texture) return;
  if (s_text.gathering) glGetFloatv(GL_MODELVIEW_MATRIX, s_text.matrix);
  text_layout(r, g, b, a, text, mode, add_quads, nullptr);
  if (!s_text.gathering) flush_text();
}

void draw_text_plain(float r, float g, float b, float a, const char *text) {
  draw_text(r, g, b, a, text, TEXT_MODE_COLOUR);
}
void draw_text_white(const char *text) { draw_text(1, 1, 1, 1, text, TEXT_MODE_COLOUR); }

// The shadow is the same text in black at half alpha, moved 1/16 of a unit right and down, drawn
// first so the coloured text lies over it.
void draw_text_shadowed(float r, float g, float b, float a, const char *text) {
  glPushMatrix();
  glTranslatef(1.0f / 16, -1.0f / 16, 0);
  draw_text(0, 0, 0, a * 0.5f, text, TEXT_MODE_COLOUR | TEXT_MODE_SHADOW);
  glPopMatrix();
  draw_text(r, g, b, a, text, TEXT_MODE_COLOUR);
}

void draw_text_grey(const char *text) { draw_text_shadowed(0.75f, 0.75f, 0.75f, 1, text); }

// Moves along x for one draw only; the push and pop keep later lines from inheriting the shift.
static void shifted(float dx, void (*draw)(float, float, float, float, const char *), float r,
                    float g, float b, float a, const char *text) {
  glPushMatrix();
  glTranslatef(dx, 0, 0);
  draw(r, g, b, a, text);
  glPopMatrix();
}

// Example: left 0, right 19 and a text 7 units wide give a shift of 0 + (19 - 0 - 7) / 2 = 6.
void draw_text_centred(float r, float g, float b, float a, float left, float right,
                       const char *text) {
  shifted(left + (right - left - text_width(text)) / 2, draw_text_plain, r, g, b, a, text);
}
void draw_text_centred_shadowed(float r, float g, float b, float a, float left, float right,
                                const char *text) {
  shifted(left + (right - left - text_width(text)) / 2, draw_text_shadowed, r, g, b, a, text);
}
// The text's right edge lands on `right`; a text wider than that starts left of 0.
void draw_text_right(float r, float g, float b, float a, float right, const char *text) {
  shifted(right - text_width(text), draw_text_shadowed, r, g, b, a, text);
}

// ---- the HUD frame ----

void hud_begin(float size) {
  // `size` is how many text lines fit the screen height, and one unit becomes one line. Example:
  // hy 0.75 and size 50 give s = 0.03. The origin goes to the top-left corner moved down one line,
  // so a line drawn from y 0 to 1 touches the top edge. Pair each call with hud_end.
  float s = 2 * s_hud.hy / size;
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(-s_hud.hx, s_hud.hy - s, -1);
  glScalef(s, s, s);
}

void hud_end() {
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

// The screen width in hud_begin units for the same size. Example: hx 1, hy 0.75 and size 50 give 2
// / 0.03, about 66.7 units.
float hud_width(float size) { return 2 * s_hud.hx / (2 * s_hud.hy / size); }

// An untextured, blended quad in the current units. It leaves texturing off, which draw_text turns
// back on through flush_text.
void hud_box(float r, float g, float b, float a, float x0, float y0, float x1, float y1) {
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(r, g, b, a);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
}

// Moves down in the current units, so after a scale of 0.5 a line step is half as tall.
static void next_line(float lines = 1) { glTranslatef(0, -lines, 0); }

void hud_push_line(float line) {
  glPushMatrix();
  glTranslatef(0, -line, 0);
}
void hud_pop() { glPopMatrix(); }
void hud_translate(float dx) { glTranslatef(dx, 0, 0); }
void hud_scale(float s) { glScalef(s, s, 1); }

// Ignores the current model-view and covers the whole view at depth -1 with one colour.
void hud_shade(float r, float g, float b, float a) {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(r, g, b, a);
  glBegin(GL_QUADS);
  glVertex3f(-s_hud.hx, -s_hud.hy, -1);
  glVertex3f(s_hud.hx, -s_hud.hy, -1);
  glVertex3f(s_hud.hx, s_hud.hy, -1);
  glVertex3f(-s_hud.hx, s_hud.hy, -1);
  glEnd();
  glPopMatrix();
}

// Sets a frustum whose near plane at 0.5 has half extents hx * 0.5 and hy * 0.5, so at distance 1
// the view spans exactly -hx..hx by -hy..hy, which is where this file draws. Both matrices and the
// named attribute groups are saved for hud_overlay_end.
void hud_overlay_begin(float hx, float hy, int width, int height) {
  hud_set_view(hx, hy, width, height);
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_DEPTH_BUFFER_BIT |
               GL_VIEWPORT_BIT);
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  const float n = 0.5f;  // near plane; the HUD sits at depth 1
  glFrustum(-hx * n, hx * n, -hy * n, hy * n, n, 4);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_FOG);
  glDepthMask(GL_FALSE);
}

// Restores in the reverse order of hud_overlay_begin and leaves depth writes switched on.
void hud_overlay_end() {
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopAttrib();
  glDepthMask(GL_TRUE);
}

// A textured quad from (x0, y0) to (x1, y1) showing texture rows t0 (top) to t1.
static void textured_quad(uint32_t texture, float x0, float y0, float x1, float y1, float s0,
                          float t0, float s1, float t1) {
  // Binds on every call and doesn't touch the font bind counter. Texture row t1 goes to the bottom
  // edge, as in add_quads.
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glBegin(GL_QUADS);
  glTexCoord2f(s0, t1);
  glVertex2f(x0, y0);
  glTexCoord2f(s1, t1);
  glVertex2f(x1, y0);
  glTexCoord2f(s1, t0);
  glVertex2f(x1, y1);
  glTexCoord2f(s0, t0);
  glVertex2f(x0, y1);
  glEnd();
}

// ---- times and gaps ----

static void format_time_ms(char *out, size_t size, double seconds) {
  // Rounds to the nearest millisecond and clamps negative times to zero. Example: 83.4567 s
  // becomes 83457 ms, printed as "1:23.457".
  long ms = std::lround(seconds * 1000);
  if (ms < 0) ms = 0;
  snprintf(out, size, "%ld:%02ld.%03ld", ms / 60000, ms / 1000 % 60, ms % 1000);
}

static void format_time_tenths(char *out, size_t size, const char *label, double seconds) {
  // Truncates rather than rounds and shows tenths. Example: 83.4567 s becomes 83456 ms, printed as
  // label followed by "1:23.4".
  long ms = (long)(seconds * 1000);
  if (ms < 0) ms = 0;
  snprintf(out, size, "%s%ld:%02ld.%ld", label, ms / 60000, ms / 1000 % 60, ms % 1000 / 100);
}

// The gate field of the running session, for the lap rules.
struct Field {
  // field.order points into this vector's storage, so the GateField is valid only while this Field
  // lives and the vector isn't changed.
  std::vector<const RacerTiming *> order;
  GateField field;
};
// Lists the timing of each racer in running order, skipping slots that have none. A lap limit at
// or above NO_LAP_LIMIT is passed on as 0.
static void build_field(Field *f) {
  int count = 0;
  const RunningOrder *ro = running_order(&count);
  f->order.clear();
  for (int i = 0; i < count; i++)
    if (const RacerTiming *t = racer_timing(ro[i].slot)) f->order.push_back(t);
  f->field = GateField{};
  f->field.order = f->order.data();
  f->field.count = (int)f->order.size();
  f->field.start_tick = session_clock()->start_tick;
  f->field.tick = session_clock()->tick;
  int limit = session_clock()->lap_limit;
  f->field.lap_limit = limit >= NO_LAP_LIMIT ? 0 : limit;
  f->field.slow_factor = 1.5f;
  f->field.slow_grace = 10;
}

// Seconds between two racers at the last crossing both have made: their own last ticks at
// equal counts, else both crossing ticks at the lower count - 1; 0 when a tick is missing.
static double gap_seconds(int count_a, int32_t last_a, const RacerTiming *a, int count_b,
                          int32_t last_b, const RacerTiming *b) {
  // Example: a has 5 crossings and b has 4, so k is 3 and both ticks come from crossing index 3.
  // The result is positive when b crossed later, meaning a is ahead.
  int32_t ta, tb;
  if (count_a == count_b) {
    ta = last_a;
    tb = last_b;
  } else {
    int k = std::min(count_a, count_b) - 1;
    // k is negative when either racer has no crossings yet.
    if (k < 0 || !a || !b) return 0;
    ta = crossing_tick(a, k);
    tb = crossing_tick(b, k);
  }
  if (ta < 0 || tb < 0) return 0;
  return (tb - ta) * TICK;
}

// The best lap from lap 2 on (smallest non-zero time); lap 0, time 0 with fewer than two.
static int best_lap(const RacerTiming *t, const GateField *field, float *time) {
  // The loop starts at lap 2, so lap 1 never counts. Because the comparison is strict, an equal
  // later lap keeps the earlier one.
  int best = 0;
  *time = 0;
  int done = t ? laps_completed(t) : 0;
  for (int lap = 2; lap <= done; lap++) {
    float lt = lap_time(t, lap, field);
    if (lt > 0 && (best == 0 || lt < *time)) {
      best = lap;
      *time = lt;
    }
  }
  return best;
}

// Example with F = 3 and N = 5: 2 crossings give 0 laps, 3 to 7 give 1 lap, and 8 gives 2 laps.
static int laps_from_crossings(int crossings) {
  int F = first_lap_gates(), N = normal_lap_gates();
  if (crossings < F || N <= 0) return 0;
  return (crossings - F) / N + 1;
}

// ---- the general HUD ----

// The results board; returns true when drawn.
static bool draw_results_board(int viewed_slot, Field *fd) {
  // Draws nothing and returns false until the results are final or the leader has finished under
  // the lap rules of fd. Before then no board takes space in the general HUD.
  int running = 0;
  running_order(&running);
  if (running < 1) return false;
  const SessionClock *clock = session_clock();
  bool final = clock->results_final != 0;
  int leader = race_leader();
  RacerTiming *lt = leader >= 0 ? racer_timing(leader) : nullptr;
  if (!final && !(lt && has_finished(lt, &fd->field))) return false;
  int count = 0;
  const RunningOrder *entries = final ? final_order(&count) : running_order(&count);
  char text[1200];
  // Every cell's text goes out in batches of 256 glyphs with one bind of the font; the
  // boxes beneath are drawn as they come.
  text_batch_begin();
  glPushMatrix();
  glTranslatef(0.25f, -0.25f, 0);
  // One box from y 1 down to -0.5 sits behind the title line and the half-height header row.
  hud_box(0, 0, 0, 0.25f, 0, 1, 19, -0.5f);
  draw_text_centred_shadowed(1, 1, 1, 1, 0, 19, final ? "Final Results" : "Unofficial Results");
  next_line();
  glPushMatrix();
  // At half scale the header columns run from 0 to 38, which is the same 19 full units as the rows
  // below.
  glScalef(0.5f, 0.5f, 1);
  static const struct {
    const char *title;
    float left, right;
  } heads[] = {{"Pos.", 0, 4},      {"No.", 4, 8},         {"Lap", 8, 12.5f},
               {"Gap", 12.5f, 23}, {"Best Time", 23, 33}, {"BLap", 33, 38}};
  for (const auto &h : heads) draw_text_centred_shadowed(1, 1, 1, 1, h.left, h.right, h.title);
  glPopMatrix();
  next_line(0.5f);
  int listed = 0;
  for (int i = 0; i < count; i++) {
    const RunningOrder &e = entries[i];
    RacerTiming *t = racer_timing(e.slot);
    // Unofficial boards list only racers that have finished. The position printed is still the
    // index in the running order, while `listed` counts only the drawn rows for the striping.
    if (!final && !(t && has_finished(t, &fd->field))) continue;
    next_line();
    listed++;
    if (listed % 2 == 0) hud_box(1, 1, 1, 0.25f, 0, 1, 19, 0);
    // The viewed racer's row is full white and the others light grey.
    float c = e.slot == viewed_slot ? 1 : 0.75f;
    const Racer *r = racer_at(e.slot);
    snprintf(text, sizeof text, "%d", i + 1);
    draw_text_right(c, c, c, 1, 1.5f, text);
    snprintf(text, sizeof text, "%3s", r ? r->number : "");
    draw_text_right(c, c, c, 1, 4, text);
    snprintf(text, sizeof text, "L%d", laps_from_crossings(e.crossings));
    draw_text_right(c, c, c, 1, 6.25f, text);
    double gap = 0;
    if (i > 0) {
      const RunningOrder &p = entries[i - 1];
      // The gap to the entry directly above, measured at the last crossing both have made and
      // clamped at zero.
      gap = gap_seconds(p.crossings, p.last_tick, racer_timing(p.slot), e.crossings, e.last_tick, t);
      if (gap < 0) gap = 0;
    }
    snprintf(text, sizeof text, "%7.3f", gap);
    draw_text_right(c, c, c, 1, 11, text);
    float best_time;
    int best = best_lap(t, &fd->field, &best_time);
    format_time_ms(text, sizeof text, best_time);
    draw_text_right(c, c, c, 1, 16.5f, text);
    snprintf(text, sizeof text, "(%d)", best);
    draw_text_right(c, c, c, 1, 19, text);
  }
  if (final && count > 0) {
    next_line();
    char time[64];
    // Total time runs from the session start tick to the first entry's last tick.
    format_time_ms(time, sizeof time, (entries[0].last_tick - clock->start_tick) * TICK);
    snprintf(text, sizeof text, "Total Race Time: %s", time);
    draw_text_grey(text);
    next_line(2);
    glPushMatrix();
    glScalef(0.5f, 0.5f, 1);
    for (int i = 0; i < count; i++) {
      const RunningOrder &e = entries[i];
      RacerTiming *t = racer_timing(e.slot);
      int32_t last = t ? crossing_tick(t, crossing_count(t) - 1) : -1;
      // A racer is listed as penalized when its order tick lies later than its own last crossing
      // tick. Example: a last crossing at tick 1000 and an order tick of 1200 print 200 * TICK
      // seconds.
      if (!t || last < 0 || e.last_tick <= last) continue;
      const Racer *r = racer_at(e.slot);
      // n accumulates the length written so far, so each later snprintf appends after it within
      // the 1200-byte buffer.
      int n = snprintf(text, sizeof text, "%3s penalized ", r ? r->number : "");
      if (e.laps_lost > 0)
        n += snprintf(text + n, sizeof text - n, "%d %s ", e.laps_lost, e.laps_lost == 1 ? "lap" : "laps");
      snprintf(text + n, sizeof text - n, "%.2f seconds for cutting track", (e.last_tick - last) * TICK);
      draw_text_shadowed(1, 0, 0, 1, text);
      next_line();
    }
    glPopMatrix();
  }
  glPopMatrix();
  text_batch_end();
  return true;
}

void draw_hud(int viewed_slot, const HudOptions *o) {
  // 50 lines fit the screen height. When the results board is drawn, the remaining lines move
  // right by 19.5 units to clear its 19-unit width.
  hud_begin(50);
  Field fd;
  build_field(&fd);
  if (session_active() && draw_results_board(viewed_slot, &fd)) glTranslatef(19.5f, 0, 0);
  char text[256];
  if (o->draw_fps) {
    snprintf(text, sizeof text, "FPS - %d", o->fps);
    draw_text_grey(text);
    next_line();
  }
  if (o->draw_time) {
    const SessionClock *c = session_clock();
    // Before the start the clock reads zero rather than negative. The tenths below are cut from
    // the rounded milliseconds.
    double t = std::max(c->tick - c->start_tick, 0) * TICK;
    long ms = std::lround(t * 1000);
    snprintf(text, sizeof text, "Time - %ld:%02ld.%ld ", ms / 60000, ms / 1000 % 60, ms % 1000 / 100);
    draw_text_grey(text);
    next_line();
  }
  if (o->draw_ping && o->connected) {
    snprintf(text, sizeof text, "Ping - %dms (%dms offset)", o->ping_ms, o->offset_ms);
    draw_text_grey(text);
    next_line();
  }
  if (o->render_stats) {
    const RenderStats *now = render_stats(), *max = render_stats_max();
    const struct {
      const char *label;
      uint32_t now, max;
    } lines[] = {{"Ground polygons", now->ground_polygons, max->ground_polygons},
                 {"Model polygons", now->model_polygons, max->model_polygons},
                 {"Billboards", now->billboards, max->billboards},
                 {"Decals", now->decals, max->decals},
                 {"Texture Changes", now->texture_changes, max->texture_changes},
                 {"Shader Changes", now->shader_changes, max->shader_changes}};
    for (const auto &l : lines) {
      // The max shown is the larger of the current and stored maxima, so it never reads below the
      // current value.
      snprintf(text, sizeof text, "%s - %d max=%d", l.label, (int)l.now, (int)std::max(l.now, l.max));
      draw_text_grey(text);
      next_line();
    }
  }
  const MessageLog *log = message_log();
  for (int k = log->visible; k >= 1; k--) {
    // The log is a ring buffer, and k counting down prints the oldest visible line first. The
    // double modulo keeps the index non-negative. Example with 8 lines, write_index 1 and visible
    // 3: the indices are 6, 7 and 0.
    int i = ((log->write_index - k) % MESSAGE_LOG_LINES + MESSAGE_LOG_LINES) % MESSAGE_LOG_LINES;
    draw_text_grey(log->lines[i]);
    next_line();
  }
  hud_end();
}

// ---- the rider HUD ----

static void draw_tachometer(const Bike *bike) {
  // The dial is sized as a fixed fraction of the screen height. The origin moves to the
  // bottom-right corner and then one dial radius up and left, so the dial from -1 to 1 touches
  // both edges.
  float G = s_hud.hy * 0.23340251f;
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(s_hud.hx, -s_hud.hy, -1);
  glScalef(G, G, G);
  glTranslatef(-1, 1, 0);
  glColor4f(1, 1, 1, 1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (s_hud.tach) textured_quad(s_hud.tach, -1, -1, 1, 1, 0, 0, 1, 1);
  if (s_hud.shifter) {
    int gear = bike->gear;
    // Gear picks a cell in a 3 by 3 grid of the shifter picture, with the column from gear % 3 and
    // the row from gear / 3, both wrapped to be non-negative. Example: gear 4 gives (1/3, 1/3),
    // and gear -1 gives (2/3, 0).
    float cx = (float)(((gear % 3) + 3) % 3) / 3, cy = (float)(((gear / 3) % 3 + 3) % 3) / 3;
    glColor4f(1, 1, 1, 1);
    textured_quad(s_hud.shifter, -1.0f / 3, -1.0f / 3, 1.0f / 3, 1.0f / 3, cx, cy, cx + 1.0f / 3,
                  cy + 1.0f / 3);
  }
  float rpm = engine_rpm(bike);
  // At 8000 rpm the factor is 0.375 - 0.375 = 0 and the needle points straight up. At 0 rpm it
  // turns 135 degrees counter-clockwise, and at 16000 rpm it turns 135 degrees clockwise.
  glRotatef(-(rpm * 0.000046875f - 0.375f) * 360, 0, 0, 1);
  glDisable(GL_TEXTURE_2D);
  glColor4f(0.75f, 0, 0, 1);
  glBegin(GL_TRIANGLES);
  glVertex2f(0, 0.75f);
  glVertex2f(-0.1f, 0.25f);
  glVertex2f(0.1f, 0.25f);
  glEnd();
  glPopMatrix();
}

// Drawn from the bottom-left corner at a fixed fraction of the screen height. The texts are placed
// on the board picture in board units.
static void draw_pit_board(int slot, const Racer *racer, Field *fd) {
  const SessionClock *clock = session_clock();
  RacerTiming *t = racer_timing(slot);
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(-s_hud.hx, -s_hud.hy, -1);
  float s = s_hud.hy * 0.62271790f;
  glScalef(s, s, s);
  glColor4f(1, 1, 1, 1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (s_hud.pitboard) textured_quad(s_hud.pitboard, 0, 0.125f, 1, 0.8125f, 0, 0.1875f, 1, 0.875f);
  glTranslatef(0.37109375f, 0.6796875f, 0);
  glScalef(0.0703125f, 0.0703125f, 1);
  char text[128];
  draw_text(0, 0, 0, 1, racer->number, TEXT_MODE_COLOUR);
  next_line(2);
  glPushMatrix();
  glScalef(1.25f, 1.25f, 1);
  int count = 0;
  const RunningOrder *order = running_order(&count);
  int pos = 0;
  // Takes the racer's index in the running order; a slot that isn't listed keeps pos 0 and reads
  // as P1.
  for (int i = 0; i < count; i++)
    if (order[i].slot == slot) pos = i;
  if (clock->time_trial) snprintf(text, sizeof text, "P%d", pos + 1);
  else snprintf(text, sizeof text, "L%d P%d", (t ? laps_completed(t) : 0) + 1, pos + 1);
  draw_text(0, 0, 0, 1, text, TEXT_MODE_COLOUR);
  next_line();
  double gap = 0;
  if (count >= 2) {
    // The leader is compared with second place and everyone else with the racer just ahead, so the
    // leader's gap is normally positive and everyone else's negative.
    int other = pos == 0 ? 1 : pos - 1;
    const RunningOrder &me = order[pos], &o = order[other];
    // Positive means this racer is ahead.
    gap = gap_seconds(me.crossings, me.last_tick, t, o.crossings, o.last_tick,
                      racer_timing(o.slot));
  }
  snprintf(text, sizeof text, "%+.1f ", gap);
  draw_text(0, 0, 0, 1, text, TEXT_MODE_COLOUR);
  // The lines below start 2 units further left, making room for the longer time texts.
  glTranslatef(-2, 0, 0);
  double last = 0, best = 0;
  if (clock->time_trial) {
    last = clock->last_lap * TICK;
    best = clock->best_lap * TICK;
  } else if (t) {
    // A last lap is shown only once two laps are complete, matching best_lap, which ignores lap 1.
    if (laps_completed(t) >= 2) last = lap_time(t, -1, &fd->field);
    float bt;
    best_lap(t, &fd->field, &bt);
    best = bt;
  }
  if (last > 0) {
    next_line();
    format_time_tenths(text, sizeof text, "Last - ", last);
    strcat(text, " ");
    draw_text(0, 0, 0, 1, text, TEXT_MODE_COLOUR);
  }
  if (best > 0) {
    next_line();
    format_time_tenths(text, sizeof text, "Best - ", best);
    draw_text(0, 0, 0, 1, text, TEXT_MODE_COLOUR);
  }
  glPopMatrix();
  glPopMatrix();
}

// For each racer ahead in the order with more crossings, finds this racer's crossing at the same
// gate as that racer's latest crossing, k laps earlier. Example with N = 5, 12 own crossings and
// 14 for the other: k = 1 and idx = 8, the same gate as the other's index 13. That racer is listed
// when it arrived within 3 s of this racer, and this racer passed that gate no more than 15 s
// before its own last crossing.
static void draw_blue_flags(int slot) {
  int count = 0;
  const RunningOrder *order = running_order(&count);
  RacerTiming *own = racer_timing(slot);
  int F = first_lap_gates(), N = normal_lap_gates();
  if (count < 2 || !own || N <= 0) return;
  int own_crossings = crossing_count(own);
  if (own_crossings < F) return;
  int32_t own_last = crossing_tick(own, own_crossings - 1);
  std::string bar;
  for (int i = 0; i < count && order[i].slot != slot; i++) {
    RacerTiming *ot = racer_timing(order[i].slot);
    if (!ot) continue;
    int other = crossing_count(ot);
    if (other <= own_crossings) continue;
    // k is the smallest whole number of laps that brings the gate index below this racer's
    // crossing count, so idx always names a crossing it has already made.
    int k = (other - own_crossings - 1) / N + 1;
    int idx = other - N * k - 1;
    int32_t f = crossing_tick(own, idx);
    int32_t other_last = crossing_tick(ot, other - 1);
    if (f < 0 || other_last < f || (own_last - f) * TICK > 15) continue;
    double d = (other_last - f) * TICK;
    if (!(d > 0 && d <= 3)) continue;
    char part[64];
    const Racer *r = racer_at(order[i].slot);
    snprintf(part, sizeof part, " %.5s (%.1f) ", r ? r->number : "", d);
    // Parts that would push the text past the length limit are dropped, not cut.
    if (bar.size() + strlen(part) < 1024 - 40) bar += part;
  }
  if (bar.empty()) return;
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(-s_hud.hx, -s_hud.hy, -1);
  // The band is one line tall, with 15 lines per half screen, across the full screen width at the
  // bottom.
  float s = s_hud.hy / 15;
  glScalef(s, s, s);
  float w = 2 * s_hud.hx / s;
  hud_box(0, 0.5f, 1, 0.5f, 0, 0, w, 1);
  draw_text_centred(1, 1, 1, 1, 0, w, bar.c_str());
  glPopMatrix();
}

// The map hangs from the top-right corner, one scaled unit wide. The 90 degree turn about x lays
// the x-z ground plane flat on the screen with z running down. Positions divided by the terrain
// extent map 0..extent onto 0..1 of the map.
static void draw_map(int viewed_slot) {
  uint32_t map = track_map_texture();
  const Terrain *terrain = terrain_current();
  if (!map || !terrain || terrain->extent <= 0) return;
  float E = terrain->extent;
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(s_hud.hx, s_hud.hy, -1);
  float s = s_hud.hy * 0.46680503f;
  glScalef(s, s, s);
  glTranslatef(-1, 0, 0);
  glRotatef(90, 1, 0, 0);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, map);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex3f(0, 0, 0);
  glTexCoord2f(0, 1);
  glVertex3f(0, 0, 1);
  glTexCoord2f(1, 1);
  glVertex3f(1, 0, 1);
  glTexCoord2f(1, 0);
  glVertex3f(1, 0, 0);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  auto square = [](float x, float z, float h) {
    glVertex3f(x - h, 0, z - h);
    glVertex3f(x - h, 0, z + h);
    glVertex3f(x + h, 0, z + h);
    glVertex3f(x + h, 0, z - h);
  };
  auto body_xz = [&](const Racer *r, float *x, float *z) {
    const dReal *p = dBodyGetPosition(r->bike->bodies[FRAME_BODY]);
    *x = (float)p[0] / E;
    *z = (float)p[2] / E;
  };
  glColor4f(0, 0, 0, 1);
  glBegin(GL_QUADS);
  // Black squares of half size 1/64 are drawn first as outlines. Coloured squares of half size
  // 1/128 are then drawn from last place to the leader, so the leader ends on top.
  for (int slot = 0; slot < racer_count(); slot++) {
    const Racer *r = racer_at(slot);
    if (!r || !r->bike) continue;
    float x, z;
    body_xz(r, &x, &z);
    square(x, z, 1.0f / 64);
  }
  glEnd();
  int count = 0;
  const RunningOrder *order = running_order(&count);
  glBegin(GL_QUADS);
  for (int i = count - 1; i >= 0; i--) {
    const Racer *r = racer_at(order[i].slot);
    if (!r || !r->bike) continue;
    const RacerTiming *t = racer_timing(order[i].slot);
    // Finished racers are grey, the leader green, and everyone else white.
    if (t && t->finished) glColor4f(0.25f, 0.25f, 0.25f, 1);
    else if (i == 0) glColor4f(0, 1, 0, 1);
    else glColor4f(1, 1, 1, 1);
    float x, z;
    body_xz(r, &x, &z);
    square(x, z, 1.0f / 128);
  }
  glEnd();
  const Racer *v = racer_at(viewed_slot);
  if (v && v->bike) {
    float x, z;
    body_xz(v, &x, &z);
    const dReal *m = dBodyGetRotation(v->bike->bodies[FRAME_BODY]);
    // The frame's z axis in the ground plane.
    float heading = std::atan2((float)m[2], (float)m[10]);
    glPushMatrix();
    glTranslatef(x, 0, z);
    glRotatef(heading * 180 / (float)M_PI, 0, 1, 0);
    auto tri = [](float ax, float az, float bx, float bz, float cx, float cz) {
      glVertex3f(ax, 0, az);
      glVertex3f(bx, 0, bz);
      glVertex3f(cx, 0, cz);
    };
    glBegin(GL_TRIANGLES);
    glColor4f(0, 0, 0, 1);
    // The viewed racer's arrow is a black shape drawn first with a smaller red one over it, turned
    // to the frame's heading.
    tri(0, -0.03515625f, -0.03515625f, 0.03515625f, 0.03515625f, 0.03515625f);
    tri(0, -0.03515625f, -0.0234375f, 0.05859375f, 0.0234375f, 0.05859375f);
    glColor4f(1, 0, 0, 1);
    tri(0, -0.0234375f, -0.0234375f, 0.0234375f, 0.0234375f, 0.0234375f);
    tri(0, -0.0234375f, -0.01171875f, 0.046875f, 0.01171875f, 0.046875f);
    glEnd();
    glPopMatrix();
  }
  glPopMatrix();
}

// Shows for the first 3 seconds of session ticks, fading out over the last second. Example: t =
// 2.5 gives alpha 0.5.
static void draw_intro(const HudOptions *o) {
  const SessionClock *c = session_clock();
  float t = (float)(c->tick * TICK);
  if (t >= 3) return;
  float a = std::clamp(3 - t, 0.0f, 1.0f);
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(0, 0, -1);
  glScalef(0.1f, 0.1f, 0.1f);
  if (o->series_event_name) {
    draw_text_centred_shadowed(1, 1, 1, a, -10, 10, o->series_event_name);
  } else {
    draw_text_centred_shadowed(1, 1, 1, a, -10, 10, track_display_name());
    char length[128];
    race_length_text(length, sizeof length, c->duration, c->extra_laps);
    next_line();
    // The line step happens either way; a time trial just leaves the length line empty.
    if (!c->time_trial) draw_text_centred_shadowed(1, 1, 1, a, -10, 10, length);
  }
  glPopMatrix();
}

void draw_followed_name(int slot) {
  const Racer *r = racer_at(slot);
  if (!r || r->kind != RACER_REMOTE || !r->name[0]) return;
  hud_begin(30);
  glTranslatef(0, -28, 0);
  draw_text_centred_shadowed(1, 1, 1, 1, 0, hud_width(30), r->name);
  hud_end();
}

// The racer's gauges need a bike and share one Field built here. The intro is drawn even when the
// viewed slot has no bike.
void draw_rider_hud(int viewed_slot, const HudOptions *o) {
  const Racer *r = racer_at(viewed_slot);
  glMatrixMode(GL_MODELVIEW);
  if (r && r->bike) {
    Field fd;
    build_field(&fd);
    draw_tachometer(r->bike);
    draw_pit_board(viewed_slot, r, &fd);
    draw_blue_flags(viewed_slot);
    draw_followed_name(viewed_slot);
    if (o->lean_indicator) draw_lean_indicator(viewed_slot);
    draw_map(viewed_slot);
  }
  draw_intro(o);
}

// Expresses the ground normal under the bike in the frame's own axes; e is its angle from the
// frame's y axis toward x. The arc runs from e - pi/2 to -pi/2 when e >= 0, otherwise from pi/2 to
// e + pi/2. It turns red when |e| exceeds 0.2 pi.
void draw_lean_indicator(int slot) {
  const Racer *r = racer_at(slot);
  const Terrain *terrain = terrain_current();
  if (!r || !r->bike || !terrain) return;
  dBodyID frame = r->bike->bodies[FRAME_BODY];
  const dReal *p = dBodyGetPosition(frame);
  Vec3 n;
  terrain_normal(terrain, (float)p[0], (float)p[2], &n);
  dVector3 local;
  dBodyVectorFromWorld(frame, n.x, n.y, n.z, local);
  float e = std::atan2((float)local[0], (float)local[1]);
  float t0 = e >= 0 ? e - (float)M_PI / 2 : (float)M_PI / 2;
  float t1 = e >= 0 ? -(float)M_PI / 2 : e + (float)M_PI / 2;
  float red = std::fabs(e) > 0.2f * (float)M_PI ? 1 : 0;
  // About 31 segments per pi radians, plus 2. Example: e = 0.5 spans 0.5 rad, so floor(4.93) + 2 =
  // 6 pairs, while e = 0 gives a zero-width arc of 2 pairs.
  int pairs = (int)std::floor(std::fabs(t1 - t0) * 31 / M_PI) + 2;
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(0, 0, -1);
  float s = s_hud.hy * 0.93361005f;
  glScalef(s, s, s);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBegin(GL_TRIANGLE_STRIP);
  // Each pair holds an inner point at radius 0.5 with alpha 0 and an outer point at radius 1 with
  // alpha 0.25, so the band fades toward the centre. Angles are measured from straight up.
  for (int i = 0; i < pairs; i++) {
    float th = t0 + (t1 - t0) * i / (pairs - 1);
    glColor4f(red, 0, 0, 0);
    glVertex2f(0.5f * std::sin(th), 0.5f * std::cos(th));
    glColor4f(red, 0, 0, 0.25f);
    glVertex2f(std::sin(th), std::cos(th));
  }
  glEnd();
  glPopMatrix();
}

// ---- the broadcast overlay of a track camera ----

constexpr float LAP_BOX = 5;

// The longest start of `name` that fits `width` units (the ticker's name boxes).
static void fit_text(char *out, size_t size, const char *name, float width) {
  // Drops one trailing byte at a time until the text fits, and may end with an empty string.
  snprintf(out, size, "%s", name);
  for (size_t n = strlen(out); n > 0 && text_width(out) > width; n--) out[n - 1] = 0;
}

// Lays out one ticker slot: the position on dark grey in 0..3, the number on white in 3..6 and the
// shortened name on white from 6.5 to the slot's end.
static void draw_ticker_entry(int place, const RunningOrder &e, const RunningOrder &leader) {
  char text[96];
  const Racer *r = racer_at(e.slot);
  hud_box(0, 0, 0, 0.6f, 0, 1, TICKER_ENTRY, -1);
  snprintf(text, sizeof text, "%d", place + 1);
  draw_text_centred(1, 1, 1, 1, 0, 3, text);
  hud_box(1, 1, 1, 1, 3, 0.95f, 6, 0.05f);
  snprintf(text, sizeof text, "%3s", r ? r->number : "");
  glPushMatrix();
  glTranslatef(3.15f, 0, 0);
  draw_text(0, 0, 0, 1, text, TEXT_MODE_COLOUR);
  glPopMatrix();
  hud_box(1, 1, 1, 1, 6.5f, 0.95f, TICKER_ENTRY, 0.05f);
  fit_text(text, sizeof text, r ? r->name : "", TICKER_ENTRY - 6.5f - 0.5f);
  glPushMatrix();
  glTranslatef(6.75f, 0, 0);
  draw_text(0, 0, 0, 1, text, TEXT_MODE_COLOUR);
  glPopMatrix();
  if (place == 0) return;
  // How far it trails the leader at the last gate both have crossed.
  double gap = gap_seconds(leader.crossings, leader.last_tick, racer_timing(leader.slot),
                           e.crossings, e.last_tick, racer_timing(e.slot));
  // Only positive gaps are shown, on the line below the entry.
  if (gap <= 0) return;
  snprintf(text, sizeof text, "%7.3f", gap);
  glPushMatrix();
  glTranslatef(0, -1, 0);
  draw_text_right(1, 1, 1, 1, TICKER_ENTRY - 0.25f, text);
  glPopMatrix();
}

// Uses the laps completed by the first racer in the running order; lap_box_kind decides between
// the green, white and chequered box.
static void draw_lap_box(float right) {
  int count = 0;
  const RunningOrder *order = running_order(&count);
  const RacerTiming *t = count > 0 ? racer_timing(order[0].slot) : nullptr;
  int R = t ? laps_completed(t) : 0, kind = lap_box_kind(R, session_clock()->lap_limit);
  float x0 = right - LAP_BOX;
  if (kind != LAP_BOX_CHEQUERED) {
    if (kind == LAP_BOX_WHITE) hud_box(1, 1, 1, 1, x0, 1, right, 0);
    else hud_box(0, 0.75f, 0, 1, x0, 1, right, 0);
    char text[32];
    snprintf(text, sizeof text, "Lap %d", R + 1);
    draw_text_centred(0, 0, 0, 1, x0, right, text);
    return;
  }
  // The chequered flag: four black squares in two rows on white.
  hud_box(1, 1, 1, 1, x0, 1, right, 0);
  const float q = 0.5f;  // a square of half a line
  for (int row = 0; row < 2; row++)
    for (int k = 0; k < 4; k++)
      if ((k + row) % 2 == 0) {
        // The squares run from x0 + 1.5 to x0 + 3.5, centred in the 5-unit box, with half-line
        // rows alternating black.
        float sx = x0 + LAP_BOX / 2 - 2 * q + k * q, sy = 1 - 0.5f * row;
        hud_box(0, 0, 0, 1, sx, sy, sx + q, sy - 0.5f);
      }
}

void draw_broadcast_overlay(double total) {
  int count = 0;
  // Once results are final the ticker follows the final order, otherwise the running order.
  const RunningOrder *entries = session_clock()->results_final ? final_order(&count)
                                                               : running_order(&count);
  hud_begin(40);
  float w = hud_width(40);
  if (count > 0) {
    float x;
    // There is one more slot than entries. The extra slot is skipped, but `continue` still runs
    // the loop's step, so it leaves one empty slot of space in each cycle.
    int slots = count + 1, k = ticker_first(total, count, &x);
    text_batch_begin();
    for (; x < w; x += TICKER_ENTRY, k = (k + 1) % slots) {
      if (k == count) continue;
      glPushMatrix();
      glTranslatef(x, 0, 0);
      draw_ticker_entry(k, entries[k], entries[0]);
      glPopMatrix();
    }
    text_batch_end();
  }
  if (session_active()) draw_lap_box(w);
  hud_end();
}

// ---- backdrop and loading screen ----

static void build_label() {
  // Anchored at the bottom-right corner with 32 lines to the screen height; right-aligned at x 0,
  // it ends at the screen's right edge.
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(s_hud.hx, -s_hud.hy, -1);
  float s = s_hud.hy / 16;
  glScalef(s, s, s);
  draw_text_right(0.75f, 0.75f, 0.75f, 1, 0, BUILD_LABEL);
  glPopMatrix();
}

void draw_menu_backdrop() {
  hud_shade(0.2f, 0.2f, 0.2f, 0.5f);
  build_label();
}

void draw_loading_screen(const char *message) {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_ALPHA_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (s_hud.title) {
    // A 2:1 picture covering the screen, the rest cropped.
    float w = s_hud.hx, h = s_hud.hy;
    // Example: hx 1 and hy 0.75 have a ratio under 2, so w becomes 1.5; the picture is wider than
    // the screen and its sides are cropped.
    if (w / h > 2) h = w / 2;
    else w = h * 2;
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, s_hud.title);
    // The picture replaces the colour, with blending off.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1);
    glVertex3f(-w, -h, -1);
    glTexCoord2f(1, 1);
    glVertex3f(w, -h, -1);
    glTexCoord2f(1, 0);
    glVertex3f(w, h, -1);
    glTexCoord2f(0, 0);
    glVertex3f(-w, h, -1);
    glEnd();
  }
  glPopMatrix();
  if (message && *message) {
    velk_log("%s\n", message);
    hud_begin(25);
    glTranslatef(0, -23, 0);
    draw_text_centred_shadowed(1, 1, 1, 1, 0, hud_width(25), message);
    hud_end();
  }
  build_label();
}

// ---- the series standings table ----

void draw_series_standings(const Series *s) {
  // Draws into the caller's current units; the title box is 38 units wide at full scale.
  if (!s) return;
  char text[1100];
  int next = s->completed < s->event_count ? s->completed : -1;
  hud_box(0, 0, 0, 0.5f, 0, 1, 38, 0);
  if (next >= 0) snprintf(text, sizeof text, "Next Event: %.900s", s->events[next].name);
  else snprintf(text, sizeof text, "%.900s Final Standings", s->name);
  draw_text_centred_shadowed(1, 1, 1, 1, 0, 38, text);
  glPushMatrix();
  // The tables are drawn at two-thirds scale, so their 57-unit rows match the 38-unit title.
  glScalef(2.0f / 3, 2.0f / 3, 1);
  next_line();
  // Round-closing events: their round points start with a non-zero value.
  std::vector<int> closing;
  for (int e = 0; e < s->event_count; e++)
    if (s->events[e].round_points[0] != 0) closing.push_back(e);
  int rounds = (int)closing.size();
  int participants = s->robot_count + 1;
  // The last page is the one during which every event has been looked at.
  int looked = std::min(s->completed, s->event_count - 1);
  int last_round = 0;  // the round the event looked at last belongs to
  for (int r = 0; r < rounds && closing[r] < looked; r++) last_round = r + 1;
  last_round = std::min(last_round, std::max(rounds - 1, 0));
  // Each page holds up to eight rounds, and all pages up to last_round are stacked one below the
  // other.
  int pages = last_round / 8 + 1;
  for (int page = 0; page < pages; page++) {
    int r0 = page * 8, r1 = std::min(rounds, r0 + 8);
    hud_box(0, 0, 0, 0.5f, 0, 1, 57, 0);
    draw_text_centred_shadowed(1, 1, 1, 1, 0, 3, "No.");
    draw_text_centred_shadowed(1, 1, 1, 1, 3, 6, "Total");
    for (int r = r0; r < r1; r++) {
      snprintf(text, sizeof text, "Rd %d", r + 1);
      draw_text_centred_shadowed(1, 1, 1, 1, 6 + 6.0f * (r - r0), 12 + 6.0f * (r - r0), text);
    }
    // Totals up to the page's last round, ties by the rank in the last of them.
    std::vector<int> total(participants, 0), last_rank(participants, 0), order(participants);
    // Totals add up every completed round up to the page's last round, not only the rounds shown
    // on it. A rank outside 0 to SERIES_POINTS - 1 earns nothing.
    for (int r = 0; r < r1; r++) {
      int e = closing[r];
      if (e >= s->completed) break;
      for (int p = 0; p < participants; p++) {
        int rank = s->events[e].round_ranks[p];
        if (rank >= 0 && rank < SERIES_POINTS) total[p] += s->events[e].round_points[rank];
        // Ends as the rank in the last completed round-closing event, which breaks ties in the
        // sort.
        last_rank[p] = rank;
      }
    }
    for (int p = 0; p < participants; p++) order[p] = p;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      if (total[a] != total[b]) return total[a] > total[b];
      return last_rank[a] < last_rank[b];
    });
    for (int row = 0; row < participants; row++) {
      int p = order[row];
      next_line();
      if (row % 2 == 1) hud_box(1, 1, 1, 0.25f, 0, 1, 57, 0);
      // The participant after the robots is the player, shown with the player's own bike number in
      // blue-white.
      if (p == s->robot_count) draw_text_centred_shadowed(0.75f, 0.75f, 1, 1, 0, 3, bike_setup()->number);
      else {
        snprintf(text, sizeof text, "%d", s->robots[p]);
        draw_text_centred_shadowed(1, 1, 1, 1, 0, 3, text);
      }
      snprintf(text, sizeof text, "%d", total[p]);
      draw_text_centred_shadowed(1, 1, 1, 1, 3, 6, text);
      for (int r = r0; r < r1; r++) {
        int e = closing[r];
        int first = r == 0 ? 0 : closing[r - 1] + 1;
        // The events of a round run from the one after the previous closing event up to this one.
        // Example with closing {1, 3, 4}: round 1 has 2 motos and round 3 has 1.
        int motos = e - first + 1;
        const SeriesEvent &ev = s->events[e];
        if (e < s->completed) {
          if (motos == 1) snprintf(text, sizeof text, "%d (%d)", ev.round_points[std::clamp(ev.round_ranks[p], 0, SERIES_POINTS - 1)], ev.round_ranks[p] + 1);
          else if (motos == 2)
            snprintf(text, sizeof text, "%d (%d-%d)", ev.round_points[std::clamp(ev.round_ranks[p], 0, SERIES_POINTS - 1)],
                     s->events[first].finishes[p] + 1, ev.finishes[p] + 1);
          else
            snprintf(text, sizeof text, "%d (%d-%d-%d)", ev.round_points[std::clamp(ev.round_ranks[p], 0, SERIES_POINTS - 1)],
                     s->events[first].finishes[p] + 1, s->events[first + 1].finishes[p] + 1,
                     ev.finishes[p] + 1);
        } else if (motos == 2 && first < s->completed) {
          // The first of two motos is done and the second isn't, so only the first finish is
          // shown.
          snprintf(text, sizeof text, "- (%d-)", s->events[first].finishes[p] + 1);
        } else {
          snprintf(text, sizeof text, "-");
        }
        draw_text_centred_shadowed(1, 1, 1, 1, 6 + 6.0f * (r - r0), 12 + 6.0f * (r - r0), text);
      }
    }
    next_line(1.5f);
  }
  glPopMatrix();
}
