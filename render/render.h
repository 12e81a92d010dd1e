// The renderer's entry points for the frame loop and the start-up.
#pragma once

// The fixed GL state of the start-up: clear colour, culling, row alignment, flat shading.
void render_init_state(bool flat_shading);
// Draws the view of a frame-loop view mode (ViewMode) for a width x height drawable.
void render_view(int mode, int width, int height);
// What is drawn over every view (HUD, menus, console); the top of the game sets it.
void render_set_overlay(void (*draw)(int mode, int width, int height));
// One loading-screen frame's drawing for a width x height drawable whose view has the
// half extents hx, hy at distance 1 (no present).
void render_loading_screen(const char *message, int width, int height, float hx, float hy);
// Reads the back buffer as 8-bit RGB rows from the top of the image. 1 when read.
int render_read_pixels(int width, int height, unsigned char *rgb);
// Waits for GL to finish (--glfinish).
void render_finish();
// The context has come up: learns what it offers (gl_capabilities) and gives the texture
// manager its GL side. 1 when the context answered.
int render_start_gl();
// Gives the texture manager its GL side (uploads, deletes, animation steps); the context
// must be current. Until then, and after texture_gl_remove, textures are only named.
void texture_gl_install();
void texture_gl_remove();
// The context is about to go: the terrain's and the textures' GL sides are dropped.
void render_stop_gl();
// The frame loop's per-frame terrain upkeep (split distances, one low-detail refresh).
void render_terrain_frame();
