// dvgen: centreline paths, track features, the graded height field, tiles, shading and
// the racing line shared by the starter tracks.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terrain/terrain.h"
#include "track/track.h"
#include "tools/dvgen/dvgen_track.h"

// Builds the starter tracks' data from corner lists and straight lines: sampled centreline paths,
// jump and surface features, a height field graded to follow the ground, surface tiles with their
// physics, baked sun shading, and a speed-targeted racing line. Callers first build paths with
// path_closed or path_line and add features, then call field_build, which rewrites each path's
// grade and smooths its features before solve_jumps and racing_line_build read the centre heights.
// field_tiles and field_map read the nearest-path records that field_build leaves in the Field,
// and field_shade reads its finished heights. The text writers and field_save then serialise these
// results for the game and the tools.
static const double PI = 3.14159265358979323846;

// ---- paths ----
int Path::index(double s) const {
  // Rounds s to the nearest sample; closed paths wrap and open paths clamp. With 100 samples, k =
  // -1 gives 99 when closed and 0 when open.
  int n = count();
  int k = (int)std::floor(s / PATH_STEP + 0.5);
  if (closed) return ((k % n) + n) % n;
  return k < 0 ? 0 : k >= n ? n - 1 : k;
}

// Sizes every per-sample array to n. The cap starts at 1e9 so any set_speed_cap value is lower and
// wins, and the surface starts as loam.
static void path_alloc(Path *p, int n, double hw) {
  p->x.assign(n, 0);
  p->z.assign(n, 0);
  p->dx.assign(n, 0);
  p->dz.assign(n, 0);
  p->curv.assign(n, 0);
  p->hw.assign(n, hw);
  p->bank.assign(n, 0);
  p->turn.assign(n, 0);
  p->grade.assign(n, 0);
  p->feature.assign(n, 0);
  p->surface.assign(n, SURF_LOAM);
  p->cap.assign(n, 1e9);
}

// Each corner becomes a straight from the previous corner's exit tangent point to this corner's
// entry tangent point, then an arc of the corner's radius. So s = 0 is the exit of the last
// corner. Each straight's start and length, and each arc's start, length, sign, kind, radius and
// bank, are recorded for later feature passes.
Path path_closed(const std::vector<Corner> &c, double hw) {
  Path p;
  p.closed = true;
  int K = (int)c.size();
  struct Elem {
    bool arc;
    double x0, z0, ux, uz, len;  // straight: start and direction
    double cx, cz, r, theta0;    // arc: centre, radius, heading at its start
    int sign;
  };
  std::vector<Elem> elems;
  std::vector<double> tin_x(K), tin_z(K), tout_x(K), tout_z(K), ux(K), uz(K), delta(K);
  for (int i = 0; i < K; i++) {
    // a is the previous corner and n the next one, both wrapping, so each corner sees the legs on
    // both sides of it.
    const Corner &a = c[(i + K - 1) % K], &b = c[i], &n = c[(i + 1) % K];
    double ax = b.x - a.x, az = b.z - a.z, al = std::sqrt(ax * ax + az * az);
    double bx = n.x - b.x, bz = n.z - b.z, bl = std::sqrt(bx * bx + bz * bz);
    ax /= al, az /= al, bx /= bl, bz /= bl;
    double cross = ax * bz - az * bx, dot = ax * bx + az * bz;
    delta[i] = std::atan2(cross, dot);  // positive: a right turn
    // Distance from the corner point back to each tangent point. A 90 degree turn of radius 30
    // gives t = 30 and, later, an arc length of about 47.1.
    double t = b.radius * std::tan(std::fabs(delta[i]) / 2);
    ux[i] = ax, uz[i] = az;
    tin_x[i] = b.x - ax * t, tin_z[i] = b.z - az * t;
    tout_x[i] = b.x + bx * t, tout_z[i] = b.z + bz * t;
  }
  double s = 0;
  for (int i = 0; i < K; i++) {
    int j = (i + K - 1) % K;
    Elem st{};
    st.arc = false;
    st.x0 = tout_x[j], st.z0 = tout_z[j];
    double lx = tin_x[i] - st.x0, lz = tin_z[i] - st.z0;
    st.len = std::sqrt(lx * lx + lz * lz);
    // A straight that points backward along its own leg means the two corners' tangent points
    // cross, so no path can be built.
    if (lx * ux[i] + lz * uz[i] < -1e-6) {
      fprintf(stderr, "dvgen: corners %d and %d overlap\n", j, i);
      exit(1);
    }
    st.ux = ux[i], st.uz = uz[i];
    p.straight_s0.push_back(s);
    p.straight_len.push_back(st.len);
    elems.push_back(st);
    s += st.len;
    Elem ar{};
    ar.arc = true;
    ar.sign = delta[i] > 0 ? 1 : -1;
    ar.r = c[i].radius;
    ar.len = ar.r * std::fabs(delta[i]);
    // Centre on the inside: to the right of the direction for a right turn.
    ar.cx = tin_x[i] + ar.sign * ar.r * -uz[i];
    ar.cz = tin_z[i] + ar.sign * ar.r * ux[i];
    // Heading of the incoming leg, which is the arc's start heading.
    ar.theta0 = std::atan2(uz[i], ux[i]);
    p.arc_s0.push_back(s);
    p.arc_len.push_back(ar.len);
    p.arc_sign.push_back(ar.sign);
    p.arc_kind.push_back(c[i].kind);
    p.arc_radius.push_back(ar.r);
    p.arc_bank.push_back(c[i].bank);
    elems.push_back(ar);
    s += ar.len;
  }
  p.length = s;
  // Sampling stops below the full length, so the last sample lies less than one step before the
  // closed loop returns to s = 0.
  int n = (int)std::floor(s / PATH_STEP);
  path_alloc(&p, n, hw);
  size_t e = 0;
  double e_s0 = 0;
  for (int k = 0; k < n; k++) {
    double sk = k * PATH_STEP;
    while (e + 1 < elems.size() && sk >= e_s0 + elems[e].len) e_s0 += elems[e++].len;
    const Elem &el = elems[e];
    double u = sk - e_s0;
    if (!el.arc) {
      p.x[k] = el.x0 + el.ux * u;
      p.z[k] = el.z0 + el.uz * u;
      p.dx[k] = el.ux;
      p.dz[k] = el.uz;
    } else {
      // The heading turns by sign times u / r. The position is the centre minus the inward normal
      // times r, which puts u = 0 back at the entry tangent point.
      double th = el.theta0 + el.sign * u / el.r;
      double dx = std::cos(th), dz = std::sin(th);
      p.x[k] = el.cx - el.sign * el.r * -dz;
      p.z[k] = el.cz - el.sign * el.r * dx;
      p.dx[k] = dx;
      p.dz[k] = dz;
      // Curvature is signed and stays at zero on straights from path_alloc.
      p.curv[k] = el.sign / el.r;
    }
  }
  return p;
}

Path path_line(double x0, double z0, double x1, double z1, double hw) {
  Path p;
  double lx = x1 - x0, lz = z1 - z0, len = std::sqrt(lx * lx + lz * lz);
  // Samples include the start point. The length is rounded down to whole steps, so the last sample
  // can fall up to one step short of (x1, z1).
  int n = (int)std::floor(len / PATH_STEP) + 1;
  path_alloc(&p, n, hw);
  for (int k = 0; k < n; k++) {
    p.x[k] = x0 + lx / len * k * PATH_STEP;
    p.z[k] = z0 + lz / len * k * PATH_STEP;
    p.dx[k] = lx / len;
    p.dz[k] = lz / len;
  }
  p.length = (n - 1) * PATH_STEP;
  p.straight_s0.push_back(0);
  p.straight_len.push_back(p.length);
  return p;
}

// ---- features ----
void add_profile(Path *p, double s0, const std::vector<ProfilePoint> &pts) {
  // pts must hold at least two points in ascending u. The shape is piecewise linear and is added
  // to feature, so overlapping features sum.
  double len = pts.back().u;
  for (double u = 0; u <= len; u += PATH_STEP) {
    size_t i = 1;
    while (i + 1 < pts.size() && u > pts[i].u) i++;
    const ProfilePoint &a = pts[i - 1], &b = pts[i];
    // Two points at the same u form a vertical step, and t = 1 takes the upper point's height at
    // once.
    double t = b.u > a.u ? clampd((u - a.u) / (b.u - a.u), 0, 1) : 1;
    p->feature[p->index(s0 + u)] += a.h + (b.h - a.h) * t;
  }
}

void add_bumps(Path *p, double s0, int count, double height, double period) {
  for (double u = 0; u <= count * period; u += PATH_STEP)
    p->feature[p->index(s0 + u)] += height * 0.5 * (1 - std::cos(2 * PI * u / period));
}

void set_surface(Path *p, double s0, double s1, SurfaceKind kind) {
  // Both ends are inclusive, and each s is rounded to the nearest sample.
  for (double s = s0; s <= s1; s += PATH_STEP) p->surface[p->index(s)] = kind;
}

void set_half_width(Path *p, double s0, double s1, double hw, double taper) {
  // The weight rises over taper before s0, is 1 across [s0, s1] and falls over taper after s1. A
  // half width of 10 with target 6 and w = 0.5 becomes 8.
  for (double s = s0 - taper; s <= s1 + taper; s += PATH_STEP) {
    int k = p->index(s);
    double w = smoothstep(s0 - taper, s0, s) * (1 - smoothstep(s1, s1 + taper, s));
    if (s >= s0 && s <= s1) w = 1;
    double v = lerpd(p->hw[k], hw, w);
    // Only writes when the blend moves the width toward the target, so a zero weight leaves the
    // sample alone.
    if (hw > p->hw[k] ? v > p->hw[k] : v < p->hw[k]) p->hw[k] = v;
  }
}

void set_speed_cap(Path *p, double s0, double s1, double speed) {
  for (double s = s0; s <= s1; s += PATH_STEP) {
    int k = p->index(s);
    if (speed < p->cap[k]) p->cap[k] = speed;
  }
}

void set_banks(Path *p) {
  // Banks ramp in over 25 ft before each arc and out over 25 ft after it.
  const double run = 25;
  for (size_t i = 0; i < p->arc_s0.size(); i++) {
    double a0 = p->arc_s0[i], a1 = a0 + p->arc_len[i];
    double bank = p->arc_kind[i] == TURN_FLAT ? 0 : p->arc_bank[i];
    if (p->arc_kind[i] == TURN_OFF_CAMBER) bank = -std::fabs(bank);
    for (double s = a0 - run; s <= a1 + run; s += PATH_STEP) {
      int k = p->index(s);
      double w = smoothstep(a0 - run, a0, s) * (1 - smoothstep(a1, a1 + run, s));
      // Where ramps of neighbouring arcs overlap, the larger bank magnitude wins and brings its
      // turn direction. A flat turn writes bank 0 and its direction only where no stronger bank is
      // already set.
      if (w > 0.001 && std::fabs(bank * w) >= std::fabs(p->bank[k])) {
        p->bank[k] = bank * w;
        p->turn[k] = p->arc_sign[i];
      }
    }
  }
}

// Horizontal run of a face of this height at this angle: 6 ft at 30 degrees runs about 10.4 ft.
static double face_len(double height, double deg) { return height / std::tan(deg * PI / 180); }

Jump add_tabletop(Path *p, const char *name, double s0, double h, double face_deg, double top,
                  double land_deg) {
  // Returns the lip at the top of the face and a landing target halfway down the landing slope,
  // with the speed left at 0 for solve_jumps.
  double lf = face_len(h, face_deg), ll = face_len(h, land_deg);
  add_profile(p, s0, {{0, 0}, {lf, h}, {lf + top, h}, {lf + top + ll, 0}});
  return {name, s0 + lf, s0 + lf + top + 0.5 * ll, 0};
}

Jump add_double(Path *p, const char *name, double s0, double h, double face_deg, double gap,
                double land_h, double land_deg) {
  // Take-off face, a 40 degree back side, a flat gap, a 40 degree landing front, then the landing
  // back. The landing target is halfway down that back.
  double lf = face_len(h, face_deg), lb = face_len(h, 40), lfront = face_len(land_h, 40);
  double ll = face_len(land_h, land_deg);
  double peak = lf + lb + gap + lfront;
  add_profile(p, s0, {{0, 0}, {lf, h}, {lf + lb, 0}, {lf + lb + gap, 0}, {peak, land_h},
                      {peak + ll, 0}});
  return {name, s0 + lf, s0 + peak + 0.5 * ll, 0};
}

Jump add_step_up(Path *p, const char *name, double s0, double h, double face_deg, double gap,
                 double top_h, double top, double down_deg) {
  // After the lip the ground drops within 3 ft to a pit at 35% of the take-off height, then climbs
  // a 50 degree face to the top. The landing target is 14 ft past the end of the gap, on the top.
  double lf = face_len(h, face_deg), pit = 0.35 * h;
  double front = face_len(top_h - pit, 50), ld = face_len(top_h, down_deg);
  add_profile(p, s0, {{0, 0}, {lf, h}, {lf + 3, pit}, {lf + gap - front, pit}, {lf + gap, top_h},
                      {lf + gap + top, top_h}, {lf + gap + top + ld, 0}});
  return {name, s0 + lf, s0 + lf + gap + 14, 0};
}

// ---- the field ----
float Field::height(double x, double z) const {
  // Each grid cell is split into two triangles, with the diagonal alternating by cell parity. The
  // height is planar inside the triangle that holds the point, and indices outside the grid clamp
  // to the edge.
  double fx = x / spacing, fz = z / spacing;
  int i = (int)std::floor(fx), j = (int)std::floor(fz);
  double u = fx - i, v = fz - j;
  auto H = [&](int c, int r) {
    c = c < 0 ? 0 : c >= N ? N - 1 : c;
    r = r < 0 ? 0 : r >= N ? N - 1 : r;
    return (double)h[(size_t)r * N + c];
  };
  int cc, cr, xc, xr, zc, zr;
  double a, b;
  if ((i + j) & 1) {
    if (u + v <= 1) {
      cc = i, cr = j, xc = i + 1, xr = j, zc = i, zr = j + 1, a = u, b = v;
    } else {
      cc = i + 1, cr = j + 1, xc = i, xr = j + 1, zc = i + 1, zr = j, a = 1 - u, b = 1 - v;
    }
  } else if (v <= u) {
    // Even cell, lower triangle: for u = 0.7 and v = 0.2, the corner is (i+1, j), with 0.3 of the
    // way toward (i, j) and 0.2 toward (i+1, j+1).
    cc = i + 1, cr = j, xc = i, xr = j, zc = i + 1, zr = j + 1, a = 1 - u, b = v;
  } else {
    cc = i, cr = j + 1, xc = i + 1, xr = j + 1, zc = i, zr = j, a = u, b = 1 - v;
  }
  double hc = H(cc, cr);
  return (float)(hc + a * (H(xc, xr) - hc) + b * (H(zc, zr) - hc));
}

// Box filter of half width `w` points along a path (wrapping when closed).
static std::vector<double> box_filter(const std::vector<double> &v, int w, bool closed) {
  // On open paths, points near the ends average fewer neighbours, with no padding.
  int n = (int)v.size();
  std::vector<double> out(n);
  for (int k = 0; k < n; k++) {
    double sum = 0;
    int cnt = 0;
    for (int d = -w; d <= w; d++) {
      int i = k + d;
      if (closed) i = ((i % n) + n) % n;
      else if (i < 0 || i >= n) continue;
      sum += v[i];
      cnt++;
    }
    out[k] = sum / cnt;
  }
  return out;
}

// One sample's cross-section: ad is the absolute lateral offset and o is the offset toward the
// outside of the turn. The other fields hold the path's values interpolated at s.
struct Cross {
  double ad, o, hw, bank, grade, feature;
  int turn, surface;
};

// Continuous fields are interpolated linearly between the sample at or below s and the next one.
// The turn and surface are taken from the nearer sample, because they are categories.
static Cross cross_at(const Path &p, double s, double d) {
  int n = p.count();
  double fk = s / PATH_STEP;
  int k0 = (int)std::floor(fk);
  double t = fk - k0;
  int k1 = k0 + 1;
  if (p.closed) {
    k0 = ((k0 % n) + n) % n;
    k1 = ((k1 % n) + n) % n;
  } else {
    k0 = k0 < 0 ? 0 : k0 >= n ? n - 1 : k0;
    k1 = k1 < 0 ? 0 : k1 >= n ? n - 1 : k1;
  }
  Cross c;
  c.ad = std::fabs(d);
  c.hw = lerpd(p.hw[k0], p.hw[k1], t);
  c.bank = lerpd(p.bank[k0], p.bank[k1], t);
  c.grade = lerpd(p.grade[k0], p.grade[k1], t);
  c.feature = lerpd(p.feature[k0], p.feature[k1], t);
  int kn = t < 0.5 ? k0 : k1;
  c.turn = p.turn[kn];
  c.surface = p.surface[kn];
  c.o = -c.turn * d;  // toward the outside of the turn
  return c;
}

// The graded track surface across the path at lateral offset d.
static double track_surface(const Cross &c) {
  // Features keep full height out to hw - 1 and fade to nothing by hw + 8, so jumps slope off at
  // the sides.
  double cw = 1 - smoothstep(c.hw - 1, c.hw + 8, c.ad);  // jump sides slope down
  double b = 0;
  if (c.turn != 0 && c.bank > 0) {  // berm: flat inside, rising ever steeper outside
    double o = clampd(c.o, -c.hw, c.hw + 3);
    // The quadratic is 0 at the inside edge and bank * hw at the outside edge, where its slope
    // equals bank. Beyond that edge the slope doubles. With hw 10 and bank 0.3, the centre rises
    // 0.75 ft, the outer edge 3 ft, and the clamp at hw + 3 holds it at 4.8 ft.
    if (o <= c.hw) b = c.bank * (o + c.hw) * (o + c.hw) / (4 * c.hw);
    else b = c.bank * c.hw + 2 * c.bank * (o - c.hw);
  } else if (c.turn != 0 && c.bank < 0) {  // off-camber: falling away outside
    // bank is negative here, so height falls linearly toward the outside.
    b = c.bank * clampd(c.o, -c.hw - 3, c.hw + 3);
  }
  return c.grade + c.feature * cw + b;
}

void field_build(Field *f, int n, double spacing, std::vector<Path> *paths, NaturalGround ground,
                 double window) {
  f->n = n;
  f->spacing = spacing;
  // 2^n tiles per side, with two samples per tile, plus one closing sample. For example, n = 8
  // gives 513 samples.
  f->size = 1 << n;
  f->N = 2 * f->size + 1;
  f->extent = (f->N - 1) * spacing;
  int N = f->N;
  size_t count = (size_t)N * N;
  // Grade each path and round its features' edges a little.
  for (Path &p : *paths) {
    std::vector<double> g(p.count());
    for (int k = 0; k < p.count(); k++) g[k] = ground(p.x[k], p.z[k]);
    // window is a width in ft. Two box passes give triangular weights that smooth the ground under
    // the track.
    int w = (int)(window / PATH_STEP / 2);
    // This overwrites any previous grade, so centre heights are only valid once this has run.
    p.grade = box_filter(box_filter(g, w, p.closed), w, p.closed);
    p.feature = box_filter(p.feature, 1, p.closed);
  }
  // Nearest centreline point of every sample within reach of a track.
  std::vector<float> best(count, 1e30f);
  std::vector<int> near_k(count, -1);
  f->near_path.assign(count, -1);
  f->near_s.assign(count, 0);
  f->near_d.assign(count, 0);
  for (int pi = 0; pi < (int)paths->size(); pi++) {
    const Path &p = (*paths)[pi];
    for (int k = 0; k < p.count(); k++) {
      // Samples are claimed out to hw + 20 ft, beyond the hw + 18 ft where the blend to natural
      // ground ends, so the blend reaches plain ground before the claimed region stops.
      double reach = p.hw[k] + 20;
      int c0 = (int)std::floor((p.x[k] - reach) / spacing), c1 = (int)std::ceil((p.x[k] + reach) / spacing);
      int r0 = (int)std::floor((p.z[k] - reach) / spacing), r1 = (int)std::ceil((p.z[k] + reach) / spacing);
      c0 = c0 < 0 ? 0 : c0, r0 = r0 < 0 ? 0 : r0;
      c1 = c1 >= N ? N - 1 : c1, r1 = r1 >= N ? N - 1 : r1;
      for (int r = r0; r <= r1; r++) {
        for (int c = c0; c <= c1; c++) {
          double ex = c * spacing - p.x[k], ez = r * spacing - p.z[k];
          float d2 = (float)(ex * ex + ez * ez);
          size_t i = (size_t)r * N + c;
          // The nearest centreline sample over all paths wins the grid sample.
          if (d2 < reach * reach && d2 < best[i]) {
            best[i] = d2;
            f->near_path[i] = pi;
            near_k[i] = k;
          }
        }
      }
    }
  }
  f->h.assign(count, 0);
  for (int r = 0; r < N; r++) {
    for (int c = 0; c < N; c++) {
      size_t i = (size_t)r * N + c;
      double x = c * spacing, z = r * spacing;
      double base = ground(x, z);
      if (f->near_path[i] < 0) {
        f->h[i] = (float)base;
        continue;
      }
      const Path &p = (*paths)[f->near_path[i]];
      int k = near_k[i];
      // Project onto the centreline between k and its neighbours.
      double ex = x - p.x[k], ez = z - p.z[k];
      double u = ex * p.dx[k] + ez * p.dz[k];
      // u runs along the tangent and d across it. d is positive on the side where the centre of a
      // sign +1 arc lies, so o = -turn * d points outward.
      double d = ex * -p.dz[k] + ez * p.dx[k];
      // s stays within one step of sample k, because the projection is only valid near it.
      double s = k * PATH_STEP + clampd(u, -PATH_STEP, PATH_STEP);
      if (!p.closed && ((k == 0 && u < 0) || (k == p.count() - 1 && u > 0))) {
        // Beyond either end of an open path, the lateral distance becomes the radial distance,
        // which gives a rounded end cap.
        d = (d < 0 ? -1 : 1) * std::sqrt(d * d + u * u);  // round end of an open path
        s = k * PATH_STEP;
      }
      if (p.closed && s < 0) s += p.count() * PATH_STEP;
      f->near_s[i] = (float)s;
      f->near_d[i] = (float)d;
      Cross cr = cross_at(p, s, d);
      // Blends from the full track surface at hw + 2 to natural ground at hw + 18.
      double w = 1 - smoothstep(cr.hw + 2, cr.hw + 18, cr.ad);
      f->h[i] = (float)(base + (track_surface(cr) - base) * w);
    }
  }
}

int solve_jumps(const Path &p, std::vector<Jump> *jumps) {
  int ok = 1;
  for (Jump &j : *jumps) {
    auto T = [&](double s) { return centre_height(p, p.index(s)); };
    // The take-off angle is the slope over the last 4 ft before the lip. The path distance is
    // treated as horizontal.
    double th = std::atan((T(j.lip_s) - T(j.lip_s - 4)) / 4);
    double D = j.land_s - j.lip_s, drop = T(j.lip_s) - T(j.land_s);
    // From the projectile path y(u) = u tan(th) - GRAVITY u^2 / (2 v^2 cos^2(th)) with y(D) =
    // -drop. At 45 degrees, D = 40 and no drop, den = 40, so the speed squared is 40 GRAVITY.
    double den = 2 * std::cos(th) * std::cos(th) * (D * std::tan(th) + drop);
    // A flat or downward lip that does not reach the landing height has no speed that lands the
    // jump.
    if (den <= 0) {
      fprintf(stderr, "dvgen: jump %s can't reach its landing\n", j.name.c_str());
      ok = 0;
      continue;
    }
    j.speed = std::sqrt(GRAVITY * D * D / den);
    double k = GRAVITY / (2 * j.speed * j.speed * std::cos(th) * std::cos(th));
    // Checks the flight every foot, 2 ft clear of each end, against the ground, and requires at
    // least 0.25 ft of clearance.
    for (double u = 2; u < D - 2; u += 1) {
      double y = u * std::tan(th) - k * u * u;
      double ground = T(j.lip_s + u) - T(j.lip_s);
      if (y < ground + 0.25) {
        fprintf(stderr, "dvgen: jump %s: flight at %.0f ft is %.2f ft over the ground\n",
                j.name.c_str(), u, y - ground);
        ok = 0;
        break;
      }
    }
  }
  return ok;
}

// ---- surfaces ----
const char *const SURFACE_TEXTURE[SURF_KINDS] = {"grass", "loam", "hardpack", "sand", "mud",
                                                 "water"};
// Each pair blends kind a into kind b. The tile index depends on a pair's position in this table.
const SurfacePair SURFACE_PAIRS[] = {{SURF_LOAM, SURF_GRASS},     {SURF_HARDPACK, SURF_LOAM},
                                     {SURF_SAND, SURF_LOAM},      {SURF_MUD, SURF_LOAM},
                                     {SURF_WATER, SURF_MUD}};
const int SURFACE_PAIR_COUNT = sizeof SURFACE_PAIRS / sizeof SURFACE_PAIRS[0];

// What each surface is made of: friction (coefficient at 1, 30, 80 ft/s), rolling
// resistance (lb, at rest and fully compressed, at 1 and 60 ft/s), roost and erosion.
// Roost fades by fade_a per second: negative, so the dirt thins out as it flies.
struct SurfacePhysics {
  double friction[3];
  double roll[2][2];
  const char *roost;   // parameters of the roost line(s), '|' between two lines
  double erode_depth, erode_lower;
};
static const SurfacePhysics PHYSICS[SURF_KINDS] = {
    {{0.95, 0.80, 0.70}, {{6, 18}, {8, 22}},
     "count=4 dig=0.5 size=0.2 grow=3 r=70 g=105 b=40 fade_a=-300", 0.5, 80},
    {{1.25, 1.10, 1.00}, {{5, 15}, {7, 20}},
     "count=12 dig=1 size=0.25 r=115 g=85 b=58 fade_a=-250", 1.0, 50},
    {{1.15, 1.05, 0.95}, {{3, 10}, {5, 14}},
     "count=6 dig=0.6 size=0.2 r=150 g=122 b=92 fade_a=-300", 0.4, 120},
    {{0.90, 0.80, 0.75}, {{25, 70}, {35, 90}},
     "count=20 dig=1.5 size=0.3 grow=6 r=205 g=180 b=130 fade_a=-220", 1.6, 30},
    {{0.70, 0.60, 0.55}, {{18, 45}, {25, 60}},
     "count=10 dig=1.2 size=0.3 r=78 g=58 b=40 fade_a=-200", 1.3, 40},
    {{0.60, 0.50, 0.45}, {{30, 80}, {45, 110}},
     "splash=1 count=25 size=0.4 grow=8 vscale=1.5 r=175 g=185 b=180 a=200 fade_a=-400"
     "|count=6 dig=0.8 size=0.3 r=78 g=58 b=40 fade_a=-200",
     0.8, 40},
};
static const double FRICTION_SPEEDS[3] = {1, 30, 80};
static const double ROLL_SPEEDS[2] = {1, 60};

// Each pair contributes 14 blend tiles, for masks 1 to 14, because masks 0 and 15 are the pure
// kinds.
int surface_type_count(const SurfaceTable &t) { return (int)(t.kinds.size() + 14 * t.pairs.size()); }

// Position of the kind among the table's pure tiles, or -1 if the table lacks it.
static int kind_type(const SurfaceTable &t, int kind) {
  for (size_t i = 0; i < t.kinds.size(); i++)
    if (t.kinds[i] == kind) return (int)i;
  return -1;
}

static std::string mask_text(int m) {
  // Most significant bit first: 5 gives "0101".
  return strf("%d%d%d%d", (m >> 3) & 1, (m >> 2) & 1, (m >> 1) & 1, m & 1);
}

static void tile_text(std::string *out, int a, int b, int nb) {
  // A blend of a and b with nb of its four corners b; physics blend by that share.
  double w = nb / 4.0;
  const SurfacePhysics &pa = PHYSICS[a], &pb = PHYSICS[b];
  for (int i = 0; i < 3; i++)
    *out += strf("friction %.3f %g\n", lerpd(pa.friction[i], pb.friction[i], w), FRICTION_SPEEDS[i]);
  for (int i = 0; i < 2; i++)
    *out += strf("roll_resist %.2f %.2f %g\n", lerpd(pa.roll[i][0], pb.roll[i][0], w),
                 lerpd(pa.roll[i][1], pb.roll[i][1], w), ROLL_SPEEDS[i]);
  // The roost comes from b only when three or four corners are b, so a half-and-half tile throws
  // a's roost.
  const SurfacePhysics &pr = nb > 2 ? pb : pa;
  std::string roost = pr.roost;
  size_t start = 0;
  // The <= comparison emits the piece after the last bar. A roost string with no bar gives exactly
  // one line.
  while (start <= roost.size()) {
    size_t bar = roost.find('|', start);
    if (bar == std::string::npos) bar = roost.size();
    *out += "roost " + roost.substr(start, bar - start) + "\n";
    start = bar + 1;
  }
  *out += strf("erode_depth %.2f\n", lerpd(pa.erode_depth, pb.erode_depth, w));
  *out += strf("erode_lower %.1f\n", lerpd(pa.erode_lower, pb.erode_lower, w));
  *out += "addtile\n";
}

std::string tileinfo_text(const SurfaceTable &t) {
  std::string out;
  // The tile order here, pure kinds then 14 masks per pair, must match the indices that
  // surface_tile_type returns.
  for (int k : t.kinds) {
    out += strf("texture @%s.png\n", SURFACE_TEXTURE[k]);
    tile_text(&out, k, k, 0);
  }
  for (int pi : t.pairs) {
    const SurfacePair &p = SURFACE_PAIRS[pi];
    for (int m = 1; m <= 14; m++) {
      int nb = ((m >> 3) & 1) + ((m >> 2) & 1) + ((m >> 1) & 1) + (m & 1);
      out += strf("texture @%s-%s-%s.png\n", SURFACE_TEXTURE[p.a], SURFACE_TEXTURE[p.b],
                  mask_text(m).c_str());
      tile_text(&out, p.a, p.b, nb);
    }
  }
  return out;
}

std::string texturelist_text(const SurfaceTable &t) {
  std::string out;
  // Lists the tiles in the same order as tileinfo_text, using friction at 30 ft/s and the two
  // rolling-resistance values at 1 ft/s.
  for (int k : t.kinds)
    out += strf("%.3f %.2f %.2f %s.png\n", PHYSICS[k].friction[1], PHYSICS[k].roll[0][0],
                PHYSICS[k].roll[0][1], SURFACE_TEXTURE[k]);
  for (int pi : t.pairs) {
    const SurfacePair &p = SURFACE_PAIRS[pi];
    for (int m = 1; m <= 14; m++) {
      int nb = ((m >> 3) & 1) + ((m >> 2) & 1) + ((m >> 1) & 1) + (m & 1);
      double w = nb / 4.0;
      out += strf("%.3f %.2f %.2f %s-%s-%s.png\n",
                  lerpd(PHYSICS[p.a].friction[1], PHYSICS[p.b].friction[1], w),
                  lerpd(PHYSICS[p.a].roll[0][0], PHYSICS[p.b].roll[0][0], w),
                  lerpd(PHYSICS[p.a].roll[0][1], PHYSICS[p.b].roll[0][1], w),
                  SURFACE_TEXTURE[p.a], SURFACE_TEXTURE[p.b], mask_text(m).c_str());
    }
  }
  return out;
}

int surface_tile_type(const SurfaceTable &t, const int corner[4]) {
  // b ends at -1 for one kind, at the second kind for two kinds, and at -2 for three or more.
  int a = corner[0], b = -1;
  for (int i = 1; i < 4; i++) {
    if (corner[i] == a || corner[i] == b) continue;
    if (b < 0) b = corner[i];
    else b = -2;  // three kinds
  }
  if (b == -1) {
    int ti = kind_type(t, a);
    return ti >= 0 ? ti : 0;
  }
  if (b >= 0) {
    for (size_t j = 0; j < t.pairs.size(); j++) {
      const SurfacePair &p = SURFACE_PAIRS[t.pairs[j]];
      if (!((p.a == a && p.b == b) || (p.a == b && p.b == a))) continue;
      int m = 0;
      // Corner 0 is the most significant bit, and a bit is set where the corner is the pair's b.
      // Corners loam, grass, grass, loam with pair (loam, grass) give mask 0110 = 6, which is tile
      // kinds.size() + 14j + 5.
      for (int i = 0; i < 4; i++) m = (m << 1) | (corner[i] == p.b);
      if (m == 0) return kind_type(t, p.a);
      if (m == 15) return kind_type(t, p.b);
      return (int)(t.kinds.size() + 14 * j + m - 1);
    }
  }
  // No blend for these kinds: the most frequent corner wins.
  int best = corner[0], best_n = 0;
  // The strict comparison makes ties go to the earliest corner. A kind missing from the table
  // falls back to type 0.
  for (int i = 0; i < 4; i++) {
    int cnt = 0;
    for (int j = 0; j < 4; j++) cnt += corner[j] == corner[i];
    if (cnt > best_n) best = corner[i], best_n = cnt;
  }
  int ti = kind_type(t, best);
  return ti >= 0 ? ti : 0;
}

void field_tiles(Field *f, const std::vector<Path> &paths, const SurfaceTable &table) {
  int S = f->size, N = f->N;
  // One kind per tile vertex. Vertices are every other sample, so they match a tile size of twice
  // the spacing.
  std::vector<int> kind((size_t)(S + 1) * (S + 1), SURF_GRASS);
  for (int j = 0; j <= S; j++) {
    for (int i = 0; i <= S; i++) {
      size_t si = (size_t)(2 * j) * N + 2 * i;
      int pi = f->near_path[si];
      if (pi < 0) continue;
      Cross c = cross_at(paths[pi], f->near_s[si], f->near_d[si]);
      int k = SURF_GRASS;
      // Samples outside every path's reach stay grass. The reach of hw + 20 covers this whole loam
      // band.
      if (c.ad <= c.hw + 4.5) k = SURF_LOAM;  // a band at least a tile wide: grass
                                              // never meets sand or hardpack
      if (c.ad <= c.hw - 0.5) {
        k = c.surface;
        // Water within 5 ft of the track edge is drawn as mud.
        if (k == SURF_WATER && c.ad > c.hw - 5) k = SURF_MUD;
      }
      if (kind_type(table, k) < 0) k = SURF_LOAM;
      kind[(size_t)j * (S + 1) + i] = k;
    }
  }
  f->tiles.assign((size_t)S * S, 0);
  for (int j = 0; j < S; j++) {
    for (int i = 0; i < S; i++) {
      // Corner order: (i, j), (i+1, j), (i, j+1), (i+1, j+1). This order sets the blend mask bits.
      int c[4] = {kind[(size_t)j * (S + 1) + i], kind[(size_t)j * (S + 1) + i + 1],
                  kind[(size_t)(j + 1) * (S + 1) + i], kind[(size_t)(j + 1) * (S + 1) + i + 1]};
      f->tiles[(size_t)j * S + i] = (uint8_t)surface_tile_type(table, c);
    }
  }
}

// ---- shading ----
void field_shade(Field *f, const double sun[3], const std::vector<double> &trees) {
  int N = f->N;
  double s = f->spacing;
  size_t count = (size_t)N * N;
  float top = f->h[0];
  for (float v : f->h) top = v > top ? v : top;
  double hl = std::sqrt(sun[0] * sun[0] + sun[2] * sun[2]);
  // The ray steps one spacing horizontally at a time and rises by rise per horizontal ft.
  double sx = sun[0] / hl, sz = sun[2] / hl, rise = sun[1] / hl;  // per ft toward the sun
  std::vector<float> lit(count, 1.0f);
  for (int r = 0; r < N; r++) {
    for (int c = 0; c < N; c++) {
      // The 0.05 ft lift keeps a sample from shadowing itself.
      double x = c * s, z = r * s, y = f->h[(size_t)r * N + c] + 0.05;
      for (double t = s; ; t += s) {
        double ray = y + t * rise;
        // Above the highest point of the field, nothing can block the ray.
        if (ray > top) break;
        double px = x + sx * t, pz = z + sz * t;
        if (px < 0 || pz < 0 || px > f->extent || pz > f->extent) break;
        if (f->height(px, pz) > ray) {
          lit[(size_t)r * N + c] = 0;
          break;
        }
      }
    }
  }
  // Tree shadows: soft disks thrown away from the sun.
  for (size_t t = 0; t + 4 <= trees.size(); t += 4) {
    // trees holds groups of four values: x, z, radius, height. The disk is moved away from the sun
    // to where the tree's mid-height point casts its shadow.
    double tx = trees[t] - sx * trees[t + 3] * 0.5 / rise, tz = trees[t + 1] - sz * trees[t + 3] * 0.5 / rise;
    double rad = trees[t + 2];
    int c0 = (int)((tx - rad) / s), c1 = (int)((tx + rad) / s) + 1;
    int r0 = (int)((tz - rad) / s), r1 = (int)((tz + rad) / s) + 1;
    for (int r = r0 < 0 ? 0 : r0; r <= r1 && r < N; r++) {
      for (int c = c0 < 0 ? 0 : c0; c <= c1 && c < N; c++) {
        double dx = c * s - tx, dz = r * s - tz, d = std::sqrt(dx * dx + dz * dz);
        // Brightness is 0.4 inside 0.6 of the radius and rises to 1 at the radius. The darkest of
        // the terrain and tree shadows wins.
        double shade = 1 - 0.6 * (1 - smoothstep(rad * 0.6, rad, d));
        float &l = lit[(size_t)r * N + c];
        if (shade < l) l = (float)shade;
      }
    }
  }
  // Soften the shadow edges with a 3 x 3 blur.
  std::vector<float> soft(count);
  for (int r = 0; r < N; r++) {
    for (int c = 0; c < N; c++) {
      double sum = 0;
      int n = 0;
      for (int dr = -1; dr <= 1; dr++)
        for (int dc = -1; dc <= 1; dc++) {
          int rr = r + dr, cc = c + dc;
          // Edge samples average only their neighbours that lie inside the grid.
          if (rr < 0 || cc < 0 || rr >= N || cc >= N) continue;
          sum += lit[(size_t)rr * N + cc];
          n++;
        }
      soft[(size_t)r * N + c] = (float)(sum / n);
    }
  }
  f->shading.assign(count * 3, 0);
  f->shadows.assign(count, 255);
  for (int r = 0; r < N; r++) {
    for (int c = 0; c < N; c++) {
      size_t i = (size_t)r * N + c;
      auto H = [&](int cc, int rr) {
        cc = cc < 0 ? 0 : cc >= N ? N - 1 : cc;
        rr = rr < 0 ? 0 : rr >= N ? N - 1 : rr;
        return (double)f->h[(size_t)rr * N + cc];
      };
      // Normal (nx, 1, nz) from central differences, unnormalised until it is divided by nl.
      double nx = -(H(c + 1, r) - H(c - 1, r)) / (2 * s), nz = -(H(c, r + 1) - H(c, r - 1)) / (2 * s);
      double nl = std::sqrt(nx * nx + 1 + nz * nz);
      double ndl = (nx * sun[0] + sun[1] + nz * sun[2]) / nl;
      double direct = (ndl > 0 ? ndl : 0) * soft[i];
      // Sky light falls off on steep faces; the sun is slightly warm.
      double sky = 0.42 + 0.18 / nl;
      double rgb[3] = {sky * 0.96 + direct * 0.62, sky * 0.98 + direct * 0.58, sky * 1.04 + direct * 0.50};
      // A value of 1.0 maps to 128, so the byte holds brightness up to about twice that.
      for (int k = 0; k < 3; k++) f->shading[i * 3 + k] = (uint8_t)clampd(std::floor(rgb[k] * 128 + 0.5), 0, 255);
      // 255 means fully lit.
      f->shadows[i] = (uint8_t)clampd(std::floor(soft[i] * 255 + 0.5), 0, 255);
    }
  }
}

// ---- racing line ----
void racing_line_build(const Path &p, const Field &f, const std::vector<Jump> &jumps,
                       double max_speed, RacingLine *line) {
  int n = p.count();
  std::vector<double> off(n, 0), cap(n, max_speed);
  for (size_t i = 0; i < p.arc_s0.size(); i++) {
    double a0 = p.arc_s0[i], a1 = a0 + p.arc_len[i];
    // Berms are ridden high, flat and off-camber turns on the inside.
    double o = p.arc_kind[i] == TURN_BERM ? 0.35 : -0.45;
    // Cornering grip with a margin below the tyres' limit: a berm holds the bike up.
    double mu = p.arc_kind[i] == TURN_BERM ? 0.9 : p.arc_kind[i] == TURN_FLAT ? 0.6 : 0.45;
    // The offset ramps over 40 ft on each side of the arc. A later arc overwrites an earlier one's
    // offset where their ramps overlap.
    for (double s = a0 - 40; s <= a1 + 40; s += PATH_STEP) {
      int k = p.index(s);
      double w = smoothstep(a0 - 40, a0, s) * (1 - smoothstep(a1, a1 + 40, s));
      off[k] = -p.arc_sign[i] * o * p.hw[k] * w;
      if (s >= a0 && s <= a1) {
        // The offset changes the ridden radius. Radius 40, hw 10 on a berm gives r = 43.5, so v =
        // sqrt(0.9 * GRAVITY * 43.5).
        double r = p.arc_radius[i] + o * p.hw[k];
        double v = std::sqrt(mu * GRAVITY * r);
        if (v < cap[k]) cap[k] = v;
      }
    }
  }
  // In the same kind order as SURFACE_TEXTURE: loam and hardpack are effectively uncapped.
  static const double SURFACE_CAP[SURF_KINDS] = {60, 1e9, 1e9, 48, 38, 28};
  for (int k = 0; k < n; k++) {
    cap[k] = std::fmin(cap[k], std::fmin(p.cap[k], SURFACE_CAP[p.surface[k]]));
  }
  line->flag.assign(n, 0);
  for (const Jump &j : jumps) {
    // The 12 ft run-up is held to the jump's solved speed, and the flight allows 5% over it.
    for (double s = j.lip_s - 12; s <= j.lip_s; s += PATH_STEP) {
      int k = p.index(s);
      cap[k] = std::fmin(cap[k], j.speed);
    }
    for (double s = j.lip_s; s <= j.land_s; s += PATH_STEP) {
      int k = p.index(s);
      cap[k] = std::fmin(cap[k], j.speed * 1.05);
    }
    // If the lip and landing round to the same sample, the landing flag wins.
    line->flag[p.index(j.lip_s)] = 1;
    line->flag[p.index(j.land_s)] = 2;
  }
  // Speeds: as fast as the caps allow, accelerating and braking like a 450 on dirt.
  std::vector<double> v = cap;
  // Closed paths repeat the passes so limits carry across the seam between the last and first
  // samples.
  int laps = p.closed ? 3 : 1;
  for (int pass = 0; pass < laps; pass++) {
    for (int k = 1; k <= n; k++) {  // forward: acceleration falls with speed
      int a = k - 1, b = k % n;
      if (!p.closed && k == n) break;
      // Acceleration falls from 15 ft/s^2 at rest to 0 at 110 ft/s, for example 7.5 at 55, but
      // never below 1 in the step.
      double acc = 15.0 * (1 - v[a] / 110.0);
      double reach = std::sqrt(v[a] * v[a] + 2 * (acc > 1 ? acc : 1) * PATH_STEP);
      if (v[b] > reach) v[b] = reach;
    }
    for (int k = n - 1; k >= 0; k--) {  // backward: braking
      int a = k, b = (k + 1) % n;
      if (!p.closed && k == n - 1) continue;
      // Braking at 18 ft/s^2: the speed before a sample can only exceed the next sample's speed by
      // what braking over one step removes.
      double reach = std::sqrt(v[b] * v[b] + 2 * 18.0 * PATH_STEP);
      if (v[a] > reach) v[a] = reach;
    }
  }
  if (!p.closed) v[0] = 0;  // from the gate
  line->x.resize(n);
  line->z.resize(n);
  line->y.resize(n);
  line->speed = v;
  for (int k = 0; k < n; k++) {
    // Offsets along (-dz, dx), the same lateral axis that field_build uses for d.
    line->x[k] = p.x[k] + -p.dz[k] * off[k];
    line->z[k] = p.z[k] + p.dx[k] * off[k];
    line->y[k] = f.height(line->x[k], line->z[k]);
  }
}

std::string racing_line_text(const Path &p, const RacingLine &line, const char *track,
                             int every) {
  std::string t;
  t += "# Racing line of the track: the designed line and target speeds, for the tools.\n";
  t += "# Not read by the game. Lines starting with '#' are comments. Then\n";
  t += "#   racing_line <track> <points> <length ft> <closed 0/1>\n";
  t += "# and one point per line, in riding order:\n";
  t += "#   <s ft along the line> <x ft> <y ft> <z ft> <speed ft/s> <flag>\n";
  t += "# flag: 0 riding, 1 jump take-off (the speed is the one that clears it), 2 landing.\n";
  t += "# A file may hold several lines one after the other: the lap, then <track>-start\n";
  t += "# from the back of the start pad, behind the gate, to where the chute joins the lap.\n";
  int count = 0;
  // Counts the points first so the header states the exact number written: every nth sample plus
  // all flagged ones.
  for (int k = 0; k < p.count(); k++)
    if (k % every == 0 || line.flag[k]) count++;
  t += strf("racing_line %s %d %.1f %d\n", track, count, p.length, p.closed ? 1 : 0);
  for (int k = 0; k < p.count(); k++) {
    if (k % every != 0 && !line.flag[k]) continue;
    t += strf("%.1f %.2f %.2f %.2f %.1f %d\n", k * PATH_STEP, line.x[k], line.y[k], line.z[k],
              line.speed[k], line.flag[k]);
  }
  return t;
}

// ---- files ----
std::string timing_gates_text(const std::vector<GatePiece> &pieces, const std::vector<Gate> &gates,
                              const std::vector<int> &first, const std::vector<int> &normal) {
  // The layout is read back by the track module and written again by its own writer, so
  // the file is exactly what the game writes and reads.
  std::string t;
  if (!pieces.empty()) {
    t += "startinggate:\n";
    for (const GatePiece &g : pieces) t += strf("[%f %f %f] %f\n", g.x, g.y, g.z, g.angle);
  }
  t += "checkpoints:\n";
  for (const Gate &g : gates)
    t += strf("%f [%f %f %f] [%f %f %f]\n", g.radius, g.x, g.y, g.z, g.dx, 0.0, g.dz);
  t += "firstlap:\n";
  for (int e : first) t += strf("%d ", e);
  t += "\nnormallap:\n";
  for (int e : normal) t += strf("%d ", e);
  t += "\n";
  // Parsing loads the gates into the track module's state. format_timing_gates then writes them
  // back in the module's own format.
  if (!parse_timing_gates(t.data(), t.size())) {
    fprintf(stderr, "dvgen: the track module finds no timing in the gates\n");
    return std::string();
  }
  // A call with no buffer returns the length needed. The extra byte holds the terminator, which is
  // then trimmed off.
  size_t need = format_timing_gates(nullptr, 0);
  std::string out(need + 1, '\0');
  format_timing_gates(&out[0], need + 1);
  out.resize(need);
  // Clears the module state that parsing loaded.
  track_reset();
  return out;
}

int field_save(const Field &f, const std::string &dir) { return field_save_decals(f, dir, {}); }

int field_save_decals(const Field &f, const std::string &dir, const std::vector<GroundDecal> &decals) {
  Terrain *t = (Terrain *)calloc(1, sizeof(Terrain));
  if (!t) return 0;
  size_t count = (size_t)f.N * f.N;
  t->size_log2 = f.n;
  t->samples = f.N;
  t->spacing = (float)f.spacing;
  t->extent = (float)f.extent;
  // A tile spans two samples.
  t->tile_size = (float)(2 * f.spacing);
  t->heights = (float *)malloc(count * sizeof(float));
  t->shading = (uint8_t *)malloc(count * 3);
  t->tile_map = (uint8_t *)malloc(f.tiles.size());
  memcpy(t->heights, f.h.data(), count * sizeof(float));
  memcpy(t->shading, f.shading.data(), count * 3);
  memcpy(t->tile_map, f.tiles.data(), f.tiles.size());
  snprintf(t->directory, sizeof t->directory, "%s", dir.c_str());
  for (const GroundDecal &g : decals) {
    Decal d;
    memset(&d, 0, sizeof d);
    d.x = (float)g.x;
    d.z = (float)g.z;
    d.angle = (float)g.angle;
    d.size = (float)g.size;
    d.aspect = (float)g.aspect;
    // The sine and cosine are stored with each decal alongside its angle.
    d.sin_angle = (float)std::sin(g.angle);
    d.cos_angle = (float)std::cos(g.angle);
    snprintf(d.name, sizeof d.name, "%s", g.texture.c_str());
    terrain_decal_add(t, &d);
  }
  int ok = terrain_save(t);
  terrain_unload(t);
  // The Terrain struct itself comes from calloc above and is freed here after terrain_unload.
  free(t);
  return ok;
}

std::string terrain_hf_inline(const Field &f) {
  // The same quantisation as the terrain module's saving: lo..hi over 0..65535.
  float lo = f.h[0], hi = f.h[0];
  for (float v : f.h) lo = v < lo ? v : lo, hi = v > hi ? v : hi;
  // Header "n spacing lo hi" then ':'. After it come two bytes per sample, low byte first.
  std::string t = strf("%d %f %f %f\n:", f.n, f.spacing, lo, hi);
  size_t at = t.size();
  t.resize(at + f.h.size() * 2);
  for (size_t i = 0; i < f.h.size(); i++) {
    // Heights from 0 to 100 put 50 at 32768. A flat field writes every sample as 0.
    uint16_t v = hi > lo ? (uint16_t)((f.h[i] - lo) / (hi - lo) * 65535.0f + 0.5f) : 0;
    t[at + 2 * i] = (char)(v & 255);
    t[at + 2 * i + 1] = (char)(v >> 8);
  }
  return t;
}

Img field_map(const Field &f, const std::vector<Path> &paths, int size) {
  Img im = img_make(size, size, 4);
  int N = f.N;
  for (int y = 0; y < size; y++) {
    for (int x = 0; x < size; x++) {
      // Four samples per pixel for smooth edges.
      double cover = 0, edge = 0;
      for (int sy = 0; sy < 2; sy++) {
        for (int sx = 0; sx < 2; sx++) {
          // A 2 x 2 grid of sub-pixel samples, each read from the nearest grid sample.
          double wx = (x + 0.25 + 0.5 * sx) * f.extent / size, wz = (y + 0.25 + 0.5 * sy) * f.extent / size;
          int c = (int)(wx / f.spacing + 0.5), r = (int)(wz / f.spacing + 0.5);
          if (c >= N || r >= N) continue;
          size_t i = (size_t)r * N + c;
          if (f.near_path[i] < 0) continue;
          Cross cr = cross_at(paths[f.near_path[i]], f.near_s[i], f.near_d[i]);
          double px = f.extent / size;  // ft per pixel
          // Track counts as cover. A band 1.5 pixels wide outside the edge counts as edge, which
          // gives the track a darker outline.
          if (cr.ad <= cr.hw) cover += 0.25;
          else if (cr.ad <= cr.hw + 1.5 * px) edge += 0.25;
        }
      }
      if (cover + edge <= 0) continue;
      double a = cover + edge;
      double l = cover / a;
      // Brightness follows the share of cover, and alpha follows the total coverage, capped at
      // 0.9.
      img_set(&im, x, y, 0.15 + 0.8 * l, 0.12 + 0.75 * l, 0.1 + 0.65 * l, a * 0.9);
    }
  }
  return im;
}
