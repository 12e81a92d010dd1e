// The starter data's racer models: every bike of the model table builds without a missing
// part, and the models carry what the drawing needs (nine bones, lighter variants, plates).
#include <cstdlib>
#include <string>
#include <vector>

#include "bike/bike_local.h"
#include "common/common.h"
#include "render/model.h"
#include "render/texture.h"
#include "tests/test_support.h"

namespace {

::testing::Environment *const logged =
    ::testing::AddGlobalTestEnvironment(new test_support::LoggedEnvironment("racermodels"));

struct RacerModels : ::testing::Test {
  std::string home;
  void SetUp() override {
    home = test_support::use_test_home("racermodels");
    texture_reset_for_tests();
    model_reset_for_tests();
    physics_world_create();
  }
  void TearDown() override {
    physics_world_destroy();
    texture_reset_for_tests();
    model_reset_for_tests();
    test_support::remove_tree(home);
  }
};

TEST_F(RacerModels, EveryBikeOfTheTableBuildsWithAllItsParts) {
  const BikeModel *rows = bike_model_table();
  size_t before = test_support::log_text().size();
  for (int r = 0; r < BIKE_MODEL_COUNT; r++) {
    SCOPED_TRACE(rows[r].name);
    Bike *b = build_racer(rows[r].name, r, "12", nullptr, nullptr, nullptr, nullptr);
    for (int part = 0; part < BIKE_PART_MODELS; part++) EXPECT_TRUE(b->models[part]) << part;
    free_racer(b);
  }
  std::string log = test_support::log_text().substr(before);
  EXPECT_EQ(log.find("Can't load"), std::string::npos) << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
}

TEST_F(RacerModels, RiderIsSkinnedToNineBonesAndLaterVariantsAreLighter) {
  Bike *b = build_racer("kx250(2006)", 0, "3", nullptr, nullptr, nullptr, nullptr);
  for (int part : {RIDER_MODEL, RIDER_FP_MODEL, RIDER_PLATE_MODEL}) {
    SCOPED_TRACE(part);
    for (ModelPart *p = b->models[part]->parts; p; p = p->next) EXPECT_EQ(p->bone_count, RIDER_BONES);
  }
  auto triangles = [](const Model *m) {
    int n = 0;
    for (const ModelPart *p = m->parts; p; p = p->next) n += p->triangle_count;
    return n;
  };
  auto parts = [](const Model *m) {
    int n = 0;
    for (const ModelPart *p = m->parts; p; p = p->next) n++;
    return n;
  };
  int full_racer = 0, near_racer = 0;
  for (int part : {FRAME_MODEL, FORK_UPPER_MODEL, FORK_LOWER_MODEL, SWINGARM_MODEL, FRONT_WHEEL_MODEL,
                   REAR_WHEEL_MODEL, RIDER_MODEL, HEAD_MODEL}) {
    SCOPED_TRACE(part);
    Model *m = b->models[part];
    // From 8 ft (the chase camera's own bike): the same parts and chrome, fewer triangles.
    const Model *half = m->lod_next;
    ASSERT_TRUE(half);
    EXPECT_EQ(half->lod_distance, 8);
    EXPECT_EQ(parts(half), parts(m));
    EXPECT_EQ(half->environment_mapped, m->environment_mapped);
    EXPECT_LT(triangles(half), triangles(m));
    full_racer += triangles(m), near_racer += triangles(half);
    // Far away: one part each, no chrome (so no reflection pass), ever fewer triangles
    // than the full model and each other.
    std::vector<float> distances;
    for (const Model *v = half->lod_next, *nearer = m; v; nearer = v, v = v->lod_next) {
      distances.push_back(v->lod_distance);
      EXPECT_LT(triangles(v), triangles(nearer));
      EXPECT_TRUE(v->parts && !v->parts->next);
      EXPECT_FALSE(v->environment_mapped);
    }
    // From 16 ft on (the racers beside the chase camera's), at doubling distances, out to
    // 64 ft at most.
    ASSERT_GE(distances.size(), 2u);
    EXPECT_EQ(distances[0], 16);
    for (size_t k = 1; k < distances.size(); k++) EXPECT_EQ(distances[k], distances[k - 1] * 2);
    EXPECT_LE(distances.back(), 64);
    EXPECT_EQ(model_lod(m, 7), m);
    EXPECT_EQ(model_lod(m, 10), half);
    EXPECT_EQ(model_lod(m, 20), half->lod_next);
    EXPECT_EQ(model_lod(m, 40), half->lod_next->lod_next);
    EXPECT_EQ(model_lod(m, 300)->lod_next, nullptr);
  }
  // The near racer as a whole: under four fifths of the full detail's triangles.
  EXPECT_LT(near_racer * 5, full_racer * 4) << near_racer << " of " << full_racer;
  // The far racer, most of a full gate seen from behind it: from 32 ft at most an eighth
  // of full detail's triangles, from 64 ft at most a thirteenth.
  int far_racer[2] = {0, 0};
  for (int part : {FRAME_MODEL, FORK_UPPER_MODEL, FORK_LOWER_MODEL, SWINGARM_MODEL, FRONT_WHEEL_MODEL,
                   REAR_WHEEL_MODEL, RIDER_MODEL, HEAD_MODEL})
    for (int k = 0; k < 2; k++) far_racer[k] += triangles(model_lod(b->models[part], k ? 70 : 40));
  EXPECT_LE(far_racer[0] * 8, full_racer) << far_racer[0] << " of " << full_racer;
  EXPECT_LE(far_racer[1] * 13, full_racer) << far_racer[1] << " of " << full_racer;
  free_racer(b);
}

// The number plates are blocks: from 32 ft their two faces without the four rims, a third
// of the triangles (2 of 6 faces a block) spanning the same corners, the rider's still
// skinned. Nearer, the whole blocks.
TEST_F(RacerModels, NumberPlatesDropTheirRimsFrom32Ft) {
  Bike *b = build_racer("kx250(2006)", 0, "3", nullptr, nullptr, nullptr, nullptr);
  for (int part : {SIDE_PLATES_MODEL, FRONT_PLATE_MODEL, RIDER_PLATE_MODEL}) {
    SCOPED_TRACE(part);
    Model *m = b->models[part];
    ASSERT_TRUE(m && m->parts);
    const Model *far = m->lod_next;
    ASSERT_TRUE(far && far->parts);
    EXPECT_EQ(far->lod_distance, 32);
    EXPECT_EQ(far->lod_next, nullptr);
    EXPECT_EQ(model_lod(m, 31), m);
    EXPECT_EQ(model_lod(m, 33), far);
    EXPECT_EQ(far->parts->triangle_count * 3, m->parts->triangle_count);
    EXPECT_FLOAT_EQ(far->bounding_radius, m->bounding_radius);
    EXPECT_EQ(far->parts->bone_count, m->parts->bone_count);
  }
  free_racer(b);
}

// Two bones on a two-vertex strip: a vertex of one bone follows it rigidly, a vertex shared
// half and half lands between the two placements; a pose of the wrong bone count skins
// nothing.
TEST(ProcessorSkinning, VerticesFollowTheirWeightedBones) {
  const char text[] =
      "JM2 2 rig\n"
      "1 1 1 1 1 3 1\n"
      "1 0 0  0 0 1  0 0  1 0\n"
      "0 1 0  1 0 0  1 0  0.5 0.5\n"
      "0 0 1  0 1 0  0 1  0 1\n"
      "0 1 2\n";
  Model *m = model_parse(text, sizeof text - 1, "rig.jm");
  ASSERT_TRUE(m);
  ModelPart *p = m->parts;
  ASSERT_EQ(p->bone_count, 2);
  // Bone 0 turns 90 degrees about z and moves up 10; bone 1 only moves along x by 5.
  const float centres[2][3] = {{0, 0, 0}, {0, 0, 0}};
  const float positions[2][3] = {{0, 10, 0}, {5, 0, 0}};
  const float rotations[2][9] = {{0, -1, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  ModelBones bones = {centres, positions, rotations, 2};
  model_skin_part(p, &bones);
  const float want[3][3] = {{0, 11, 0}, {(-1 + 5) * 0.5f, (0 + 10 + 1) * 0.5f, 0}, {5, 0, 1}};
  for (int v = 0; v < 3; v++)
    for (int k = 0; k < 3; k++) EXPECT_NEAR(p->positions[3 * v + k], want[v][k], 1e-5) << v << " " << k;
  // The first vertex's normal (0, 0, 1) keeps its direction under a turn about z.
  EXPECT_NEAR(p->normals[2], 1, 1e-5);
  EXPECT_NEAR(p->normals[3 * 1 + 1], 0.5f, 1e-5);  // (1, 0, 0) half turned to (0, 1, 0)
  bones.count = 9;
  p->positions[0] = 42;
  model_skin_part(p, &bones);
  EXPECT_EQ(p->positions[0], 42);
  model_free(m);
}

// Every form a number may take in a model reads as strtof reads it (plain decimals take a
// quicker path than the rest).
TEST(ModelNumbers, ReadAsStrtofWould) {
  const char *const forms[] = {"0", "-0", "3", "1.", "-0.125", "0.3333", "12.75", "+4.5", "1e2", "-2.5E-3",
                               ".5", "-.25", "0.1000000000000000055511151231257827", "123456789012345678901",
                               "16777217", "0.30000001192092896", "inf"};
  for (const char *f : forms) {
    SCOPED_TRACE(f);
    std::string text = std::string("JM1\n1 1 1 1 1 3 1\n") + f + " 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n";
    Model *m = model_parse(text.data(), text.size(), "n.jm");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->parts->positions[0], strtof(f, nullptr));
    model_free(m);
  }
  // A number glued to text ends the model there, as before: the part is dropped.
  const char broken[] = "JM1\n1 1 1 1 1 3 1\n1.5x 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n";
  EXPECT_EQ(model_parse(broken, sizeof broken - 1, "b.jm"), nullptr);
}

}  // namespace
