// Drawing models, racers' and statues' alike: per-part materials, display lists, vertex
// arrays or immediate mode, skinning (bones to the shader program, or on the processor)
// and the reflection pass of environment-mapped parts.
#include <cmath>
#include <cstring>
#include <vector>

#include "render/glcaps_gl.h"
#include "render/model.h"
#include "render/model_draw.h"
#include "render/scene.h"

// Sets the part's specular colour and shininess (the texture and the caller's diffuse give
// the rest); a part at -2 or below is drawn unlit, in its own colour, and the lighting is
// put back afterwards (true returned: the caller pops the attributes).
static struct {
  bool batch;      // inside model_draw_batch_begin/end
  bool known;      // the material below is the one set
  float spec[4], shininess;
} s_material;

// Gloss coats folded into the lit pass (model_draw_fold_coats).
static struct {
  bool on;
  float strength;
} s_coats;

void model_draw_fold_coats(int on, float strength) { s_coats.on = on != 0, s_coats.strength = strength; }

void model_draw_batch_begin() { s_material.batch = true, s_material.known = false; }
void model_draw_batch_end() { s_material.batch = false, s_material.known = false; }

static bool part_material(const ModelPart *p) {
  if (p->shininess > -2) {
    const float spec[4] = {p->colour[0], p->colour[1], p->colour[2], 1};
    float shininess = fminf(fmaxf(p->shininess, 0.125f), 128);
    if (s_material.batch && s_material.known && !memcmp(spec, s_material.spec, sizeof spec) &&
        shininess == s_material.shininess)
      return false;
    glMaterialfv(GL_FRONT, GL_SPECULAR, spec);
    glMaterialf(GL_FRONT, GL_SHININESS, shininess);
    memcpy(s_material.spec, spec, sizeof spec);
    s_material.shininess = shininess;
    s_material.known = s_material.batch;
    return false;
  }
  const float zero[4] = {0, 0, 0, 1}, colour[4] = {p->colour[0], p->colour[1], p->colour[2], 1};
  glPushAttrib(GL_LIGHTING_BIT);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, colour);
  glLightfv(GL_LIGHT0, GL_AMBIENT, colour);
  GLfloat diffuse[4];
  glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
  diffuse[0] = diffuse[1] = diffuse[2] = 0;  // the fade's alpha stays
  glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT, GL_SPECULAR, zero);
  glMaterialf(GL_FRONT, GL_SHININESS, 1);
  return true;
}

// How a part's vertices go to GL: the texture coordinate sets beyond the first carry the
// tangents (set 1) and, skinned by the shader program, the bone weights and indices (2, 3).
struct Streams {
  int sets;          // texture coordinate sets used, 1 .. 4
  bool skin_on_gpu;  // bind pose positions and normals, with the bone sets
};

static Streams part_streams(bool shaders, bool skin_on_gpu) {
  Streams s = {1, skin_on_gpu};
  // Tangents go along whenever there are texture units for them, so that a display list
  // made on the fixed pipeline still serves the shader programs.
  if ((shaders || !skin_on_gpu) && gl_procs()->ClientActiveTextureARB) s.sets = skin_on_gpu ? 4 : 2;
  return s;
}

// Immediate mode (--novertexarrays): one vertex at a time, the same streams.
static void draw_immediate(const ModelPart *p, Streams s) {
  const GlProcs &gl = *gl_procs();
  const float *positions = s.skin_on_gpu ? p->bind_positions : p->positions;
  const float *normals = s.skin_on_gpu ? p->bind_normals : p->normals;
  glBegin(GL_TRIANGLES);
  for (int i = 0; i < p->triangle_count * 3; i++) {
    int v = p->triangles[i];
    if (s.sets >= 2) gl.MultiTexCoord3fvARB(GL_TEXTURE1_ARB, p->tangents + 3 * v);
    if (s.sets >= 4) {
      const int *b = p->bone_indices + 4 * v;
      gl.MultiTexCoord4fvARB(GL_TEXTURE2_ARB, p->bone_weights + 4 * v);
      gl.MultiTexCoord4fARB(GL_TEXTURE3_ARB, (float)b[0], (float)b[1], (float)b[2], (float)b[3]);
    }
    glTexCoord2fv(p->texcoords + 2 * v);
    glNormal3fv(normals + 3 * v);
    glVertex3fv(positions + 3 * v);
  }
  glEnd();
}

static void draw_arrays(const ModelPart *p, Streams s) {
  if (scene_options()->no_vertex_arrays) {
    draw_immediate(p, s);
    return;
  }
  const GlProcs &gl = *gl_procs();
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, s.skin_on_gpu ? p->bind_positions : p->positions);
  glEnableClientState(GL_NORMAL_ARRAY);
  glNormalPointer(GL_FLOAT, 0, s.skin_on_gpu ? p->bind_normals : p->normals);
  std::vector<float> indices;
  if (s.sets >= 2) {
    gl.ClientActiveTextureARB(GL_TEXTURE1_ARB);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(3, GL_FLOAT, 0, p->tangents);
  }
  if (s.sets >= 4) {
    indices.resize(size_t(p->vertex_count) * 4);
    for (size_t i = 0; i < indices.size(); i++) indices[i] = (float)p->bone_indices[i];
    gl.ClientActiveTextureARB(GL_TEXTURE2_ARB);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(4, GL_FLOAT, 0, p->bone_weights);
    gl.ClientActiveTextureARB(GL_TEXTURE3_ARB);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(4, GL_FLOAT, 0, indices.data());
  }
  if (s.sets >= 2) gl.ClientActiveTextureARB(GL_TEXTURE0_ARB);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, 0, p->texcoords);
  glDrawElements(GL_TRIANGLES, p->triangle_count * 3, GL_UNSIGNED_INT, p->triangles);
  for (int set = s.sets - 1; set >= 1; set--) {
    gl.ClientActiveTextureARB(GL_TEXTURE0_ARB + set);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  if (s.sets > 1) gl.ClientActiveTextureARB(GL_TEXTURE0_ARB);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

// Bones to the current program, or the model's skinned parts on the processor.
static bool prepare_bones(Model *m, const ModelBones *bones, bool shaders) {
  if (!bones || bones->count <= 0) return false;
  if (shaders) {
    shader_set_bones(bones->count, bones->centres, bones->positions, bones->rotations);
    return true;
  }
  for (ModelPart *p = m->parts; p; p = p->next) model_skin_part(p, bones);
  return false;
}

static bool shader_path() { return shaders_ready() && shader_current() > 0; }

// Whether a part is drawn in one pass with its gloss coat, or a coat with its part: only
// rigid parts, with the shader programs.
static bool folded(const ModelPart *p, bool shaders) { return s_coats.on && shaders && !p->bone_count; }

// Draws a part from its display list, made on first use: parts without bones that are lit
// always, skinned parts while the shader programs skin them (the list holds the bind pose
// and the bone weights). A part skinned on the processor changes every frame: no list.
static void draw_part(ModelPart *p, bool shaders, bool skin_on_gpu) {
  RenderStats *stats = render_stats();
  stats->model_polygons += uint32_t(p->triangle_count);
  stats->model_vertices += uint32_t(p->vertex_count);
  Streams s = part_streams(shaders, skin_on_gpu);
  bool listed = p->bone_count ? skin_on_gpu : p->shininess >= 0 || shaders;
  if (!listed) {
    draw_arrays(p, s);
    return;
  }
  if (!p->display_list || !glIsList(p->display_list)) {
    p->display_list = glGenLists(1);
    if (!p->display_list) {
      draw_arrays(p, s);
      return;
    }
    glNewList(p->display_list, GL_COMPILE);
    draw_arrays(p, s);
    glEndList();
  }
  glCallList(p->display_list);
}

void model_draw(Model *model, const float *, const float *, float camera_distance, const ModelBones *bones) {
  Model *m = model_lod(model, camera_distance);
  if (!m) return;
  bool shaders = shader_path();
  bool gpu = prepare_bones(m, bones, shaders);
  for (ModelPart *p = m->parts; p; p = p->next) {
    if (p->environment_mapped) break;  // listed last: the reflection pass draws them
    if (p->bone_count && bones && bones->count != p->bone_count) continue;
    bool unlit = part_material(p);
    int lit = shader_current(), coat = p->coat && folded(p, shaders) ? shader_coat_slot(lit) : SHADER_FIXED;
    if (coat > 0) {
      // The part and its coat in one pass: the lit colour with the sky's reflection added.
      shader_use(coat);
      const float *c = p->coat->colour;
      const float rgb[3] = {c[0] * s_coats.strength, c[1] * s_coats.strength, c[2] * s_coats.strength};
      shader_set_coat(rgb);
    }
    draw_part(p, shaders, gpu && p->bone_count > 0);
    if (coat > 0) shader_use(lit);
    if (unlit) glPopAttrib();
  }
  if (gpu) shader_set_bones(0, nullptr, nullptr, nullptr);
}

static struct {
  std::vector<float> positions, normals, texcoords;
  std::vector<unsigned> triangles;
} s_merge;

void model_merge_begin() {
  s_merge.positions.clear(), s_merge.normals.clear(), s_merge.texcoords.clear(), s_merge.triangles.clear();
}

void model_merge_add(const ModelPart *p, const float T[3], const float R[9]) {
  unsigned base = unsigned(s_merge.positions.size() / 3);
  for (int v = 0; v < p->vertex_count; v++) {
    const float *q = p->positions + 3 * v, *n = p->normals + 3 * v;
    for (int k = 0; k < 3; k++) {
      s_merge.positions.push_back(R[3 * k] * q[0] + R[3 * k + 1] * q[1] + R[3 * k + 2] * q[2] + T[k]);
      s_merge.normals.push_back(R[3 * k] * n[0] + R[3 * k + 1] * n[1] + R[3 * k + 2] * n[2]);
    }
  }
  s_merge.texcoords.insert(s_merge.texcoords.end(), p->texcoords, p->texcoords + 2 * p->vertex_count);
  for (int t = 0; t < 3 * p->triangle_count; t++) s_merge.triangles.push_back(base + unsigned(p->triangles[t]));
}

void model_merge_add_skinned(ModelPart *p, const ModelBones *bones) {
  static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, origin[3] = {0, 0, 0};
  model_skin_part(p, bones);  // into the world: the bones are
  model_merge_add(p, origin, identity);
}

void model_merge_draw(const ModelPart *material) {
  if (s_merge.triangles.empty() || !material) return;
  RenderStats *stats = render_stats();
  stats->model_polygons += uint32_t(s_merge.triangles.size() / 3);
  stats->model_vertices += uint32_t(s_merge.positions.size() / 3);
  bool unlit = part_material(material);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, s_merge.positions.data());
  glEnableClientState(GL_NORMAL_ARRAY);
  glNormalPointer(GL_FLOAT, 0, s_merge.normals.data());
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, 0, s_merge.texcoords.data());
  glDrawElements(GL_TRIANGLES, GLsizei(s_merge.triangles.size()), GL_UNSIGNED_INT, s_merge.triangles.data());
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  if (unlit) glPopAttrib();
  model_merge_begin();
}

// The angular environment map centred on straight up, as the environment programs read it.
static void env_coord(const float r[3], float *u, float *v) {
  float h = std::sqrt(r[0] * r[0] + r[2] * r[2]);
  float a = std::acos(fminf(fmaxf(r[1], -1), 1)) / 6.2831853f;
  *u = (h > 0 ? r[0] / h : 0) * a + 0.5f;
  *v = (h > 0 ? r[2] / h : 0) * a + 0.5f;
}

// A reflective part on the fixed pipeline: the reflected view direction at each vertex,
// in the world, picks the texture coordinates.
static void draw_reflecting(const ModelPart *p, const float R[9], const float T[3], const float camera[3]) {
  RenderStats *stats = render_stats();
  stats->model_polygons += uint32_t(p->triangle_count);
  stats->model_vertices += uint32_t(p->vertex_count);
  glBegin(GL_TRIANGLES);
  for (int i = 0; i < p->triangle_count * 3; i++) {
    int v = p->triangles[i];
    const float *q = p->positions + 3 * v, *n = p->normals + 3 * v;
    float w[3], nw[3], d[3];
    for (int k = 0; k < 3; k++) {
      w[k] = R[3 * k] * q[0] + R[3 * k + 1] * q[1] + R[3 * k + 2] * q[2] + T[k];
      nw[k] = R[3 * k] * n[0] + R[3 * k + 1] * n[1] + R[3 * k + 2] * n[2];
      d[k] = w[k] - camera[k];
    }
    float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (dl > 0) d[0] /= dl, d[1] /= dl, d[2] /= dl;
    float dn = d[0] * nw[0] + d[1] * nw[1] + d[2] * nw[2];
    float r[3] = {d[0] - 2 * dn * nw[0], d[1] - 2 * dn * nw[1], d[2] - 2 * dn * nw[2]};
    float u, t;
    env_coord(r, &u, &t);
    glTexCoord2f(u, t);
    glNormal3fv(n);
    glVertex3fv(q);
  }
  glEnd();
}

void model_draw_reflections(Model *model, const float position[3], const float rotation[9],
                            float camera_distance, const ModelBones *bones, float strength,
                            const float camera[3]) {
  Model *m = model_lod(model, camera_distance);
  if (!m || !m->environment_mapped) return;
  bool shaders = shader_path();
  bool gpu = prepare_bones(m, bones, shaders);
  static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  static const float origin[3] = {0, 0, 0};
  const float *R = rotation ? rotation : identity, *T = position ? position : origin;
  for (ModelPart *p = m->parts; p; p = p->next) {
    if (!p->environment_mapped) continue;
    if (p->bone_count && bones && bones->count != p->bone_count) continue;
    if (p->coated && folded(p, shaders)) continue;  // drawn with its part already
    glColor4f(p->colour[0] * strength, p->colour[1] * strength, p->colour[2] * strength, 1);
    if (shaders) draw_part(p, true, gpu && p->bone_count > 0);
    else draw_reflecting(p, R, T, camera);
  }
  if (gpu) shader_set_bones(0, nullptr, nullptr, nullptr);
}

// ---- display lists and the model registry ----
void model_free_lists(Model *model) {
  for (ModelPart *p = model ? model->parts : nullptr; p; p = p->next) {
    if (p->display_list) glDeleteLists(p->display_list, 1);
    p->display_list = 0;
  }
}

void model_draw_install() { model_set_release_hook(model_free_lists); }

void model_draw_remove() {
  model_visit_all(model_free_lists);
  model_set_release_hook(nullptr);
}
