// Racers on a real context (offscreen, Mesa llvmpipe): a small harness that sets a camera,
// clears to the sky, lays a flat ground and draws racers with draw_bike. The frames are
// checked for properties (bikes where bikes should be, the first-person rider's arms,
// both skinning ways agreeing); with DV_SHOTS set to a directory they are also saved as
// PNG screenshots to look at.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bike/bike_local.h"
#include "platform/velk.h"
#include "platform/velk_window.h"
#include "render/glcaps.h"
#include "render/model.h"
#include "render/model_draw.h"
#include "render/racer_draw.h"
#include "render/render.h"
#include "render/scene.h"
#include "render/texture.h"
#include "tests/test_bike_fixture.h"
#include "tests/test_support.h"
#include "race/race.h"
#include "robot/robot.h"
#include "track/track.h"

namespace {

// The window: 1024 x 768, or the size in DV_SHOTS_SIZE (such as "1920x1080") to look at the
// screenshots larger (the checks' pixel counts are made for the default size).
int shots_size(int axis) {
  int w = 0, h = 0;
  const char *size = getenv("DV_SHOTS_SIZE");
  if (!size || sscanf(size, "%dx%d", &w, &h) != 2 || w < 640 || h < 480 || w > 4096 || h > 4096) return axis ? 768 : 1024;
  return axis ? h : w;
}
const int W = shots_size(0), H = shots_size(1);
const float SKY[3] = {0.55f, 0.72f, 0.9f};

struct Camera {
  Vec3 eye, at;
};

void look_at(Vec3 eye, Vec3 at) {
  Vec3 f = vec3_normalize(at - eye), up = {0, 1, 0};
  Vec3 s = vec3_normalize(vec3_cross(f, up)), u = vec3_cross(s, f);
  const GLfloat m[16] = {s.x, u.x, -f.x, 0, s.y, u.y, -f.y, 0, s.z, u.z, -f.z, 0, 0, 0, 0, 1};
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(m);
  glTranslatef(-eye.x, -eye.y, -eye.z);
}

// Sky, sun and a flat ground of packed dirt (with a table-top block when asked).
void begin_frame(const Camera &cam, float fov_degrees = 50) {
  glViewport(0, 0, W, H);
  glClearColor(SKY[0], SKY[1], SKY[2], 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  float n = 0.3f, t = n * std::tan(fov_degrees * 3.14159265f / 360);
  glFrustum(-t * W / H, t * W / H, -t, t, n, 3000);
  look_at(cam.eye, cam.at);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glEnable(GL_CULL_FACE);
  const GLfloat sun[4] = {0.45f, 0.8f, 0.4f, 0}, diffuse[4] = {0.85f, 0.82f, 0.75f, 1},
                ambient[4] = {0.42f, 0.44f, 0.5f, 1}, specular[4] = {0.9f, 0.9f, 0.85f, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, sun);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
  glEnable(GL_LIGHT0);
  glFogf(GL_FOG_DENSITY, 0.001f);  // the lit programs always fog
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glBegin(GL_QUADS);
  glColor3f(0.5f, 0.4f, 0.3f);
  glVertex3f(-2000, 0, -2000);
  glVertex3f(-2000, 0, 2000);
  glVertex3f(2000, 0, 2000);
  glVertex3f(2000, 0, -2000);
  glEnd();
  glColor3f(1, 1, 1);
}

// A table-top jump under the air shot: a block of dirt 6 ft high.
void table_top(float x0, float x1, float z0, float z1, float h) {
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  glColor3f(0.56f, 0.45f, 0.33f);
  glVertex3f(x0, h, z0), glVertex3f(x0, h, z1), glVertex3f(x1, h, z1), glVertex3f(x1, h, z0);
  glColor3f(0.45f, 0.36f, 0.26f);
  glVertex3f(x0, 0, z1), glVertex3f(x1, 0, z1), glVertex3f(x1, h, z1), glVertex3f(x0, h, z1);
  glVertex3f(x1, 0, z0), glVertex3f(x0, 0, z0), glVertex3f(x0, h, z0), glVertex3f(x1, h, z0);
  glVertex3f(x1, 0, z1), glVertex3f(x1, 0, z0), glVertex3f(x1, h, z0), glVertex3f(x1, h, z1);
  glVertex3f(x0, 0, z0), glVertex3f(x0, 0, z1), glVertex3f(x0, h, z1), glVertex3f(x0, h, z0);
  glEnd();
  glColor3f(1, 1, 1);
}

struct Frame {
  std::vector<unsigned char> rgb;
  // Pixels clearly not sky and not bare ground: the racers.
  std::vector<bool> mask() const {
    std::vector<bool> m(size_t(W) * H);
    for (size_t i = 0; i < m.size(); i++) {
      const unsigned char *p = &rgb[i * 3];
      auto near = [&](float r, float g, float b) {
        return std::abs(p[0] - r * 255) < 6 && std::abs(p[1] - g * 255) < 6 && std::abs(p[2] - b * 255) < 6;
      };
      m[i] = !near(SKY[0], SKY[1], SKY[2]) && !near(0.5f, 0.4f, 0.3f) && !near(0.56f, 0.45f, 0.33f) &&
             !near(0.45f, 0.36f, 0.26f);
    }
    return m;
  }
  // Pixels of another frame off by more than 2 in a channel; the racers' pixels counted.
  int differing(const Frame &other, int *racer_pixels) const {
    std::vector<bool> m = mask();
    int differ = 0;
    *racer_pixels = 0;
    for (size_t i = 0; i < m.size(); i++) {
      *racer_pixels += m[i];
      for (int c = 0; c < 3; c++)
        if (std::abs(rgb[3 * i + c] - other.rgb[3 * i + c]) > 2) {
          differ++;
          break;
        }
    }
    return differ;
  }
  int count(int x0, int y0, int x1, int y1) const {
    std::vector<bool> m = mask();
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) n += m[size_t(y) * W + x];
    return n;
  }
};

struct RacerFrames : ::testing::Test {
  VelkWindow *window = nullptr;
  std::string home;
  std::vector<Bike *> bikes;
  void SetUp() override {
    home = test_support::use_test_home("racerframes");
    velk_reset_for_tests();
    texture_reset_for_tests();
    model_reset_for_tests();
    window = velk_gl_open("Dirtvane", W, H, 32, 0, 24, 0, 0);
    ASSERT_TRUE(window);
    ASSERT_EQ(gl_capabilities(), 1);
    texture_gl_install();
    physics_world_create();
  }
  void TearDown() override {
    for (Bike *b : bikes) free_racer(b);
    physics_world_destroy();
    texture_gl_remove();
    texture_reset_for_tests();
    model_reset_for_tests();
    shaders_free();
    gl_caps_reset();
    velk_gl_close(window);
    test_support::remove_tree(home);
  }
  Bike *bike(const char *model, const char *number, float x, float z, float heading = 0) {
    Bike *b = build_racer(model, (int)bikes.size(), number, nullptr, nullptr, nullptr, nullptr);
    if (heading != 0) rotate_racer(b, 0, 1, 0, heading);
    translate_racer(b, x, 0, z);
    bikes.push_back(b);
    return b;
  }
  Frame grab(const char *shot) {
    Frame f;
    f.rgb.resize(size_t(W) * H * 3);
    EXPECT_EQ(render_read_pixels(W, H, f.rgb.data()), 1);
    const char *dir = getenv("DV_SHOTS");
    if (dir && shot) png_write_rgb((std::string(dir) + "/" + shot + ".png").c_str(), f.rgb.data(), W, H);
    return f;
  }
  void draw_all(Vec3 camera, int mode = 0) {
    for (Bike *b : bikes) draw_bike(b, mode, camera);
  }
};

const BikeModel &row(int i) { return bike_model_table()[i % BIKE_MODEL_COUNT]; }

TEST_F(RacerFrames, FullGateFromTheChaseViewAndTheTrackside) {
  for (int i = 0; i < 40; i++) bike(row(i).name, std::to_string(i + 1).c_str(), (i - 19.5f) * 3.3f, 0);
  Camera chase = {{-1.65f, 7, 16}, {-1.65f, 3, 0}};
  begin_frame(chase);
  draw_all(chase.eye);
  Frame f = grab("gate_chase");
  // The two bikes in front of the camera fill the middle; more stand off to both sides.
  EXPECT_GT(f.count(W / 2 - 150, 0, W / 2 + 150, H), 30000);
  EXPECT_GT(f.count(0, 0, 200, H), 1000);
  EXPECT_GT(f.count(W - 200, 0, W, H), 1000);
  if (getenv("DV_SHOTS")) {  // a close look at one bike, three-quarters from the front
    Camera close = {{-12, 6, -10}, {-1.65f, 2.6f, 3}};
    begin_frame(close);
    draw_all(close.eye);
    grab("gate_close");
  }
  Camera side = {{45, 9, -35}, {0, 2.5f, 2}};
  begin_frame(side);
  draw_all(side.eye);
  Frame g = grab("gate_trackside");
  EXPECT_GT(g.count(0, 0, W, H), 40000);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Drawing the racers together (each part kind for all of them in turn) gives the picture
// of drawing them one by one: on both pipelines, with the reflections, a near racer at
// full detail among far ones, the own racer in the first-person mode among them.
TEST_F(RacerFrames, RacersDrawnTogetherLookAsDrawnOneByOne) {
  track_select("practice", nullptr);
  ASSERT_EQ(track_load(), 1);
  for (int i = 0; i < 12; i++) bike(row(i * 3).name, std::to_string(i + 1).c_str(), (i - 5.5f) * 3.3f, -3.0f * (i % 3));
  std::vector<int> modes(bikes.size(), 0);
  modes[5] = 2;
  Camera chase = {{-1.65f, 6, 11}, {-1.65f, 2.5f, 0}};
  for (int shaders : {0, 1}) {
    SCOPED_TRACE(shaders);
    if (shaders && (!gl_caps()->vertex_shader || !shaders_build())) break;
    if (!shaders) shaders_free();
    begin_frame(chase);
    for (size_t i = 0; i < bikes.size(); i++) draw_bike(bikes[i], modes[i], chase.eye);
    Frame one = grab(nullptr);
    begin_frame(chase);
    draw_bikes(bikes.data(), modes.data(), (int)bikes.size(), chase.eye);
    Frame together = grab(shaders ? "together_shaders" : "together");
    int racer_pixels = 0, differ = one.differing(together, &racer_pixels);
    EXPECT_GT(racer_pixels, 40000);
    EXPECT_LE(differ, racer_pixels / 1000) << differ << " of " << racer_pixels;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
  track_unload();
}

// Racers in full view are drawn as opaque (no alpha test, no blending, nearest first):
// the picture is that of the same racers drawn at a fade a hair below full, which keeps
// both. The plates' clear rims must stay cut away, among racers overlapping each other.
TEST_F(RacerFrames, OpaqueRacersLookAsDrawnWithAlphaTesting) {
  for (int i = 0; i < 12; i++) bike(row(i * 5).name, std::to_string(i + 1).c_str(), (i - 5.5f) * 2.2f, -2.5f * (i % 4));
  Camera chase = {{-1.65f, 6, 11}, {-1.65f, 2.5f, 0}};
  for (int shaders : {0, 1}) {
    SCOPED_TRACE(shaders);
    if (shaders && (!gl_caps()->vertex_shader || !shaders_build())) break;
    if (!shaders) shaders_free();
    auto frame = [&](float fade, const char *shot) {
      begin_frame(chase);
      glEnable(GL_ALPHA_TEST);
      glAlphaFunc(GL_GEQUAL, 0.75f);
      set_racer_fade(fade);
      draw_bikes(bikes.data(), nullptr, (int)bikes.size(), chase.eye);
      set_racer_fade(1);
      EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));  // as the scene left it
      glDisable(GL_ALPHA_TEST);
      return grab(shot);
    };
    Frame tested = frame(0.9999f, nullptr), opaque = frame(1, shaders ? "opaque_shaders" : "opaque");
    int racer_pixels = 0, differ = tested.differing(opaque, &racer_pixels);
    EXPECT_GT(racer_pixels, 40000);
    EXPECT_LE(differ, racer_pixels / 1000) << differ << " of " << racer_pixels;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
}

// Racers wholly outside the view are left out, and only those: a bike swept across the
// right edge of the frame, turned every way, is left out only where, drawn into a view
// twice as wide whose left half is this frame (nothing is left out near that edge), it
// shows nothing in this frame.
TEST_F(RacerFrames, RacersOutsideTheViewAreLeftOutAndOnlyThose) {
  Camera chase = {{0, 6, 20}, {0, 3, 0}};
  const float edge = 20 * std::tan(25 * 3.14159265f / 180) * W / H;  // ft off the middle at the racer
  int left_out = 0, showing = 0;
  for (int heading = 0; heading < 360; heading += 45) {
    Bike *b = bike("cr250", "7", 0, 0, heading * 3.14159265f / 180);
    for (float x = edge - 2; x <= edge + 8; x += 1) {
      SCOPED_TRACE(testing::Message() << "heading " << heading << " x " << x);
      translate_racer(b, x, 0, 0);
      begin_frame(chase);
      uint32_t before = render_stats()->model_polygons;
      draw_bike(b, 0, chase.eye);
      bool drawn = render_stats()->model_polygons != before;
      Frame narrow = grab(nullptr);
      // The same camera into a view of twice the width, this frame its left half.
      begin_frame(chase);
      glViewport(0, 0, 2 * W, H);
      glMatrixMode(GL_PROJECTION);
      glLoadIdentity();
      float n = 0.3f, t = n * std::tan(50 * 3.14159265f / 360);
      glFrustum(-t * W / H, 3 * t * W / H, -t, t, n, 3000);
      glMatrixMode(GL_MODELVIEW);
      draw_bike(b, 0, chase.eye);
      Frame wide = grab(nullptr);
      int shows = wide.count(0, 0, W, H);
      if (!drawn) EXPECT_EQ(shows, 0);  // nothing of it would have shown
      else EXPECT_GE(narrow.count(0, 0, W, H), shows * 9 / 10);
      left_out += !drawn, showing += drawn && shows > 0 && shows < 20000;
      translate_racer(b, -x, 0, 0);
    }
  }
  EXPECT_GT(left_out, 8);
  EXPECT_GT(showing, 8);
}

TEST_F(RacerFrames, InTheAirCrashedAndFading) {
  Bike *air = bike("yz250(2012)", "27", 0, 0);
  rotate_racer(air, 1, 0, 0, 0.25f);  // nose up over the jump
  translate_racer(air, 0, 9, 0);
  Camera side = {{18, 9, 4}, {0, 8, 3.5f}};
  begin_frame(side);
  table_top(-4, 4, -30, 20, 6);
  draw_all(side.eye);
  Frame f = grab("air");
  EXPECT_GT(f.count(0, 0, W, H), 20000);

  // Down: a bike thrown over at speed on flat ground, simulated until the rider has come
  // off and tumbled; the feet are the loose rider's.
  for (Bike *b : bikes) free_racer(b);
  bikes.clear();
  Terrain *field = make_field(6, 2, nullptr);
  Bike *crashed = bike("crf450(2013)", "7", 0, 0);
  translate_racer(crashed, 128, 0, 160);
  for (int k = 0; k < BIKE_BODY_COUNT; k++) dBodySetLinearVel(crashed->bodies[k], 6, 0, -35);
  dBodySetAngularVel(crashed->bodies[FRAME_BODY], 0, 0, 1.5);
  start_crash(crashed);
  for (int tick = 1; tick <= 100; tick++) {
    terrain_contact_pass(crashed, field);
    physics_world_step();
    BikeStep st = {field, tick, 0, 1, 0, Vec3{0, 0, 0}};
    physics_step(crashed, &st);
  }
  ASSERT_GT(crashed->crash_timer, 0);
  Vec3 at = body_position(crashed->bodies[FRAME_BODY]);
  Camera trackside = {at + Vec3{-9, 5, 8}, at + Vec3{0, -0.5f, 0}};
  begin_frame(trackside);
  draw_all(trackside.eye);
  Frame c = grab("crashed");
  EXPECT_GT(c.count(0, 0, W, H), 20000);
  free_field(field);

  // A ghost fading beside a solid rider: its pixels mix with the ground behind.
  for (Bike *b : bikes) free_racer(b);
  bikes.clear();
  Bike *solid = bike("kx450f(2013)", "4", -2.5f, 0), *ghost = bike("rmz450(2013)", "66", 2.5f, 0);
  Camera chase = {{0, 7, 16}, {0, 3, 0}};
  begin_frame(chase);
  draw_bike(solid, 0, chase.eye);
  set_racer_fade(0.35f);
  draw_bike(ghost, 0, chase.eye);
  set_racer_fade(1);
  Frame g = grab("ghost");
  EXPECT_EQ(racer_fade(), 1);
  EXPECT_GT(g.count(0, 0, W / 2, H), 5000);
  EXPECT_GT(g.count(W / 2, 0, W, H), 5000);
}

TEST_F(RacerFrames, FirstPersonViewWithAndWithoutTheRider) {
  Bike *b = bike("crf250(2013)", "1", 0, 0);
  bike("yz250f(2013)", "5", 4, -14);
  const BikeModel *m = b->model;
  Vec3 eye = body_point(b->bodies[RIDER_BODY], m->eye_point.x, m->eye_point.y, m->eye_point.z);
  // The first-person camera sits a little above and behind the eye, looking ahead and down.
  Camera first = {eye + Vec3{0, 0.3f, 1.2f}, eye + Vec3{0, -0.9f, -3}};
  begin_frame(first, 75);
  draw_bike(b, 2, first.eye);
  draw_bike(bikes[1], 0, first.eye);
  Frame with = grab("first_person");
  begin_frame(first, 75);
  draw_bike(b, 1, first.eye);
  draw_bike(bikes[1], 0, first.eye);
  Frame without = grab("first_person_hidden");
  // The arms reach from the bottom corners toward the bars only with the rider shown.
  int arms_with = with.count(0, H / 2, W / 5, H) + with.count(W - W / 5, H / 2, W, H);
  int arms_without = without.count(0, H / 2, W / 5, H) + without.count(W - W / 5, H / 2, W, H);
  EXPECT_GT(arms_with, arms_without + 2000);
  // The bars and the bike ahead are in both.
  EXPECT_GT(without.count(0, 0, W, H), 10000);
}

TEST_F(RacerFrames, SkinningOnTheProcessorAndInTheShaderAgree) {
  if (!gl_caps()->vertex_shader || !shaders_build()) GTEST_SKIP() << "no shaders on this driver";
  Bike *b = bike("250sxf(2013)", "9", 0, 0);
  b->controls.throttle = 1;
  Camera side = {{9, 5, -2}, {0, 3.5f, 3.5f}};
  begin_frame(side);
  draw_bike(b, 0, side.eye);
  Frame gpu = grab("skin_shader");
  // The same racer with the model shaders gone: the fixed pipeline, skinned on the processor.
  shaders_free();
  begin_frame(side);
  draw_bike(b, 0, side.eye);
  Frame cpu = grab("skin_processor");
  std::vector<bool> a = gpu.mask(), c = cpu.mask();
  int both = 0, either = 0;
  for (size_t i = 0; i < a.size(); i++) both += a[i] && c[i], either += a[i] || c[i];
  ASSERT_GT(either, 20000);
  EXPECT_GT(both, either * 97 / 100);  // the same silhouette
}

// The own bike seen from the chase camera, about 11 ft behind, is drawn with its near
// variant: it must keep the full detail's outline (no piece missing or out of place), on
// both pipelines, for bikes across the model table.
TEST_F(RacerFrames, ChaseViewOfTheNearVariantKeepsTheFullOutline) {
  for (int r : {0, 9, 18, 27, 36}) bike(row(r).name, "7", 0, 0);
  Camera chase = {{0.3f, 5.5f, 13}, {0, 2.5f, 3}};  // the rider's body 10 ft away
  for (int shaders : {0, 1}) {
    SCOPED_TRACE(shaders);
    if (shaders && (!gl_caps()->vertex_shader || !shaders_build())) break;
    if (!shaders) shaders_free();
    for (size_t k = 0; k < bikes.size(); k++) {
      SCOPED_TRACE(bikes[k]->model->name);
      auto frame = [&](float lod_scale, const char *shot) {
        model_set_detail(lod_scale, 0);
        begin_frame(chase);
        draw_bike(bikes[k], 0, chase.eye);
        Frame f = grab(k == 0 ? shot : nullptr);  // drawn by then
        model_set_detail(1, 0);
        return f;
      };
      // Half the scale keeps the full detail at this distance.
      Frame full = frame(0.5f, shaders ? "chase_full_shaders" : "chase_full");
      Frame half = frame(1, shaders ? "chase_near_shaders" : "chase_near");
      std::vector<bool> a = full.mask(), c = half.mask();
      int both = 0, either = 0;
      for (size_t i = 0; i < a.size(); i++) both += a[i] && c[i], either += a[i] || c[i];
      ASSERT_GT(either, 20000);
      EXPECT_GT(both, either * 97 / 100) << both << " of " << either;
    }
  }
}

TEST_F(RacerFrames, ReflectionsAddTheSkyToTheShinyParts) {
  track_select("practice", nullptr);
  ASSERT_EQ(track_load(), 1);
  ASSERT_TRUE(track_lighting() && track_lighting()->sky_env);
  Bike *b = bike("yz450f(2013)", "8", 0, 0);
  translate_racer(b, 0, 200, 0);  // high above the track: only sky behind
  Camera side = {{9, 205, -2}, {0, 203.5f, 3.5f}};
  auto brightness = [&](int on, const char *shot) {
    config_set_choice("reflections", on);
    begin_frame(side);
    draw_bike(b, 0, side.eye);
    Frame f = grab(shot);
    std::vector<bool> m = f.mask();
    double sum = 0;
    for (size_t i = 0; i < m.size(); i++)
      if (m[i]) sum += f.rgb[3 * i] + f.rgb[3 * i + 1] + f.rgb[3 * i + 2];
    return sum;
  };
  for (int shaders : {0, 1}) {
    SCOPED_TRACE(shaders);
    if (shaders && (!gl_caps()->vertex_shader || !shaders_build())) break;
    double plain = brightness(0, nullptr), shiny = brightness(1, shaders ? "reflections_shader" : "reflections");
    EXPECT_GT(shiny, plain * 1.02);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
  config_set_choice("reflections", 1);
  track_unload();
}

// The racers far away have each texture's models drawn as one, taken into the world on
// the processor: the picture of drawing them one by one, on both pipelines, with the near
// racers among them drawn as ever.
TEST_F(RacerFrames, FarRacersDrawnAsOneLookAsDrawnOneByOne) {
  for (int i = 0; i < 40; i++) bike(row(i).name, std::to_string(i + 1).c_str(), (i - 19.5f) * 3.3f, 0);
  Camera side = {{45, 9, -35}, {0, 2.5f, 2}};
  for (int shaders : {0, 1}) {
    SCOPED_TRACE(shaders);
    if (shaders && (!gl_caps()->vertex_shader || !shaders_build())) break;
    if (!shaders) shaders_free();
    uint32_t polygons[2] = {};
    Frame f[2];
    for (int merge : {0, 1}) {
      racer_batching_for_tests(1, merge);
      begin_frame(side);
      uint32_t before = render_stats()->model_polygons;
      draw_bikes(bikes.data(), nullptr, (int)bikes.size(), side.eye);
      polygons[merge] = render_stats()->model_polygons - before;
      f[merge] = grab(merge && shaders ? "far_merged_shaders" : nullptr);
    }
    racer_batching_for_tests(1, 1);
    int racer_pixels = 0, differ = f[0].differing(f[1], &racer_pixels);
    EXPECT_GT(racer_pixels, 40000);
    EXPECT_LE(differ, racer_pixels / 200) << differ << " of " << racer_pixels;
    EXPECT_EQ(polygons[1], polygons[0]);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
}

// With the programs, the chrome's reflection is added in the lit pass of the part under
// it instead of drawing that part again: the same picture with fewer triangles drawn. The
// own racer (first-person mode) keeps the reflection pass. Only the number plates' soft
// rims may differ, where they lie over chrome: the reflection now shows through them.
TEST_F(RacerFrames, GlossCoatsInTheLitPassLookAsTheReflectionPass) {
  if (!gl_caps()->vertex_shader || !shaders_build()) GTEST_SKIP() << "no shader programs";
  track_select("practice", nullptr);
  ASSERT_EQ(track_load(), 1);
  for (int i = 0; i < 6; i++) bike(row(i * 5).name, std::to_string(i + 1).c_str(), (i - 2.5f) * 3.3f, -2.0f * (i % 2));
  std::vector<int> modes(bikes.size(), 0);
  modes[2] = 2;
  Camera chase = {{-1.65f, 6, 12}, {-1.65f, 2.5f, 0}};
  auto draw = [&](int fold, uint32_t *polygons) {
    racer_batching_for_tests(fold, 1);
    begin_frame(chase);
    uint32_t before = render_stats()->model_polygons;
    draw_bikes(bikes.data(), modes.data(), (int)bikes.size(), chase.eye);
    *polygons = render_stats()->model_polygons - before;
    return grab(fold ? "coats_folded" : nullptr);
  };
  uint32_t two_passes = 0, folded = 0;
  Frame separate = draw(0, &two_passes), together = draw(1, &folded);
  racer_batching_for_tests(1, 1);
  int racer_pixels = 0, differ = separate.differing(together, &racer_pixels);
  EXPECT_GT(racer_pixels, 40000);
  EXPECT_LE(differ, racer_pixels / 200) << differ << " of " << racer_pixels;
  EXPECT_LT(folded, two_passes);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  track_unload();
}

TEST_F(RacerFrames, DebugLevelTwoShowsTheRobotsRoute) {
  Bike *b = bike("cr125", "21", 0, 0);
  LinePoint route[6];
  for (int i = 0; i < 6; i++) route[i] = {0, 0.5f, -8.0f - 5 * i, i == 4 ? -30.0f : 30.0f, 0};
  set_robot_route(b->slot, route, 6, 2, 0);
  Camera above = {{0, 40, 10}, {0, 0, -14}};
  auto yellow = [&](int level) {
    session_options()->debug_level = level;
    begin_frame(above);
    draw_bike(b, 0, above.eye);
    Frame f = grab(level ? "route" : nullptr);
    int n = 0;
    for (size_t i = 0; i < f.rgb.size(); i += 3) n += f.rgb[i] > 200 && f.rgb[i + 1] > 180 && f.rgb[i + 2] < 60;
    return n;
  };
  EXPECT_EQ(yellow(0), 0);
  EXPECT_GT(yellow(2), 200);  // the target's squares
  session_options()->debug_level = 0;
  set_robot_route(b->slot, nullptr, 0, 0, 0);
}

// The own view leaves out the swingarm and the rear wheel while the rider is up, and
// shows them again once the rider is down.
TEST_F(RacerFrames, OwnViewHidesTheRearUntilTheRiderIsDown) {
  Bike *b = bike("rm250(2008)", "3", 0, 0);
  Camera side = {{12, 3, 3.5f}, {0, 2, 3.5f}};
  auto rear = [&](int mode, int timer) {
    b->crash_timer = timer;
    begin_frame(side);
    draw_bike(b, mode, side.eye);
    Frame f = grab(mode ? nullptr : "side");
    b->crash_timer = 0;
    // The rear wheel stands left of the middle of this picture, low down.
    return f.count(W / 2 - 320, H / 2, W / 2 - 100, H);
  };
  int ordinary = rear(0, 0), own = rear(1, 0), own_down = rear(1, 300);
  EXPECT_GT(ordinary, 8000);
  EXPECT_LT(own, ordinary / 4);
  EXPECT_GT(own_down, ordinary * 3 / 4);
}

}  // namespace

namespace {

double overlap(const Frame &a, const Frame &b, int *either_out = nullptr) {
  std::vector<bool> m = a.mask(), n = b.mask();
  int both = 0, either = 0;
  for (size_t i = 0; i < m.size(); i++) both += m[i] && n[i], either += m[i] || n[i];
  if (either_out) *either_out = either;
  return either ? double(both) / either : 0;
}

}  // namespace

// --novertexarrays: the models go vertex by vertex, with the same streams (tangents and the
// bones for the shader programs), so the picture is the same on both pipelines.
TEST_F(RacerFrames, ImmediateModeDrawsTheSamePicture) {
  Bike *b = bike("250sxf(2013)", "9", 0, 0);
  b->controls.throttle = 1;
  Camera side = {{9, 5, -2}, {0, 3.5f, 3.5f}};
  for (int shaders : {0, 1}) {
    SCOPED_TRACE(shaders);
    if (shaders && (!gl_caps()->vertex_shader || !shaders_build())) break;
    Frame frames[2];
    for (int immediate : {0, 1}) {
      SceneOptions o = *scene_options();
      o.no_vertex_arrays = immediate;
      scene_set_options(&o);
      model_visit_all(model_free_lists);  // the lists are made again the new way
      begin_frame(side);
      draw_bike(b, 0, side.eye);
      frames[immediate] = grab(immediate ? (shaders ? "immediate_shader" : "immediate") : nullptr);
    }
    int either = 0;
    EXPECT_GT(overlap(frames[0], frames[1], &either), 0.97);
    EXPECT_GT(either, 20000);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
  SceneOptions o = *scene_options();
  o.no_vertex_arrays = 0;
  scene_set_options(&o);
}

// A track change purges the models the new track did not use, and their display lists go
// with them (the names are free again).
TEST_F(RacerFrames, PurgedModelsTakeTheirDisplayListsAlong) {
  model_draw_install();
  if (gl_caps()->vertex_shader) shaders_build();  // the skinned rider is listed too
  texture_new_generation();  // a track's models, not the permanent ones of generation 0
  Bike *b = bike("kx125", "12", 0, 0);
  Camera chase = {{0, 7, 16}, {0, 3, 0}};
  begin_frame(chase);
  draw_bike(b, 0, chase.eye);
  std::vector<uint32_t> lists;
  for (int k = 0; k < BIKE_PART_MODELS; k++)
    for (Model *m = b->models[k]; m; m = m->lod_next)
      for (ModelPart *p = m->parts; p; p = p->next)
        if (p->display_list) lists.push_back(p->display_list);
  ASSERT_GT(lists.size(), 5u);
  for (uint32_t l : lists) EXPECT_TRUE(glIsList(l));
  free_racer(b);
  bikes.clear();
  texture_new_generation();
  model_purge();
  for (uint32_t l : lists) EXPECT_FALSE(glIsList(l)) << l;
  model_draw_remove();
}

// Statues take the lit programs with shaders on, and their normal maps change the light on
// them; on the fixed pipeline a normal map changes nothing.
TEST_F(RacerFrames, StatuesUseTheirNormalMapsWithShaders) {
  if (!gl_caps()->vertex_shader || !shaders_build()) GTEST_SKIP() << "no shaders on this driver";
  track_select("rabbithill", nullptr);
  ASSERT_EQ(track_load(), 1);
  ASSERT_GT(statue_count(), 0);
  Statue *s = statue_at(0);
  Vec3 at = {s->x, s->y + 1, s->z};
  Camera near = {at + Vec3{6, 3, 5}, at};
  uint32_t bumps = texture_load("@125sx_norm.png");
  ASSERT_NE(bumps, 0u);
  auto shot = [&](bool shaders, uint32_t normal_map, const char *name) {
    if (!shaders) shaders_free();
    else shaders_build();
    for (int i = 0; i < statue_count(); i++) statue_at(i)->normal_texture = normal_map;
    begin_frame(near);
    draw_statues(near.eye);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    return grab(name);
  };
  auto differing = [](const Frame &a, const Frame &b) {
    int n = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
      n += std::abs(a.rgb[i] - b.rgb[i]) + std::abs(a.rgb[i + 1] - b.rgb[i + 1]) > 24;
    return n;
  };
  Frame flat = shot(true, 0, "statue_shader"), bumped = shot(true, bumps, "statue_normal_map");
  Frame fixed = shot(false, 0, nullptr), fixed_bumped = shot(false, bumps, nullptr);
  int either = 0;
  EXPECT_GT(overlap(flat, bumped, &either), 0.97);  // the same piece
  EXPECT_GT(either, 20000);
  EXPECT_GT(differing(flat, bumped), 2000);  // lit differently
  EXPECT_EQ(differing(fixed, fixed_bumped), 0);
  EXPECT_GT(overlap(flat, fixed), 0.97);
  track_unload();
}

// The far variants from 32 and 64 ft, seen from those distances (a little farther, at the
// middle of each range) from the side, behind and three-quarters ahead: the same
// silhouette as full detail (a pixel's seam round it at most) and the same colours where
// both cover (no tyre, plastic or jersey smeared into another colour), for bikes across
// the model table. With DV_SHOTS each variant is also saved from 10 ft, scaled up.
TEST_F(RacerFrames, FarVariantsKeepTheOutlineAndColoursAtTheirDistance) {
  for (int r : {0, 5, 11, 17, 23, 29, 35, 41}) bike(row(r).name, "7", 0, 0);
  struct View {
    float distance, yaw;  // ft, rad from behind the bike
  };
  const View views[] = {{44, 0}, {44, 1.57f}, {44, 2.4f}, {88, 0}, {88, 1.57f}, {88, 2.4f}};
  for (size_t k = 0; k < bikes.size(); k++) {
    SCOPED_TRACE(bikes[k]->model->name);
    for (const View &v : views) {
      SCOPED_TRACE(v.distance);
      SCOPED_TRACE(v.yaw);
      Vec3 at = {0, 2.6f, 0};
      Camera cam = {at + vec3(std::sin(v.yaw), 0.25f, std::cos(v.yaw)) * v.distance, at};
      auto frame = [&](float lod_scale) {
        model_set_detail(lod_scale, 0);
        begin_frame(cam);  // about twice as fine as the game's view at 640 x 480
        draw_bike(bikes[k], 0, cam.eye);
        Frame f = grab(nullptr);
        model_set_detail(1, 0);
        return f;
      };
      Frame full = frame(0.01f), far = frame(1);
      std::vector<bool> a = full.mask(), c = far.mask();
      int both = 0, either = 0;
      long shift = 0;
      for (size_t i = 0; i < a.size(); i++) {
        both += a[i] && c[i], either += a[i] || c[i];
        if (a[i] && c[i])
          for (int ch = 0; ch < 3; ch++) shift += std::abs(full.rgb[3 * i + ch] - far.rgb[3 * i + ch]);
      }
      ASSERT_GT(either, 500);
      // Thin pieces (spokes, levers, cables) go and the round ones have fewer sides: at
      // this scale that is a seam of a pixel or two round the racer, most of the area of
      // one this size (about 60 px tall at 88 ft). Full detail's maps and chrome shade a
      // little differently from the far variants' plain texture: a few levels of 255.
      EXPECT_GT(both, either * (v.distance < 64 ? 72 : 64) / 100) << both << " of " << either;
      EXPECT_LT(shift, 45L * 3 * both) << double(shift) / (3.0 * both);
    }
  }
  if (getenv("DV_SHOTS")) {  // each variant from 10 ft, three-quarters ahead and behind
    for (const Camera &close : {Camera{{9, 6.5f, -9}, {0, 2.4f, 0}}, Camera{{3, 6.5f, 12}, {0, 2.4f, 0}}}) {
      for (float scale : {0.1f, 4.0f, 8.0f}) {
        model_set_detail(scale, 0);
        begin_frame(close);
        draw_bike(bikes[0], 0, close.eye);
        std::string name = std::string(close.eye.z < 0 ? "far_ahead_" : "far_behind_") +
                           (scale < 1 ? "full" : scale < 6 ? "lod5" : "lod6");
        grab(name.c_str());
      }
    }
    model_set_detail(1, 0);
  }
}
