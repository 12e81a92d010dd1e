// Terrain drawing: the ground-texture clipmap, split marking, culling and the crack-free
// fans of the quadtree (front end, no GL), and the GL side that paints and draws them.
#pragma once
#include <cstdint>
#include <vector>

#include "terrain/terrain.h"

constexpr int GROUND_WINDOW = 4;          // cells per side of a level's texture window
constexpr int BLOCK_SAMPLES = 128;        // samples per side of a block (64 x 64 tiles)
constexpr int LOW_DETAIL_STRIDE = 384;    // samples between low-detail squares
constexpr int LOW_DETAIL_MARGIN = 64;     // samples of overlap on each side
constexpr int LOW_DETAIL_MAX = 512;       // texels per side at most
constexpr int TERRAIN_LOD_BUDGET = 8000;  // work units of lod_error_update per frame

// ---- options (start-up) ----
struct TerrainDrawOptions {
  int ground_detail_level;  // first ground-texture level used, 0 ... 4
  int texture_size;         // T, texels per side of a ground texture (32 ... 1024)
  int mipmaps;              // Enable Ground Mipmaps
  int vertex_arrays;        // 0 with --novertexarrays: immediate mode
  int debug_level;
  int shader_terrain;  // a Shaders choice of Terrain Rendering Method: normal-mapped ground
};
void terrain_draw_set_options(const TerrainDrawOptions *options);
const TerrainDrawOptions *terrain_draw_options();

// ---- the clipmap windows ----
// First cell (column or row) of level k's 4 x 4 window for a camera sample, clamped to
// the field: ((camera - 2^k) >> (k + 1)) - 1, limited to 0 ... 2^(n - k) - 4.
int ground_window_origin(const Terrain *t, int level, int camera_sample);
// Whether ground texture level k cell (column, row) holds its current content.
int ground_texture_ready(int level, int column, int row);
// Dirty stamp of that cell's texture (0 clean), or -1 when the cell is not in the window.
int ground_texture_stamp(int level, int column, int row);
// Frame counter: advanced after every terrain draw, wrapping from 2147483647 to 1.
int terrain_frame_counter();

// ---- texture upkeep (front end; the painter does the drawing) ----
struct TerrainPainter {
  void (*ground)(Terrain *t, int level, int column, int row, uint32_t texture);
  void (*block)(Terrain *t, int column, int row);  // block texture of 64 x 64 tiles
  void (*low_detail)(Terrain *t, int a, int b);    // rebuild one low-detail square
  void *user;
};
// Once per frame before drawing: blocks that need drawing, the windows follow the camera,
// then at most one ground texture is painted: the coarsest that is not ready, else the
// oldest dirty one. Returns the textures painted (tests).
int terrain_textures_update_with(Terrain *t, const TerrainPainter *painter);
// Marks the textures over samples (c0, r0) - (c1, r1) for repainting.
void terrain_mark_rect_dirty(Terrain *t, int c0, int r0, int c1, int r1);
// One low-detail refresh: the first dirty square, its bit cleared. 1 when one was found.
int terrain_low_detail_refresh(Terrain *t, const TerrainPainter *painter);
// Forget windows, readiness and stamps (a new terrain, or tests).
void terrain_textures_forget();
// Low-detail square (a, b): first covered sample column (or row) and texture size.
void low_detail_square(const Terrain *t, int index, int *first, int *count, int *size);

// ---- geometry (front end) ----
struct TerrainVertex {
  float x, y, z;  // ft
  float u, v;
};
struct TerrainBatch {
  uint32_t texture;
  int first, count;           // vertices (triangles of three)
  uint32_t normal, specular;  // its normal and specular layers when normal mapped, else 0
};
struct TerrainMesh {
  std::vector<TerrainVertex> vertices;
  std::vector<TerrainBatch> batches;
  int triangles;  // for the render statistics
  int cracks;     // neighbours found split two levels apart
};
// Marks the split nodes for the camera stored in the terrain (camera_position,
// view_direction): the root, the texture windows, the split distances, then whatever keeps
// neighbours within one level.
void terrain_mark_splits(Terrain *t);
int terrain_node_split(const Terrain *t, int level, int i, int j);
// Builds the frame's triangles front to back, culled by the view plane, grouped by texture.
// Logs "Found a crack!" once when neighbours differ by two levels.
void terrain_build_mesh(Terrain *t, TerrainMesh *out);

// ---- decals on the hardware methods ----
constexpr int DECAL_PIECE_TEXELS = 256;  // largest decal quad some renderers draw correctly
// 1 when the renderer mishandles large decal quads ("ATI Radeon X1270" in its name).
int decal_split_needed(const char *renderer);
// Pieces a decal side of `texels` is cut into: 1 unless split is needed and the side is
// longer than DECAL_PIECE_TEXELS.
int decal_pieces(float texels, int split);

// ---- software composition (method 1) ----
// Composes the square of `samples` samples per side from (c0, r0) into size x size RGB
// texels: tiles from the surfaces' images, decals blended, the shading doubled in.
// Returns the decals blended.
int terrain_compose(const Terrain *t, int c0, int r0, int samples, int size, uint8_t *rgb);

// ---- normal-mapped terrain ----
// Whether a terrain loaded with this method is normal mapped: a Shaders choice, the shader
// programs built, the track's dynamic lighting on, a hardware method (2 or 3) and at least
// three texture units for the colour, normal and specular layers.
int terrain_wants_normal_layers(int shader_choice, int shaders, int dynamic_lighting, int method,
                                int texture_units);
// Low-detail normal layer of square (a, b) from the normal-shadow map, one texel per
// sample: red x, green the light factor, blue z, as the terrain program reads them.
void low_detail_normal_fill(const Terrain *t, int a, int b, uint8_t *rgb, int *size);

// ---- the GL side (terrain_draw_gl.cpp) ----
// Installs the terrain's render hooks (method choice, textures, dirty marking).
void terrain_gl_install();
void terrain_gl_remove();
// Per frame: the ground textures, then the ground for the camera stored in the terrain.
void terrain_textures_update(Terrain *t);
void terrain_draw(Terrain *t);
// Per frame from the loop: split distances within budget and one low-detail refresh.
void terrain_frame_update(Terrain *t);
// Triangles of the last terrain_draw.
int terrain_triangle_count();
// 1 when the last terrain_draw drew through the terrain program with the normal and
// specular layers on units 1 and 2.
int terrain_drew_layers();
// Decals drawn into ground and block textures this frame (from terrain_textures_update).
int terrain_decal_count();

// Benchmarks: 1 draws a normal-mapped terrain as the Hardware methods draw theirs (fixed
// pipeline, colour layer only), so the layers' cost shows against it in the same run.
void terrain_draw_set_fixed_pipeline(int on);

// Test support.
void terrain_draw_reset();
