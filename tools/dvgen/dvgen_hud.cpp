// dvgen: the HUD's fonts and pictures: the text font and the two number fonts in the glyph
// band format (cells marked in the colour of the top-left pixel), the tachometer dial, the
// gear digits, the pit board and the title picture of the loading screen.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/hud.h"
#include "tools/dvgen/dvgen.h"

namespace {

const double PI = 3.14159265358979323846;

// ---- the stroke font ----
// Glyphs are strokes on a grid with the baseline at y 0, capitals 7 high, small letters 5,
// descenders to -2. A stroke is "x,y x,y ..." (straight segments); "~" in front smooths it
// (corner cutting); "o cx,cy rx,ry" is an ellipse; "a cx,cy rx,ry a0,a1" an arc (degrees,
// counter-clockwise from +x, either direction). Strokes are separated by "|".
struct StrokeGlyph {
  char ch;
  double width;  // ink box width, grid units
  const char *strokes;
};

const StrokeGlyph GLYPHS[] = {
    {'!', 0, "0,7 0,2|0,0 0,0.01"},
    {'"', 1.6, "0,7 0,5|1.6,7 1.6,5"},
    {'#', 5, "1.7,7 1,0|4,7 3.3,0|0,4.6 5,4.6|0,2.4 5,2.4"},
    {'$', 4.4, "~4.3,5.8 3.4,6.6 2.2,6.8 0.9,6.5 0.1,5.5 0.4,4.4 2.2,3.6 4,2.8 4.4,1.6 3.7,0.5 2.2,0.2 0.8,0.4 0,1.2|2.2,7.7 2.2,-0.8"},
    {'%', 5.6, "0.2,0 5.4,7|o1.3,5.6 1.2,1.4|o4.3,1.4 1.2,1.4"},
    {'&', 5, "~5,0 1.6,4.3 1.1,5.3 1.3,6.4 2.2,7 3.1,6.5 3.3,5.6 2.6,4.6 0.6,3.2 0,2 0.5,0.6 1.8,0 3.2,0.4 4.7,2.3"},
    {'\'', 0, "0,7 0,5.2"},
    {'(', 1.2, "a3.6,2.8 3.6,5.2 133,227"},
    {')', 1.2, "a-2.4,2.8 3.6,5.2 47,-47"},
    {'*', 3.4, "1.7,7 1.7,3.6|0.1,6.2 3.3,4.4|0.1,4.4 3.3,6.2"},
    {'+', 4.4, "2.2,5.2 2.2,0.8|0,3 4.4,3"},
    {',', 0.8, "0.7,0.4 0.7,0 0,-1.3"},
    {'-', 2.8, "0,2.8 2.8,2.8"},
    {'.', 0, "0,0 0,0.01"},
    {'/', 3.2, "0,-1 3.2,7.5"},
    {'0', 4.6, "o2.3,3.5 2.3,3.5"},
    {'1', 4.6, "0.8,5.5 2.6,7 2.6,0"},
    {'2', 4.6, "~0.2,5.5 0.8,6.6 2.3,7 3.8,6.6 4.4,5.4 3.9,4 0,0|0,0 4.6,0"},
    {'3', 4.6, "a2.2,5.3 2.1,1.7 155,-90|a2.2,1.8 2.35,1.8 90,-155"},
    {'4', 4.6, "3.5,0 3.5,7 0,2 4.6,2"},
    {'5', 4.6, "4.3,7 0.5,7 0.2,3.9|~0.2,3.9 1.4,4.5 2.6,4.6 3.9,4.1 4.6,2.4 4.2,0.8 2.6,0 1,0.2 0,1"},
    {'6', 4.6, "~4,6.6 2.7,7 1.3,6.6 0.3,5.2 0,3.4 0,2.1|o2.3,2.2 2.3,2.2"},
    {'7', 4.6, "0,7 4.6,7 1.6,0"},
    {'8', 4.6, "o2.3,5.3 1.9,1.7|o2.3,1.8 2.3,1.8"},
    {'9', 4.6, "~0.6,0.4 1.9,0 3.3,0.4 4.3,1.8 4.6,3.6 4.6,4.9|o2.3,4.8 2.3,2.2"},
    {':', 0, "0,4.6 0,4.61|0,0 0,0.01"},
    {';', 0.8, "0.7,4.6 0.7,4.61|0.7,0.4 0.7,0 0,-1.3"},
    {'<', 4, "4,5.6 0,3 4,0.4"},
    {'=', 4.4, "0,4 4.4,4|0,2 4.4,2"},
    {'>', 4, "0,5.6 4,3 0,0.4"},
    {'?', 3.8, "~0,5.6 0.5,6.6 1.9,7 3.3,6.6 3.8,5.5 3.3,4.4 1.9,3.5 1.9,2.2|1.9,0 1.9,0.01"},
    {'@', 6.4, "o3.2,3 1.3,1.5|4.5,4.5 4.5,1.9 5.1,1.5 5.8,1.8|a3.2,3 3.2,3.6 -15,325"},
    {'A', 5.2, "0,0 2.6,7 5.2,0|0.9,2.4 4.3,2.4"},
    {'B', 5.2, "0,0 0,7 3.4,7|0,3.6 3.5,3.6|0,0 3.5,0|a3.4,5.3 1.7,1.7 -90,90|a3.5,1.8 1.8,1.8 -90,90"},
    {'C', 5, "a2.9,3.5 2.9,3.5 42,318"},
    {'D', 5.2, "0,0 0,7 2.2,7|0,0 2.2,0|a2.2,3.5 3,3.5 -90,90"},
    {'E', 4.5, "4.5,7 0,7 0,0 4.5,0|0,3.6 3.7,3.6"},
    {'F', 4.5, "4.5,7 0,7 0,0|0,3.6 3.7,3.6"},
    {'G', 5.6, "a2.9,3.5 2.9,3.5 42,352|5.6,3.1 3.2,3.1|5.6,3.1 5.6,1.3"},
    {'H', 5, "0,0 0,7|5,0 5,7|0,3.6 5,3.6"},
    {'I', 2.4, "1.2,0 1.2,7|0,7 2.4,7|0,0 2.4,0"},
    {'J', 3.6, "3.6,7 3.6,1.8|a1.8,1.8 1.8,1.8 360,190"},
    {'K', 5, "0,0 0,7|4.8,7 0,2.4|1.6,4 5,0"},
    {'L', 4.3, "0,7 0,0 4.3,0"},
    {'M', 6, "0,0 0,7 3,1.6 6,7 6,0"},
    {'N', 5, "0,0 0,7 5,0 5,7"},
    {'O', 5.8, "o2.9,3.5 2.9,3.5"},
    {'P', 4.8, "0,0 0,7 2.9,7|0,3.2 2.9,3.2|a2.9,5.1 1.9,1.9 -90,90"},
    {'Q', 5.8, "o2.9,3.5 2.9,3.5|3.4,1.5 5.8,-0.8"},
    {'R', 4.9, "0,0 0,7 2.9,7|0,3.4 2.9,3.4|a2.9,5.2 1.8,1.8 -90,90|2.6,3.4 4.9,0"},
    {'S', 4.7, "~4.6,6.1 3.6,6.9 2.3,7 0.9,6.7 0.2,5.6 0.6,4.4 2.3,3.7 4,3 4.7,1.7 4.2,0.5 2.6,0 1,0.2 0,1"},
    {'T', 5, "0,7 5,7|2.5,7 2.5,0"},
    {'U', 5, "0,7 0,2.5|5,7 5,2.5|a2.5,2.5 2.5,2.5 180,360"},
    {'V', 5.2, "0,7 2.6,0 5.2,7"},
    {'W', 7, "0,7 1.7,0 3.5,5.6 5.3,0 7,7"},
    {'X', 5, "0,7 5,0|0,0 5,7"},
    {'Y', 5, "0,7 2.5,3.5 5,7|2.5,3.5 2.5,0"},
    {'Z', 5, "0,7 5,7 0,0 5,0"},
    {'[', 1.6, "1.6,7.5 0,7.5 0,-1.2 1.6,-1.2"},
    {'\\', 3.2, "0,7.5 3.2,-1"},
    {']', 1.6, "0,7.5 1.6,7.5 1.6,-1.2 0,-1.2"},
    {'^', 3.6, "0,4.6 1.8,7 3.6,4.6"},
    {'_', 4.6, "0,-1.2 4.6,-1.2"},
    {'`', 1, "0,7.2 1,6.2"},
    {'a', 3.9, "o1.95,2.5 1.95,2.5|3.9,5 3.9,0"},
    {'b', 4, "0,7 0,0|o2,2.5 2,2.5"},
    {'c', 3.7, "a2.1,2.5 2.1,2.5 42,318"},
    {'d', 4, "4,7 4,0|o2,2.5 2,2.5"},
    {'e', 4, "0.1,2.6 4,2.6|a2,2.5 2,2.5 3,318"},
    {'f', 3, "~3,6.8 2.4,7 1.6,6.8 1.2,5.9 1.2,0|0,5 2.8,5"},
    {'g', 3.9, "o1.95,2.5 1.95,2.5|3.9,5 3.9,-0.4|a1.95,-0.4 1.95,1.6 0,-165"},
    {'h', 3.8, "0,7 0,0|~0,3.7 0.9,4.7 2.1,5 3.3,4.6 3.8,3.5 3.8,0"},
    {'i', 0, "0,5 0,0|0,6.6 0,6.61"},
    {'j', 1.6, "1.6,5 1.6,-0.9|~1.6,-0.9 1.4,-1.7 0.8,-2 0,-1.9|1.6,6.6 1.6,6.61"},
    {'k', 3.8, "0,7 0,0|3.6,5 0,1.8|1.3,2.8 3.8,0"},
    {'l', 0, "0,7 0,0"},
    {'m', 5.8, "0,5 0,0|~0,3.8 0.8,4.8 1.7,5 2.6,4.6 2.9,3.6 2.9,0|~2.9,3.6 3.5,4.7 4.5,5 5.4,4.6 5.8,3.6 5.8,0"},
    {'n', 3.8, "0,5 0,0|~0,3.7 0.9,4.7 2.1,5 3.3,4.6 3.8,3.5 3.8,0"},
    {'o', 4, "o2,2.5 2,2.5"},
    {'p', 4, "0,5 0,-2|o2,2.5 2,2.5"},
    {'q', 4, "4,5 4,-2|o2,2.5 2,2.5"},
    {'r', 3, "0,5 0,0|~0,3.5 0.8,4.6 2,5 3,4.9"},
    {'s', 3.6, "~3.5,4.3 2.6,4.9 1.6,5 0.5,4.7 0.2,3.8 0.8,3 2.8,2.1 3.6,1.3 3.4,0.4 2.2,0 1,0.1 0,0.7"},
    {'t', 2.9, "1.2,6.4 1.2,0.9|~1.2,0.9 1.5,0.1 2.3,0 2.9,0.2|0,5 2.8,5"},
    {'u', 3.8, "0,5 0,1.5|~0,1.5 0.5,0.3 1.7,0 2.9,0.4 3.8,1.5|3.8,5 3.8,0"},
    {'v', 3.8, "0,5 1.9,0 3.8,5"},
    {'w', 5.4, "0,5 1.3,0 2.7,4 4.1,0 5.4,5"},
    {'x', 3.8, "0,5 3.8,0|0,0 3.8,5"},
    {'y', 3.8, "0,5 1.9,0|3.8,5 1.4,-1.4 0.8,-2 0,-2"},
    {'z', 3.8, "0,5 3.8,5 0,0 3.8,0"},
    {'{', 2.2, "~2.2,7.5 1.3,7.2 1.1,6 1.1,4.3 0.8,3.4 0,3.2|~0,3.2 0.8,3 1.1,2.1 1.1,0 1.3,-0.9 2.2,-1.2"},
    {'|', 0, "0,7.5 0,-1.5"},
    {'}', 2.2, "~0,7.5 0.9,7.2 1.1,6 1.1,4.3 1.4,3.4 2.2,3.2|~2.2,3.2 1.4,3 1.1,2.1 1.1,0 0.9,-0.9 0,-1.2"},
    {'~', 4.4, "~0,2.6 0.6,3.4 1.4,3.6 2.2,3.1 3,2.6 3.8,2.8 4.4,3.6"},
};

const StrokeGlyph *find_glyph(char c) {
  for (const StrokeGlyph &g : GLYPHS)
    if (g.ch == c) return &g;
  return nullptr;
}

struct Pt {
  double x, y;
};
typedef std::vector<Pt> Polyline;

// Corner cutting that keeps the end points: the stroke's corners become smooth curves.
Polyline smooth(const Polyline &p) {
  Polyline out = p;
  for (int pass = 0; pass < 3 && out.size() > 2; pass++) {
    Polyline next;
    next.push_back(out.front());
    for (size_t i = 0; i + 1 < out.size(); i++) {
      Pt a = out[i], b = out[i + 1];
      if (i > 0) next.push_back({0.75 * a.x + 0.25 * b.x, 0.75 * a.y + 0.25 * b.y});
      if (i + 2 < out.size()) next.push_back({0.25 * a.x + 0.75 * b.x, 0.25 * a.y + 0.75 * b.y});
    }
    next.push_back(out.back());
    out = next;
  }
  return out;
}

Polyline arc(double cx, double cy, double rx, double ry, double a0, double a1) {
  Polyline p;
  int n = std::max(8, (int)(std::fabs(a1 - a0) / 6));
  for (int i = 0; i <= n; i++) {
    double a = (a0 + (a1 - a0) * i / n) * PI / 180;
    p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return p;
}

std::vector<Polyline> parse_strokes(const char *spec) {
  std::vector<Polyline> out;
  std::string s(spec);
  size_t start = 0;
  while (start <= s.size()) {
    size_t bar = s.find('|', start);
    std::string part = s.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    start = bar == std::string::npos ? s.size() + 1 : bar + 1;
    if (part.empty()) continue;
    char kind = part[0];
    std::vector<double> v;
    for (const char *p = part.c_str() + ((kind == '~' || kind == 'o' || kind == 'a') ? 1 : 0); *p;) {
      char *end;
      double d = strtod(p, &end);
      if (end == p) {
        p++;
        continue;
      }
      v.push_back(d);
      p = end;
    }
    if (kind == 'o' && v.size() >= 4) {
      out.push_back(arc(v[0], v[1], v[2], v[3], 0, 360));
    } else if (kind == 'a' && v.size() >= 6) {
      out.push_back(arc(v[0], v[1], v[2], v[3], v[4], v[5]));
    } else {
      Polyline p;
      for (size_t i = 0; i + 1 < v.size(); i += 2) p.push_back({v[i], v[i + 1]});
      out.push_back(kind == '~' ? smooth(p) : p);
    }
  }
  return out;
}

double segment_distance(double px, double py, Pt a, Pt b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

// How a glyph sits in its cell: grid units to pixels.
struct GlyphStyle {
  double unit;       // pixels per grid unit
  double baseline;   // pixels from the cell's top to the baseline
  double radius;     // stroke half width, grid units
  double bearing;    // space on each side of the ink, grid units
  double squeeze;    // horizontal scale of the ink (condensed digits)
};

int glyph_cell_width(const StrokeGlyph *g, const GlyphStyle &st) {
  double w = g ? g->width * st.squeeze : 0;
  return (int)std::ceil((w + 2 * st.bearing + 2 * st.radius) * st.unit);
}

// Draws the glyph into the cell at (x0, y0) as white with coverage in alpha.
void draw_glyph(Img *im, const StrokeGlyph *g, int x0, int y0, int cell_w, int cell_h,
                const GlyphStyle &st) {
  if (!g) return;
  std::vector<Polyline> strokes = parse_strokes(g->strokes);
  double r = st.radius * st.unit;
  double left = x0 + (st.bearing + st.radius) * st.unit;
  for (Polyline &p : strokes)
    for (Pt &q : p) q = {left + q.x * st.squeeze * st.unit, y0 + st.baseline - q.y * st.unit};
  for (int y = y0 + 1; y < y0 + cell_h; y++)  // the cell's first row carries the marks
    for (int x = x0; x < x0 + cell_w && x < im->w; x++) {
      double d = 1e9;
      for (const Polyline &p : strokes)
        for (size_t i = 0; i + 1 < p.size(); i++)
          d = std::min(d, segment_distance(x + 0.5, y + 0.5, p[i], p[i + 1]));
      double a = std::clamp(r - d + 0.5, 0.0, 1.0);
      if (a > 0) img_set(im, x, y, 1, 1, 1, std::max(a, im->px[((size_t)y * im->w + x) * 4 + 3] / 255.0));
    }
}

const double MARKER[4] = {1, 0, 1, 1};  // magenta, opaque

// A font image: glyph cells left to right in bands of `band` rows, each cell's left column
// marked on the band's first row, every band's first pixel marked; the rest of a band after
// its last mark holds no glyph.
Img font_image(const char *charset, int width, int band, const GlyphStyle &st) {
  struct Cell {
    const StrokeGlyph *g;
    int band, x, w;
  };
  std::vector<Cell> cells;
  int b = 0, x = 0;
  for (const char *c = charset; *c; c++) {
    const StrokeGlyph *g = find_glyph(*c);
    int w = glyph_cell_width(g, st);
    // The band's last mark must close the cell: a cell needs room for its closing mark.
    if (x + w + 1 > width) {
      b++;
      x = 0;
    }
    cells.push_back({g, b, x, w});
    x += w;
  }
  int bands = 1;
  while (bands < b + 1) bands *= 2;
  Img im = img_make(width, bands * band, 4);
  for (size_t i = 0; i < im.px.size(); i += 4) im.px[i] = im.px[i + 1] = im.px[i + 2] = 255;
  for (const Cell &c : cells) draw_glyph(&im, c.g, c.x, c.band * band, c.w, band, st);
  for (int k = 0; k < bands; k++) img_set(&im, 0, k * band, MARKER[0], MARKER[1], MARKER[2], MARKER[3]);
  for (const Cell &c : cells)
    img_set(&im, c.x + c.w, c.band * band, MARKER[0], MARKER[1], MARKER[2], MARKER[3]);
  return im;
}

// ---- drawing helpers for the pictures ----
void fill_disc(Img *im, double cx, double cy, double r, double cr, double cg, double cb, double ca) {
  for (int y = (int)(cy - r - 2); y <= (int)(cy + r + 2); y++)
    for (int x = (int)(cx - r - 2); x <= (int)(cx + r + 2); x++) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      double a = std::clamp(r - d + 0.5, 0.0, 1.0) * ca;
      if (a > 0) img_blend(im, x, y, cr, cg, cb, a);
    }
}

void stroke_line(Img *im, Pt a, Pt b, double r, double cr, double cg, double cb) {
  int x0 = (int)std::floor(std::min(a.x, b.x) - r - 2), x1 = (int)std::ceil(std::max(a.x, b.x) + r + 2);
  int y0 = (int)std::floor(std::min(a.y, b.y) - r - 2), y1 = (int)std::ceil(std::max(a.y, b.y) + r + 2);
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) {
      double d = segment_distance(x + 0.5, y + 0.5, a, b);
      double al = std::clamp(r - d + 0.5, 0.0, 1.0);
      if (al > 0) img_blend(im, x, y, cr, cg, cb, al);
    }
}

// Text in the stroke font, `h` pixels per line (capitals 7/12 of it), starting at the
// baseline point (x, y); `centre` centres it on x. Returns the width drawn.
double stroke_text(Img *im, const char *text, double x, double y, double h, double weight,
                   double cr, double cg, double cb, bool centre) {
  double unit = h / 12, width = 0;
  for (const char *p = text; *p; p++) {
    const StrokeGlyph *g = find_glyph(*p);
    width += (g ? g->width : 2.6) + 1.6;
  }
  width = (width - 1.6) * unit;
  if (centre) x -= width / 2;
  for (const char *p = text; *p; p++) {
    const StrokeGlyph *g = find_glyph(*p);
    if (g) {
      for (const Polyline &pl : parse_strokes(g->strokes))
        for (size_t i = 0; i + 1 < pl.size(); i++)
          stroke_line(im, {x + pl[i].x * unit, y - pl[i].y * unit},
                      {x + pl[i + 1].x * unit, y - pl[i + 1].y * unit}, weight * unit, cr, cg, cb);
    }
    x += ((g ? g->width : 2.6) + 1.6) * unit;
  }
  return width;
}

// The tachometer: a dark dial, ticks every 500 rpm from 0 to 16000 over 270 degrees
// (0 rpm 135 degrees left of up), numbers every 2000, the red zone from 13000.
Img tach_image() {
  const int S = 512;
  Img im = img_make(S, S, 4);
  double c = S / 2.0;
  fill_disc(&im, c, c, c - 2, 0.75, 0.77, 0.8, 1);
  fill_disc(&im, c, c, c - 12, 0.06, 0.07, 0.09, 1);
  fill_disc(&im, c, c, c - 22, 0.1, 0.11, 0.13, 1);
  auto at = [&](double rpm, double radius) {
    double a = (rpm * 0.000046875 - 0.375) * 2 * PI;  // clockwise from up
    return Pt{c + radius * std::sin(a), c - radius * std::cos(a)};
  };
  for (int rpm = 13000; rpm < 16000; rpm += 50)
    stroke_line(&im, at(rpm, c - 30), at(rpm + 50, c - 30), 9, 0.85, 0.1, 0.08);
  for (int rpm = 0; rpm <= 16000; rpm += 500) {
    bool major = rpm % 2000 == 0, mid = rpm % 1000 == 0;
    double len = major ? 34 : mid ? 24 : 14;
    bool red = rpm >= 13000;
    stroke_line(&im, at(rpm, c - 24), at(rpm, c - 24 - len), major ? 4.5 : 2.5, red ? 1 : 0.95,
                red ? 0.3 : 0.95, red ? 0.25 : 0.95);
    if (major) {
      Pt p = at(rpm, c - 96);
      char label[8];
      snprintf(label, sizeof label, "%d", rpm / 1000);
      stroke_text(&im, label, p.x, p.y + 20, 68, 0.55, red ? 1 : 0.95, red ? 0.3 : 0.95,
                  red ? 0.25 : 0.95, true);
    }
  }
  stroke_text(&im, "x1000 rpm", c, c + 150, 40, 0.5, 0.65, 0.68, 0.72, true);
  // The gear window under the digit the HUD draws at the centre.
  fill_disc(&im, c, c, S / 6.0 + 6, 0.55, 0.57, 0.6, 1);
  fill_disc(&im, c, c, S / 6.0, 0.02, 0.02, 0.03, 1);
  return im;
}

// The gear digits: a 3 x 3 grid, cell (gear mod 3, gear div 3) shows gear + 1 (the bike's
// gear 0 is first), bright amber on transparent.
Img shifter_image() {
  // A power of two on a side, as every texture should be; the cells are thirds of it.
  const int S = 512;
  const double cell = S / 3.0;
  Img im = img_make(S, S, 4);
  for (size_t i = 0; i < im.px.size(); i += 4) im.px[i] = im.px[i + 1] = im.px[i + 2] = 255;
  for (int gear = 0; gear < 9; gear++) {
    char label[4];
    snprintf(label, sizeof label, "%d", gear + 1);
    double cx = (gear % 3 + 0.5) * cell, base = (gear / 3) * cell + cell * 0.5 + 0.29 * cell;
    stroke_text(&im, label, cx, base, cell * 1.0, 0.85, 1, 0.78, 0.2, true);
  }
  return im;
}

// The pit board: a light board with a dark rim on a post, in rows 0.1875 .. 0.875.
Img pitboard_image() {
  const int S = 256;
  Img im = img_make(S, S, 4);
  for (size_t i = 0; i < im.px.size(); i += 4) im.px[i] = im.px[i + 1] = im.px[i + 2] = 255;
  auto box = [&](double x0, double y0, double x1, double y1, double r, double g, double b) {
    for (int y = (int)(y0 * S); y < (int)(y1 * S); y++)
      for (int x = (int)(x0 * S); x < (int)(x1 * S); x++) img_set(&im, x, y, r, g, b, 1);
  };
  box(0.05, 0.42, 0.36, 0.52, 0.35, 0.36, 0.38);   // the arm
  box(0.33, 0.1875, 0.99, 0.875, 0.08, 0.08, 0.1);  // rim
  box(0.345, 0.205, 0.975, 0.857, 0.96, 0.93, 0.72);  // board
  box(0.345, 0.205, 0.975, 0.24, 0.85, 0.2, 0.12);    // a red top strip
  return im;
}

// The title picture of the loading screen: evening sky, hills, the name.
Img title_image() {
  const int W = 1024, H = 512;
  Img im = img_make(W, H, 3);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      double v = (double)y / H;
      double r = lerpd(0.12, 0.95, v * v), g = lerpd(0.22, 0.6, v), b = lerpd(0.42, 0.35, v);
      double hill = H * (0.72 - 0.07 * std::sin(x * 0.006 + 1) - 0.04 * std::sin(x * 0.017));
      double near = H * (0.84 - 0.05 * std::sin(x * 0.004 + 2.5) - 0.02 * fbm2(x * 0.01, 3, 3, 7));
      if (y > hill) r = 0.16, g = 0.2, b = 0.16;
      if (y > near) {
        double n = fbm2(x * 0.05, y * 0.05, 3, 11) * 0.08;
        r = 0.36 + n, g = 0.25 + n, b = 0.16 + n;
      }
      img_set(&im, x, y, r, g, b);
    }
  stroke_text(&im, "DIRTVANE", W / 2.0 + 5, H * 0.46 + 5, 210, 0.75, 0.05, 0.05, 0.08, true);
  stroke_text(&im, "DIRTVANE", W / 2.0, H * 0.46, 210, 0.75, 1, 0.86, 0.45, true);
  stroke_text(&im, "motocross simulator", W / 2.0, H * 0.58, 64, 0.5, 0.95, 0.95, 0.95, true);
  return im;
}

}  // namespace

int gen_hud() {
  // The text font: 64-pixel lines, clean from 10 to 60 pixels a line with its mip chain.
  GlyphStyle text{64.0 / 12, 48, 0.48, 0.75, 1};
  if (!write_png("font.png", font_image(HUD_FONT_CHARSET, 1024, 64, text))) return 0;
  // Number plates: heavy digits, and a condensed cut for numbers that would not fit.
  GlyphStyle numbers{128.0 / 9, 118, 0.8, 0.35, 1};
  if (!write_png("numbers.png", font_image(NUMBER_FONT_CHARSET, 1024, 128, numbers))) return 0;
  GlyphStyle condensed = numbers;
  condensed.squeeze = 0.6;
  condensed.radius = 0.7;
  if (!write_png("numbers-condensed.png", font_image(NUMBER_FONT_CHARSET, 1024, 128, condensed))) return 0;
  return write_png("tach.png", tach_image()) && write_png("shifter.png", shifter_image()) &&
         write_png("pitboard.png", pitboard_image()) && write_png("title.png", title_image());
}
