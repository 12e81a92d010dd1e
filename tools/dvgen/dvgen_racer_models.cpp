// dvgen: the racers' part models. For every bike base of the model table: frame (engine,
// tank, shrouds, seat, fenders, exhaust, pegs), side plates, fork upper (outer tubes,
// clamps, bars, front fender), fork lower (chrome tubes, guards, axle lugs), front plate and
// swingarm, each fitted to the shared skeleton in its body's coordinates; the front and
// rear wheels with knobbly tyres, spokes, hub and disc; the rider as a mesh skinned to nine
// bones, its first-person variant, the rider plate and the helmeted head. Each part model
// also gets a lighter near variant, "_lod3", for the chase camera's own bike, and lighter
// one-part variants for riders away from the camera: "_lod4", "_lod5" and "_lod6".
//
// Texture coordinates follow the layouts of the racers' textures made in
// dvgen_textures.cpp (plastics, frame tubes, engine fins, seat, plates; tyre tread, rim,
// hub; jersey, pants, boots; helmet shell, goggle lens).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "bike/bike_model.h"
#include "tools/dvgen/dvgen.h"
#include "tools/dvgen/dvgen_simplify.h"

namespace {

constexpr double PI = 3.14159265358979323846;

struct P3 {
  double x, y, z;
};
P3 operator+(P3 a, P3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 operator-(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 operator*(P3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 cross(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double len(P3 a) { return std::sqrt(dot(a, a)); }
P3 unit(P3 a) {
  double l = len(a);
  return l > 0 ? a * (1 / l) : P3{0, 1, 0};
}
P3 p3(Vec3 v) { return {v.x, v.y, v.z}; }

constexpr int BONES = 9;

// Detail levels: 1 full; HALF the near variant from 8 ft (every piece of the full model,
// fewer sides); 2, 4 and 8 the far variants.
constexpr int HALF = -2;

// Sides of a round section at a detail level: at least `floor` up close; two thirds, at
// least six (or the floor), for the near variant, whose limbs and helmet show their
// outline; four for the far variant, down to three for the farthest.
int facets(int floor, int n, int detail) {
  if (detail == HALF) return std::max(std::min(floor, 6), n * 2 / 3);
  return std::max(detail >= 4 ? 3 : detail >= 2 ? std::min(floor, 4) : floor, n / detail);
}
enum Bone { L_FOREARM, R_FOREARM, L_UPPER_ARM, R_UPPER_ARM, L_SHIN, R_SHIN, L_THIGH, R_THIGH, TORSO };

struct Vert {
  P3 p, n;
  double u, v;  // v from the image's top
  double w[BONES];
};

// One part of a model: its material and mesh.
struct Part {
  double shininess, alpha;
  double r, g, b;  // the specular colour (the texture gives the rest)
  std::vector<Vert> verts;
  std::vector<int> tris;
};

// Texture coordinates of a vertex from its position and the surface parameters.
using UvFn = std::function<void(P3 p, double s, double t, double *u, double *v)>;
// Bone weights of a vertex from its rest position.
using WeightFn = std::function<void(P3 p, double w[BONES])>;

struct Builder {
  Part *part = nullptr;
  P3 offset{0, 0, 0};  // subtracted from every position: the body's build position
  WeightFn weights;

  // A grid of (nu + 1) x (nv + 1) vertices with smooth normals. Each triangle faces away
  // from the inside point of its vertices (the axis of a tube, the centre of a blob).
  void grid(int nu, int nv, const std::function<P3(double s, double t, P3 *inside)> &at, const UvFn &uv) {
    int base = (int)part->verts.size();
    std::vector<P3> inside;
    for (int j = 0; j <= nv; j++)
      for (int i = 0; i <= nu; i++) {
        double s = (double)i / nu, t = (double)j / nv;
        P3 in;
        Vert vx{};
        vx.p = at(s, t, &in);
        uv(vx.p, s, t, &vx.u, &vx.v);
        if (weights) weights(vx.p, vx.w);
        vx.p = vx.p - offset;
        inside.push_back(in - offset);
        part->verts.push_back(vx);
      }
    auto idx = [&](int i, int j) { return base + j * (nu + 1) + i; };
    std::vector<P3> acc(inside.size(), P3{0, 0, 0});
    auto tri = [&](int a, int b, int c) {
      P3 pa = part->verts[a].p, pb = part->verts[b].p, pc = part->verts[c].p;
      P3 n = cross(pb - pa, pc - pa);
      if (len(n) < 1e-12) return;
      P3 centre = (pa + pb + pc) * (1.0 / 3);
      P3 in = (inside[a - base] + inside[b - base] + inside[c - base]) * (1.0 / 3);
      if (dot(n, centre - in) < 0) std::swap(b, c), n = n * -1;
      part->tris.insert(part->tris.end(), {a, b, c});
      for (int k : {a, b, c}) acc[k - base] = acc[k - base] + n;
    };
    for (int j = 0; j < nv; j++)
      for (int i = 0; i < nu; i++) {
        tri(idx(i, j), idx(i + 1, j), idx(i + 1, j + 1));
        tri(idx(i, j), idx(i + 1, j + 1), idx(i, j + 1));
      }
    for (size_t k = 0; k < acc.size(); k++) {
      P3 n = len(acc[k]) > 0 ? unit(acc[k]) : unit(part->verts[base + k].p - inside[k]);
      part->verts[base + k].n = n;
    }
  }

  // A tube along a path with a radius per point (sections of `sides` corners), optionally
  // closed at both ends. s runs along the path, t around.
  void tube(const std::vector<P3> &path, const std::vector<double> &radii, int sides, const UvFn &uv,
            bool caps = true, double squash = 1) {
    int n = (int)path.size();
    std::vector<P3> tangent(n), side(n), up(n);
    for (int k = 0; k < n; k++)
      tangent[k] = unit(path[std::min(k + 1, n - 1)] - path[std::max(k - 1, 0)]);
    P3 ref = std::fabs(tangent[0].x) < 0.9 ? P3{1, 0, 0} : P3{0, 1, 0};
    side[0] = unit(cross(tangent[0], ref));
    for (int k = 1; k < n; k++) side[k] = unit(cross(tangent[k], cross(side[k - 1], tangent[k])));
    for (int k = 0; k < n; k++) up[k] = cross(side[k], tangent[k]);
    // Arc length for the s parameter.
    std::vector<double> arc(n, 0);
    for (int k = 1; k < n; k++) arc[k] = arc[k - 1] + len(path[k] - path[k - 1]);
    double total = arc[n - 1] > 0 ? arc[n - 1] : 1;
    auto point = [&](double s, double t, P3 *in) {
      double target = s * total;
      int k = 0;
      while (k < n - 2 && arc[k + 1] < target) k++;
      double span = arc[k + 1] - arc[k], f = span > 0 ? (target - arc[k]) / span : 0;
      f = clampd(f, 0, 1);
      P3 c = path[k] + (path[k + 1] - path[k]) * f;
      double r = radii[k] + (radii[k + 1] - radii[k]) * f;
      P3 sd = unit(side[k] * (1 - f) + side[k + 1] * f), u = unit(up[k] * (1 - f) + up[k + 1] * f);
      double a = 2 * PI * t;
      *in = c;
      return c + sd * (r * std::cos(a)) + u * (r * squash * std::sin(a));
    };
    // One ring per path point, so bends stay where the path bends.
    int base = (int)part->verts.size();
    (void)base;
    std::vector<double> stations;
    for (int k = 0; k < n; k++) stations.push_back(arc[k] / total);
    int nu = n - 1;
    grid(nu, sides, [&](double s, double t, P3 *in) {
      int k = (int)std::lround(s * nu);
      return point(stations[k], t, in);
    }, [&](P3 p, double s, double t, double *u, double *v) {
      int k = (int)std::lround(s * nu);
      uv(p, stations[k], t, u, v);
    });
    if (!caps) return;
    for (int end = 0; end < 2; end++) {
      double s = end ? 1.0 : 0.0;
      P3 centre = end ? path[n - 1] : path[0];
      P3 dir = end ? tangent[n - 1] : tangent[0] * -1;
      grid(1, sides, [&](double c, double t, P3 *in) {
        P3 ignored;
        P3 rim = point(s, t, &ignored);
        *in = centre - dir * 0.01;
        return c < 0.5 ? rim : centre + dir * 0.0001;
      }, [&](P3 p, double, double t, double *u, double *v) { uv(p, s, t, u, v); });
    }
  }

  // An ellipsoid (or a part of one) with semi-axes along the given unit axes.
  void blob(P3 centre, P3 ax, P3 ay, P3 az, double rx, double ry, double rz, int nu, int nv, const UvFn &uv,
            double lat0 = -PI / 2, double lat1 = PI / 2) {
    grid(nu, nv, [&](double s, double t, P3 *in) {
      double lon = 2 * PI * s, lat = lat0 + (lat1 - lat0) * t;
      *in = centre;
      return centre + ax * (rx * std::cos(lat) * std::sin(lon)) + ay * (ry * std::sin(lat)) +
             az * (rz * std::cos(lat) * std::cos(lon));
    }, uv);
  }

  // A six-sided block from its eight corners: c[0..3] one end (in order around), c[4..7]
  // the other. Flat faces, each mapped with `uv` by its corner parameters.
  void block(const P3 c[8], const UvFn &uv, const UvFn &front = nullptr) {
    P3 centre{0, 0, 0};
    for (int k = 0; k < 8; k++) centre = centre + c[k] * 0.125;
    static const int FACES[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (const auto &f : FACES) {
      const UvFn &use = (&f == &FACES[0] && front) ? front : uv;
      P3 a = c[f[0]], b = c[f[1]], cc = c[f[2]], d = c[f[3]];
      grid(1, 1, [&](double s, double t, P3 *in) {
        *in = centre;
        P3 bottom = a + (b - a) * s, top = d + (cc - d) * s;
        return bottom + (top - bottom) * t;
      }, use);
    }
  }

  // An axis-aligned box.
  void box(P3 lo, P3 hi, const UvFn &uv) {
    P3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
               {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    block(c, uv);
  }

  // A loft through closed sections: section k is sampled by `at(k, t)` for t around 0..1.
  void loft(int stations, int around, const std::function<P3(int k, double t)> &at,
            const std::function<P3(int k)> &centre, const UvFn &uv, bool caps = true) {
    grid(stations - 1, around, [&](double s, double t, P3 *in) {
      int k = (int)std::lround(s * (stations - 1));
      *in = centre(k);
      return at(k, t);
    }, uv);
    if (!caps) return;
    for (int end = 0; end < 2; end++) {
      int k = end ? stations - 1 : 0;
      int other = end ? stations - 2 : 1;
      P3 c = centre(k);
      P3 away = unit(c - centre(other));
      grid(1, around, [&](double q, double t, P3 *in) {
        *in = c - away * 0.05;
        return q < 0.5 ? at(k, t) : c + away * 0.0001;
      }, [&](P3 p, double, double t, double *u, double *v) { uv(p, end ? 1 : 0, t, u, v); });
    }
  }
};

// A fixed spot of a texture.
UvFn spot(double u, double v) {
  return [=](P3, double, double, double *ou, double *ov) { *ou = u, *ov = v; };
}
// A rectangle of a texture spanned by the surface parameters.
UvFn rect(double u0, double v0, double u1, double v1) {
  return [=](P3, double s, double t, double *ou, double *ov) {
    *ou = u0 + (u1 - u0) * s, *ov = v0 + (v1 - v0) * t;
  };
}

// A number in few characters: three decimals (a third of a millimetre in feet), trailing
// zeros dropped, so the models stay quick to read.
std::string number(double v, int decimals = 3) {
  std::string s = strf("%.*f", decimals, v);
  while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
    bool dot = s.back() == '.';
    s.pop_back();
    if (dot) break;
  }
  if (s == "-0" || s.empty()) s = "0";
  return s;
}

// The model as .jm text: "JM1" for rigid parts, "JM2" with nine bones for the rider.
std::string jm_text(const std::vector<Part> &parts, bool skinned) {
  std::string out = skinned ? strf("JM2\n%d rider\n", BONES) : "JM1\n";
  for (const Part &p : parts) {
    if (p.verts.empty() || p.tris.empty()) continue;
    out += strf("%g %g %g %g %g %d %d\n", p.shininess, p.alpha, p.r, p.g, p.b, (int)p.verts.size(),
                (int)p.tris.size() / 3);
    for (const Vert &v : p.verts) {
      out += number(v.p.x) + " " + number(v.p.y) + " " + number(v.p.z) + " " + number(v.n.x) + " " +
             number(v.n.y) + " " + number(v.n.z) + " " + number(v.u, 4) + " " + number(1 - v.v, 4);
      if (skinned)
        for (int b = 0; b < BONES; b++) out += " " + number(v.w[b]);
      out += "\n";
    }
    for (size_t t = 0; t < p.tris.size(); t += 3)
      out += strf("%d %d %d\n", p.tris[t], p.tris[t + 1], p.tris[t + 2]);
  }
  return out;
}

Part material(double shininess, double spec, double alpha = 1) {
  Part p;
  p.shininess = shininess, p.alpha = alpha, p.r = p.g = p.b = spec;
  return p;
}

// ---- where things are on the bike texture ----
// Plastics: the top half (the decal band crosses its middle).
UvFn plastic_uv(double u0 = 0.03, double v0 = 0.03, double u1 = 0.97, double v1 = 0.47) { return rect(u0, v0, u1, v1); }
// A frame tube: around the tube across one of the tube bands, along it across the left half.
UvFn tube_uv(double centre = 0.66) { return rect(0.03, centre - 0.03, 0.47, centre + 0.03); }
UvFn fins_uv() { return rect(0.03, 0.70, 0.47, 0.76); }
UvFn seat_uv() { return rect(0.52, 0.52, 0.98, 0.73); }
UvFn black_uv() { return spot(0.75, 0.62); }
UvFn silver_uv() { return spot(0.1, 0.1); }  // a panel bolt: bare metal

// ---- the bike ----
struct BikeLook {
  bool two_stroke;
  int detail;  // 1 full; HALF the near variant; 2, 4 and 8 the far variants (fewer sides)
  // Far away the small pieces cover a pixel or two, and the ones behind others none; from
  // 32 ft on (detail 4) only the outline counts.
  bool far() const { return detail >= 2; }
  bool outline() const { return detail >= 4; }
};

// The near variant keeps the small round pieces (bolts, caps) as they are.
int sides(int n, const BikeLook &look) {
  return look.detail == HALF ? (n <= 6 ? n : n / 2) : std::max(3, n / look.detail);
}

// Points in the fork's own frame: across (x), along the steering axis (up) and forward.
struct ForkFrame {
  P3 origin, up, forward;
  P3 at(double x, double s, double t) const { return origin + P3{x, 0, 0} + up * s + forward * t; }
};

ForkFrame fork_frame(const BikeModel &m, P3 origin) {
  P3 up = unit(p3(m.fork_upper_position) - p3(m.fork_lower_position));
  P3 forward = unit(cross(up, P3{1, 0, 0}));  // toward -z, tipped up with the rake
  return {origin, up, forward};
}

std::vector<Part> frame_model(const BikeModel &m, const BikeLook &look) {
  Part metal = material(48, 0.5), plastic = material(40, 0.45), dark = material(8, 0.1),
       chrome = material(80, 0.8);
  Builder b;
  b.offset = p3(m.frame_position);
  ForkFrame steer = fork_frame(m, p3(m.fork_upper_position));
  int tube_sides = sides(8, look), spar_sides = sides(6, look);

  // Frame: head tube, twin spars to the swingarm pivot plates, the cradle under the engine
  // and the subframe under the seat.
  b.part = &metal;
  b.tube({steer.at(0, -0.35, 0), steer.at(0, 0.28, 0)}, {0.11, 0.11}, spar_sides, tube_uv(0.56));
  for (double side : {-1.0, 1.0}) {
    if (look.detail >= 4)  // the spar's bends: from the head tube over the engine to the pivot
      b.tube({steer.at(side * 0.08, 0.05, -0.05), {side * 0.32, 2.45, 3.75}, {side * 0.27, 1.3, 4.05}},
             {0.09, 0.085, 0.08}, spar_sides, tube_uv(0.66));
    else
      b.tube({steer.at(side * 0.08, 0.05, -0.05), {side * 0.27, 2.75, 3.0}, {side * 0.32, 2.45, 3.75},
              {side * 0.3, 1.85, 4.12}, {side * 0.27, 1.3, 4.05}},
             {0.09, 0.09, 0.085, 0.08, 0.08}, spar_sides, tube_uv(0.66));
    if (look.far()) continue;  // cradle and subframe: behind the engine and the side panels
    b.tube({{side * 0.05, 2.55, 2.3}, {side * 0.14, 1.45, 2.72}, {side * 0.18, 1.05, 3.05}, {side * 0.2, 1.04, 3.85},
            {side * 0.26, 1.3, 4.05}},
           {0.06, 0.06, 0.055, 0.055, 0.06}, sides(4, look), tube_uv(0.8));
    b.tube({{side * 0.3, 2.55, 3.95}, {side * 0.22, 2.95, 5.7}}, {0.045, 0.04}, sides(4, look), tube_uv(0.92));
    b.tube({{side * 0.3, 1.95, 4.2}, {side * 0.22, 2.85, 5.35}}, {0.04, 0.035}, sides(4, look), tube_uv(0.92));
  }
  // Footpegs, with the pedal and the shifter.
  b.part = &dark;
  for (double side : {-1.0, 1.0}) {
    if (look.outline()) break;
    P3 peg = p3(side < 0 ? m.left_peg : m.right_peg) + p3(m.frame_position);
    b.box({std::min(side * 0.3, peg.x + side * 0.15), peg.y - 0.05, peg.z - 0.09},
          {std::max(side * 0.3, peg.x + side * 0.15), peg.y + 0.03, peg.z + 0.09}, fins_uv());
    if (look.far()) continue;  // the pedal and the shifter
    b.tube({{side * 0.42, peg.y + 0.08, peg.z - 0.2}, {side * 0.44, peg.y + 0.05, peg.z - 0.75},
            {side * 0.44, peg.y + 0.14, peg.z - 0.85}},
           {0.03, 0.03, 0.03}, 4, fins_uv());
  }

  // Engine: crankcase, cylinder and head with their fins, the clutch and ignition covers.
  b.part = &metal;
  b.box({-0.27, 1.1, 2.85}, {0.27, 1.95, 4.0}, fins_uv());
  {
    P3 c[8] = {{-0.22, 1.9, 2.9}, {0.22, 1.9, 2.9}, {0.22, 1.9, 3.45}, {-0.22, 1.9, 3.45},
               {-0.2, 2.6, 2.7}, {0.2, 2.6, 2.7}, {0.2, 2.6, 3.2}, {-0.2, 2.6, 3.2}};
    // Corners 0-3 the base, 4-7 the top: reorder into the block's end layout.
    P3 d[8] = {c[0], c[1], c[5], c[4], c[3], c[2], c[6], c[7]};
    b.block(d, fins_uv());
  }
  if (!look.far()) {
    b.blob({0.28, 1.5, 3.55}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.1, 0.32, 0.36, sides(8, look), sides(3, look),
           silver_uv(), 0, PI / 2);
    b.blob({-0.28, 1.55, 3.2}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.08, 0.26, 0.26, sides(8, look), sides(3, look),
           fins_uv(), 0, PI / 2);
  }
  // Radiators each side of the frame, behind the shrouds.
  b.part = &dark;
  for (double side : {-1.0, 1.0})
    if (!look.outline()) b.box({side < 0 ? -0.38 : 0.16, 1.95, 2.5}, {side < 0 ? -0.16 : 0.38, 2.8, 2.85}, fins_uv());
  // Airbox and battery box under the seat.
  if (!look.far()) b.box({-0.24, 2.2, 4.0}, {0.24, 2.9, 5.0}, black_uv());

  // Exhaust: a four-stroke's header curls round the front of the engine to a high muffler;
  // a two-stroke's expansion chamber bellies under the engine before its silencer.
  b.part = &chrome;
  std::vector<P3> pipe;
  std::vector<double> pipe_r;
  if (look.two_stroke) {
    pipe = {{0.02, 2.05, 2.95}, {0.08, 1.95, 2.55}, {0.22, 1.55, 2.45}, {0.3, 1.15, 2.8},
            {0.33, 1.2, 3.5}, {0.36, 1.7, 4.05}, {0.38, 2.3, 4.5}, {0.38, 2.5, 4.8}};
    pipe_r = {0.08, 0.1, 0.15, 0.19, 0.19, 0.14, 0.08, 0.06};
  } else {
    pipe = {{0.04, 2.45, 2.7}, {0.12, 2.3, 2.45}, {0.3, 1.95, 2.5}, {0.36, 1.65, 3.0},
            {0.38, 1.75, 3.8}, {0.4, 2.2, 4.4}, {0.4, 2.5, 4.85}};
    pipe_r = {0.07, 0.07, 0.07, 0.07, 0.07, 0.07, 0.07};
  }
  if (look.two_stroke) b.part = &dark;  // the chamber is black; its silencer silver
  if (look.outline()) {  // every other bend of the pipe
    std::vector<P3> p;
    std::vector<double> r;
    for (size_t k = 0; k < pipe.size(); k += 2) p.push_back(pipe[k]), r.push_back(pipe_r[k]);
    if (p.back().z != pipe.back().z) p.push_back(pipe.back()), r.push_back(pipe_r.back());
    pipe = p, pipe_r = r;
  }
  // The chase camera looks at the pipe's end: the near variant keeps it round.
  int pipe_sides = look.detail == HALF ? 8 : tube_sides;
  b.tube(pipe, pipe_r, pipe_sides, look.two_stroke ? fins_uv() : silver_uv(), false);
  b.part = &chrome;
  b.tube({{0.38, 2.45, 4.75}, {0.39, 2.62, 5.1}, {0.38, 2.95, 6.2}, {0.37, 3.0, 6.4}}, {0.1, 0.15, 0.15, 0.12},
         pipe_sides, silver_uv());
  b.part = &dark;
  if (!look.far()) b.tube({{0.37, 3.0, 6.38}, {0.37, 3.02, 6.5}}, {0.05, 0.05}, sides(6, look), black_uv());

  // Bodywork: tank, shrouds, seat, rear fender and the side panels under the plates.
  b.part = &plastic;
  int around = sides(12, look);
  const int tank_stations = 5;
  const double tz[tank_stations] = {2.45, 2.75, 3.1, 3.45, 3.8};
  const double tw[tank_stations] = {0.26, 0.34, 0.34, 0.3, 0.22};
  const double ttop[tank_stations] = {3.05, 3.2, 3.2, 3.14, 3.08};
  auto rounded = [](double t, double w, double lo, double hi) {
    double a = 2 * PI * t, c = std::cos(a), s = std::sin(a);
    // A superellipse: flat sides, rounded corners.
    double ex = std::copysign(std::pow(std::fabs(c), 0.6), c), ey = std::copysign(std::pow(std::fabs(s), 0.6), s);
    return P3{w * ex, (lo + hi) / 2 + (hi - lo) / 2 * ey, 0};
  };
  b.loft(tank_stations, around, [&](int k, double t) {
    P3 q = rounded(t, tw[k], 2.55, ttop[k]);
    q.z = tz[k];
    return q;
  }, [&](int k) { return P3{0, (2.55 + ttop[k]) / 2, tz[k]}; }, [&](P3 p, double, double, double *u, double *v) {
    *u = 0.5 + p.x * 1.3, *v = 0.03 + (p.z - 2.45) / 1.35 * 0.44;
  });
  for (double side : {-1.0, 1.0}) {
    // Shroud: a tapered panel from the tank's flank down over the radiator.
    P3 outer[4] = {{side * 0.36, 3.12, 2.4}, {side * 0.5, 2.05, 2.5}, {side * 0.44, 2.25, 3.5}, {side * 0.33, 3.05, 3.75}};
    P3 c[8];
    for (int k = 0; k < 4; k++) c[k] = outer[k], c[k + 4] = outer[k] - P3{side * 0.06, 0, 0};
    b.block(c, [side](P3 p, double, double, double *u, double *v) {
      *u = 0.5 + side * (p.z - 3.05) * 0.65;
      *v = 0.03 + (3.15 - p.y) * 0.4;
    });
    // Side panel under the number plate (which covers it from afar).
    if (look.outline()) continue;
    P3 sp[4] = {{side * 0.31, 2.25, 4.3}, {side * 0.26, 2.55, 5.8}, {side * 0.27, 3.1, 5.75}, {side * 0.32, 3.1, 4.25}};
    for (int k = 0; k < 4; k++) c[k] = sp[k], c[k + 4] = sp[k] - P3{side * 0.06, 0, 0};
    b.block(c, plastic_uv(0.1, 0.3, 0.4, 0.45));
  }
  // Front of the shrouds' scoops meet under the tank: a fill panel.
  const int fender_stations = 6;
  const double fz[fender_stations] = {4.6, 5.2, 5.8, 6.3, 6.8, 7.25};
  const double fy[fender_stations] = {2.95, 3.0, 3.05, 3.12, 3.2, 3.26};
  const double fw[fender_stations] = {0.3, 0.3, 0.26, 0.2, 0.14, 0.1};
  b.loft(fender_stations, 4, [&](int k, double t) {
    double a = 2 * PI * t;
    double x = fw[k] * (std::cos(a) >= 0 ? 1 : -1) * std::min(1.0, std::fabs(std::cos(a)) * 3);
    double y = fy[k] + (std::sin(a) > 0 ? 0.05 : -0.02) - std::fabs(x) * 0.3;
    return P3{x, y, fz[k]};
  }, [&](int k) { return P3{0, fy[k], fz[k]}; }, plastic_uv(0.2, 0.05, 0.8, 0.2));

  b.part = &dark;
  const int seat_stations = 6;
  const double sz[seat_stations] = {3.5, 3.9, 4.5, 5.1, 5.7, 6.05};
  const double stop[seat_stations] = {3.12, 3.22, 3.28, 3.3, 3.3, 3.22};
  const double sw[seat_stations] = {0.16, 0.22, 0.25, 0.25, 0.22, 0.16};
  b.loft(seat_stations, around, [&](int k, double t) {
    P3 q = rounded(t, sw[k], 2.95, stop[k]);
    q.z = sz[k];
    return q;
  }, [&](int k) { return P3{0, (2.95 + stop[k]) / 2, sz[k]}; }, [&](P3 p, double, double, double *u, double *v) {
    *u = 0.52 + (p.z - 3.5) / 2.55 * 0.46, *v = 0.52 + (p.x + 0.25) * 0.42;
  });
  // Shock absorber: reservoir and spring under the seat.
  b.part = &metal;
  if (!look.far()) b.tube({{0, 2.65, 4.25}, {0, 1.7, 4.5}}, {0.1, 0.1}, spar_sides, tube_uv(0.56));

  // A gloss over tank and shrouds drawn by the reflection pass.
  Part gloss = material(-1, 1);
  gloss.r = gloss.g = gloss.b = 0.25;
  gloss.verts = plastic.verts;
  gloss.tris = plastic.tris;
  Part shine = material(-1, 1);
  shine.r = shine.g = shine.b = 0.5;
  shine.verts = chrome.verts;
  shine.tris = chrome.tris;
  return {metal, dark, chrome, plastic, gloss, shine};
}

// Number plates on the side panels: textured with the racer's number.
std::vector<Part> side_plates_model(const BikeModel &m, const BikeLook &) {
  Part plate = material(30, 0.3);
  Builder b;
  b.offset = p3(m.frame_position);
  b.part = &plate;
  for (double side : {-1.0, 1.0}) {
    P3 q[4] = {{side * 0.345, 2.35, 4.45}, {side * 0.31, 2.6, 5.65}, {side * 0.32, 3.05, 5.6}, {side * 0.35, 3.05, 4.4}};
    P3 c[8];
    for (int k = 0; k < 4; k++) c[k] = q[k], c[k + 4] = q[k] - P3{side * 0.02, 0, 0};
    // Read from the outside: the number runs toward the front on the right, the rear on
    // the left; the other faces show the plain plate colour.
    b.block(c, spot(0.5, 0.04), [side](P3, double s, double t, double *u, double *v) {
      *u = side > 0 ? 1 - s : s;
      *v = 1 - t;
    });
  }
  return {plate};
}

std::vector<Part> swingarm_model(const BikeModel &m, const BikeLook &look) {
  Part metal = material(60, 0.6), dark = material(8, 0.1);
  Builder b;
  b.offset = p3(m.swingarm_position);
  P3 pivot = p3(m.swingarm_pivot), axle = p3(m.rear_wheel.position);
  P3 along = unit(axle - pivot);
  P3 up = unit(cross(P3{1, 0, 0}, along) * -1);
  b.part = &metal;
  for (double side : {-1.0, 1.0}) {
    double x = side * 0.36;
    P3 start = pivot + P3{x, 0, 0} - along * 0.05, end = axle + P3{x, 0, 0} + along * 0.18;
    P3 c[8] = {start - up * 0.14 + P3{-0.05, 0, 0}, start - up * 0.14 + P3{0.05, 0, 0},
               start + up * 0.14 + P3{0.05, 0, 0},  start + up * 0.14 + P3{-0.05, 0, 0},
               end - up * 0.08 + P3{-0.04, 0, 0},   end - up * 0.08 + P3{0.04, 0, 0},
               end + up * 0.08 + P3{0.04, 0, 0},    end + up * 0.08 + P3{-0.04, 0, 0}};
    b.block(c, silver_uv());
  }
  b.box({-0.36, pivot.y - 0.18, pivot.z + 0.1}, {0.36, pivot.y - 0.02, pivot.z + 0.4}, silver_uv());
  b.tube({pivot + P3{-0.42, 0, 0}, pivot + P3{0.42, 0, 0}}, {0.07, 0.07}, sides(8, look), tube_uv(0.56));
  // Chain on the left, its slider on the arm, the brake caliper on the right.
  b.part = &dark;
  P3 sprocket = pivot + P3{-0.3, 0.05, -0.12};
  b.tube({sprocket + up * 0.2, axle + P3{-0.3, 0, 0} + up * 0.32}, {0.025, 0.025}, 4, black_uv(), false);
  b.tube({sprocket - up * 0.15, axle + P3{-0.3, 0, 0} - up * 0.32}, {0.025, 0.025}, 4, black_uv(), false);
  b.box({0.24, axle.y - 0.05, axle.z - 0.35}, {0.33, axle.y + 0.15, axle.z - 0.1}, fins_uv());
  return {metal, dark};
}

std::vector<Part> fork_upper_model(const BikeModel &m, const BikeLook &look) {
  Part metal = material(60, 0.5), dark = material(6, 0.05), plastic = material(40, 0.45), chrome = material(80, 0.8);
  Builder b;
  P3 origin = p3(m.fork_upper_position);
  b.offset = origin;
  ForkFrame f = fork_frame(m, origin);
  double leg = m.fork_leg_spacing / 2;
  b.part = &metal;
  for (double side : {-1.0, 1.0})
    b.tube({f.at(side * leg, 0.38, 0), f.at(side * leg, -1.05, 0)}, {0.105, 0.11}, sides(8, look), tube_uv(0.56));
  // Triple clamps.
  for (double s : {0.22, -0.42}) {
    P3 c[8] = {f.at(-leg - 0.14, s, -0.15), f.at(leg + 0.14, s, -0.15), f.at(leg + 0.14, s, 0.16), f.at(-leg - 0.14, s, 0.16),
               f.at(-leg - 0.14, s + 0.13, -0.15), f.at(leg + 0.14, s + 0.13, -0.15), f.at(leg + 0.14, s + 0.13, 0.16),
               f.at(-leg - 0.14, s + 0.13, 0.16)};
    P3 d[8] = {c[0], c[1], c[5], c[4], c[3], c[2], c[6], c[7]};
    b.block(d, silver_uv());
  }
  // Bar mounts up to the bend of the bar, the bar out to the grips.
  P3 lg = p3(m.left_grip) + origin, rg = p3(m.right_grip) + origin;
  P3 mid = (lg + rg) * 0.5;
  P3 clamp_top = f.at(0, 0.36, -0.02);
  P3 bend = {0, mid.y - 0.28, mid.z - 0.22};
  for (double side : {-1.0, 1.0}) {
    if (look.far()) break;  // hidden under the bar pad from afar
    b.tube({clamp_top + P3{side * 0.2, 0, 0}, bend + P3{side * 0.2, -0.04, 0}}, {0.05, 0.05}, sides(6, look), silver_uv());
  }
  std::vector<P3> bar = {lg + P3{-0.12, 0.01, 0.01}, lg, lg + P3{0.35, -0.06, -0.08}, bend + P3{-0.35, 0, 0},
                         bend + P3{0.35, 0, 0}, rg + P3{-0.35, -0.06, -0.08}, rg, rg + P3{0.12, 0.01, 0.01}};
  if (look.outline()) bar = {bar[0], bar[3], bar[4], bar[7]};  // straight from the bend to the ends
  b.tube(bar, std::vector<double>(bar.size(), 0.04), sides(6, look), silver_uv());
  b.part = &dark;
  for (P3 g : {lg, rg}) {
    if (look.outline()) break;  // the grips: inside the riders' gloves
    double out = g.x < 0 ? -1 : 1;
    b.tube({g + P3{out * 0.14, 0.01, 0.01}, g + P3{-out * 0.28, -0.03, -0.05}}, {0.065, 0.065}, sides(8, look), black_uv());
    // Brake and clutch levers reaching forward of the grips.
    if (!look.far())
      b.tube({g + P3{-out * 0.25, 0, -0.05}, g + P3{out * 0.05, -0.08, -0.35}}, {0.02, 0.02}, 4, silver_uv());
  }
  b.box(bend + P3{-0.2, -0.03, -0.07}, bend + P3{0.2, 0.1, 0.07}, black_uv());  // bar pad
  // Front fender under the bottom clamp, over the wheel.
  b.part = &plastic;
  const int stations = 7;
  b.loft(stations, 4, [&](int k, double t) {
    double a = -0.25 + 1.05 * k / (stations - 1);  // rad, from behind the forks to ahead of them
    double radius = 1.22;
    double across = 0.27 - 0.1 * std::fabs(a - 0.4);
    double ang = 2 * PI * t, x = across * (std::cos(ang) >= 0 ? 1 : -1) * std::min(1.0, std::fabs(std::cos(ang)) * 3);
    double lift = (std::sin(ang) > 0 ? 0.05 : -0.01) - std::fabs(x) * 0.25;
    // A curve about the wheel's rest axle, in the fork's plane.
    P3 centre = f.at(0, -1.85, 0.12);
    return centre + f.up * ((radius + lift) * std::cos(a)) + f.forward * ((radius + lift) * std::sin(a)) + P3{x, 0, 0};
  }, [&](int k) {
    double a = -0.25 + 1.05 * k / (stations - 1);
    return f.at(0, -1.85, 0.12) + f.up * (1.22 * std::cos(a)) + f.forward * (1.22 * std::sin(a));
  }, plastic_uv(0.05, 0.05, 0.45, 0.2));
  Part shine = material(-1, 1);
  shine.r = shine.g = shine.b = 0.35;
  shine.verts = metal.verts;
  shine.tris = metal.tris;
  return {metal, dark, plastic, chrome, shine};
}

std::vector<Part> front_plate_model(const BikeModel &m, const BikeLook &) {
  Part plate = material(30, 0.3);
  Builder b;
  P3 origin = p3(m.fork_upper_position);
  b.offset = origin;
  ForkFrame f = fork_frame(m, origin);
  b.part = &plate;
  // Tipped back a little from the fork: its face looks forward and slightly up.
  auto at = [&](double x, double s, double t) { return f.at(x, s, t + 0.3 - 0.12 * (s + 0.3)); };
  P3 c[8] = {at(-0.5, -0.3, 0), at(0.5, -0.3, 0), at(0.5, 0.6, 0), at(-0.5, 0.6, 0),
             at(-0.5, -0.3, -0.03), at(0.5, -0.3, -0.03), at(0.5, 0.6, -0.03), at(-0.5, 0.6, -0.03)};
  // Read from in front: the rider's left is the viewer's right.
  b.block(c, spot(0.5, 0.04), [](P3, double s, double t, double *u, double *v) { *u = 1 - s, *v = 1 - t; });
  return {plate};
}

std::vector<Part> fork_lower_model(const BikeModel &m, const BikeLook &look) {
  Part chrome = material(90, 0.9), dark = material(10, 0.15), plastic = material(40, 0.45);
  Builder b;
  P3 origin = p3(m.fork_lower_position);
  b.offset = origin;
  ForkFrame f = fork_frame(m, origin);
  double leg = m.fork_leg_spacing / 2;
  P3 axle = p3(m.front_wheel.position);
  double axle_s = dot(axle - origin, f.up), axle_t = dot(axle - origin, f.forward);
  b.part = &chrome;
  for (double side : {-1.0, 1.0})
    b.tube({f.at(side * leg, axle_s + 0.3, 0), f.at(side * leg, 0.6, 0)}, {0.085, 0.085}, sides(8, look), silver_uv());
  b.part = &dark;
  for (double side : {-1.0, 1.0}) {
    P3 c[8] = {f.at(side * leg - 0.07, axle_s - 0.12, axle_t - 0.12), f.at(side * leg + 0.07, axle_s - 0.12, axle_t - 0.12),
               f.at(side * leg + 0.07, axle_s - 0.12, axle_t + 0.12), f.at(side * leg - 0.07, axle_s - 0.12, axle_t + 0.12),
               f.at(side * leg - 0.07, axle_s + 0.35, -0.09),         f.at(side * leg + 0.07, axle_s + 0.35, -0.09),
               f.at(side * leg + 0.07, axle_s + 0.35, 0.09),          f.at(side * leg - 0.07, axle_s + 0.35, 0.09)};
    b.block(c, fins_uv());
  }
  // Front brake caliper behind the left leg.
  b.box(f.at(-leg + 0.02, axle_s + 0.05, -0.45) + P3{-0.05, 0, 0}, f.at(-leg + 0.1, axle_s + 0.35, -0.2), fins_uv());
  b.tube({axle + P3{-leg - 0.08, 0, 0}, axle + P3{leg + 0.08, 0, 0}}, {0.045, 0.045}, 6, silver_uv());
  // Fork guards over the front of the chrome tubes.
  b.part = &plastic;
  for (double side : {-1.0, 1.0}) {
    P3 c[8] = {f.at(side * leg - 0.1, axle_s + 0.3, 0.1), f.at(side * leg + 0.1, axle_s + 0.3, 0.1),
               f.at(side * leg + 0.1, 0.15, 0.1),         f.at(side * leg - 0.1, 0.15, 0.1),
               f.at(side * leg - 0.1, axle_s + 0.3, 0.04), f.at(side * leg + 0.1, axle_s + 0.3, 0.04),
               f.at(side * leg + 0.1, 0.15, 0.04),         f.at(side * leg - 0.1, 0.15, 0.04)};
    b.block(c, plastic_uv(0.1, 0.05, 0.3, 0.2));
  }
  Part shine = material(-1, 1);
  shine.r = shine.g = shine.b = 0.6;
  shine.verts = chrome.verts;
  shine.tris = chrome.tris;
  return {chrome, dark, plastic, shine};
}

// ---- wheels ----
// A wheel about its axle (x): knobbly tyre, rim, 32 spokes, hub, brake disc (and the
// rear's sprocket).
std::vector<Part> wheel_model(const WheelSpec &w, bool front, int detail) {
  Part tyre = material(6, 0.08), metal = material(64, 0.7), disc = material(40, 0.5);
  Builder b;
  b.part = &tyre;
  double outer = w.torus_radius + w.tube_radius;
  double rim = outer - (front ? 0.3 : 0.31);
  double half = front ? 0.17 : 0.22;
  // Two rings of the tread per knob pitch: one on a knob, one between knobs.
  const bool near = detail == 1 || detail == HALF;
  int knobs = detail == 1 ? 24 : detail == HALF ? 16 : detail == 2 ? 12 : detail == 4 ? 6 : 5;
  int around = knobs * 2;
  // Section across the tyre from the rim on one side to the rim on the other; the tread
  // rows (middle) are raised where a knob stands. Far away the section is a flattened
  // diamond: its outline is all that shows.
  const bool far = detail >= 2;
  const int across = far ? 4 : 6;
  const double full_x[] = {-0.7, -1.0, -0.85, 0, 0.85, 1.0, 0.7}, far_x[] = {-0.7, -1.0, 0, 1.0, 0.7};
  const double full_r[] = {0, 0.35, 0.85, 1.0, 0.85, 0.35, 0}, far_r[] = {0, 0.35, 1.0, 0.35, 0};
  const double full_k[] = {0, 0, 1, 1, 1, 0, 0}, far_k[] = {0, 0, 1, 0, 0};
  const double *sx = far ? far_x : full_x, *sr = far ? far_r : full_r, *sk = far ? far_k : full_k;
  b.grid(around, across, [&](double s, double t, P3 *in) {
    int i = (int)std::lround(s * around), j = (int)std::lround(t * across);
    double a = 2 * PI * i / around;
    // Staggered: the shoulder rows' knobs sit between the middle row's. The far variants
    // keep the tread's outline only.
    bool knob = near ? ((j == 3) == (i % 2 == 0)) : true;
    double r = rim + (outer - rim - 0.05) * sr[j] + (knob ? 0.05 * sk[j] : 0);
    *in = P3{sx[j] * half * 0.5, (rim + 0.1) * std::cos(a), (rim + 0.1) * std::sin(a)};
    return P3{sx[j] * half, r * std::cos(a), r * std::sin(a)};
  }, [&](P3, double s, double t, double *u, double *v) {
    *u = 0.05 + 0.9 * t;
    // The near variant's tread texture repeats as often as full detail's.
    *v = std::fmod(s * (near ? 24 : knobs) / 4, 1.0) * 0.46 + 0.02;
  });
  // Rim: a band inside the tyre.
  b.part = &metal;
  int ring = std::max(far ? 6 : 8, around / 2);
  b.grid(ring, 1, [&](double s, double t, P3 *in) {
    double a = 2 * PI * s;
    double x = (t - 0.5) * 2 * half * 0.75, r = rim - 0.02 - 0.05 * (t > 0.2 && t < 0.8 ? 1 : 0);
    *in = P3{x, std::cos(a) * (rim + 0.3), std::sin(a) * (rim + 0.3)};
    return P3{x, r * std::cos(a), r * std::sin(a)};
  }, rect(0.03, 0.55, 0.47, 0.95));
  // Hub and spokes.
  b.tube({{-0.3, 0, 0}, {-0.22, 0, 0}, {0.22, 0, 0}, {0.3, 0, 0}}, {0.12, 0.16, 0.16, 0.12}, facets(4, 8, detail),
         rect(0.55, 0.55, 0.95, 0.95));
  // All the spokes show through the near wheels; they are thinner than a pixel from afar.
  int spokes = near ? 28 : detail == 2 ? 14 : 0;
  for (int k = 0; k < spokes; k++) {
    double a = 2 * PI * k / spokes, side = (k & 1) ? 1 : -1;
    double lean = side * 0.35;  // crossed lacing
    P3 hub = {side * 0.2, 0.15 * std::cos(a + lean), 0.15 * std::sin(a + lean)};
    P3 end = {side * 0.05, (rim - 0.07) * std::cos(a), (rim - 0.07) * std::sin(a)};
    b.tube({hub, end}, {0.012, 0.012}, 3, spot(1.0 / 32, 0.75), false);
  }
  // Disc on the left, a sprocket (rear) on the other side.
  if (detail >= 4) return {tyre, metal};  // disc and sprocket: inside the rim's outline
  b.part = &disc;
  double dr = front ? 0.45 : 0.37, dx = front ? -0.24 : 0.26;
  // The disc's rim catches the light: the near variant keeps its round.
  int disc_sides = facets(6, 14, near ? 1 : detail);
  b.tube({{dx - 0.01, 0, 0}, {dx + 0.01, 0, 0}}, {dr, dr}, disc_sides, rect(0.55, 0.55, 0.95, 0.95));
  if (!front) {
    b.part = &tyre;
    b.tube({{-0.25, 0, 0}, {-0.23, 0, 0}}, {0.42, 0.42}, disc_sides, spot(0.75, 0.25));
  }
  return {tyre, metal, disc};
}

// ---- the rider ----
// Rest pose: arms along +-x at shoulder height, legs hanging, facing -z; the joints are the
// model table's rest points. Texture: jersey (top half), pants (bottom left), boots and
// gloves (bottom right).
struct RiderLook {
  int detail;
  bool torso;  // false for the first-person body
};

double smooth01(double e0, double e1, double x) { return smoothstep(e0, e1, x); }

// A limb's path of five points with the joint in the middle: far away the points either
// side of the joint, which round the bend, go.
std::vector<P3> limb(std::vector<P3> path, int detail) {
  return detail >= 4 ? std::vector<P3>{path[0], path[2], path[4]} : path;
}
std::vector<double> limb(std::vector<double> radii, int detail) {
  return detail >= 4 ? std::vector<double>{radii[0], radii[2], radii[4]} : radii;
}

WeightFn rider_weights(const Vec3 *rest) {
  return [rest](P3 p, double w[BONES]) {
    for (int k = 0; k < BONES; k++) w[k] = 0;
    double shoulder_x = rest[R_UPPER_ARM].x, elbow_x = rest[R_FOREARM].x;
    double hip_y = rest[R_THIGH].y, knee_y = rest[R_SHIN].y;
    double ax = std::fabs(p.x);
    bool left = p.x < 0;
    if (p.y > hip_y + 0.35 && ax > shoulder_x - 0.05) {
      // Arms: the upper arm hands over to the forearm across the elbow.
      double f = smooth01(elbow_x - 0.12, elbow_x + 0.12, ax);
      w[left ? L_FOREARM : R_FOREARM] = f;
      w[left ? L_UPPER_ARM : R_UPPER_ARM] = 1 - f;
      return;
    }
    if (p.y < hip_y + 0.18 && ax > 0.02) {
      // Legs: the thigh hands over to the shin across the knee; the torso keeps the seat.
      double f = smooth01(knee_y + 0.12, knee_y - 0.12, p.y);
      double t = smooth01(hip_y + 0.15, hip_y - 0.1, p.y);
      w[TORSO] = 1 - t;
      w[left ? L_SHIN : R_SHIN] = t * f;
      w[left ? L_THIGH : R_THIGH] = t * (1 - f);
      return;
    }
    w[TORSO] = 1;
  };
}

std::vector<Part> rider_model(const Vec3 *rest, const RiderLook &look) {
  Part gear = material(4, 0.08), plate = material(30, 0.3);
  Builder b;
  b.weights = rider_weights(rest);
  b.part = &gear;
  int d = look.detail;
  double z0 = rest[TORSO].z;
  double shoulder_y = rest[R_UPPER_ARM].y, hip_y = rest[R_THIGH].y, knee_y = rest[R_SHIN].y;
  double elbow_x = rest[R_FOREARM].x, shoulder_x = rest[R_UPPER_ARM].x, hip_x = rest[R_THIGH].x;
  double hand_x = elbow_x + 1.15, foot_y = knee_y - 1.701;
  {
    if (look.torso) {
      // Torso: elliptical sections from the seat to the shoulders, the neck on top.
      const int n = 7;
      const double ys[n] = {hip_y - 0.25, hip_y, hip_y + 0.5, hip_y + 1.05, shoulder_y - 0.2, shoulder_y + 0.08, shoulder_y + 0.16};
      const double wx[n] = {0.36, 0.44, 0.4, 0.48, 0.56, 0.5, 0.2};
      const double wz[n] = {0.3, 0.36, 0.32, 0.38, 0.36, 0.3, 0.16};
      b.loft(n, facets(8, 12, d), [&](int k, double t) {
        double a = 2 * PI * t;
        return P3{wx[k] * std::sin(a), ys[k], z0 + wz[k] * std::cos(a)};
      }, [&](int k) { return P3{0, ys[k], z0}; }, [&](P3 p, double, double, double *u, double *v) {
        // Front of the jersey at u = 0.5; the back wraps to the sleeves' white at the sides.
        double a = std::atan2(p.x, -(p.z - z0));
        *u = 0.5 + a / (2 * PI) * 0.9;
        *v = clampd(0.05 + (shoulder_y + 0.16 - p.y) / (shoulder_y + 0.16 - hip_y + 0.25) * 0.42, 0.02, 0.48);
        if (p.y < hip_y + 0.1) *u = 0.25 + a / (2 * PI) * 0.4, *v = 0.55;  // the pants' seat
      });
      b.tube({{0, shoulder_y + 0.1, z0 + 0.02}, {0, shoulder_y + 0.42, z0 + 0.0}}, {0.17, 0.15}, facets(6, 8, d),
             spot(0.5, 0.04));
    }
    // Arms: sleeve, forearm and glove.
    for (double side : {-1.0, 1.0}) {
      double y = shoulder_y, z = z0;
      // The first-person body starts its sleeves short of the shoulders, out of the eye's way.
      double from = look.torso ? shoulder_x - 0.12 : elbow_x - 0.5;
      b.tube(limb({{side * from, y, z}, {side * (elbow_x - 0.1), y, z}, {side * elbow_x, y, z},
                   {side * (elbow_x + 0.1), y, z}, {side * (hand_x - 0.15), y, z}}, d),
             limb({0.2, 0.16, 0.15, 0.15, 0.12}, d), facets(6, 8, d), [&](P3 p, double s, double t, double *u, double *v) {
               double along = (std::fabs(p.x) - shoulder_x) / (hand_x - shoulder_x);
               *u = along < 0.4 ? 0.3 + 0.4 * t : 0.82 + 0.15 * t;  // blue sleeve, white forearm
               *v = 0.05 + 0.4 * clampd(along, 0, 1);
               (void)s;
             });
      b.blob({side * (hand_x - 0.05), y - 0.02, z}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.15, 0.12, 0.13,
             facets(6, 8, d), facets(4, 4, d), spot(0.6, 0.95));
    }
    // Legs: pants to the knee pads, boots from mid-shin.
    for (double side : {-1.0, 1.0}) {
      double x = side * hip_x, z = z0;
      auto pants = [&](P3 p, double, double t, double *u, double *v) {
        *u = 0.25 + (t - 0.5) * 0.45;  // the front of the leg (t = 0.5 faces -z) at the pad's middle
        *v = 0.52 + clampd((hip_y + 0.2 - p.y) / (hip_y + 0.2 - (foot_y + 0.9)), 0, 1) * 0.45;
      };
      // The tube's t = 0 side faces +x; turn so that t = 0.5 faces forward.
      b.tube(limb({{x, hip_y + 0.2, z}, {x, knee_y + 0.12, z - 0.02}, {x, knee_y, z - 0.04},
                   {x, knee_y - 0.12, z - 0.02}, {x, foot_y + 0.95, z}}, d),
             limb({0.26, 0.2, 0.19, 0.18, 0.17}, d), facets(6, 8, d), pants);
      // Boot: a shaft to the ankle, then the foot with its toe forward, sole under the peg.
      auto boots = [&](P3 p, double, double t, double *u, double *v) {
        *u = 0.55 + 0.4 * t;
        *v = 0.52 + clampd((foot_y + 1.0 - p.y) / 1.1, 0, 1) * 0.46;
      };
      b.tube({{x, foot_y + 1.0, z}, {x, foot_y + 0.35, z + 0.02}}, {0.2, 0.17}, facets(6, 8, d), boots);
      P3 c[8] = {{x - 0.15, foot_y - 0.1, z + 0.25}, {x + 0.15, foot_y - 0.1, z + 0.25},
                 {x + 0.15, foot_y + 0.45, z + 0.22}, {x - 0.15, foot_y + 0.45, z + 0.22},
                 {x - 0.12, foot_y - 0.1, z - 0.5},  {x + 0.12, foot_y - 0.1, z - 0.5},
                 {x + 0.1, foot_y + 0.12, z - 0.5},  {x - 0.1, foot_y + 0.12, z - 0.5}};
      b.block(c, boots);
    }
  }
  return {gear};
}

// The number on the back of the jersey, on the torso's bone.
std::vector<Part> rider_plate_model(const Vec3 *rest) {
  Part plate = material(30, 0.3);
  Builder b;
  b.weights = rider_weights(rest);
  b.part = &plate;
  double py = rest[R_THIGH].y + 1.1, pz = rest[TORSO].z + 0.4;
  P3 c[8] = {{-0.34, py - 0.3, pz}, {0.34, py - 0.3, pz}, {0.34, py + 0.3, pz}, {-0.34, py + 0.3, pz},
             {-0.34, py - 0.3, pz - 0.03}, {0.34, py - 0.3, pz - 0.03}, {0.34, py + 0.3, pz - 0.03},
             {-0.34, py + 0.3, pz - 0.03}};
  // Read from behind: the rider's right is the viewer's right.
  b.block(c, spot(0.5, 0.04), [](P3, double s, double t, double *u, double *v) { *u = s, *v = 1 - t; });
  return {plate};
}

// The head: helmet shell with its peak and chin bar, goggles. Eye point at the origin,
// facing -z.
std::vector<Part> head_model(int detail) {
  Part shell = material(90, 0.8), lens = material(120, 1.0), gloss = material(-1, 1);
  Builder b;
  b.part = &shell;
  P3 centre = {0, 0.1, 0.22};
  int nu = facets(6, 12, detail), nv = facets(4, 6, detail);
  UvFn shell_uv = [&](P3 p, double, double, double *u, double *v) {
    *u = 0.5 + p.x / 0.46 * 0.45;
    *v = clampd(0.66 - (p.z + 0.35) * 0.62, 0.02, 0.68);  // vents on the back, plain at the face
  };
  b.blob(centre, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.43, 0.47, 0.52, nu, nv, shell_uv, -PI / 2 * 0.55, PI / 2);
  // Chin bar reaching forward and down, the peak over the goggles.
  b.blob({0, -0.2, -0.12}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.3, 0.2, 0.28, nu, nv / 2 + 2, shell_uv);
  {
    P3 c[8] = {{-0.3, 0.35, -0.22}, {0.3, 0.35, -0.22}, {0.3, 0.42, -0.2}, {-0.3, 0.42, -0.2},
               {-0.22, 0.22, -0.62}, {0.22, 0.22, -0.62}, {0.22, 0.27, -0.62}, {-0.22, 0.27, -0.62}};
    b.block(c, shell_uv);
  }
  // Goggle lens and the strap round the back of the helmet.
  b.part = &lens;
  b.blob({0, 0.04, 0.05}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.36, 0.11, 0.37, nu, 2, rect(0.05, 0.75, 0.55, 0.95), -0.5, 0.5);
  gloss.r = gloss.g = gloss.b = 0.3;
  gloss.verts = shell.verts;
  gloss.tris = shell.tris;
  return {shell, lens, gloss};
}

std::string base_of(const char *frame_model) {
  std::string s = frame_model + 1;  // without '@'
  return s.substr(0, s.size() - strlen("_frame.jm"));
}

int write_model(const std::string &name, const std::vector<Part> &parts, bool skinned = false) {
  return out_write_text(name, jm_text(parts, skinned));
}

// The farthest variants are one part in the first part's material with the chrome (drawn
// only by the reflection pass) left out: a racer far away costs a few draws and no
// reflections, where the parts' own highlights could not be told apart anyway.
std::vector<Part> merged(const std::vector<Part> &parts) {
  Part out;
  bool first = true;
  for (const Part &p : parts) {
    if (p.shininess < 0 || p.verts.empty()) continue;
    if (first) out = material(p.shininess, p.r, p.alpha), out.g = p.g, out.b = p.b, first = false;
    int base = (int)out.verts.size();
    out.verts.insert(out.verts.end(), p.verts.begin(), p.verts.end());
    for (int t : p.tris) out.tris.push_back(base + t);
  }
  return {out};
}

// A far variant: the parts (chrome left out) merged into one in the first part's material
// and simplified by edge collapse to at most `budget` triangles. A part's vertices only
// join vertices of the same part, a skinned vertex only ones with the same bone weights:
// what moves rigidly with one bone simplifies as in the rest pose, and the rings where two
// bones blend (elbows, knees, hips) stay, so that the limbs still bend when the rider is
// posed. The texture's seams and the openings keep their lines, and every kept vertex
// keeps its own texture coordinates and bone weights.
Part simplified(const std::vector<Part> &parts, size_t budget, bool skinned) {
  std::vector<Part> one = merged(parts);
  if (one.empty()) return Part{};
  const std::vector<Vert> &from = one[0].verts;
  SimplifyMesh mesh;
  mesh.attribute_count = 2;
  int part = 0;
  std::map<std::vector<long>, int> blends;  // bone weights (thousandths) -> their number
  for (const Part &p : parts) {
    if (p.shininess < 0 || p.verts.empty()) continue;
    for (const Vert &v : p.verts) {
      mesh.positions.insert(mesh.positions.end(), {v.p.x, v.p.y, v.p.z});
      mesh.attributes.insert(mesh.attributes.end(), {v.u, v.v});
      std::vector<long> w;
      for (int k = 0; k < BONES && skinned; k++) w.push_back(std::lround(v.w[k] * 1000));
      int blend = blends.emplace(w, (int)blends.size()).first->second;
      mesh.groups.push_back(part * 100000 + blend);
    }
    part++;
  }
  mesh.triangles = one[0].tris;
  std::vector<int> kept = simplify_mesh(mesh, budget);
  // The vertices used, in the order the triangles first use them, with normals anew from
  // the triangles left around them (a kept vertex's own normal was made for the finer
  // surface). One normal a vertex: the edges where the texture changes are hard already,
  // their sides being separate vertices, and every vertex more is lit in every frame for
  // a difference of shading a pixel wide.
  Part out = one[0];
  out.verts.clear();
  out.tris.clear();
  std::vector<int> to(from.size(), -1);
  std::vector<P3> normal;
  for (size_t t = 0; t + 2 < kept.size(); t += 3) {
    P3 a = from[size_t(kept[t])].p, b = from[size_t(kept[t + 1])].p, c = from[size_t(kept[t + 2])].p;
    P3 n = cross(b - a, c - a);
    for (int k = 0; k < 3; k++) {
      int &o = to[size_t(kept[t + k])];
      if (o < 0) o = (int)out.verts.size(), out.verts.push_back(from[size_t(kept[t + k])]), normal.push_back({0, 0, 0});
      normal[size_t(o)] = normal[size_t(o)] + n;
      out.tris.push_back(o);
    }
  }
  for (size_t i = 0; i < out.verts.size(); i++) out.verts[i].n = unit(normal[i]);
  return out;
}

// A far variant's mesh with its vertices gathered into cells of the given size (ft): the
// vertices of a cell become its first one, and the triangles that shrink to a line or a
// point go. A skinned vertex only joins vertices led by the same bone, so that the limbs
// stay apart when the rider is posed. Detail finer than a cell covers less than a pixel
// at the distance the variant is drawn from.
Part clustered(const Part &in, double cell) {
  auto lead = [](const Vert &v) {
    int best = 0;
    for (int k = 1; k < BONES; k++)
      if (v.w[k] > v.w[best]) best = k;
    return v.w[best] > 0 ? best : -1;
  };
  std::map<std::tuple<long, long, long, int>, int> first;
  std::vector<int> to(in.verts.size());
  Part out = in;
  out.verts.clear();
  out.tris.clear();
  for (size_t i = 0; i < in.verts.size(); i++) {
    const Vert &v = in.verts[i];
    auto key = std::make_tuple(std::lround(v.p.x / cell), std::lround(v.p.y / cell), std::lround(v.p.z / cell), lead(v));
    auto at = first.find(key);
    if (at == first.end()) {
      at = first.emplace(key, (int)out.verts.size()).first;
      out.verts.push_back(v);
    }
    to[i] = at->second;
  }
  std::set<std::tuple<int, int, int>> seen;
  for (size_t t = 0; t + 2 < in.tris.size(); t += 3) {
    int a = to[in.tris[t]], b = to[in.tris[t + 1]], c = to[in.tris[t + 2]];
    if (a == b || b == c || a == c) continue;
    // The same triangle twice (any turn of its corners) is drawn once.
    int lo = std::min({a, b, c});
    auto turned = lo == a ? std::make_tuple(a, b, c) : lo == b ? std::make_tuple(b, c, a) : std::make_tuple(c, a, b);
    if (!seen.insert(turned).second) continue;
    out.tris.insert(out.tris.end(), {a, b, c});
  }
  return out;
}

// A number plate and its far variant, name_lod5.jm from 32 ft: the plate's faces without
// its rims. A rim is a fiftieth of a foot or so wide, a fraction of a pixel from there,
// yet as many triangles as the face, and a full gate shows 160 plates.
int write_plate(const std::string &stem, const std::vector<Part> &parts, bool skinned = false) {
  if (!write_model(stem + ".jm", parts, skinned)) return 0;
  std::vector<Part> faces = parts;
  for (Part &p : faces) {
    auto area = [&](size_t t) {
      P3 a = p.verts[size_t(p.tris[t])].p, b = p.verts[size_t(p.tris[t + 1])].p, c = p.verts[size_t(p.tris[t + 2])].p;
      P3 n = cross(b - a, c - a);
      return std::sqrt(dot(n, n));
    };
    double largest = 0;
    for (size_t t = 0; t + 2 < p.tris.size(); t += 3) largest = std::max(largest, area(t));
    // The rims are thin strips: far under a fifth of a face's triangle.
    std::vector<int> kept, to(p.verts.size(), -1);
    std::vector<Vert> verts;
    for (size_t t = 0; t + 2 < p.tris.size(); t += 3) {
      if (area(t) < 0.2 * largest) continue;
      for (int k = 0; k < 3; k++) {
        int &v = to[size_t(p.tris[t + k])];
        if (v < 0) v = (int)verts.size(), verts.push_back(p.verts[size_t(p.tris[t + k])]);
        kept.push_back(v);
      }
    }
    p.verts = verts, p.tris = kept;
  }
  return write_model(stem + "_lod5.jm", faces, skinned);
}

// How a family of parts gets lighter far away: the cells (ft) its vertices are gathered
// into from 16, 32 and 64 ft, and from 32 and 64 ft the share of the full model's
// triangles left by edge collapse. From 32 ft the lighter of the two to draw is kept.
struct FarCells {
  double from16, from32, from64;  // ft
  double share32, share64;
};
// Round pieces (the wheels, the helmet): cells under three pixels of a 640 x 480 view at
// the near end of each range (about one from 16 ft); coarser cells break the round, which
// the collapses keep with fewer triangles.
constexpr FarCells ROUND_CELLS = {0.05, 0.15, 0.3, 0.1, 0.065};
// The rider: a little coarser; at a quarter of a foot its limbs and torso grow thin.
constexpr FarCells RIDER_CELLS = {0.05, 0.2, 0.4, 0.22, 0.14};
// The bike's own parts (frame, forks, swingarm), whose outline is made of straight runs
// and plastics: from 32 ft a quarter of a foot, from 64 ft half a foot, about two pixels at
// the near end of the range, where the racers are a few dozen pixels tall.
constexpr FarCells BIKE_CELLS = {0.05, 0.25, 0.5, 0.08, 0.055};

// What a far variant costs to draw on the software rasteriser, in vertices: each vertex
// is lit and fetched, each triangle set up and filled, about two and a half vertices'
// worth (measured behind the full gate). Seams cost vertices: a collapsed variant keeps
// its texture's seams where gathering into cells merges them.
double draw_cost(const Part &p) { return double(p.verts.size()) + 2.5 * double(p.tris.size() / 3); }

// A model, its near variant name_lod3.jm from 8 ft (the chase camera's own bike: its parts,
// materials, normal maps and chrome as in full detail, with fewer sides), and its far
// variants, each merged into one part: name_lod4.jm from 16 ft (the
// racers beside the chase camera's own), name_lod5.jm from 32 ft and name_lod6.jm from
// 64 ft. A variant no lighter than the one before it is left out (the nearer one serves
// on). A full gate has most of its racers beyond 16 ft of any camera, and on a software
// rasteriser their cost goes with their vertices and triangles.
template <class Fn>
int write_with_far(const std::string &stem, Fn make, bool skinned = false, FarCells cells = BIKE_CELLS) {
  auto triangles = [](const std::vector<Part> &parts) {
    size_t n = 0;
    for (const Part &p : parts) n += p.tris.size();
    return n;
  };
  std::vector<Part> nearer = make(1);
  if (!write_model(stem + ".jm", nearer, skinned)) return 0;
  // The far variants follow the full model's chain as before: a one-part far variant a
  // little heavier than the near one still saves the draws of the parts.
  std::vector<Part> half = make(HALF);
  if (triangles(half) < triangles(nearer)) {
    if (!write_model(stem + "_lod3.jm", half, skinned)) return 0;
  } else {
    std::remove(out_path(stem + "_lod3.jm").c_str());
  }
  const size_t full = triangles(nearer) / 3;
  for (int level = 4, detail = 2; level <= 6; level++, detail *= 2) {
    std::vector<Part> parts = make(detail), far = merged(parts);
    if (!far.empty()) {
      double cell = detail >= 8 ? cells.from64 : detail >= 4 ? cells.from32 : cells.from16;
      // Gathering snaps each cell to its first vertex: now and then a coarser cell keeps
      // more triangles than a finer one would. The lighter of the two is kept.
      double finer = detail >= 8 ? ROUND_CELLS.from64 : detail >= 4 ? ROUND_CELLS.from32 : ROUND_CELLS.from16;
      Part coarse = clustered(far[0], cell), fine = clustered(far[0], std::min(cell, finer));
      far[0] = coarse.tris.size() <= fine.tris.size() ? coarse : fine;
      if (detail >= 4) {
        double share = detail >= 8 ? cells.share64 : cells.share32;
        Part collapsed = simplified(parts, size_t(share * double(full)), skinned);
        if (draw_cost(collapsed) < draw_cost(far[0])) far[0] = collapsed;
      }
    }
    std::string name = stem + "_lod" + std::to_string(level) + ".jm";
    if (triangles(far) >= triangles(nearer)) {
      // A variant left out must not survive from an earlier generation into this one.
      std::remove(out_path(name).c_str());
      continue;
    }
    if (!write_model(name, far, skinned)) return 0;
    nearer = far;
  }
  std::remove(out_path(stem + "_lod7.jm").c_str());  // no longer made
  return 1;
}

}  // namespace

int gen_racer_models() {
  const BikeModel *rows = bike_model_table();
  std::vector<std::string> done;
  for (int r = 0; r < BIKE_MODEL_COUNT; r++) {
    const BikeModel &m = rows[r];
    std::string base = base_of(m.frame_model);
    if (std::find(done.begin(), done.end(), base) != done.end()) continue;
    done.push_back(base);
    bool two_stroke = !strcmp(m.engine_class, "250") || !strcmp(m.engine_class, "125") || !strcmp(m.engine_class, "50");
    auto look = [&](int detail) { return BikeLook{two_stroke, detail}; };
    if (!write_with_far(base + "_frame", [&](int d) { return frame_model(m, look(d)); }) ||
        !write_plate(base + "_side_plates", side_plates_model(m, look(1))) ||
        !write_with_far(base + "_fork_upper", [&](int d) { return fork_upper_model(m, look(d)); }) ||
        !write_with_far(base + "_fork_lower", [&](int d) { return fork_lower_model(m, look(d)); }) ||
        !write_plate(base + "_front_plate", front_plate_model(m, look(1))) ||
        !write_with_far(base + "_swingarm", [&](int d) { return swingarm_model(m, look(d)); }))
      return 0;
  }
  const BikeModel &m = rows[0];
  const Vec3 *rest = m.rider_rest_pose;
  return write_with_far("front_wheel", [&](int d) { return wheel_model(m.front_wheel, true, d); }, false, ROUND_CELLS) &&
         write_with_far("rear_wheel", [&](int d) { return wheel_model(m.rear_wheel, false, d); }, false, ROUND_CELLS) &&
         write_with_far("rider_body", [&](int d) { return rider_model(rest, RiderLook{d, true}); }, true, RIDER_CELLS) &&
         write_model("rider_body_fp.jm", rider_model(rest, RiderLook{1, false}), true) &&
         write_plate("rider_plate", rider_plate_model(rest), true) &&
         write_with_far("rider_head", [&](int d) { return head_model(d); }, false, ROUND_CELLS);
}
