// The scene's front end without GL: billboard keys, sort and optimiser, flagger phases,
// ghost fading, flare placement, key-frame cameras, and the terrain's windows, texture
// upkeep, split marking and crack-free fans on the starter tracks.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <vector>

#include "files/files.h"
#include "render/model.h"
#include "render/model_draw.h"
#include "render/scene.h"
#include "render/terrain_draw.h"
#include "race/race.h"
#include "render/texture.h"
#include "terrain/terrain.h"
#include "track/track.h"

static Billboard board(float x, float z, uint32_t texture, float size = 2, float aspect = 1) {
  Billboard b{};
  b.x = x, b.z = z, b.size = size, b.aspect = aspect, b.texture = texture;
  b.colour[0] = b.colour[1] = b.colour[2] = b.colour[3] = 255;
  return b;
}

// The camera at the origin looking north (-z): its z axis is +z.
static const Vec3 kZ = {0, 0, 1}, kRight = {1, 0, 0}, kOrigin = {0, 0, 0};

TEST(SceneBillboards, HiddenAndBehindAreNotListedAndTheRestSortFarthestFirst) {
  std::vector<Billboard> b = {board(0, -10, 1), board(0, -50, 2), board(0, 5, 3), board(0, -30, 0),
                              board(0, -20, 4), board(0, -40000, 5)};
  b[4].colour[3] = 0;  // transparent: never drawn
  std::vector<int> list(b.size()), scratch(b.size());
  int n = billboard_collect(b.data(), (int)b.size(), 0, kZ, kOrigin, list.data());
  billboard_sort(b.data(), list.data(), n, scratch.data());
  // Far beyond 16384 ft the key goes negative and must still sort first.
  ASSERT_EQ(n, 3);
  EXPECT_EQ(list[0], 5);
  EXPECT_EQ(list[1], 1);
  EXPECT_EQ(list[2], 0);
}

TEST(SceneBillboards, ParticlesMustBeTheirWidthInFront) {
  std::vector<Billboard> b = {board(0, -1, 1, 2, 1), board(0, -3, 1, 2, 1)};
  std::vector<int> list(2);
  EXPECT_EQ(billboard_collect(b.data(), 2, 2, kZ, kOrigin, list.data()), 1);
  EXPECT_EQ(list[0], 1);
}

TEST(SceneBillboards, SortIsStableAndHandlesManyKeys) {
  std::vector<Billboard> b;
  for (int i = 0; i < 1000; i++) b.push_back(board(0, -float((i * 7919) % 500) - 1, 1));
  std::vector<int> list(b.size()), scratch(b.size());
  int n = billboard_collect(b.data(), (int)b.size(), 0, kZ, kOrigin, list.data());
  ASSERT_EQ(n, 1000);
  billboard_sort(b.data(), list.data(), n, scratch.data());
  for (int i = 1; i < n; i++) {
    ASSERT_LE(b[list[i - 1]].sort_key, b[list[i]].sort_key);
    if (b[list[i - 1]].sort_key == b[list[i]].sort_key) {
      ASSERT_LT(list[i - 1], list[i]);
    }
  }
}

TEST(SceneBillboards, OptimiserGathersTexturesUnlessAnOverlapForbids) {
  struct Case {
    const char *name;
    int lookahead;
    float middle_x;  // the billboard between the two of texture 1
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"apart: merged", 8, 40, {0, 2, 1}},
      {"lookahead 1: no reordering", 1, 40, {0, 1, 2}},
      {"overlapping: order kept", 8, 0.5f, {0, 1, 2}},
      {"lookahead 2: too far to reach", 2, 40, {0, 1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Back to front: texture 1 far, texture 2 between, texture 1 near.
    std::vector<Billboard> b = {board(0, -30, 1), board(c.middle_x, -20, 2), board(0, -10, 1)};
    int list[3] = {0, 1, 2};
    billboard_optimize(b.data(), list, 3, c.lookahead, kOrigin, kRight);
    EXPECT_EQ(std::vector<int>(list, list + 3), c.expected);
  }
}

TEST(SceneFlaggers, StartFlaggerPhasesFollowTheGateDrop) {
  // Walk time 2 s, start tick at 13.6 s: d = 13.
  struct Case {
    double t;
    int phase;
  } cases[] = {{13.05, 0}, {13.2, 1}, {13.5, 2}, {14.5, 3}, {15.9, 3}, {16.0, 4}, {30, 4}};
  for (const Case &c : cases) {
    float walk;
    EXPECT_EQ(start_flagger_phase(c.t, 13, 2, &walk), c.phase) << c.t;
    if (c.t > 14 && c.t < 16) {
      EXPECT_NEAR(walk, (c.t - 14) / 2, 1e-5);
    }
  }
}

TEST(SceneFlaggers, LapBoardTurnsOneCrossingBeforeTheLap) {
  // F = 4 gates on the first lap, N = 3 per lap, 3 laps, halfway lap 1.
  EXPECT_EQ(lap_board_phase(0, 4, 3, 3, 1), 0);
  EXPECT_EQ(lap_board_phase(3, 4, 3, 3, 1), 1);  // about to finish lap 1: halfway
  EXPECT_EQ(lap_board_phase(5, 4, 3, 3, 1), 1);
  EXPECT_EQ(lap_board_phase(6, 4, 3, 3, 1), 2);  // second-to-last lap's line next: last lap
  EXPECT_EQ(lap_board_phase(9, 4, 3, 3, 1), 3);
}

TEST(SceneRacers, GhostFadeByDistance) {
  EXPECT_FLOAT_EQ(ghost_fade(4, 10), 0);
  EXPECT_FLOAT_EQ(ghost_fade(7.5f, 10), 0.5f);
  EXPECT_FLOAT_EQ(ghost_fade(10, 10), 1);
  EXPECT_FLOAT_EQ(ghost_fade(3, 0), 1);  // no fade distance: never faded
}

TEST(SceneRacers, HiddenRacersVanishAndOnlyOfflineGhostsFade) {
  struct Row {
    RacerFadeCase c;
    float fade;
  } rows[] = {
      {{RACER_REMOTE, 0, 0, 1, 7.5f}, 0.5f},  // offline demo racer half way in
      {{RACER_REMOTE, 1, 0, 1, 30}, 0},       // hidden: gone however far away
      {{RACER_REMOTE, 0, 1, 1, 2}, 1},        // connected: no fading
      {{RACER_REMOTE, 1, 1, 1, 30}, 0},       // connected and hidden (a stale server racer)
      {{RACER_REMOTE, 0, 0, 0, 2}, 1},        // no local human to fade against
      {{RACER_ROBOT, 0, 0, 1, 2}, 1},         // a robot beside the rider stays solid
      {{RACER_HUMAN, 1, 1, 1, 0}, 0},         // another client's rider hidden in warm-up
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "kind " << r.c.kind << " hidden " << r.c.hidden << " connected "
                                    << r.c.connected);
    EXPECT_FLOAT_EQ(racer_scene_fade(&r.c, 10), r.fade);
  }
}

// The roost in the air takes the first billboards, one per live particle; the rest hide.
TEST(SceneBillboards, RoostParticlesBecomeTheirBillboards) {
  RoostType dirt{};
  dirt.texture = 7;
  RoostParticle p[3] = {};
  p[0].position = vec3(1, 2, 3), p[0].size = 0.5f, p[0].type = &dirt, p[0].next = &p[1];
  p[1].position = vec3(4, 5, 6), p[1].size = 0.75f, p[1].type = &dirt, p[1].next = &p[2];
  p[2].position = vec3(7, 8, 9), p[2].size = 1, p[2].type = &dirt;
  for (int c = 0; c < 4; c++) p[1].colour[c] = uint8_t(100 + c);
  std::vector<Billboard> b(6, board(0, 0, 3));
  EXPECT_EQ(roost_to_billboards(&p[0], b.data(), 5), 3);
  EXPECT_FLOAT_EQ(b[1].x, 4);
  EXPECT_FLOAT_EQ(b[1].y, 5);
  EXPECT_FLOAT_EQ(b[1].z, 6);
  EXPECT_FLOAT_EQ(b[1].size, 0.75f);
  EXPECT_EQ(b[1].texture, 7u);
  EXPECT_EQ(b[1].colour[3], 103);
  EXPECT_EQ(b[3].texture, 0u) << "a slot left over from an earlier frame hides";
  EXPECT_EQ(b[4].texture, 0u);
  EXPECT_EQ(b[5].texture, 3u) << "the track's own billboards are untouched";
  // More particles than slots: the slots fill, nothing is written beyond them.
  b[2].texture = 99;
  EXPECT_EQ(roost_to_billboards(&p[0], b.data(), 2), 2);
  EXPECT_EQ(b[2].texture, 99u);
  EXPECT_EQ(roost_to_billboards(nullptr, b.data(), 2), 0);
  EXPECT_EQ(b[0].texture, 0u);
}

TEST(SceneFlares, PlacementDepthAndEdges) {
  const float rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Flare sun{};
  sun.kind = 1;
  sun.position[2] = -1;  // straight ahead
  FlarePlace p = flare_place(&sun, kOrigin, rot, 1, 0.75f, 640, 480);
  EXPECT_TRUE(p.visible_candidate);
  EXPECT_EQ(p.px, 320);
  EXPECT_EQ(p.py, 240);
  EXPECT_FLOAT_EQ(p.intensity, 1);
  EXPECT_FLOAT_EQ(p.depth_needed, 0.4f);
  sun.position[2] = 1;  // behind
  EXPECT_FALSE(flare_place(&sun, kOrigin, rot, 1, 0.75f, 640, 480).visible_candidate);
  sun.position[0] = 0.99f, sun.position[2] = -1;  // at the right edge: faded
  p = flare_place(&sun, kOrigin, rot, 1, 0.75f, 640, 480);
  EXPECT_LT(p.intensity, 1);
  // Linear depth: the far plane is 1, the near plane 0.
  EXPECT_NEAR(linear_depth(1, 0.25f, 5000), 1, 1e-4);
  EXPECT_NEAR(linear_depth(0, 0.25f, 5000), 0, 1e-6);
}

// A 90-degree view (half extents 1) from the origin looking north (-z): the side planes are
// the diagonals x = +-z and y = +-z.
TEST(SceneCulling, SpheresOutsideTheViewAreSkipped) {
  const float rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct {
    Vec3 centre;
    float radius;
    int in;
  } rows[] = {
      {{0, 0, -10}, 1, 1},     // straight ahead
      {{0, 0, 10}, 1, 0},      // behind
      {{0, 0, 0.5f}, 1, 1},    // around the camera
      {{20, 0, -10}, 1, 0},    // far to the right
      {{-20, 0, -10}, 1, 0},   // far to the left
      {{0, 30, -10}, 1, 0},    // high above the view
      {{0, -30, -10}, 1, 0},   // below
      // Centre 1.5 ft outside the right plane x = 10: its distance to the plane is
      // 1.5 / sqrt(2) = 1.06 ft, so a radius of 1.1 reaches in and 1.0 does not.
      {{11.5f, 0, -10}, 1.1f, 1},
      {{11.5f, 0, -10}, 1.0f, 0},
  };
  for (const auto &r : rows)
    EXPECT_EQ(sphere_in_view(r.centre, r.radius, kOrigin, rot, 1, 1), r.in)
        << r.centre.x << " " << r.centre.y << " " << r.centre.z << " r " << r.radius;
}

TEST(SceneCameras, KeyFramesInterpolateAndHoldAtTheEnds) {
  CameraKeyFrame k[2] = {{{0, 0, 0}, {0, 0, 0, 1}, 40, 100}, {{10, 0, 0}, {0, 0, 0, -1}, 60, 200}};
  Vec3 p;
  float r[9], fov;
  ASSERT_EQ(key_frame_camera(k, 2, 150, &p, r, &fov), 1);
  EXPECT_FLOAT_EQ(p.x, 5);
  EXPECT_FLOAT_EQ(fov, 50);
  // The negated quaternion is the same turn: the blend stays the identity, rows 0 and 2
  // negated.
  EXPECT_NEAR(r[0], -1, 1e-5);
  EXPECT_NEAR(r[4], 1, 1e-5);
  EXPECT_NEAR(r[8], -1, 1e-5);
  key_frame_camera(k, 2, 0, &p, r, &fov);
  EXPECT_FLOAT_EQ(fov, 40);
  key_frame_camera(k, 2, 500, &p, r, &fov);
  EXPECT_FLOAT_EQ(p.x, 10);
  EXPECT_EQ(key_frame_camera(k, 0, 0, &p, r, &fov), 0);
}

// ---- terrain ----
class SceneTerrain : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DV_HOME", DV_BINARY_DIR, 1);
    datafile_reset_for_tests();
    terrain_reset_for_tests();
    texture_reset_for_tests();
    terrain_draw_reset();
    terrain_set_options(0, 1.0f);
  }
  void TearDown() override {
    terrain_reset_for_tests();
    texture_reset_for_tests();
    terrain_draw_reset();
  }
  Terrain *load(const char *track, int method) {
    Terrain *t = terrain_current();
    EXPECT_EQ(terrain_load(t, track, method), 1);
    terrain_textures_forget();
    return t;
  }
};

// Area of the mesh's triangles seen from above, ft^2, positive for the front faces
// (counter-clockwise on a screen with north up).
static double mesh_area(const TerrainMesh &m) {
  double area = 0;
  for (size_t i = 0; i + 2 < m.vertices.size(); i += 3) {
    const TerrainVertex &a = m.vertices[i], &b = m.vertices[i + 1], &c = m.vertices[i + 2];
    area += 0.5 * ((c.x - a.x) * (b.z - a.z) - (b.x - a.x) * (c.z - a.z));
  }
  return area;
}

static void place_camera(Terrain *t, float x, float y, float z, Vec3 view) {
  t->camera_position = vec3(x, y, z);
  t->view_direction = vec3_normalize(view);
}

TEST_F(SceneTerrain, LookingDownTheFansCoverTheFieldOnceWithoutCracks) {
  for (const char *track : {"@practice", "@rabbithill"}) {
    SCOPED_TRACE(track);
    Terrain *t = load(track, 2);
    // Straight down from high above, then low over several places: nothing is culled
    // when looking down, so the fans must tile the field exactly (front faces up).
    const float spots[][2] = {{0.5f, 0.5f}, {0.02f, 0.03f}, {0.97f, 0.5f}, {0.3f, 0.8f}};
    for (const auto &s : spots) {
      float x = s[0] * t->extent, z = s[1] * t->extent;
      for (float above : {4.0f, 60.0f, 2000.0f}) {
        place_camera(t, x, terrain_height(t, x, z) + above, z, vec3(0, -1, 0));
        terrain_mark_splits(t);
        TerrainMesh mesh;
        terrain_build_mesh(t, &mesh);
        EXPECT_EQ(mesh.cracks, 0);
        EXPECT_GT(mesh.triangles, 0);
        EXPECT_NEAR(mesh_area(mesh) / (double(t->extent) * t->extent), 1.0, 1e-4);
      }
    }
  }
}

TEST_F(SceneTerrain, LowFlyOverNeverCracksAndNeighboursStayWithinOneLevel) {
  Terrain *t = load("@rabbithill", 1);
  int steps = 0;
  for (float f = 0.02f; f < 0.98f; f += 0.03f, steps++) {
    float x = f * t->extent, z = (0.2f + 0.6f * fabsf(sinf(f * 9))) * t->extent;
    float heading = f * 20;
    place_camera(t, x, terrain_height(t, x, z) + 6, z, vec3(sinf(heading), -0.2f, -cosf(heading)));
    terrain_mark_splits(t);
    TerrainMesh mesh;
    terrain_build_mesh(t, &mesh);
    ASSERT_EQ(mesh.cracks, 0) << "at " << x << ", " << z;
    ASSERT_GT(mesh.triangles, 100);
    // Split children imply split neighbours of their parents.
    int n = t->size_log2;
    for (int level = 2; level <= n; level++)
      for (int j = 0; j < (1 << level); j += 3)
        for (int i = 0; i < (1 << level); i += 3) {
          if (!terrain_node_split(t, level, i, j)) continue;
          int pi = i / 2, pj = j / 2, side = 1 << (level - 1);
          ASSERT_TRUE(terrain_node_split(t, level - 1, pi, pj));
          int ni = pi + ((i & 1) ? 1 : -1), nj = pj + ((j & 1) ? 1 : -1);
          if (ni >= 0 && ni < side) {
            ASSERT_TRUE(terrain_node_split(t, level - 1, ni, pj));
          }
          if (nj >= 0 && nj < side) {
            ASSERT_TRUE(terrain_node_split(t, level - 1, pi, nj));
          }
        }
  }
  EXPECT_GT(steps, 20);
}

// Far ground takes the low-detail square of its place: every vertex drawn with a square
// lies on a sample the square holds (texels past them are not the ground's), also for
// the fans of the wide nodes above the finest few levels.
TEST_F(SceneTerrain, LowDetailFansStayOnTheSamplesOfTheirSquare) {
  Terrain *t = load("@rabbithill", 2);
  int l = t->low_detail_count;
  ASSERT_GT(l, 1);
  const uint32_t first_id = 1000;
  t->low_detail_textures = (uint32_t *)calloc(size_t(l) * l * 3 + 1, sizeof(uint32_t));
  for (int k = 0; k < l * l; k++) t->low_detail_textures[k] = first_id + uint32_t(k);
  const float spots[][3] = {{0.5f, 0.95f, 400}, {0.1f, 0.5f, 60}, {0.9f, 0.2f, 1500}, {0.5f, 0.5f, 10}};
  int checked = 0;
  for (const auto &s : spots) {
    float x = s[0] * t->extent, z = s[1] * t->extent;
    place_camera(t, x, terrain_height(t, x, z) + s[2], z, vec3(0.1f, -0.5f, -1));
    terrain_mark_splits(t);
    TerrainMesh mesh;
    terrain_build_mesh(t, &mesh);
    for (const TerrainBatch &b : mesh.batches) {
      if (b.texture < first_id || b.texture >= first_id + uint32_t(l * l)) continue;
      int k = int(b.texture - first_id), fc, nc, pc, fr, nr, pr;
      low_detail_square(t, k % l, &fc, &nc, &pc);
      low_detail_square(t, k / l, &fr, &nr, &pr);
      for (int v = b.first; v < b.first + b.count; v++) {
        const TerrainVertex &p = mesh.vertices[size_t(v)];
        float column = p.x / t->spacing, row = p.z / t->spacing;
        ASSERT_TRUE(column >= fc - 1e-3f && column <= fc + nc - 1 + 1e-3f && row >= fr - 1e-3f &&
                    row <= fr + nr - 1 + 1e-3f)
            << "sample (" << column << ", " << row << ") drawn with square " << k / l << ", " << k % l;
        checked++;
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST_F(SceneTerrain, WindowsClampAtTheEdgesAndShiftByOneCell) {
  Terrain *t = load("@practice", 1);
  int n = t->size_log2;
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(ground_window_origin(t, k, -1000000), 0);
    EXPECT_EQ(ground_window_origin(t, k, 5000000), (1 << (n - k)) - 4);
  }
  // One cell of level 0 is two samples.
  int a = ground_window_origin(t, 0, 100), b = ground_window_origin(t, 0, 102);
  EXPECT_EQ(b, a + 1);
}

struct PaintLog {
  std::vector<int> levels;
  int blocks = 0;
};
static PaintLog *s_paint;
static void count_ground(Terrain *, int level, int, int, uint32_t) { s_paint->levels.push_back(level); }
static void count_block(Terrain *, int, int) { s_paint->blocks++; }

TEST_F(SceneTerrain, OneGroundTexturePerFrameCoarsestFirstThenOldestDirty) {
  Terrain *t = load("@practice", 1);
  TerrainDrawOptions o = *terrain_draw_options();
  o.ground_detail_level = 2;  // levels 0 and 1 unused
  terrain_draw_set_options(&o);
  PaintLog log;
  s_paint = &log;
  TerrainPainter painter{count_ground, count_block, nullptr, nullptr};
  t->camera_position = vec3(t->extent / 2, 0, t->extent / 2);
  int levels = (t->size_log2 - 2 < 5 ? t->size_log2 - 2 : 5) - 2 + 1;
  int frames = 0;
  while ((int)log.levels.size() < levels * 16 && frames < 1000) {
    terrain_textures_update_with(t, &painter);
    frames++;
  }
  EXPECT_EQ(frames, levels * 16);  // one per frame
  EXPECT_EQ(log.blocks, 1 << (2 * (t->size_log2 - MIN_SIZE_LOG2)));  // every block once
  for (size_t i = 1; i < log.levels.size(); i++) EXPECT_LE(log.levels[i], log.levels[i - 1]);
  EXPECT_EQ(log.levels.back(), 2);
  // Moving by one level-2 cell (8 samples) repaints only the entering column at level 2.
  log.levels.clear();
  t->camera_position.x += 8 * t->spacing;
  for (int f = 0; f < 10; f++) terrain_textures_update_with(t, &painter);
  int level2 = 0;
  for (int l : log.levels) level2 += l == 2;
  EXPECT_EQ(level2, 4);
  // A deformation at one point stamps the textures over it at every used level; they are
  // repainted one per frame.
  log.levels.clear();
  for (int f = 0; f < 100; f++) terrain_textures_update_with(t, &painter);
  log.levels.clear();
  int c = (int)(t->camera_position.x / t->spacing) + 1, r = (int)(t->camera_position.z / t->spacing) + 1;
  terrain_mark_rect_dirty(t, c, r, c, r);
  for (int f = 0; f < 10; f++) terrain_textures_update_with(t, &painter);
  EXPECT_EQ((int)log.levels.size(), levels);
}

TEST_F(SceneTerrain, SoftwareCompositionShowsEachSurface) {
  Terrain *t = load("@rabbithill", 1);
  const int size = 64;
  std::vector<uint8_t> rgb(size * size * 3);
  // A whole block, and check that it is neither black nor uniform.
  terrain_compose(t, 512, 512, 128, size, rgb.data());
  int lo = 255, hi = 0;
  for (uint8_t v : rgb) lo = v < lo ? v : lo, hi = v > hi ? v : hi;
  EXPECT_GT(hi, 60);
  EXPECT_GT(hi - lo, 20);
}

// ---- models ----
// Only the renderer with the large-quad fault gets its decals cut, into pieces of at most
// 256 texels a side.
TEST(SceneTerrainDecals, PiecesOnlyForTheFaultyRenderer) {
  EXPECT_TRUE(decal_split_needed("ATI Radeon X1270 (Microsoft Corporation - WDDM)"));
  EXPECT_FALSE(decal_split_needed("ATI Radeon X1300"));
  EXPECT_FALSE(decal_split_needed("llvmpipe (LLVM 15.0.6, 256 bits)"));
  EXPECT_FALSE(decal_split_needed(nullptr));
  struct {
    float texels;
    int split, pieces;
  } rows[] = {{600, 0, 1}, {256, 1, 1}, {257, 1, 2}, {600, 1, 3}, {1024, 1, 4}, {0, 1, 1},
              {1e30f, 1, 64}, {NAN, 1, 1}};
  for (const auto &r : rows) EXPECT_EQ(decal_pieces(r.texels, r.split), r.pieces) << r.texels;
}

TEST(SceneModels, PovRayMesh2ExportOfAPart) {
  const char jm[] = "3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n0 1 2\n";
  Model *m = model_parse(jm, sizeof jm - 1, "tri.jm");
  ASSERT_NE(m, nullptr);
  std::string path = "/tmp/dv_test_scene_pov_" + std::to_string(getpid()) + ".pov";
  DataFile *f = datafile_open(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(model_export_pov(m->parts, f), 1);
  datafile_close(f);
  FILE *in = fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char text[2048] = {};
  size_t n = fread(text, 1, sizeof text - 1, in);
  fclose(in);
  remove(path.c_str());
  text[n] = 0;
  EXPECT_STREQ(text,
               "mesh2 {\n\tvertex_vectors {\n\t\t3\n\t\t<0.000000,0.000000,0.000000>,\n"
               "\t\t<1.000000,0.000000,0.000000>,\n\t\t<0.000000,0.000000,1.000000>\n\t}\n"
               "\tnormal_vectors {\n\t\t3\n\t\t<0.000000,1.000000,0.000000>,\n"
               "\t\t<0.000000,1.000000,0.000000>,\n\t\t<0.000000,1.000000,0.000000>\n\t}\n"
               "\tuv_vectors {\n\t\t3\n\t\t<0.000000,1.000000>,\n\t\t<1.000000,1.000000>,\n"
               "\t\t<0.000000,0.000000>\n\t}\n\tface_indices {\n\t\t1\n\t\t<0,1,2>\n\t}\n}\n");
  model_free(m);
}

TEST(SceneModels, LevelOfDetailFollowsTheChainByScaledDistance) {
  Model far_model{}, mid_model{}, near_model{};
  near_model.lod_next = &mid_model;
  mid_model.lod_distance = 64;
  mid_model.lod_next = &far_model;
  far_model.lod_distance = 128;
  EXPECT_EQ(model_lod_pick(&near_model, 10, 1, 0), &near_model);
  EXPECT_EQ(model_lod_pick(&near_model, 64, 1, 0), &mid_model);
  EXPECT_EQ(model_lod_pick(&near_model, 200, 1, 0), &far_model);
  EXPECT_EQ(model_lod_pick(&near_model, 40, 2, 0), &mid_model);  // scale 2: twice as far
  EXPECT_EQ(model_lod_pick(&near_model, 40, 1, 100), &far_model);  // bias
}
