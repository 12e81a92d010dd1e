// The renderer's entry points handed to the game's start-up. Only the game and the GL tests
// call this, so the headless programs never link the GL half of render/.
#include <cstring>

#include "core/core.h"
#include "core/frame.h"
#include "core/game.h"
#include "core/menu.h"
#include "render/hud.h"
#include "files/config.h"
#include "race/race.h"
#include "render/glcaps.h"
#include "render/render.h"
#include "render/scene.h"
#include "render/terrain_draw.h"

// The pose of the frame loop's view mode.
static int scene_view(int mode, SceneView *out) {
  CameraPose pose;
  if (mode != VIEW_RIDER && mode != VIEW_CHASE && mode != VIEW_CAMERA) return 0;
  if (!frame_view_pose(&pose)) return 0;
  out->position = pose.position;
  memcpy(out->rotation, pose.rotation, sizeof out->rotation);
  out->velocity = pose.velocity;
  out->fov = pose.fov > 0 ? pose.fov : (float)config()->fov.value;
  out->own_slot = mode == VIEW_RIDER ? session_clock()->viewed_slot : -1;
  out->camera = mode == VIEW_CAMERA;
  return 1;
}

// The drawing options follow the command line and the configuration once GL is up.
static int start_gl() {
  const RunOptions *o = run_options();
  const Config *cfg = config();
  TerrainDrawOptions terrain{};
  terrain.ground_detail_level = o->ground_texture_detail;
  terrain.texture_size = 32 << cfg->ground_texture_dim.index;
  terrain.mipmaps = strcmp(choice_text(&cfg->ground_mipmaps), "Yes") == 0;
  terrain.vertex_arrays = !o->no_vertex_arrays;
  terrain.debug_level = o->debug_level;
  terrain.shader_terrain = cfg->render_texture.index >= 3;  // Shaders/Copy, Shaders/Direct
  terrain_draw_set_options(&terrain);
  SceneOptions scene{};
  scene.flat_shading = o->flat_shading;
  scene.debug_level = o->debug_level;
  scene.no_vertex_arrays = o->no_vertex_arrays;
  scene_set_options(&scene);
  SceneHooks hooks{scene_view};
  scene_set_hooks(&hooks);
  return render_start_gl();
}

void game_install_render_hooks() {
  GameRenderHooks render{};
  render.gl_capabilities = start_gl;
  render.log_capabilities = gl_log_capabilities;
  render.build_shaders = shaders_build;
  render.init_state = render_init_state;
  render.draw_view = render_view;
  render.read_pixels = render_read_pixels;
  render.finish = render_finish;
  render.stop_gl = render_stop_gl;
  render.terrain_frame = render_terrain_frame;
  render.load_hud = [] {
    load_fonts();
    load_hud_images();
  };
  render.free_hud = free_fonts;
  render.draw_loading = game_draw_loading;
  game_set_render_hooks(&render);
  render_set_overlay(game_draw_overlays);
}
