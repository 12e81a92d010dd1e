// The scene drawn by the game under SDL's offscreen driver: ground below, sky above, the
// render statistics on the starter track, no GL error, with each terrain method. With
// DV_SCENE_SHOTS set to a directory, the views of the release notes are saved there as
// screenshots through the game's own screenshot path.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/core.h"
#include "core/frame.h"
#include "core/game.h"
#include "files/files.h"
#include "race/race.h"
#include "render/glcaps_gl.h"
#include "render/model.h"
#include "render/render.h"
#include "render/terrain_draw.h"
#include "render/texture.h"
#include "render/scene.h"
#include "sdl_menu_script.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

std::string make_home(const std::string &tag, const std::string &config) {
  std::string home = std::string("/tmp/dv_sdl_scene_") + tag + "_" + std::to_string(getpid());
  (void)system(("rm -rf " + home + " && mkdir -p " + home + "/Dirtvane").c_str());
  std::ofstream(home + "/Dirtvane/config") << "video_mode=Windowed\n" << config;
  return home;
}

// What a view looked like: the share of ground-like and sky-like pixels by band.
struct FrameLook {
  double bottom_not_clear;  // lower half: share of pixels that are not the clear colour
  double top_sky;           // top eighth: share of bluish-bright pixels
  RenderStats stats;
  GLenum error;
};

bool is_clear_colour(const unsigned char *p) {
  // The start-up clear colour (0.196, 0.6, 0.8).
  return std::abs(p[0] - 50) <= 2 && std::abs(p[1] - 153) <= 2 && std::abs(p[2] - 204) <= 2;
}

FrameLook look(int mode, int w, int h) {
  FrameLook l{};
  while (glGetError() != GL_NO_ERROR) {
  }
  render_view(mode, w, h);
  l.stats = *render_stats();
  l.error = glGetError();
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  if (!render_read_pixels(w, h, rgb.data())) return l;
  if (const char *dump = getenv("DV_SCENE_DUMP")) {
    static int n = 0;
    std::ofstream out(std::string(dump) + "/look" + std::to_string(n++) + ".ppm");
    out << "P6\n" << w << " " << h << "\n255\n";
    out.write((const char *)rgb.data(), (std::streamsize)rgb.size());
  }
  int bottom = 0, sky = 0;
  for (int y = h / 2; y < h; y++)
    for (int x = 0; x < w; x++) bottom += !is_clear_colour(&rgb[(size_t(y) * w + x) * 3]);
  for (int y = 0; y < h / 8; y++)
    for (int x = 0; x < w; x++) {
      const unsigned char *p = &rgb[(size_t(y) * w + x) * 3];
      sky += p[2] >= p[0] && p[2] > 90 && !is_clear_colour(p);
    }
  l.bottom_not_clear = double(bottom) / (double(w) * (h - h / 2));
  l.top_sky = double(sky) / (double(w) * (h / 8));
  return l;
}

// ---- the run: the pass hook walks through the views ----
struct SceneRun {
  int passes = 0;
  int width = 320, height = 240;
  std::vector<FrameLook> looks;  // rider, chase, free camera high above
  int method = 0;                // the terrain's render method
  std::string shots;             // screenshot names wanted, in order
  int shot_step = 0;
} g_run;

constexpr int SETTLE_PASSES = 120;  // every ground texture of the clipmap painted by then

void look_pass(VelkWindow *) {
  SceneRun &r = g_run;
  r.passes++;
  if (!session_active() || r.passes > 2000) {
    frame_request_quit();
    return;
  }
  if (r.passes < SETTLE_PASSES) return;
  r.method = terrain_current()->render_method;
  frame_set_view_mode(VIEW_RIDER);
  r.looks.push_back(look(VIEW_RIDER, r.width, r.height));
  frame_set_view_mode(VIEW_CHASE);
  r.looks.push_back(look(VIEW_CHASE, r.width, r.height));
  camera_view_select(-1);
  ViewCamera *free_camera = camera_view_free();
  Terrain *t = terrain_current();
  free_camera->position = vec3(t->extent * 0.5f, t->max_height + 400, t->extent * 0.9f);
  free_camera->yaw = 3.14159f;  // looking north
  free_camera->pitch = -0.6f;
  frame_set_view_mode(VIEW_CAMERA);
  r.looks.push_back(look(VIEW_CAMERA, r.width, r.height));
  frame_request_quit();
}

int run_game(const std::string &home, const std::vector<const char *> &extra) {
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  datafile_reset_for_tests();  // the home of this run, not the one an earlier run found
  if (!getenv("DV_HOME")) setenv("DV_HOME", DV_BINARY_DIR, 1);
  game_install_render_hooks();
  std::vector<const char *> args = {"dirtvane", "--track", "rabbithill", "--nosound"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char *> argv;
  for (const char *a : args) argv.push_back(const_cast<char *>(a));
  argv.push_back(nullptr);
  return game_main((int)argv.size() - 1, argv.data());
}

}  // namespace

TEST(Scene, GroundBelowSkyAboveAndCountsWithEachTerrainMethod) {
  const char *methods[] = {"Software", "Hardware/Copy", "Hardware/Direct"};
  int method_number = 0;
  for (const char *method : methods) {
    method_number++;
    SCOPED_TRACE(method);
    g_run = SceneRun{};
    // Each run makes a new GL context: names cached by an earlier run are stale there.
    texture_reset_for_tests();
    model_reset_for_tests();
    std::string home = make_home("look", std::string("render_texture=") + method + "\n");
    game_set_pass_hook(look_pass);
    EXPECT_EQ(run_game(home, {"--width", "320", "--height", "240"}), 0);
    game_set_pass_hook(nullptr);
    ASSERT_EQ(g_run.looks.size(), 3u) << "the game ended after " << g_run.passes << " passes";
    EXPECT_EQ(g_run.method, method_number) << "the setting reaches the track load";
    const char *names[] = {"rider", "chase", "free camera"};
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(names[i]);
      const FrameLook &l = g_run.looks[size_t(i)];
      EXPECT_EQ(l.error, (GLenum)GL_NO_ERROR);
      EXPECT_GT(l.bottom_not_clear, 0.98);
      EXPECT_GT(l.stats.ground_polygons, 100u);
    }
    EXPECT_GT(g_run.looks[0].top_sky, 0.5);
    EXPECT_GT(g_run.looks[1].top_sky, 0.5);
    // From high above, the trackside objects are in view.
    EXPECT_GT(g_run.looks[2].stats.billboards, 0u);
    EXPECT_GT(g_run.looks[2].stats.model_polygons, 0u);
    (void)system(("rm -rf " + home).c_str());
  }
}

// A sky face that is missing and one that is damaged: a plain colour in their place, no
// GL error, and the rest of the view as always.
TEST(Scene, MissingAndDamagedSkyFacesGivePlaceholders) {
  g_run = SceneRun{};
  texture_reset_for_tests();
  model_reset_for_tests();
  std::string home = make_home("sky", "");
  (void)system(("mkdir -p " + home + "/Dirtvane/rabbithill").c_str());
  std::ofstream(home + "/Dirtvane/broken-sky.png") << "\x89PNG\r\n\x1a\n not really a picture";
  std::ofstream(home + "/Dirtvane/rabbithill/lighting")
      << "sun_vector [ -0.43 0.72 0.55 ]\nsky_n @broken-sky.png\nsky_e @missing-sky.png\n"
         "sky_s @missing-sky.png\nsky_w @broken-sky.png\nsky_u @missing-sky.png\n"
         "fog [ 0.74 0.81 0.88 ] 0.00035\n";
  game_set_pass_hook(look_pass);
  EXPECT_EQ(run_game(home, {"--width", "320", "--height", "240"}), 0);
  game_set_pass_hook(nullptr);
  ASSERT_EQ(g_run.looks.size(), 3u);
  for (const FrameLook &l : g_run.looks) {
    EXPECT_EQ(l.error, (GLenum)GL_NO_ERROR);
    EXPECT_GT(l.bottom_not_clear, 0.98);
  }
  EXPECT_GT(g_run.looks[0].top_sky, 0.5) << "the placeholder sky is haze and blue, not the clear colour";
  (void)system(("rm -rf " + home).c_str());
}

// ---- roost: full throttle off the start, the dirt thrown behind the rear wheel ----
namespace {
using menu_script::push_key;
using menu_script::push_key_edge;

struct RoostRun {
  int passes = 0;
  int stage = 0;  // 0 menu open, 1 throttle held, 2 looked
  int live = 0;   // particles in the air when looked
  FrameLook with, without;
} g_roost;

void roost_pass(VelkWindow *) {
  RoostRun &r = g_roost;
  r.passes++;
  const SessionClock *c = session_clock();
  // Twenty seconds of riding without roost in the air is a failure, not a reason to wait.
  if (!session_active() || r.passes > 20000 || (r.stage == 1 && c->tick > c->start_tick + 20 * 128)) {
    frame_request_quit();
    return;
  }
  if (r.stage == 0) {
    if (frame_menu_open()) {
      push_key(SDL_SCANCODE_ESCAPE);
      return;
    }
    push_key_edge(SDL_SCANCODE_X, true);  // throttle
    r.stage = 1;
    return;
  }
  // Half a second after the gate drops the rear wheel is spinning up the start straight.
  if (r.stage != 1 || c->tick < c->start_tick + 64 || roost_live_count() < 20) return;
  r.live = roost_live_count();
  // The free camera well out to the side, looking at a point behind the rear wheel: the
  // dirt in the air, thrown back a few yards, is all in front of it.
  const dReal *p = dBodyGetPosition(racer_at(0)->bike->bodies[FRAME_BODY]);
  const dReal *rot = dBodyGetRotation(racer_at(0)->bike->bodies[FRAME_BODY]);
  Vec3 bike = vec3(float(p[0]), float(p[1]), float(p[2]));
  Vec3 side = vec3(float(rot[0]), 0, float(rot[8]));  // the rider's right
  Vec3 back = vec3(float(rot[2]), 0, float(rot[10]));  // bikes face -z
  camera_view_select(-1);
  ViewCamera *cam = camera_view_free();
  cam->position = bike + side * 45.0f + back * 8.0f + vec3(0, 4, 0);
  Vec3 d = bike + back * 8.0f - cam->position;
  cam->yaw = atan2f(d.x, d.z);
  cam->pitch = atan2f(d.y, sqrtf(d.x * d.x + d.z * d.z));
  frame_set_view_mode(VIEW_CAMERA);
  r.with = look(VIEW_CAMERA, 640, 480);
  if (getenv("DV_SCENE_SHOTS")) take_screenshot(640, 480);
  roost_pool_reset();  // the same view with no dirt in the air
  r.without = look(VIEW_CAMERA, 640, 480);
  push_key_edge(SDL_SCANCODE_X, false);
  r.stage = 2;
  frame_request_quit();
}
}  // namespace

TEST(Scene, RoostIsDrawnAsBillboards) {
  g_roost = RoostRun{};
  texture_reset_for_tests();
  model_reset_for_tests();
  const char *shots = getenv("DV_SCENE_SHOTS");
  std::string home = shots ? std::string(shots) : make_home("roost", "");
  if (shots) (void)system(("mkdir -p " + home + "/Dirtvane").c_str());
  game_set_pass_hook(roost_pass);
  const char *track = getenv("DV_SCENE_TRACK");
  EXPECT_EQ(run_game(home, {"--width", "640", "--height", "480", "--track", track ? track : "rabbithill"}), 0);
  game_set_pass_hook(nullptr);
  ASSERT_EQ(g_roost.stage, 2) << "no roost after " << g_roost.passes << " passes";
  EXPECT_EQ(g_roost.with.error, (GLenum)GL_NO_ERROR);
  EXPECT_GE(g_roost.with.stats.billboards, g_roost.without.stats.billboards + uint32_t(g_roost.live / 2))
      << g_roost.live << " particles in the air";
  if (!shots) (void)system(("rm -rf " + home).c_str());
}

// ---- the normal-mapped ground (the Shaders choices with dynamic lighting) ----
namespace {
// A normal layer read back and decoded: red x, blue z (each * 2 - 1), y the rest of the
// unit length; green the light factor.
struct LayerLook {
  bool read = false;
  double mean_y = 0;        // y of the normalised mean normal
  double min_y = 1;         // the steepest texel
  int red_values = 0;       // distinct red bytes: the tiles' relief is in the layer
  double mean_light = 0;    // green, 0 ... 255
  double mean_x = 0;        // x of the normalised mean normal
};

LayerLook decode_normal_layer(uint32_t id, int size) {
  LayerLook l;
  if (!id || !glIsTexture(id)) return l;
  std::vector<unsigned char> rgb(size_t(size) * size * 3);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  double sx = 0, sy = 0, sz = 0, light = 0;
  bool seen[256] = {};
  for (size_t i = 0; i < rgb.size(); i += 3) {
    double x = rgb[i] / 255.0 * 2 - 1, z = rgb[i + 2] / 255.0 * 2 - 1;
    double y = std::sqrt(std::fmax(1 - x * x - z * z, 0.0));
    sx += x, sy += y, sz += z, light += rgb[i + 1];
    l.min_y = std::fmin(l.min_y, y);
    if (!seen[rgb[i]]) seen[rgb[i]] = true, l.red_values++;
  }
  l.read = true;
  l.mean_y = sy / std::sqrt(sx * sx + sy * sy + sz * sz);
  l.mean_x = sx / std::sqrt(sx * sx + sy * sy + sz * sz);
  l.mean_light = light / double(size_t(size) * size);
  return l;
}

// Whether the normal-shadow map is level and unshadowed over samples c0 ... c0 + n.
bool map_level(const Terrain *t, int c0, int r0, int n) {
  for (int r = r0; r <= r0 + n && r < t->samples; r++)
    for (int c = c0; c <= c0 + n && c < t->samples; c++) {
      const uint8_t *m = t->normal_shadow_map + (size_t(r) * t->samples + c) * 3;
      if (std::abs(m[0] - 128) > 4 || std::abs(m[2] - 128) > 4 || m[1] < 250) return false;
    }
  return true;
}

// The normal layer of the finest ready ground texture in the window around the camera
// whose ground is level (a flat patch), or an unread look when there is none.
LayerLook flat_patch_layer(const Terrain *t) {
  int cc = int(std::floor(t->camera_position.x / t->spacing)), cr = int(std::floor(t->camera_position.z / t->spacing));
  for (int k = 0; k < GROUND_LEVELS; k++) {
    int cell = 2 << k, c0 = ground_window_origin(t, k, cc), r0 = ground_window_origin(t, k, cr);
    for (int j = r0; j < r0 + GROUND_WINDOW; j++)
      for (int i = c0; i < c0 + GROUND_WINDOW; i++)
        if (ground_texture_ready(k, i, j) && map_level(t, i * cell, j * cell, cell))
          return decode_normal_layer(t->ground_textures[k][j & 3][i & 3][1], t->ground_texture_size);
  }
  return LayerLook{};
}

// A small level field of its own: grass (with its layers) in the north half, hay (no
// "_tnorm" or "_tspec" beside it) in the south, a decal with layers and one without.
struct SmallField {
  std::string dir;
  int loaded = 0, decals = 0;
  uint32_t grass_normal = 1, hay_normal = 1, hay_specular = 1, logo_normal = 0, glow_normal = 1;
  LayerLook grass, hay;
  LayerLook rut_before, rut_after;  // the texture east of a dent, before and after
  int rut_cell_ready = 0;
  GLenum error = GL_NO_ERROR;
};

void write_small_field(const std::string &dir) {
  (void)system(("mkdir -p " + dir).c_str());
  std::string hf = "6 2.0 0 0 :" + std::string(size_t(129) * 129 * 2, '\0');
  std::ofstream(dir + "/terrain.hf", std::ios::binary) << hf;
  std::string ppm = "P6\n129 129\n255\n";
  for (int i = 0; i < 129 * 129; i++) ppm += "\x80\x80\x80";
  std::ofstream(dir + "/shading.ppm", std::ios::binary) << ppm;
  std::ofstream(dir + "/texturelist") << "0.9 4 12 grass.png\n0.9 4 12 haybale.png\n";
  std::ofstream(dir + "/tilemap", std::ios::binary) << std::string(64 * 32, '\0') + std::string(64 * 32, '\1');
  std::ofstream(dir + "/decals") << "[ 128 40 ] 0 20 1 @decal-logo.png\n[ 40 200 ] 0 20 1 @flare-glow.png\n";
}

// Paints the field's clipmap around (x, z) and reads the finest texture under it.
LayerLook paint_and_read(Terrain *t, float x, float z) {
  t->camera_position = vec3(x, 6, z);
  t->view_direction = vec3(0, -0.5f, 0.866f);
  for (int i = 0; i < 120; i++) terrain_textures_update(t);
  terrain_draw(t);
  return flat_patch_layer(t);
}

void check_small_field(SmallField *f) {
  write_small_field(f->dir);
  static Terrain field;
  f->loaded = terrain_load(&field, f->dir.c_str(), 3);
  if (!f->loaded) return;
  f->grass_normal = field.surfaces[0].normal_texture;
  f->hay_normal = field.surfaces[1].normal_texture;
  f->hay_specular = field.surfaces[1].specular_texture;
  f->decals = field.decals.count;
  if (f->decals == 2) {
    f->logo_normal = ((const Decal *)growable_at(&field.decals, 0))->normal_texture;
    f->glow_normal = ((const Decal *)growable_at(&field.decals, 1))->normal_texture;
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  f->grass = paint_and_read(&field, 128, 64);
  // A rut pressed in at the camera (sample 64, 32): the finest texture in use whose cell
  // holds sample (66, 32) lies east of its centre, its ground sloping down to the west,
  // and its normal layer follows.
  int k = terrain_draw_options()->ground_detail_level, cell = 2 << k;
  const uint32_t *east = field.ground_textures[k][(32 / cell) & 3][(66 / cell) & 3];
  f->rut_cell_ready = ground_texture_ready(k, 66 / cell, 32 / cell);
  f->rut_before = decode_normal_layer(east[1], field.ground_texture_size);
  terrain_deform(&field, 128, 64, 16, -4);
  for (int i = 0; i < 120; i++) terrain_textures_update(&field);
  f->rut_after = decode_normal_layer(east[1], field.ground_texture_size);
  f->hay = paint_and_read(&field, 128, 200);
  f->error = glGetError();
  terrain_unload(&field);
}

struct LayerRun {
  int passes = 0;
  bool done = false;
  FrameLook rider;
  int normal_mapped = -1, method = 0, drew_layers = 0;
  bool layer_ids = false;  // every ground texture has its normal and specular layer
  LayerLook flat;
  SmallField field;
} g_layers;

void layers_pass(VelkWindow *) {
  LayerRun &r = g_layers;
  r.passes++;
  if (!session_active() || r.passes > 2000) {
    frame_request_quit();
    return;
  }
  if (r.passes < SETTLE_PASSES) return;
  Terrain *t = terrain_current();
  r.normal_mapped = t->normal_mapped;
  r.method = t->render_method;
  frame_set_view_mode(VIEW_RIDER);
  r.rider = look(VIEW_RIDER, 320, 240);
  r.drew_layers = terrain_drew_layers();
  r.layer_ids = true;
  for (auto &level : t->ground_textures)
    for (auto &row : level)
      for (auto &ids : row) r.layer_ids = r.layer_ids && ids[1] && ids[2] && ids[1] != ids[2];
  if (t->normal_mapped) {
    r.flat = flat_patch_layer(t);
    check_small_field(&r.field);
  }
  r.done = true;
  frame_request_quit();
}
}  // namespace

// With a Shaders choice and the track's dynamic lighting the ground is drawn by the terrain
// program with its normal and specular layers; with a terrain program the driver rejects,
// the same choice draws the ground as its Hardware counterpart does.
TEST(Scene, ShaderTerrainIsNormalMappedAndFallsBackWhenTheProgramFails) {
  struct Case {
    const char *choice;
    int method;
    bool broken;
  };
  for (const Case &c : {Case{"Shaders/Direct", 3, false}, Case{"Shaders/Copy", 2, false}, Case{"Shaders/Direct", 3, true}}) {
    bool broken = c.broken;
    SCOPED_TRACE(std::string(c.choice) + (broken ? ", terrain program rejected" : ", programs built"));
    g_layers = LayerRun{};
    texture_reset_for_tests();
    model_reset_for_tests();
    shaders_set_sources_for_tests(SHADER_TERRAIN, nullptr, broken ? "#version 110\nvoid main() { oops }\n" : nullptr);
    std::string home = make_home("layers", std::string("render_texture=") + c.choice + "\nuse_shader=Yes\n");
    g_layers.field.dir = home + "/field";
    game_set_pass_hook(layers_pass);
    EXPECT_EQ(run_game(home, {"--width", "320", "--height", "240"}), 0);
    game_set_pass_hook(nullptr);
    shaders_set_sources_for_tests(SHADER_TERRAIN, nullptr, nullptr);
    const LayerRun &r = g_layers;
    ASSERT_TRUE(r.done) << "the game ended after " << r.passes << " passes";
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.rider.error, (GLenum)GL_NO_ERROR);
    EXPECT_GT(r.rider.bottom_not_clear, 0.98);
    EXPECT_GT(r.rider.stats.ground_polygons, 100u);
    if (broken) {
      EXPECT_EQ(r.normal_mapped, 0);
      EXPECT_EQ(r.drew_layers, 0);
      (void)system(("rm -rf " + home).c_str());
      continue;
    }
    EXPECT_EQ(r.normal_mapped, 1);
    EXPECT_EQ(r.drew_layers, 1);
    EXPECT_TRUE(r.layer_ids);
    // A level patch of rabbithill: its normal layer points up on the whole, with the
    // relief of its tiles in it, in full light.
    ASSERT_TRUE(r.flat.read) << "no level patch in the clipmap";
    EXPECT_GT(r.flat.mean_y, 0.97);
    EXPECT_GT(r.flat.red_values, 8);
    EXPECT_GT(r.flat.mean_light, 240);
    // The small field: a missing layer texture leaves 0 and the load goes on.
    const SmallField &f = r.field;
    ASSERT_EQ(f.loaded, 1);
    EXPECT_NE(f.grass_normal, 0u);
    EXPECT_EQ(f.hay_normal, 0u);
    EXPECT_EQ(f.hay_specular, 0u);
    EXPECT_EQ(f.decals, 2) << "a decal without its layers is kept";
    EXPECT_NE(f.logo_normal, 0u);
    EXPECT_EQ(f.glow_normal, 0u);
    EXPECT_EQ(f.error, (GLenum)GL_NO_ERROR);
    ASSERT_TRUE(f.grass.read && f.hay.read);
    EXPECT_GT(f.grass.mean_y, 0.97);
    EXPECT_GT(f.grass.red_values, 8);
    EXPECT_TRUE(f.rut_cell_ready);
    EXPECT_NEAR(f.rut_before.mean_x, 0, 0.05);
    EXPECT_LT(f.rut_after.mean_x, -0.1) << "the normal layer is repainted over a rut";
    // Hay has no relief of its own: the level ground's normal, straight up, everywhere.
    EXPECT_GT(f.hay.min_y, 0.995);
    EXPECT_LE(f.hay.red_values, 2);
    (void)system(("rm -rf " + home).c_str());
  }
}

// ---- screenshots for the eye (DV_SCENE_SHOTS=directory) ----
namespace {
struct ShotRun {
  int passes = 0;
  int width = 1024, height = 768;
  int step = 0;
} g_shots;

void shot_pass(VelkWindow *) {
  ShotRun &r = g_shots;
  r.passes++;
  if (!session_active() || r.passes > 3000) {
    frame_request_quit();
    return;
  }
  if (r.passes < SETTLE_PASSES) return;
  frame_set_menu_open(false);  // the ride, not the main menu over it
  Terrain *t = terrain_current();
  auto shoot = [&](int mode) {
    frame_set_view_mode(mode);
    // A few frames so the ground textures follow the new camera.
    for (int i = 0; i < 40; i++) render_view(mode, r.width, r.height);
    take_screenshot(r.width, r.height);
  };
  shoot(VIEW_RIDER);
  shoot(VIEW_CHASE);
  for (int c = 0; c < 3 && c < camera_count(); c++) {
    camera_view_select(c * camera_count() / 3);
    const TrackCamera *tc = camera_at(c * camera_count() / 3);
    ViewCamera *vc = const_cast<ViewCamera *>(camera_view_active());
    // Aim at the bike.
    Racer *racer = racer_at(0);
    const dReal *p = dBodyGetPosition(racer->bike->bodies[FRAME_BODY]);
    Vec3 d = vec3(float(p[0]) - tc->x, float(p[1]) - tc->y, float(p[2]) - tc->z);
    vc->yaw = atan2f(d.x, d.z);
    vc->pitch = atan2f(d.y, sqrtf(d.x * d.x + d.z * d.z));
    shoot(VIEW_CAMERA);
  }
  camera_view_select(-1);
  ViewCamera *free_camera = camera_view_free();
  free_camera->position = vec3(t->extent * 0.5f, t->max_height + 400, t->extent * 0.95f);
  free_camera->yaw = 3.14159f;
  free_camera->pitch = -0.5f;
  shoot(VIEW_CAMERA);
  // Low over the field, facing the sun: the lens flare.
  const float *sun = track_lighting()->sun_vector;
  free_camera->position = vec3(t->extent * 0.5f, terrain_height(t, t->extent * 0.5f, t->extent * 0.5f) + 5,
                               t->extent * 0.5f);
  free_camera->yaw = atan2f(sun[0], sun[2]) + 0.15f;
  free_camera->pitch = asinf(sun[1]) - 0.3f;
  shoot(VIEW_CAMERA);
  // The middle of the water on the track, if any, from 40 ft away looking towards the sun
  // and down at it: the sheen of the water and the wet mud round it.
  int tiles = (t->samples - 1) / 2, found = 0;
  double wx = 0, wz = 0;
  for (int i = 0; i < tiles * tiles; i++)
    if (!strcmp(t->surfaces[t->tile_map[i]].base_name, "water.png"))
      wx += (i % tiles + 0.5) * t->tile_size, wz += (i / tiles + 0.5) * t->tile_size, found++;
  if (found) {
    float x = float(wx / found), z = float(wz / found), h = sqrtf(sun[0] * sun[0] + sun[2] * sun[2]);
    float dx = h > 0 ? sun[0] / h : 0, dz = h > 0 ? sun[2] / h : 1;
    free_camera->position = vec3(x - 40 * dx, terrain_height(t, x, z) + 12, z - 40 * dz);
    free_camera->yaw = atan2f(dx, dz);
    free_camera->pitch = -0.3f;
    shoot(VIEW_CAMERA);
  }
  frame_request_quit();
}
}  // namespace

TEST(Scene, ScreenshotsForTheEye) {
  const char *dir = getenv("DV_SCENE_SHOTS");
  if (!dir) GTEST_SKIP() << "DV_SCENE_SHOTS not set";
  const char *method = getenv("DV_SCENE_METHOD");
  const char *track = getenv("DV_SCENE_TRACK");
  (void)system((std::string("mkdir -p ") + dir + "/Dirtvane").c_str());
  std::ofstream(std::string(dir) + "/Dirtvane/config")
      << "video_mode=Windowed\nrender_texture=" << (method ? method : "Software") << "\n";
  g_shots = ShotRun{};
  game_set_pass_hook(shot_pass);
  EXPECT_EQ(run_game(dir, {"--width", "1024", "--height", "768", "--track", track ? track : "rabbithill"}), 0);
  game_set_pass_hook(nullptr);
}
