// HUD text without GL: glyph bands of a font image, text width, the layout of text into
// quads with colour escapes and batches, and plate digits blended into an image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "render/hud.h"
#include "render/texture.h"

namespace {

// A font whose every glyph is `width` line heights wide, "-" included; glyph c's rectangle
// is the c-th 1/256 strip, so a quad tells which character it was.
Font uniform_font(float width) {
  Font f{};
  f.texture = 7;
  f.width = 256;
  f.height = 16;
  for (int c = 0; c < FONT_CODES; c++) {
    f.glyph_width[c] = width;
    f.rect[c][0] = c / 256.0f;
    f.rect[c][1] = 0;
    f.rect[c][2] = (c + 1) / 256.0f;
    f.rect[c][3] = 1;
  }
  return f;
}

struct Collected {
  std::vector<TextQuad> quads;
  std::vector<int> batches;
};
void collect(const TextQuad *q, int n, void *user) {
  Collected *c = (Collected *)user;
  c->quads.insert(c->quads.end(), q, q + n);
  c->batches.push_back(n);
}

char glyph_of(const TextQuad &q) { return (char)(int)(q.s0 * 256 + 0.5f); }

class HudTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Font f = uniform_font(2.0f / 3);
    font_install(FONT_HUD, &f);
  }
  void TearDown() override {
    Font empty{};
    for (int id = 0; id < FONT_COUNT; id++) font_install(id, &empty);
  }
};

}  // namespace

// Two bands: marks at columns 0, 3, 7 of row 0 and 0, 5 of row 4. "a" and "b" fill band 0;
// band 0 has no mark after 7, so "c" goes to band 1.
TEST(FontParse, GlyphBandsAndMarkers) {
  const int W = 16, H = 8;
  std::vector<uint8_t> px(mip_chain_size(W, H, 4), 0);
  auto set = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t *p = &px[(y * W + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
  };
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) set(x, y, 10, 20, 30, 255);  // ink everywhere
  for (int x : {0, 3, 7}) set(x, 0, 255, 0, 255, 255);
  for (int x : {0, 5}) set(x, 4, 255, 0, 255, 255);
  set(9, 2, 255, 0, 255, 255);  // a marker colour off the band rows stays ink
  Font f;
  ASSERT_TRUE(font_parse(&f, px.data(), W, H, "abc"));
  struct Case {
    char c;
    float rect[4];
    float width;
  } cases[] = {
      {'a', {0, 0, 3 / 16.0f, 0.5f}, 3 / 4.0f},
      {'b', {3 / 16.0f, 0, 7 / 16.0f, 0.5f}, 4 / 4.0f},
      {'c', {0, 0.5f, 5 / 16.0f, 1}, 5 / 4.0f},
      {'z', {0, 0, 0, 0}, 2 / 3.0f},  // no glyph
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.c);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(f.rect[(int)k.c][i], k.rect[i]);
    EXPECT_FLOAT_EQ(f.glyph_width[(int)k.c], k.width);
  }
  // Every band-row marker is now transparent white; the off-band one is untouched.
  for (int x : {0, 3, 7}) EXPECT_EQ(0, memcmp(&px[x * 4], "\xff\xff\xff\x00", 4)) << x;
  for (int x : {0, 5}) EXPECT_EQ(0, memcmp(&px[(4 * W + x) * 4], "\xff\xff\xff\x00", 4)) << x;
  EXPECT_EQ(px[(2 * W + 9) * 4 + 1], 0);
  // Space advances like "-" (here without a glyph: 2/3).
  EXPECT_FLOAT_EQ(f.glyph_width[(int)' '], f.glyph_width[(int)'-']);
  // The mip chain follows level 0: the 8x4 level averages the ink and cleared marks.
  EXPECT_GT(px[W * H * 4 + 3], 0);
}

TEST(FontParse, NoMarksNoGlyphs) {
  std::vector<uint8_t> px(mip_chain_size(4, 4, 4), 9);
  px[0] = 1;  // a marker colour found nowhere else
  Font f;
  EXPECT_FALSE(font_parse(&f, px.data(), 4, 4, "ab"));
  EXPECT_FLOAT_EQ(f.glyph_width[(int)'a'], 2.0f / 3);
}

TEST_F(HudTextTest, WidthOfTheLastLineWithEscapesAndTabs) {
  const float g = 2.0f / 3;
  struct Case {
    const char *text;
    float width;
  } cases[] = {
      {"", 0},
      {"abc", 3 * g},
      {"ab\nc", g},              // only the last line counts
      {"abc\r", 0},
      {"abc\t", 16.0f / 3},      // tab stops every 8 spaces of 2/3
      {"\tx", 16.0f / 3 + g},
      {"\033[31mRed\033[0m", 3 * g},
      {"\033[1;32mok", 2 * g},
      {"\033Xab", 2 * g},        // ESC without "[": up to the first of "@".."~" ("X")
      {"\033[12;3Hab", 2 * g},
      {"a\033[", g},             // an escape cut off by the end
      {"a b", 3 * g},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NEAR(text_width(c.text), c.width, 1e-5f);
  }
}

TEST_F(HudTextTest, EscapesColourTheGlyphs) {
  struct Expect {
    char c;
    float r, g, b;
  };
  struct Case {
    const char *text;
    int mode;
    float r, g, b;
    std::vector<Expect> glyphs;
  } cases[] = {
      // Code 31 turns to the palette's dark red; 0 back to the given colour.
      {"\033[31mRed\033[0mtext", TEXT_MODE_COLOUR, 0.2f, 0.4f, 0.6f,
       {{'R', 0.75f, 0, 0}, {'e', 0.75f, 0, 0}, {'d', 0.75f, 0, 0}, {'t', 0.2f, 0.4f, 0.6f}}},
      // The shadow pass ignores 31: all black.
      {"\033[31mRed\033[0mtext", TEXT_MODE_COLOUR | TEXT_MODE_SHADOW, 0, 0, 0,
       {{'R', 0, 0, 0}, {'t', 0, 0, 0}}},
      // Bright and green: palette 10.
      {"\033[1;32mGo", TEXT_MODE_COLOUR, 1, 1, 1, {{'G', 0, 1, 0}, {'o', 0, 1, 0}}},
      // Bright on the given colour adds 0.25, at most 1.
      {"\033[1mHi", TEXT_MODE_COLOUR, 0.5f, 0.9f, 0.1f, {{'H', 0.75f, 1, 0.35f}}},
      // Background codes only act in the shadow pass.
      {"\033[44mA", TEXT_MODE_COLOUR, 1, 1, 1, {{'A', 1, 1, 1}}},
      {"\033[44mA", TEXT_MODE_COLOUR | TEXT_MODE_SHADOW, 0, 0, 0, {{'A', 0, 0, 0.75f}}},
      // Unknown sequences and parameters change nothing.
      {"\033[5;99mA\033[2JB", TEXT_MODE_COLOUR, 0.3f, 0.3f, 0.3f, {{'A', 0.3f, 0.3f, 0.3f}, {'B', 0.3f, 0.3f, 0.3f}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.text + 1) + " mode " + std::to_string(k.mode));
    Collected got;
    text_layout(k.r, k.g, k.b, 0.5f, k.text, k.mode, collect, &got);
    size_t at = 0;
    for (const Expect &e : k.glyphs) {
      while (at < got.quads.size() && glyph_of(got.quads[at]) != e.c) at++;
      ASSERT_LT(at, got.quads.size()) << e.c;
      const TextQuad &q = got.quads[at];
      EXPECT_NEAR(q.r, e.r, 1e-6f) << e.c;
      EXPECT_NEAR(q.g, e.g, 1e-6f) << e.c;
      EXPECT_NEAR(q.b, e.b, 1e-6f) << e.c;
      EXPECT_FLOAT_EQ(q.a, 0.5f);
    }
  }
}

TEST_F(HudTextTest, PenMovesAndBatches) {
  Collected got;
  EXPECT_EQ(text_layout(1, 1, 1, 1, "ab\ncd", TEXT_MODE_COLOUR, collect, &got), 4);
  ASSERT_EQ(got.quads.size(), 4u);
  EXPECT_FLOAT_EQ(got.quads[1].x0, 2.0f / 3);
  EXPECT_FLOAT_EQ(got.quads[2].x0, 0);  // a new line starts at the left, one line down
  EXPECT_FLOAT_EQ(got.quads[2].y0, -1);
  EXPECT_FLOAT_EQ(got.quads[2].y1, 0);
  // Blank texts draw nothing.
  for (const char *blank : {"", "   ", "\t\r\n "}) {
    Collected none;
    EXPECT_EQ(text_layout(1, 1, 1, 1, blank, TEXT_MODE_COLOUR, collect, &none), 0);
    EXPECT_TRUE(none.batches.empty());
  }
  // 600 glyphs: two full batches and the rest.
  std::string long_text(600, 'x');
  Collected many;
  EXPECT_EQ(text_layout(1, 1, 1, 1, long_text.c_str(), TEXT_MODE_COLOUR, collect, &many), 600);
  EXPECT_EQ(many.batches, (std::vector<int>{256, 256, 88}));
  // Without the font's texture nothing is drawn.
  Font f = uniform_font(1);
  f.texture = 0;
  font_install(FONT_HUD, &f);
  Collected untextured;
  EXPECT_EQ(text_layout(1, 1, 1, 1, "abc", TEXT_MODE_COLOUR, collect, &untextured), 0);
}

// ---- plate digits ----
namespace {

// A number font with opaque white digits `digit_px` wide and 8 high in a 128 x 8 image.
Font number_font(int digit_px) {
  Font f{};
  f.width = 128;
  f.height = 8;
  f.pixels = (uint8_t *)malloc(mip_chain_size(128, 8, 4));
  memset(f.pixels, 255, 128 * 8 * 4);
  for (int c = 0; c < FONT_CODES; c++) f.glyph_width[c] = 2.0f / 3;
  for (int d = 0; d < 10; d++) {
    f.rect['0' + d][0] = d * digit_px / 128.0f;
    f.rect['0' + d][1] = 0;
    f.rect['0' + d][2] = (d + 1) * digit_px / 128.0f;
    f.rect['0' + d][3] = 1;
  }
  return f;
}

int painted_columns(const std::vector<uint8_t> &img, int w, int row) {
  int n = 0;
  for (int x = 0; x < w; x++) n += img[(row * w + x) * 4] > 100;
  return n;
}

}  // namespace

TEST_F(HudTextTest, PlateDigitsCentredCondensedAndClipped) {
  const int W = 32, H = 16;
  auto plate = [&] {
    std::vector<uint8_t> img(W * H * 4, 0);
    for (size_t i = 3; i < img.size(); i += 4) img[i] = 255;  // opaque black plate
    return img;
  };
  // Without a number font the image is left alone.
  std::vector<uint8_t> img = plate();
  plate_text(img.data(), W, H, 1, 1, 1, 1, "12");
  EXPECT_EQ(painted_columns(img, W, 8), 0);

  Font wide = number_font(12), narrow = number_font(6);
  font_install(FONT_NUMBERS, &wide);
  font_install(FONT_NUMBERS_CONDENSED, &narrow);
  // Two digits of 12: 24 <= 36, centred from x = 4.
  img = plate();
  plate_text(img.data(), W, H, 1, 0, 0, 1, "12");
  EXPECT_EQ(painted_columns(img, W, 8), 24);
  EXPECT_EQ(img[(8 * W + 3) * 4], 0);
  EXPECT_EQ(img[(8 * W + 4) * 4], 255);
  EXPECT_EQ(img[(8 * W + 4) * 4 + 1], 0);  // red on the glyph's white
  EXPECT_EQ(img[(8 * W + 4) * 4 + 3], 255);  // the plate stays opaque under the digit
  // Rows outside the glyph's 8 (y from 4 to 11) stay black.
  EXPECT_EQ(painted_columns(img, W, 2), 0);
  // Four digits of 12 (48 > 9/8 of 32) switch to the condensed cut.
  img = plate();
  plate_text(img.data(), W, H, 1, 1, 1, 1, "1234");
  EXPECT_EQ(painted_columns(img, W, 8), 24);  // 4 x 6
  // Six condensed digits (36) are still too wide: clipped at both sides.
  img = plate();
  plate_text(img.data(), W, H, 1, 1, 1, 1, "123456");
  EXPECT_EQ(painted_columns(img, W, 8), W);
  // Half alpha blends half way.
  img = plate();
  plate_text(img.data(), W, H, 1, 1, 1, 0.5f, "1");
  EXPECT_NEAR(img[(8 * W + 16) * 4], 128, 1);
}

// The starter data's fonts: every character of each set has a glyph of a sane width, the
// HUD font gets a texture and the number fonts keep their pixels.
TEST(StarterFonts, EveryCharacterHasAGlyph) {
  message_log_clear();
  load_fonts();
  EXPECT_EQ(message_log()->write_index, 0) << message_log()->lines[0];
  const Font *hud = font(FONT_HUD);
  EXPECT_NE(hud->texture, 0u);
  for (const char *c = HUD_FONT_CHARSET; *c; c++) {
    SCOPED_TRACE(*c);
    unsigned char k = (unsigned char)*c;
    EXPECT_GT(hud->rect[k][2], hud->rect[k][0]);
    EXPECT_GT(hud->glyph_width[k], 0.15f);
    EXPECT_LT(hud->glyph_width[k], 1.3f);
  }
  EXPECT_FLOAT_EQ(hud->glyph_width[(int)' '], hud->glyph_width[(int)'-']);
  for (int id : {FONT_NUMBERS, FONT_NUMBERS_CONDENSED}) {
    const Font *f = font(id);
    ASSERT_NE(f->pixels, nullptr);
    for (const char *c = NUMBER_FONT_CHARSET; *c; c++)
      EXPECT_GT(f->rect[(int)*c][2], f->rect[(int)*c][0]) << id << *c;
  }
  // Condensed digits are narrower.
  EXPECT_LT(font(FONT_NUMBERS_CONDENSED)->glyph_width[(int)'8'], font(FONT_NUMBERS)->glyph_width[(int)'8']);
  free_fonts();
}

// The ticker scrolls one entry out every 2 s of the clock, with one empty slot after the
// last entry; the lap box turns white on the last lap and chequered after it.
TEST(BroadcastOverlay, TickerScrollAndLapBox) {
  struct Case {
    double total;
    int entries, first;
    float offset;  // units: -(T/2 - floor(T/2)) x 21.5
  } cases[] = {{0, 3, 0, 0},      {1, 3, 0, -10.75f}, {2, 3, 1, 0},  {7.5, 3, 3, -16.125f},
               {8, 3, 0, 0},      {5, 0, 0, -10.75f}, {81, 39, 0, -10.75f}, {83, 39, 1, -10.75f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " s, " << c.entries << " entries");
    float offset = 1;
    EXPECT_EQ(ticker_first(c.total, c.entries, &offset), c.first);
    EXPECT_FLOAT_EQ(offset, c.offset);
  }
  struct Lap {
    int laps, limit, kind;
  } laps[] = {{0, 3, LAP_BOX_GREEN},      {1, 3, LAP_BOX_GREEN},      {2, 3, LAP_BOX_WHITE},
              {3, 3, LAP_BOX_CHEQUERED},  {4, 3, LAP_BOX_CHEQUERED},  {0, 1, LAP_BOX_WHITE},
              {7, 1000000, LAP_BOX_GREEN}};
  for (const Lap &l : laps) EXPECT_EQ(lap_box_kind(l.laps, l.limit), l.kind) << l.laps << " of " << l.limit;
}
