// Terrain drawing, GL side: the method choice, the ground, block and low-detail textures
// with their placeholders, painting a ground texture by each method (with its normal and
// specular layers when normal mapped), and the frame's fans, lit by the terrain program
// when normal mapped.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "platform/velk.h"
#include "render/glcaps_gl.h"
#include "render/terrain_draw.h"
#include "render/texture.h"
#include "track/track.h"

constexpr int SCRATCH_BYTES = 1024 * 1024 * 4;
constexpr int SHADE_SIZE = 128;  // texels of the shading texture of the hardware methods

// ---- per terrain: GL objects besides the terrain's own ids ----
static struct {
  uint32_t shade_texture;           // one cell's shading, hardware methods
  uint32_t base_texture;            // one cell's normal-shadow map, normal mapped
  uint32_t flat_tile;               // a level tile normal, for surfaces without "_tnorm"
  uint32_t no_sheen;                // black: no specular, for surfaces without "_tspec"
  uint8_t surface_colour[MAX_SURFACE_TYPES][3];  // average colour of each surface texture
  TerrainMesh mesh;
  int triangles;
  int decals;        // drawn into textures this frame
  int decal_split;   // the renderer needs decal quads cut into pieces
  int drew_layers;   // the last draw went through the terrain program
  int fixed_only;    // benchmarks: draw without the program
  int installed;
} s_gl;

int terrain_drew_layers() { return s_gl.drew_layers; }
void terrain_draw_set_fixed_pipeline(int on) { s_gl.fixed_only = on; }

int terrain_triangle_count() { return s_gl.triangles; }
int terrain_decal_count() { return s_gl.decals; }

static uint8_t *scratch(Terrain *t) {
  if (!t->scratch_image) {
    t->scratch_image = (uint8_t *)malloc(SCRATCH_BYTES);
    if (!t->scratch_image) fatal_out_of_memory();
  }
  return t->scratch_image;
}

static int texture_size(const Terrain *t) {
  int size = terrain_draw_options()->texture_size;
  if (size < 32) size = 32;
  if (size > 1024) size = 1024;
  if (t->render_method != 3 && size > 256) size = 256;
  return size;
}

// ---- method choice ----
static int choose_method(Terrain *t, int requested) {
  const GlCapabilities *caps = gl_caps();
  const GlProcs *procs = gl_procs();
  int method = requested;
  if (method == 3) {
    bool fbo = caps->framebuffer_object && procs->GenFramebuffersEXT && procs->FramebufferTexture2DEXT;
    GLuint id = 0;
    if (fbo) procs->GenFramebuffersEXT(1, &id);
    if (!id) method = 1;
    t->framebuffer = id;
  }
  // The ground is lit by the terrain program from the normal layer instead of the shading.
  const Lighting *light = track_lighting();
  int units = caps->multitexture && procs->ActiveTextureARB ? caps->texture_units : 1;
  t->normal_mapped = terrain_wants_normal_layers(terrain_draw_options()->shader_terrain, shaders_ready(),
                                                 light && light->dynamic_lighting, method, units);
  s_gl.decal_split = decal_split_needed(caps->renderer);
  static bool split_logged = false;
  if (s_gl.decal_split && !split_logged) {
    velk_log("Working around ATI Radeon X1270 bug\n");
    split_logged = true;
  }
  return method;
}

// ---- textures ----
// A checkerboard placeholder: squares of `square` texels, two fixed colours scaled.
static void checkerboard(uint8_t *rgb, int size, int square, int brightness) {
  static const uint8_t a[3] = {200, 180, 150}, b[3] = {120, 140, 100};
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      const uint8_t *c = ((x / square) + (y / square)) & 1 ? a : b;
      for (int k = 0; k < 3; k++) rgb[(size_t(y) * size + x) * 3 + k] = uint8_t(c[k] * brightness / 255);
    }
}

static uint32_t make_texture(int size, const uint8_t *rgb, int mipmaps) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (!mipmaps) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, size, size, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return id;
  }
  // The placeholder's own mips, so the texture is complete before it is painted.
  static std::vector<uint8_t> chain;
  chain.resize(mip_chain_size(size, size, 3));
  memcpy(chain.data(), rgb, size_t(size) * size * 3);
  mip_build(chain.data(), size, size, 3, 0);
  const uint8_t *level = chain.data();
  for (int l = 0, w = size;; l++) {
    glTexImage2D(GL_TEXTURE_2D, l, GL_RGB, w, w, 0, GL_RGB, GL_UNSIGNED_BYTE, level);
    if (w == 1) break;
    level += size_t(w) * w * 3;
    w /= 2;
  }
  return id;
}

// A texture of one colour: layer placeholders and the fixed tile layers.
static uint32_t solid_texture(int size, uint8_t r, uint8_t g, uint8_t b, int mipmaps) {
  std::vector<uint8_t> rgb(size_t(size) * size * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
  return make_texture(size, rgb.data(), mipmaps);
}

// Uploads a composed level 0 (in the scratch image) and its mips into a texture.
static void upload_levels(uint32_t id, uint8_t *rgb, int size, int mipmaps) {
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (mipmaps) mip_build(rgb, size, size, 3, 0);
  const uint8_t *level = rgb;
  for (int l = 0, w = size;; l++) {
    glTexSubImage2D(GL_TEXTURE_2D, l, 0, 0, w, w, GL_RGB, GL_UNSIGNED_BYTE, level);
    if (!mipmaps || w == 1) break;
    level += size_t(w) * w * 3;
    w /= 2;
  }
}

// The colour of a surface texture's smallest level: what a far tile averages to.
static void surface_colours(Terrain *t) {
  for (int s = 0; s < t->surface_count; s++) {
    uint8_t *c = s_gl.surface_colour[s];
    c[0] = 120, c[1] = 104, c[2] = 80;
    const SurfaceType *st = &t->surfaces[s];
    if (st->image) {
      const uint8_t *p = st->image;
      int w = st->image_width, h = st->image_height;
      while (w > 1 || h > 1) {
        p += size_t(w) * h * 4;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
      }
      memcpy(c, p, 3);
    } else if (st->texture) {
      glBindTexture(GL_TEXTURE_2D, st->texture);
      GLint w = 0, h = 0, levels = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
      while ((w >> levels) > 1 || (h >> levels) > 1) levels++;
      GLint lw = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_2D, levels, GL_TEXTURE_WIDTH, &lw);
      if (lw == 1) {
        uint8_t px[16];
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, levels, GL_RGB, GL_UNSIGNED_BYTE, px);
        memcpy(c, px, 3);
      }
    }
  }
  while (glGetError() != GL_NO_ERROR) {
  }
}

// Low-detail square (a, b): the shading doubled over each tile's average surface colour,
// one texel per sample; without the shading when normal mapped (the program lights it).
static void low_detail_fill(Terrain *t, int a, int b, uint8_t *rgb, int *size) {
  int fc, nc, pc, fr, nr, pr;
  low_detail_square(t, b, &fc, &nc, &pc);
  low_detail_square(t, a, &fr, &nr, &pr);
  int tiles = (t->samples - 1) / 2;
  memset(rgb, 0, size_t(pc) * pr * 3);
  for (int y = 0; y < nr; y++)
    for (int x = 0; x < nc; x++) {
      int c = fc + x, r = fr + y;
      int tc = c / 2 < tiles ? c / 2 : tiles - 1, tr = r / 2 < tiles ? r / 2 : tiles - 1;
      const uint8_t *surface = s_gl.surface_colour[t->tile_map[size_t(tr) * tiles + tc]];
      static const uint8_t unshaded[3] = {128, 128, 128};
      const uint8_t *sh = t->normal_mapped ? unshaded : t->shading + (size_t(r) * t->samples + c) * 3;
      uint8_t *o = rgb + (size_t(y) * pc + x) * 3;
      for (int k = 0; k < 3; k++) {
        int v = surface[k] * sh[k] / 128;
        o[k] = uint8_t(v > 255 ? 255 : v);
      }
    }
  *size = pc;
}

static void paint_low_detail(Terrain *t, int a, int b) {
  uint8_t *rgb = scratch(t);
  int size, l = t->low_detail_count;
  low_detail_fill(t, a, b, rgb, &size);
  glBindTexture(GL_TEXTURE_2D, t->low_detail_textures[a * l + b]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  uint32_t normal = t->low_detail_textures[l * l + a * l + b];
  if (t->normal_mapped && normal) {
    low_detail_normal_fill(t, a, b, rgb, &size);
    glBindTexture(GL_TEXTURE_2D, normal);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  }
}

static void create_textures(Terrain *t) {
  terrain_textures_forget();
  surface_colours(t);
  int size = texture_size(t), mipmaps = terrain_draw_options()->mipmaps;
  t->ground_texture_size = size;
  uint8_t *rgb = scratch(t);
  for (int k = 0; k < GROUND_LEVELS; k++) {
    checkerboard(rgb, size, (64 >> k) > 0 ? 64 >> k : 1, (1530 - 255 * k) / 6);
    for (int j = 0; j < GROUND_WINDOW; j++)
      for (int i = 0; i < GROUND_WINDOW; i++) t->ground_textures[k][j][i][0] = make_texture(size, rgb, mipmaps);
  }
  if (t->normal_mapped) {
    // Until painted: level ground in full light, no sheen.
    for (auto &level : t->ground_textures)
      for (auto &row : level)
        for (auto &ids : row) {
          ids[1] = solid_texture(size, 128, 255, 128, mipmaps);
          ids[2] = solid_texture(size, 0, 0, 0, mipmaps);
        }
    s_gl.base_texture = solid_texture(SHADE_SIZE, 128, 255, 128, 0);
    s_gl.flat_tile = solid_texture(1, 128, 128, 255, 0);
    s_gl.no_sheen = solid_texture(1, 0, 0, 0, 0);
  }
  if (t->render_method == 1) {
    int blocks = 1 << (2 * (t->size_log2 - MIN_SIZE_LOG2));
    t->block_textures = (uint32_t *)calloc(size_t(blocks) * 3, sizeof(uint32_t));
    if (!t->block_textures) fatal_out_of_memory();
    checkerboard(rgb, size, 16, 0);
    for (int b = 0; b < blocks; b++) t->block_textures[b * 3] = make_texture(size, rgb, mipmaps);
  } else {
    int l = t->low_detail_count;
    // Colour squares, then (normal mapped) the normal squares and the specular squares.
    t->low_detail_textures = (uint32_t *)calloc(size_t(l) * l * 3 + 1, sizeof(uint32_t));
    t->dirty_low_detail = (uint8_t *)calloc(size_t(l) * l / 8 + 1, 1);
    if (!t->low_detail_textures || !t->dirty_low_detail) fatal_out_of_memory();
    for (int a = 0; a < l; a++)
      for (int b = 0; b < l; b++) {
        int size_ld;
        low_detail_fill(t, a, b, rgb, &size_ld);
        t->low_detail_textures[a * l + b] = make_texture(size_ld, rgb, 0);
        if (t->normal_mapped) {
          low_detail_normal_fill(t, a, b, rgb, &size_ld);
          t->low_detail_textures[l * l + a * l + b] = make_texture(size_ld, rgb, 0);
          t->low_detail_textures[2 * l * l + a * l + b] = s_gl.no_sheen;  // far ground: no sheen
        }
      }
    std::vector<uint8_t> grey(size_t(SHADE_SIZE) * SHADE_SIZE * 3, 128);
    s_gl.shade_texture = make_texture(SHADE_SIZE, grey.data(), 0);
    if (gl_caps()->generate_mipmap && mipmaps)
      for (auto &level : t->ground_textures)
        for (auto &row : level)
          for (auto &ids : row)
            for (uint32_t id : ids)
              if (id) {
                glBindTexture(GL_TEXTURE_2D, id);
                glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
              }
  }
  while (glGetError() != GL_NO_ERROR) {
  }
}

static void delete_ids(uint32_t *ids, size_t count, size_t stride) {
  for (size_t i = 0; i < count; i++)
    if (ids[i * stride]) {
      GLuint id = ids[i * stride];
      glDeleteTextures(1, &id);
      ids[i * stride] = 0;
    }
}

static void release(Terrain *t) {
  delete_ids(&t->ground_textures[0][0][0][0], GROUND_LEVELS * GROUND_WINDOW * GROUND_WINDOW, 3);
  if (t->block_textures) delete_ids(t->block_textures, size_t(1) << (2 * (t->size_log2 - MIN_SIZE_LOG2)), 3);
  // Colour and normal squares; the specular squares share no_sheen.
  if (t->low_detail_textures)
    delete_ids(t->low_detail_textures, size_t(t->low_detail_count) * t->low_detail_count * 2, 1);
  for (uint32_t *id : {&s_gl.shade_texture, &s_gl.base_texture, &s_gl.flat_tile, &s_gl.no_sheen})
    if (*id) delete_ids(id, 1, 1);
  if (t->framebuffer && gl_procs()->DeleteFramebuffersEXT) {
    GLuint id = t->framebuffer;
    gl_procs()->DeleteFramebuffersEXT(1, &id);
  }
  t->framebuffer = 0;
  terrain_textures_forget();
}

static void mark_dirty(Terrain *t, int c0, int r0, int c1, int r1) { terrain_mark_rect_dirty(t, c0, r0, c1, r1); }

// ---- painting ----
static void paint_software(Terrain *t, int c0, int r0, int samples, uint32_t id) {
  int size = t->ground_texture_size;
  uint8_t *rgb = scratch(t);
  s_gl.decals += terrain_compose(t, c0, r0, samples, size, rgb);
  upload_levels(id, rgb, size, terrain_draw_options()->mipmaps);
}

// ---- hardware painting: each layer drawn into a size x size viewport at the origin ----
// Binds the layer texture as the framebuffer's target (method 3); false when that fails.
static bool target_begin(Terrain *t, uint32_t id) {
  if (t->render_method != 3 || !t->framebuffer) return true;
  const GlProcs *procs = gl_procs();
  procs->BindFramebufferEXT(GL_FRAMEBUFFER_EXT, t->framebuffer);
  procs->FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, id, 0);
  if (procs->CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT) return true;
  procs->BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  return false;
}

// The layer is drawn: its mips regenerated (method 3) or the back buffer copied in (method 2).
static void target_end(Terrain *t, uint32_t id) {
  const GlProcs *procs = gl_procs();
  glDisable(GL_BLEND);
  if (t->render_method == 3 && t->framebuffer) {
    if (terrain_draw_options()->mipmaps && procs->GenerateMipmapEXT) {
      glBindTexture(GL_TEXTURE_2D, id);
      procs->GenerateMipmapEXT(GL_TEXTURE_2D);
    }
    procs->BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  } else {
    glBindTexture(GL_TEXTURE_2D, id);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, t->ground_texture_size, t->ground_texture_size);
    glClear(GL_COLOR_BUFFER_BIT);
  }
}

// Every tile of the square as a quad with the texture `layer` picks for its surface.
static void draw_tiles(Terrain *t, int c0, int r0, int samples, uint32_t (*layer)(const SurfaceType *)) {
  int tiles = (t->samples - 1) / 2;
  uint32_t bound = 0xffffffffu;
  for (int tr = r0 / 2; tr < (r0 + samples) / 2 && tr < tiles; tr++)
    for (int tc = c0 / 2; tc < (c0 + samples) / 2 && tc < tiles; tc++) {
      uint32_t tex = layer(&t->surfaces[t->tile_map[size_t(tr) * tiles + tc]]);
      if (tex != bound) {
        if (bound != 0xffffffffu) glEnd();
        glBindTexture(GL_TEXTURE_2D, tex);
        bound = tex;
        glBegin(GL_QUADS);
      }
      float x = float(tc * 2), z = float(tr * 2);
      glTexCoord2f(0, 0), glVertex2f(x, z);
      glTexCoord2f(0, 1), glVertex2f(x, z + 2);
      glTexCoord2f(1, 1), glVertex2f(x + 2, z + 2);
      glTexCoord2f(1, 0), glVertex2f(x + 2, z);
    }
  if (bound != 0xffffffffu) glEnd();
}

static uint32_t colour_of(const SurfaceType *s) { return s->texture; }
static uint32_t normal_of(const SurfaceType *s) { return s->normal_texture ? s->normal_texture : s_gl.flat_tile; }
static uint32_t specular_of(const SurfaceType *s) { return s->specular_texture ? s->specular_texture : s_gl.no_sheen; }
static uint32_t decal_colour(const Decal *d) { return d->texture; }
static uint32_t decal_normal(const Decal *d) { return d->normal_texture; }
static uint32_t decal_specular(const Decal *d) { return d->specular_texture; }

// Decals over the square, in ascending order, blended by their alpha, each with the
// texture `layer` picks (decals without one are left out of that layer). Returns the
// decals drawn.
static int draw_decals(Terrain *t, int c0, int r0, int samples, uint32_t (*layer)(const Decal *)) {
  if (!t->has_decals) return 0;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  float s = t->spacing;
  int count = 0, drawn = 0;
  const int *list = terrain_decal_query(t, c0 * s, r0 * s, (c0 + samples) * s, (r0 + samples) * s, &count);
  for (int i = 0; i < count; i++) {
    const Decal *d = (const Decal *)growable_at(&t->decals, list[i]);
    uint32_t tex = layer(d);
    if (!tex) continue;
    glBindTexture(GL_TEXTURE_2D, tex);
    float hw = 0.5f * d->size / s, hl = 0.5f * d->size * d->aspect / s;
    float cx = d->x / s, cz = d->z / s, ca = d->cos_angle, sa = d->sin_angle;
    // The rotated rectangle, as the software method maps it, in pieces of at most
    // DECAL_PIECE_TEXELS on renderers that draw large quads wrongly.
    float texels_per_sample = float(t->ground_texture_size) / float(samples);
    int across = decal_pieces(2 * hw * texels_per_sample, s_gl.decal_split);
    int along = decal_pieces(2 * hl * texels_per_sample, s_gl.decal_split);
    static const float corner[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    glBegin(GL_QUADS);
    for (int pj = 0; pj < along; pj++)
      for (int pi = 0; pi < across; pi++)
        for (const auto &k : corner) {
          float fu = (float(pi) + k[0]) / float(across), fv = (float(pj) + k[1]) / float(along);
          float u = (2 * fu - 1) * hw, v = (2 * fv - 1) * hl;
          glTexCoord2f(fu, fv);
          glVertex2f(cx + u * ca + v * sa, cz - u * sa + v * ca);
        }
    glEnd();
    drawn++;
  }
  glDisable(GL_BLEND);
  return drawn;
}

// Copies `map` (3 bytes per sample) over the square's samples into `texture` (SHADE_SIZE
// texels per side, one per sample); returns the texel count per side.
static int upload_cell_map(Terrain *t, const uint8_t *map, int c0, int r0, int samples, uint32_t texture) {
  int n = samples + 1 <= SHADE_SIZE ? samples + 1 : SHADE_SIZE;
  uint8_t *rgb = scratch(t);
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      int c = c0 + x < t->samples ? c0 + x : t->samples - 1, r = r0 + y < t->samples ? r0 + y : t->samples - 1;
      memcpy(rgb + (size_t(y) * n + x) * 3, map + (size_t(r) * t->samples + c) * 3, 3);
    }
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, n, n, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  return n;
}

// The colour layer: tiles, the shading at double strength (destination x source + source
// x destination) unless the terrain program lights the ground, then the decals.
static void paint_colour(Terrain *t, int c0, int r0, int samples) {
  draw_tiles(t, c0, r0, samples, colour_of);
  if (!t->normal_mapped) {
    int n = upload_cell_map(t, t->shading, c0, r0, samples, s_gl.shade_texture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    float lo = 0.5f / SHADE_SIZE, hi = (float(n) - 0.5f) / SHADE_SIZE;
    glBegin(GL_QUADS);
    glTexCoord2f(lo, lo), glVertex2f(c0, r0);
    glTexCoord2f(lo, hi), glVertex2f(c0, r0 + samples);
    glTexCoord2f(hi, hi), glVertex2f(c0 + samples, r0 + samples);
    glTexCoord2f(hi, lo), glVertex2f(c0 + samples, r0);
    glEnd();
    glDisable(GL_BLEND);
  }
  s_gl.decals += draw_decals(t, c0, r0, samples, decal_colour);
}

// The normal layer: each tile's relief turned onto the ground's normal from the
// normal-shadow map (on unit 1, placed by texture matrix 1), then the decals' relief.
static void paint_normal(Terrain *t, int c0, int r0, int samples) {
  const GlProcs *procs = gl_procs();
  upload_cell_map(t, t->normal_shadow_map, c0, r0, samples, s_gl.base_texture);
  procs->ActiveTextureARB(GL_TEXTURE1_ARB);
  glBindTexture(GL_TEXTURE_2D, s_gl.base_texture);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glScalef(1.0f / SHADE_SIZE, 1.0f / SHADE_SIZE, 1);
  glTranslatef(0.5f - float(c0), 0.5f - float(r0), 0);  // texel centres on the samples
  glMatrixMode(GL_MODELVIEW);
  procs->ActiveTextureARB(GL_TEXTURE0_ARB);
  shader_use(SHADER_TERRAIN_NORMALS);
  draw_tiles(t, c0, r0, samples, normal_of);
  draw_decals(t, c0, r0, samples, decal_normal);
  shader_use(SHADER_FIXED);
  procs->ActiveTextureARB(GL_TEXTURE1_ARB);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glBindTexture(GL_TEXTURE_2D, 0);
  procs->ActiveTextureARB(GL_TEXTURE0_ARB);
}

// The specular layer: strength (red) and exponent (green) of each surface, then decals.
static void paint_specular(Terrain *t, int c0, int r0, int samples) {
  draw_tiles(t, c0, r0, samples, specular_of);
  draw_decals(t, c0, r0, samples, decal_specular);
}

// Hardware methods: the square's colour layer and, normal mapped, its normal and specular
// layers, each drawn into the back buffer and copied (method 2) or straight into the
// texture through the framebuffer object (method 3).
static void paint_hardware(Terrain *t, int c0, int r0, int samples, const uint32_t ids[3]) {
  int size = t->ground_texture_size;
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  glViewport(0, 0, size, size);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // Sample columns across, rows down the texture's rows (row 0 at texture row 0).
  glOrtho(c0, c0 + samples, r0, r0 + samples, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_FOG);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glColor4f(1, 1, 1, 1);
  bool layers = t->normal_mapped && ids[1] && ids[2] && shaders_ready() && gl_procs()->ActiveTextureARB;
  void (*const painters[3])(Terrain *, int, int, int) = {paint_colour, paint_normal, paint_specular};
  for (int k = 0; k < (layers ? 3 : 1); k++) {
    if (!target_begin(t, ids[k])) continue;
    painters[k](t, c0, r0, samples);
    target_end(t, ids[k]);
  }
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
}

static void paint_ground(Terrain *t, int level, int column, int row, uint32_t id) {
  int samples = 2 << level;
  if (t->render_method == 1) paint_software(t, column * samples, row * samples, samples, id);
  else {
    const uint32_t *layers = t->ground_textures[level][row & 3][column & 3];
    const uint32_t ids[3] = {id, layers[1], layers[2]};
    paint_hardware(t, column * samples, row * samples, samples, ids);
  }
}

static void paint_block(Terrain *t, int column, int row) {
  int side = 1 << (t->size_log2 - MIN_SIZE_LOG2);
  paint_software(t, column * BLOCK_SAMPLES, row * BLOCK_SAMPLES, BLOCK_SAMPLES,
                 t->block_textures[size_t(row * side + column) * 3]);
}

static const TerrainPainter kPainter = {paint_ground, paint_block, paint_low_detail, nullptr};

void terrain_textures_update(Terrain *t) {
  s_gl.decals = 0;
  if (!t->heights || !s_gl.installed) return;
  if (t->normal_mapped && !shaders_ready()) {
    // The programs are gone: the ground goes back to the shading in its colour layer,
    // every texture repainted as the Hardware methods paint it.
    t->normal_mapped = 0;
    terrain_mark_rect_dirty(t, 0, 0, t->samples - 1, t->samples - 1);
  }
  terrain_textures_update_with(t, &kPainter);
}

void terrain_frame_update(Terrain *t) {
  if (!t->heights) return;
  lod_error_update(t, TERRAIN_LOD_BUDGET);
  if (s_gl.installed) terrain_low_detail_refresh(t, &kPainter);
}

// ---- drawing ----
// Units 1 and 2 take a batch's normal and specular layers (0 unbinds them).
static void bind_layers(const GlProcs *procs, uint32_t normal, uint32_t specular) {
  procs->ActiveTextureARB(GL_TEXTURE1_ARB);
  glBindTexture(GL_TEXTURE_2D, normal);
  procs->ActiveTextureARB(GL_TEXTURE2_ARB);
  glBindTexture(GL_TEXTURE_2D, specular);
  procs->ActiveTextureARB(GL_TEXTURE0_ARB);
}

void terrain_draw(Terrain *t) {
  s_gl.triangles = 0;
  s_gl.drew_layers = 0;
  if (!t->heights) return;
  terrain_mark_splits(t);
  TerrainMesh &mesh = s_gl.mesh;
  terrain_build_mesh(t, &mesh);
  s_gl.triangles = mesh.triangles;
  if (mesh.vertices.empty()) return;
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glColor4f(1, 1, 1, 1);
  const GlProcs *procs = gl_procs();
  bool layers = t->normal_mapped && shaders_ready() && procs->ActiveTextureARB && !s_gl.fixed_only;
  uint32_t bound_normal = 0, bound_specular = 0;
  if (layers) {
    // Lit by the sun through the program: a white material takes the light's colours.
    static const float white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT, GL_AMBIENT, white);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, white);
    shader_use(SHADER_TERRAIN);
    s_gl.drew_layers = 1;
  }
  auto bind = [&](const TerrainBatch &b) {
    glBindTexture(GL_TEXTURE_2D, b.texture);
    if (layers && (b.normal != bound_normal || b.specular != bound_specular)) {
      bind_layers(procs, b.normal, b.specular);
      bound_normal = b.normal, bound_specular = b.specular;
    }
  };
  const TerrainVertex *v = mesh.vertices.data();
  if (terrain_draw_options()->vertex_arrays) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(TerrainVertex), &v->x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(TerrainVertex), &v->u);
    for (const TerrainBatch &b : mesh.batches) {
      bind(b);
      glDrawArrays(GL_TRIANGLES, b.first, b.count);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
  } else {
    for (const TerrainBatch &b : mesh.batches) {
      bind(b);
      glBegin(GL_TRIANGLES);
      for (int i = b.first; i < b.first + b.count; i++) {
        glTexCoord2f(v[i].u, v[i].v);
        glVertex3f(v[i].x, v[i].y, v[i].z);
      }
      glEnd();
    }
  }
  if (layers) {
    bind_layers(procs, 0, 0);
    shader_use(SHADER_FIXED);
  }
}

void terrain_gl_install() {
  static const TerrainRenderHooks hooks = {choose_method, create_textures, release, mark_dirty};
  terrain_set_render_hooks(&hooks);
  s_gl.installed = 1;
}

// The context is going: the terrain's GL names mean nothing in the next one, so they are
// forgotten without GL calls (a later release must not delete another context's names).
void terrain_gl_remove() {
  terrain_set_render_hooks(nullptr);
  s_gl.installed = 0;
  Terrain *t = terrain_current();
  memset(t->ground_textures, 0, sizeof t->ground_textures);
  if (t->block_textures)
    memset(t->block_textures, 0, sizeof(uint32_t) * 3 * (size_t(1) << (2 * (t->size_log2 - MIN_SIZE_LOG2))));
  if (t->low_detail_textures)
    memset(t->low_detail_textures, 0, sizeof(uint32_t) * size_t(t->low_detail_count) * t->low_detail_count * 3);
  t->framebuffer = 0;
  s_gl.shade_texture = s_gl.base_texture = s_gl.flat_tile = s_gl.no_sheen = 0;
  terrain_textures_forget();
}
