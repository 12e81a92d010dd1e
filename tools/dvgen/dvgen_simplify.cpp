// dvgen: lighter meshes by edge collapse ordered by the quadric error of the surface.
//
// Every corner carries the sum of the squared distances to the planes of the triangles
// around it (weighted by their areas), plus planes standing on its open edges and seams so
// that those keep their line. Collapsing corner u onto its neighbour v costs that sum of u
// and v at v; the cheapest allowed collapse goes first. A corner's sides of a seam each
// follow the side of v they share a triangle with, so texture coordinates are never
// blended or stretched across a seam.
#include "tools/dvgen/dvgen_simplify.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace {

struct V3 {
  double x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a) { return std::sqrt(dot(a, a)); }

// The squared distance to a set of planes as a symmetric 4 x 4 form:
// xx xy xz xd yy yz yd zz zd dd.
struct Quadric {
  double q[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  void add_plane(V3 n, double d, double w) {
    const double a[4] = {n.x, n.y, n.z, d};
    int k = 0;
    for (int i = 0; i < 4; i++)
      for (int j = i; j < 4; j++) q[k++] += w * a[i] * a[j];
  }
  void add(const Quadric &o) {
    for (int k = 0; k < 10; k++) q[k] += o.q[k];
  }
  double at(V3 p) const {
    const double a[4] = {p.x, p.y, p.z, 1};
    double sum = 0;
    int k = 0;
    for (int i = 0; i < 4; i++)
      for (int j = i; j < 4; j++) sum += (i == j ? 1 : 2) * q[k++] * a[i] * a[j];
    return sum;
  }
};

// Open edges and seams weigh this much against the surface's own planes: enough that an
// opening or a texture border stays where it is unless the cheap collapses run out.
constexpr double EDGE_WEIGHT = 10;
// A collapse may turn a triangle's facing by at most about 70 degrees.
constexpr double MIN_TURN_COS = 0.35;

struct Corner {
  V3 p;
  int group;
  Quadric quadric;  // the planes around it, weighted by their triangles' areas
  std::vector<int> tris;  // live triangles around it
  bool alive = true, locked = false;
};

struct Tri {
  int c[3];  // corners
  int s[3];  // sides of those corners (wedges): which input vertex each corner shows
  bool alive = true;
};

struct Simplifier {
  std::vector<Corner> corners;
  std::vector<int> side_vertex;  // per side: the input vertex it shows
  std::vector<Tri> tris;
  size_t live = 0;
  std::set<std::tuple<double, int, int>> queue;  // (cost, u, v): u's cheapest collapse
  std::vector<std::pair<double, int>> best;      // per corner: its queued entry, v < 0 when none

  V3 normal(int t, int moved = -1, V3 to = {0, 0, 0}) const {
    V3 p[3];
    for (int k = 0; k < 3; k++) p[k] = tris[t].c[k] == moved ? to : corners[tris[t].c[k]].p;
    return cross(p[1] - p[0], p[2] - p[0]);
  }

  // Live triangles holding both u and v.
  int shared(int u, int v, int *first = nullptr) const {
    int n = 0;
    for (int t : corners[u].tris) {
      const Tri &tr = tris[t];
      if (tr.c[0] == v || tr.c[1] == v || tr.c[2] == v) {
        if (first && n == 0) *first = t;
        n++;
      }
    }
    return n;
  }

  // The two sides of the edge u-v differ (a seam) in the triangles t and w holding it.
  bool seam(int u, int v, int t, int w) const {
    auto side = [&](int tri, int c) {
      for (int k = 0; k < 3; k++)
        if (tris[tri].c[k] == c) return tris[tri].s[k];
      return -1;
    };
    return side(t, u) != side(w, u) || side(t, v) != side(w, v);
  }

  bool open_corner(int u) const {
    for (int t : corners[u].tris)
      for (int k = 0; k < 3; k++) {
        int v = tris[t].c[k];
        if (v != u && shared(u, v) == 1) return true;
      }
    return false;
  }

  std::vector<int> neighbours(int u) const {
    std::vector<int> out;
    for (int t : corners[u].tris)
      for (int k = 0; k < 3; k++)
        if (tris[t].c[k] != u) out.push_back(tris[t].c[k]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // The side of v that each side of u takes when u collapses onto v, through the
  // triangles the two share; false when a side of u would have to cross a seam.
  bool side_map(int u, int v, std::map<int, int> *to) const {
    to->clear();
    std::set<int> taken;
    for (int t : corners[u].tris) {
      const Tri &tr = tris[t];
      int su = -1, sv = -1;
      for (int k = 0; k < 3; k++) {
        if (tr.c[k] == u) su = tr.s[k];
        if (tr.c[k] == v) sv = tr.s[k];
      }
      if (sv < 0) continue;
      auto it = to->find(su);
      if (it == to->end()) {
        if (!taken.insert(sv).second) return false;  // two sides of u onto one side of v
        (*to)[su] = sv;
      } else if (it->second != sv) {
        return false;  // one side of u onto two of v: v's seam would cut across it
      }
    }
    for (int t : corners[u].tris)
      for (int k = 0; k < 3; k++)
        if (tris[t].c[k] == u && !to->count(tris[t].s[k])) return false;
    return true;
  }

  bool allowed(int u, int v) const {
    const Corner &cu = corners[u], &cv = corners[v];
    if (cu.locked || cu.group != cv.group) return false;
    int both = shared(u, v);
    if (both < 1 || both > 2) return false;
    if (both == 2 && open_corner(u)) return false;  // an opening only shortens along itself
    if (both == 1) {
      // Along an opening: not when the triangle's other two edges are open too (a piece
      // down to its last triangle, or an ear that would leave an edge hanging).
      int t = -1;
      shared(u, v, &t);
      int w = tris[t].c[0] != u && tris[t].c[0] != v ? tris[t].c[0] : tris[t].c[1] != u && tris[t].c[1] != v ? tris[t].c[1] : tris[t].c[2];
      if (shared(u, w) == 1 && shared(v, w) == 1) return false;
    }
    // The surface stays a surface: u and v have no neighbours in common but the corners of
    // the triangles they share.
    std::vector<int> nu = neighbours(u), nv = neighbours(v), common;
    std::set_intersection(nu.begin(), nu.end(), nv.begin(), nv.end(), std::back_inserter(common));
    if ((int)common.size() != both) return false;
    std::map<int, int> to;
    if (!side_map(u, v, &to)) return false;
    for (int t : cu.tris) {
      const Tri &tr = tris[t];
      if (tr.c[0] == v || tr.c[1] == v || tr.c[2] == v) continue;
      // Nor does a triangle come to lie on one of v's (a closed piece folding flat).
      int a = tr.c[0] == u ? tr.c[1] : tr.c[0], b = tr.c[2] == u ? tr.c[1] : tr.c[2];
      for (int w : cv.tris) {
        const Tri &tw = tris[w];
        bool has_a = tw.c[0] == a || tw.c[1] == a || tw.c[2] == a, has_b = tw.c[0] == b || tw.c[1] == b || tw.c[2] == b;
        if (has_a && has_b) return false;
      }
      V3 before = normal(t), after = normal(t, u, cv.p);
      double lb = length(before), la = length(after);
      if (la <= 1e-9 * (1 + lb) || dot(before, after) < MIN_TURN_COS * lb * la) return false;
    }
    return true;
  }

  double cost(int u, int v) const {
    Quadric q = corners[u].quadric;
    q.add(corners[v].quadric);
    return std::max(0.0, q.at(corners[v].p));
  }

  void requeue(int u) {
    if (best[u].second >= 0) queue.erase(std::make_tuple(best[u].first, u, best[u].second));
    best[u] = {0, -1};
    if (!corners[u].alive || corners[u].locked) return;
    for (int v : neighbours(u)) {
      if (!allowed(u, v)) continue;
      double c = cost(u, v);
      if (best[u].second < 0 || c < best[u].first) best[u] = {c, v};  // ties: the lower v
    }
    if (best[u].second >= 0) queue.emplace(best[u].first, u, best[u].second);
  }

  void collapse(int u, int v) {
    std::vector<int> before = neighbours(u);
    std::map<int, int> to;
    side_map(u, v, &to);
    std::vector<int> around = corners[u].tris;
    for (int t : around) {
      Tri &tr = tris[t];
      bool gone = tr.c[0] == v || tr.c[1] == v || tr.c[2] == v;
      if (gone) {
        tr.alive = false;
        live--;
        for (int k = 0; k < 3; k++) {
          std::vector<int> &list = corners[tr.c[k]].tris;
          list.erase(std::find(list.begin(), list.end(), t));
        }
        continue;
      }
      for (int k = 0; k < 3; k++)
        if (tr.c[k] == u) tr.c[k] = v, tr.s[k] = to[tr.s[k]];
      corners[v].tris.push_back(t);
    }
    corners[u].tris.clear();
    corners[u].alive = false;
    corners[v].quadric.add(corners[u].quadric);
    requeue(u);
    requeue(v);
    for (int n : neighbours(v)) requeue(n);
    for (int n : before) requeue(n);
  }
};

}  // namespace

std::vector<int> simplify_mesh(const SimplifyMesh &mesh, size_t max_triangles) {
  Simplifier s;
  size_t count = mesh.positions.size() / 3;
  const int na = mesh.attribute_count;
  if (na < 0 || mesh.attributes.size() < count * size_t(na)) return {};
  // Corners by position and group, sides by their attributes, in the order first met.
  std::map<std::tuple<long long, long long, long long, int>, int> corner_of;
  std::map<std::pair<int, std::vector<long long>>, int> side_of;
  std::vector<int> corner(count), side(count);
  for (size_t i = 0; i < count; i++) {
    const double *p = &mesh.positions[3 * i];
    int group = i < mesh.groups.size() ? mesh.groups[i] : 0;
    auto key = std::make_tuple(std::llround(p[0] * 1e5), std::llround(p[1] * 1e5), std::llround(p[2] * 1e5), group);
    auto at = corner_of.find(key);
    if (at == corner_of.end()) {
      at = corner_of.emplace(key, (int)s.corners.size()).first;
      Corner c;
      c.p = {p[0], p[1], p[2]};
      c.group = group;
      s.corners.push_back(c);
    }
    corner[i] = at->second;
    std::vector<long long> attrs;
    for (int a = 0; a < na; a++) attrs.push_back(std::llround(mesh.attributes[size_t(na) * i + a] * 1e4));
    auto sd = side_of.emplace(std::make_pair(corner[i], attrs), (int)s.side_vertex.size());
    if (sd.second) s.side_vertex.push_back((int)i);
    side[i] = sd.first->second;
  }
  // Triangles whose corners are distinct and not already there.
  std::set<std::tuple<int, int, int>> seen;
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    Tri tr;
    for (int k = 0; k < 3; k++) {
      int i = mesh.triangles[t + k];
      if (i < 0 || (size_t)i >= count) return {};
      tr.c[k] = corner[size_t(i)], tr.s[k] = side[size_t(i)];
    }
    if (tr.c[0] == tr.c[1] || tr.c[1] == tr.c[2] || tr.c[0] == tr.c[2]) continue;
    int sorted[3] = {tr.c[0], tr.c[1], tr.c[2]};
    std::sort(sorted, sorted + 3);
    if (!seen.insert(std::make_tuple(sorted[0], sorted[1], sorted[2])).second) continue;
    int id = (int)s.tris.size();
    s.tris.push_back(tr);
    for (int k = 0; k < 3; k++) s.corners[tr.c[k]].tris.push_back(id);
  }
  s.live = s.tris.size();
  // A pole (the centre of a fan whose texture runs on across every edge but changes at the
  // centre alone: the tip of a cap or of a dome) shows one texture spot, the first side's.
  std::vector<int> same(s.side_vertex.size());
  for (size_t k = 0; k < same.size(); k++) same[k] = (int)k;
  std::function<int(int)> find = [&](int x) { return same[size_t(x)] == x ? x : same[size_t(x)] = find(same[size_t(x)]); };
  for (size_t t = 0; t < s.tris.size(); t++)
    for (int k = 0; k < 3; k++) {
      int a = s.tris[t].c[k], b = s.tris[t].c[(k + 1) % 3];
      int sa = s.tris[t].s[k], sb = s.tris[t].s[(k + 1) % 3];
      for (int w : s.corners[a].tris) {
        if (w == (int)t) continue;
        const Tri &tw = s.tris[w];
        int wa = -1, wb = -1;
        for (int j = 0; j < 3; j++) {
          if (tw.c[j] == a) wa = tw.s[j];
          if (tw.c[j] == b) wb = tw.s[j];
        }
        if (wb < 0 || wb != sb || wa == sa) continue;
        int x = find(sa), y = find(wa);
        if (x != y) same[size_t(std::max(x, y))] = std::min(x, y);
      }
    }
  for (Tri &tr : s.tris)
    for (int k = 0; k < 3; k++) tr.s[k] = find(tr.s[k]);
  // The surface's planes, then the planes standing on open edges and seams.
  for (size_t t = 0; t < s.tris.size(); t++) {
    V3 n = s.normal((int)t);
    double area2 = length(n);
    if (area2 <= 0) continue;
    V3 unit = {n.x / area2, n.y / area2, n.z / area2};
    double d = -dot(unit, s.corners[s.tris[t].c[0]].p);
    for (int k = 0; k < 3; k++) s.corners[s.tris[t].c[k]].quadric.add_plane(unit, d, area2 / 2);
  }
  std::vector<int> openings(s.corners.size(), 0);
  for (size_t t = 0; t < s.tris.size(); t++) {
    V3 n = s.normal((int)t);
    for (int k = 0; k < 3; k++) {
      int a = s.tris[t].c[k], b = s.tris[t].c[(k + 1) % 3];
      int other = -1, holders = 0;
      for (int w : s.corners[a].tris) {
        const Tri &tw = s.tris[w];
        if ((int)t != w && (tw.c[0] == b || tw.c[1] == b || tw.c[2] == b)) other = w, holders++;
      }
      if (holders > 1) {  // three or more triangles on one edge: left exactly as it is
        s.corners[a].locked = s.corners[b].locked = true;
        continue;
      }
      if (holders == 1 && !s.seam(a, b, (int)t, other)) continue;
      if (holders == 0) openings[size_t(a)]++, openings[size_t(b)]++;
      V3 e = s.corners[b].p - s.corners[a].p;
      V3 side_n = cross(e, n);
      double l = length(side_n);
      if (l <= 0) continue;
      V3 unit = {side_n.x / l, side_n.y / l, side_n.z / l};
      double w = EDGE_WEIGHT * dot(e, e);
      for (int c : {a, b}) s.corners[c].quadric.add_plane(unit, -dot(unit, s.corners[a].p), w);
    }
  }
  // A corner where two openings meet (two pieces touching at a point) stays.
  for (size_t c = 0; c < s.corners.size(); c++)
    if (openings[c] > 2) s.corners[c].locked = true;
  s.best.assign(s.corners.size(), {0, -1});
  for (size_t u = 0; u < s.corners.size(); u++) s.requeue((int)u);
  while (s.live > max_triangles && !s.queue.empty()) {
    auto [c, u, v] = *s.queue.begin();
    (void)c;
    if (s.allowed(u, v))
      s.collapse(u, v);
    else
      s.requeue(u);
  }
  std::vector<int> out;
  for (const Tri &tr : s.tris)
    if (tr.alive)
      for (int k = 0; k < 3; k++) out.push_back(s.side_vertex[size_t(tr.s[k])]);
  return out;
}
