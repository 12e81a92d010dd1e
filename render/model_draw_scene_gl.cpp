// Drawing the statue models of the scene: level of detail, part materials, vertex arrays or
// immediate mode, and the reflection pass with per-vertex environment coordinates. (Racers
// are drawn through model_draw of render/model.h, with skinning and display lists.)
#include <GL/gl.h>
#include <math.h>

#include "render/model.h"
#include "render/model_draw.h"
#include "render/racer_draw.h"
#include "render/scene.h"
#include "track/track.h"

// Draws a scene model's normal parts and, in a second pass, its reflective parts, at the level of
// detail chosen by camera distance with the scale and bias stored by model_set_lod. Both passes
// push the model's pose onto the modelview and pop it at the end, so the caller's matrix comes
// back unchanged. The normal pass stops at the first part that is environment-mapped or has
// shininess -1. The reflection pass begins at that part and draws every part after it. Each part
// drawn adds its triangles and vertices to the render statistics.
static struct {
  float scale = 1, bias = 0;
} s_lod;

void model_set_lod(float scale, float bias) {
  s_lod.scale = scale;
  s_lod.bias = bias;
}

// Every call has to be matched by a glPopMatrix, and both draw functions do that at their end.
static void push_pose(Vec3 p, const float m[9]) {
  // Column-major GL matrix from the axes-as-columns rotation.
  const float g[16] = {m[0], m[3], m[6], 0, m[1], m[4], m[7], 0, m[2], m[5], m[8], 0, p.x, p.y, p.z, 1};
  glPushMatrix();
  glMultMatrixf(g);
}

// The client states are switched on only around the draw, so the states are off again when the
// function returns.
static void draw_arrays(const ModelPart *part) {
  if (scene_options()->no_vertex_arrays) {
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < part->triangle_count * 3; i++) {
      int v = part->triangles[i];
      glTexCoord2fv(part->texcoords + v * 2);
      glNormal3fv(part->normals + v * 3);
      glVertex3fv(part->positions + v * 3);
    }
    glEnd();
    return;
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, part->positions);
  glNormalPointer(GL_FLOAT, 0, part->normals);
  glTexCoordPointer(2, GL_FLOAT, 0, part->texcoords);
  glDrawElements(GL_TRIANGLES, part->triangle_count * 3, GL_UNSIGNED_INT, part->triangles);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

// Puts back the track's global ambient and the ambient of light 0, which the unlit branch had
// replaced with the part's colour.
static void restore_lighting() {
  const Lighting *l = track_lighting();
  float global[4] = {l->global_ambient[0], l->global_ambient[1], l->global_ambient[2], 1};
  float ambient[4] = {l->ambient[0], l->ambient[1], l->ambient[2], 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
}

void model_draw(Model *model, Vec3 position, const float orientation[9], float distance,
                const ModelBone *bones, int bone_count) {
  if (!model) return;
  // The chain is followed while distance x scale + bias reaches the next variant's switch
  // distance. For example, with scale 1, bias 0 and distance 300, a variant that switches at 250
  // is picked.
  Model *m = (Model *)model_lod_pick(model, distance, s_lod.scale, s_lod.bias);
  push_pose(position, orientation);
  RenderStats *stats = render_stats();
  for (ModelPart *p = m->parts; p; p = p->next) {
    // Reflective parts are listed after the normal ones and are drawn by model_draw_reflection.
    if (p->shininess == -1.0f || p->environment_mapped) break;
    // Skinning rewrites positions and normals from the bind pose on every frame.
    if (bones && p->bone_count > 0) model_skin_part(p, bones, bone_count);
    bool unlit = p->shininess <= -2.0f;
    if (!unlit) {
      float spec[4] = {p->colour[0], p->colour[1], p->colour[2], 1};
      glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, spec);
      // Shininess is clamped to the range 0.125 .. 128, so 0 becomes 0.125 and 200 becomes 128.
      float s = p->shininess > 0.125f ? p->shininess : 0.125f;
      glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, s > 128 ? 128 : s);
    } else {
      float colour[4] = {p->colour[0], p->colour[1], p->colour[2], 1};
      // The diffuse alpha carries racer_fade, so an unlit part still fades with the rest.
      float zero[4] = {0, 0, 0, 1}, diffuse[4] = {0, 0, 0, racer_fade()};
      glLightModelfv(GL_LIGHT_MODEL_AMBIENT, colour);
      glLightfv(GL_LIGHT0, GL_AMBIENT, colour);
      glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
      glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, zero);
      glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 1);
    }
    draw_arrays(p);
    if (unlit) {
      restore_lighting();
      float white[4] = {1, 1, 1, racer_fade()};
      glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    }
    stats->model_polygons += uint32_t(p->triangle_count);
    stats->model_vertices += uint32_t(p->vertex_count);
  }
  glPopMatrix();
}

void model_draw_reflection(Model *model, Vec3 position, const float orientation[9], float distance,
                           float strength, Vec3 camera) {
  if (!model || !model->environment_mapped) return;
  Model *m = (Model *)model_lod_pick(model, distance, s_lod.scale, s_lod.bias);
  // The camera in the model's frame: the orientation's transpose applied to its offset.
  Vec3 d = camera - position;
  const float *o = orientation;
  Vec3 eye = vec3(d.x * o[0] + d.y * o[3] + d.z * o[6], d.x * o[1] + d.y * o[4] + d.z * o[7],
                  d.x * o[2] + d.y * o[5] + d.z * o[8]);
  push_pose(position, orientation);
  bool reached = false;
  for (ModelPart *p = m->parts; p; p = p->next) {
    // Once the first reflective part is reached, the flag stays set, so every later part is drawn
    // too.
    if (p->environment_mapped || p->shininess == -1.0f) reached = true;
    if (!reached) continue;
    glColor4f(p->colour[0] * strength, p->colour[1] * strength, p->colour[2] * strength, 1);
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < p->triangle_count * 3; i++) {
      int v = p->triangles[i];
      const float *pos = p->positions + v * 3, *n = p->normals + v * 3;
      // The view runs from the eye to the vertex and is reflected about the normal. For example, a
      // view of (0,0,-1) on a normal of (0,0,1) reflects to (0,0,1).
      Vec3 view = vec3_normalize(vec3(pos[0], pos[1], pos[2]) - eye);
      Vec3 nn = vec3(n[0], n[1], n[2]);
      Vec3 r = view - nn * (2 * vec3_dot(view, nn));
      // World directions: the angular map is centred on straight up.
      Vec3 w = vec3(o[0] * r.x + o[1] * r.y + o[2] * r.z, o[3] * r.x + o[4] * r.y + o[5] * r.z,
                    o[6] * r.x + o[7] * r.y + o[8] * r.z);
      float h = sqrtf(w.x * w.x + w.z * w.z);
      // w.y is clamped into the domain of acos, and a is the angle from straight up divided by 2π.
      // For example, w = (1,0,0) gives h = 1 and a = 0.25, so the texture coordinates are (0.75,
      // 0.5).
      float a = acosf(w.y < -1 ? -1 : w.y > 1 ? 1 : w.y) / 6.2831853f;
      float u = h > 0 ? w.x / h * a : 0, t = h > 0 ? w.z / h * a : 0;
      glTexCoord2f(u + 0.5f, t + 0.5f);
      glVertex3fv(pos);
    }
    glEnd();
    render_stats()->model_polygons += uint32_t(p->triangle_count);
    render_stats()->model_vertices += uint32_t(p->vertex_count);
  }
  glPopMatrix();
}
