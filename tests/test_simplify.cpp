// The data generator's edge-collapse simplifier (the racers' far variants): surfaces stay
// closed, openings and texture seams keep their lines, nothing turns over, groups never
// join, and the result is the same on every run.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "tools/dvgen/dvgen_simplify.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// A grid of (nu + 1) x (nv + 1) vertices from a function of (s, t), with texture
// coordinates (s, t): the first and last columns are separate vertices (a seam where the
// surface closes on itself), as the generator's tubes and domes are made.
template <class Fn>
SimplifyMesh grid(int nu, int nv, Fn at) {
  SimplifyMesh m;
  m.attribute_count = 2;
  for (int j = 0; j <= nv; j++)
    for (int i = 0; i <= nu; i++) {
      double s = double(i) / nu, t = double(j) / nv, p[3];
      at(s, t, p);
      m.positions.insert(m.positions.end(), {p[0], p[1], p[2]});
      m.attributes.insert(m.attributes.end(), {s, t});
      m.groups.push_back(0);
    }
  auto idx = [&](int i, int j) { return j * (nu + 1) + i; };
  for (int j = 0; j < nv; j++)
    for (int i = 0; i < nu; i++)
      m.triangles.insert(m.triangles.end(), {idx(i, j), idx(i + 1, j), idx(i + 1, j + 1), idx(i, j), idx(i + 1, j + 1), idx(i, j + 1)});
  return m;
}

struct P {
  double x, y, z;
};
P at(const SimplifyMesh &m, int v) { return {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]}; }
P normal(const SimplifyMesh &m, const std::vector<int> &tris, size_t t) {
  P a = at(m, tris[t]), b = at(m, tris[t + 1]), c = at(m, tris[t + 2]);
  P e = {b.x - a.x, b.y - a.y, b.z - a.z}, f = {c.x - a.x, c.y - a.y, c.z - a.z};
  return {e.y * f.z - e.z * f.y, e.z * f.x - e.x * f.z, e.x * f.y - e.y * f.x};
}
// A corner by its position (vertices of a seam are one corner).
std::tuple<long, long, long> corner(const SimplifyMesh &m, int v) {
  P p = at(m, v);
  return {std::lround(p.x * 1e6), std::lround(p.y * 1e6), std::lround(p.z * 1e6)};
}

// A sphere of radius 1 made like the generator's blobs: poles of coincident vertices,
// a seam down one side, the triangles at the poles shrunk to lines.
SimplifyMesh sphere() {
  return grid(24, 12, [](double s, double t, double *p) {
    double lon = 2 * PI * s, lat = PI * (t - 0.5);
    p[0] = std::cos(lat) * std::sin(lon), p[1] = std::sin(lat), p[2] = std::cos(lat) * std::cos(lon);
  });
}

TEST(Simplify, ClosedSurfaceStaysClosedAndFacingOutAtItsBudget) {
  SimplifyMesh m = sphere();
  for (size_t budget : {200u, 60u, 12u}) {
    SCOPED_TRACE(budget);
    std::vector<int> out = simplify_mesh(m, budget);
    size_t n = out.size() / 3;
    EXPECT_LE(n, budget);
    EXPECT_GE(n + 2, budget);  // one collapse takes two triangles
    // Closed: every edge between two corners is held by exactly two triangles, once each way.
    std::map<std::pair<std::tuple<long, long, long>, std::tuple<long, long, long>>, int> edges;
    for (size_t t = 0; t < out.size(); t += 3)
      for (int k = 0; k < 3; k++) edges[{corner(m, out[t + k]), corner(m, out[t + (k + 1) % 3])}]++;
    for (const auto &e : edges) {
      EXPECT_EQ(e.second, 1);
      auto back = edges.find({e.first.second, e.first.first});
      EXPECT_TRUE(back != edges.end() && back->second == 1);
    }
    // Facing out: no triangle turned over (the sphere is centred on the origin).
    for (size_t t = 0; t < out.size(); t += 3) {
      P nrm = normal(m, out, t), a = at(m, out[t]), b = at(m, out[t + 1]), c = at(m, out[t + 2]);
      EXPECT_GT(nrm.x * (a.x + b.x + c.x) + nrm.y * (a.y + b.y + c.y) + nrm.z * (a.z + b.z + c.z), 0);
    }
  }
}

// A flat sheet over the unit square with a square hole in its middle (a quarter of its
// area) and its texture split in two down the middle (x = 0.5: two vertices at each
// point of that line). Flat, every collapse inside costs nothing, so only the rules keep
// triangles from folding over. Collapsed to an eighth of its triangles: every triangle
// still faces up, the sheet still covers its area once (no hole, no fold, the openings
// where they were, corners and all), no triangle spans the seam, and the seam is still a
// line at x = 0.5 from the outer opening to the hole.
TEST(Simplify, OpeningsAndSeamsKeepTheirLinesAndNothingTurnsOver) {
  const int n = 16;
  SimplifyMesh m;
  m.attribute_count = 2;
  std::map<std::pair<int, int>, int> left, right;  // the seam's two sides
  auto vertex = [&](int i, int j, int side) {
    double x = double(i) / n, z = double(j) / n;
    m.positions.insert(m.positions.end(), {x, 0.0, z});
    m.attributes.insert(m.attributes.end(), {side ? 0.6 + x : x, z});  // the right half elsewhere in the texture
    m.groups.push_back(0);
    return int(m.groups.size()) - 1;
  };
  for (int j = 0; j <= n; j++)
    for (int i = 0; i <= n; i++) {
      if (i <= n / 2) left[{i, j}] = vertex(i, j, 0);
      if (i >= n / 2) right[{i, j}] = vertex(i, j, 1);
    }
  auto v = [&](int i, int j, bool in_right) { return in_right ? right[{i, j}] : left[{i, j}]; };
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      if (i >= n / 4 && i < 3 * n / 4 && j >= n / 4 && j < 3 * n / 4) continue;  // the hole
      bool r = i >= n / 2;
      // Counter-clockwise seen from above (+y).
      m.triangles.insert(m.triangles.end(), {v(i, j, r), v(i, j + 1, r), v(i + 1, j + 1, r),
                                             v(i, j, r), v(i + 1, j + 1, r), v(i + 1, j, r)});
    }
  size_t budget = m.triangles.size() / 3 / 8;
  std::vector<int> out = simplify_mesh(m, budget);
  EXPECT_LE(out.size() / 3, budget);
  EXPECT_GE(out.size() / 3 + 2, budget);
  double covered = 0;
  for (size_t t = 0; t < out.size(); t += 3) {
    P nrm = normal(m, out, t);
    EXPECT_GT(nrm.y, 0);
    covered += nrm.y / 2;  // the triangle's area seen from above
    double u_lo = 1e9, u_hi = -1e9;
    for (int k = 0; k < 3; k++) {
      double u = m.attributes[2 * size_t(out[t + k])];
      u_lo = std::min(u_lo, u), u_hi = std::max(u_hi, u);
    }
    EXPECT_LT(u_hi - u_lo, 0.55);  // each half of the texture spans 0.5
  }
  EXPECT_NEAR(covered, 0.75, 1e-9);
  // The seam's vertices on the right half's side that are still used lie on its line,
  // from the outer edge (z = 0) to the hole (z = 0.25).
  std::set<double> seam_z;
  for (int i : out)
    if (m.attributes[2 * size_t(i)] >= 0.6 && std::fabs(at(m, i).x - 0.5) < 1e-12) seam_z.insert(at(m, i).z);
  EXPECT_TRUE(seam_z.count(0.0) && seam_z.count(0.25) && seam_z.count(0.75) && seam_z.count(1.0));
  // Collapsed as far as the rules allow, the texture still never spans the seam and
  // nothing has turned over.
  out = simplify_mesh(m, 0);
  ASSERT_FALSE(out.empty());
  for (size_t t = 0; t < out.size(); t += 3) {
    EXPECT_GT(normal(m, out, t).y, 0);
    double u_lo = 1e9, u_hi = -1e9;
    for (int k = 0; k < 3; k++) {
      double u = m.attributes[2 * size_t(out[t + k])];
      u_lo = std::min(u_lo, u), u_hi = std::max(u_hi, u);
    }
    EXPECT_LT(u_hi - u_lo, 0.55);
  }
}

// A flat hexagon fan whose centre is in a group of its own: the centre is never collapsed
// onto the rim (nor the rim onto it), where without groups the flat fan folds down to one
// triangle.
TEST(Simplify, VerticesOfDifferentGroupsNeverJoin) {
  SimplifyMesh m;
  m.attribute_count = 0;
  m.positions = {0, 0, 0};
  m.groups = {1};
  for (int k = 0; k < 6; k++) {
    m.positions.insert(m.positions.end(), {std::cos(k * PI / 3), 0, -std::sin(k * PI / 3)});
    m.groups.push_back(0);
    m.triangles.insert(m.triangles.end(), {0, 1 + k, 1 + (k + 1) % 6});
  }
  std::vector<int> out = simplify_mesh(m, 0);
  EXPECT_NE(std::find(out.begin(), out.end(), 0), out.end());
  EXPECT_GE(out.size() / 3, 3u);
  m.groups.assign(7, 0);
  EXPECT_EQ(simplify_mesh(m, 0).size(), 3u);
}

// The same mesh gives the same triangles, in the same order, on every run; bad indices or
// too few attributes give nothing rather than a read out of bounds.
TEST(Simplify, SameResultEveryRunAndBadIndicesGiveNothing) {
  SimplifyMesh m = sphere();
  std::vector<int> a = simplify_mesh(m, 80), b = simplify_mesh(m, 80);
  EXPECT_EQ(a, b);
  for (int bad : {-1, int(m.groups.size())}) {
    SimplifyMesh broken = m;
    broken.triangles[4] = bad;
    EXPECT_TRUE(simplify_mesh(broken, 80).empty());
  }
  SimplifyMesh short_of_attributes = m;
  short_of_attributes.attributes.pop_back();
  EXPECT_TRUE(simplify_mesh(short_of_attributes, 80).empty());
}

}  // namespace
