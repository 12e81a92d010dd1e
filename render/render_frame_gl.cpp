// The frame's GL work that the loop needs: fixed state, clearing, reading the frame back.
#include <GL/gl.h>

#include <cstring>
#include <vector>

#include "render/render.h"

#include "render/glcaps.h"
#include "render/hud.h"
#include "render/model_draw.h"
#include "render/scene.h"
#include "render/terrain_draw.h"
#include "track/track.h"

// The start-up colour, which is also the sky until the scene is drawn.
static const float kClear[4] = {0.196078f, 0.6f, 0.8f, 0.0f};

void render_init_state(bool flat_shading) {
  glClearColor(kClear[0], kClear[1], kClear[2], kClear[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_CULL_FACE);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (flat_shading) glShadeModel(GL_FLAT);
}

// ---- per process: what the top of the game draws over the view ----
static void (*s_overlay)(int mode, int width, int height);

void render_set_overlay(void (*draw)(int mode, int width, int height)) { s_overlay = draw; }

// The HUD, menus and console, over whatever the view drew.
static void draw_overlays(int mode, int width, int height) {
  if (s_overlay) s_overlay(mode, width, height);
}

void render_view(int mode, int width, int height) {
  glViewport(0, 0, width, height);
  scene_set_viewport(width, height);
  glClearColor(kClear[0], kClear[1], kClear[2], kClear[3]);
  SceneView view;
  const SceneHooks *hooks = scene_hooks();
  if (!track_loaded() || !hooks->view || !hooks->view(mode, &view)) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  } else if (view.camera) {
    camera_view(&view);
  } else {
    first_person_view(&view);
  }
  draw_overlays(mode, width, height);
}

void render_terrain_frame() { terrain_frame_update(terrain_current()); }

int render_read_pixels(int width, int height, unsigned char *rgb) {
  if (width <= 0 || height <= 0) return 0;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  if (glGetError() != GL_NO_ERROR) return 0;
  // GL's rows run from the bottom; images run from the top.
  size_t row = (size_t)width * 3;
  std::vector<unsigned char> tmp(row);
  for (int y = 0; y < height / 2; y++) {
    unsigned char *a = rgb + row * y, *b = rgb + row * (height - 1 - y);
    memcpy(tmp.data(), a, row);
    memcpy(a, b, row);
    memcpy(b, tmp.data(), row);
  }
  return 1;
}

void render_finish() { glFinish(); }

// The context has come up: learn what it offers and let textures use it.
int render_start_gl() {
  int answered = gl_capabilities();
  if (answered) {
    texture_gl_install();
    terrain_gl_install();
    model_draw_install();
  }
  return answered;
}

void render_loading_screen(const char *message, int width, int height, float hx, float hy) {
  hud_overlay_begin(hx, hy, width, height);
  draw_loading_screen(message);
  hud_overlay_end();
}

void render_stop_gl() {
  scene_gl_forget();
  model_draw_remove();
  terrain_gl_remove();
  texture_gl_remove();
}
