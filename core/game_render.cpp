// The renderer's entry points handed to the game's start-up. Only the game and the GL tests
// call this, so the headless programs never link the GL half of render/.
#include "core/game.h"
#include "core/menu.h"
#include "render/hud.h"
#include "render/glcaps.h"
#include "render/render.h"

void game_install_render_hooks() {
  GameRenderHooks render{};
  render.gl_capabilities = render_start_gl;
  render.log_capabilities = gl_log_capabilities;
  render.build_shaders = shaders_build;
  render.init_state = render_init_state;
  render.draw_view = render_view;
  render.read_pixels = render_read_pixels;
  render.finish = render_finish;
  render.stop_gl = texture_gl_remove;
  render.load_hud = [] {
    load_fonts();
    load_hud_images();
  };
  render.free_hud = free_fonts;
  render.draw_loading = render_loading_screen;
  game_set_render_hooks(&render);
  render_set_overlay(game_draw_overlays);
}
