// Models outside the GL: the level-of-detail pick, processor skinning and the POV-Ray
// mesh2 export of the track editor.
#include <string.h>

#include "files/files.h"
#include "render/model.h"
#include "render/model_draw.h"

const Model *model_lod_pick(const Model *model, float distance, float scale, float bias) {
  const Model *m = model;
  float d = distance * scale + bias;
  while (m && m->lod_next && d >= m->lod_next->lod_distance) m = m->lod_next;
  return m;
}

void model_skin_part(ModelPart *p, const ModelBone *bones, int bone_count) {
  if (!p->bone_weights || !p->bind_positions || bone_count != p->bone_count || !bones) return;
  for (int v = 0; v < p->vertex_count; v++) {
    float pos[3] = {0, 0, 0}, nor[3] = {0, 0, 0};
    const float *bp = p->bind_positions + v * 3, *bn = p->bind_normals + v * 3;
    for (int k = 0; k < 4; k++) {
      float w = p->bone_weights[v * 4 + k];
      int b = p->bone_indices[v * 4 + k];
      if (!(w > 0) || b < 0 || b >= bone_count) continue;
      const ModelBone &bone = bones[b];
      float d[3] = {bp[0] - bone.centre[0], bp[1] - bone.centre[1], bp[2] - bone.centre[2]};
      for (int r = 0; r < 3; r++) {
        const float *row = bone.rotation + r * 3;
        pos[r] += w * (row[0] * d[0] + row[1] * d[1] + row[2] * d[2] + bone.position[r]);
        nor[r] += w * (row[0] * bn[0] + row[1] * bn[1] + row[2] * bn[2]);
      }
    }
    memcpy(p->positions + v * 3, pos, sizeof pos);
    memcpy(p->normals + v * 3, nor, sizeof nor);
  }
}

// One vector list of the mesh2 block: "<a,b,c>" entries, a comma after all but the last.
static void pov_list(DataFile *out, const char *name, const float *v, int count, int width) {
  datafile_printf(out, "\t%s {\n\t\t%d\n", name, count);
  for (int i = 0; i < count; i++) {
    const char *sep = i + 1 < count ? "," : "";
    if (width == 3) datafile_printf(out, "\t\t<%f,%f,%f>%s\n", v[i * 3], v[i * 3 + 1], v[i * 3 + 2], sep);
    else datafile_printf(out, "\t\t<%f,%f>%s\n", v[i * 2], v[i * 2 + 1], sep);
  }
  datafile_printf(out, "\t}\n");
}

int model_export_pov(const ModelPart *p, DataFile *out) {
  if (!p || !out) return 0;
  datafile_printf(out, "mesh2 {\n");
  pov_list(out, "vertex_vectors", p->positions, p->vertex_count, 3);
  pov_list(out, "normal_vectors", p->normals, p->vertex_count, 3);
  pov_list(out, "uv_vectors", p->texcoords, p->vertex_count, 2);
  datafile_printf(out, "\tface_indices {\n\t\t%d\n", p->triangle_count);
  for (int i = 0; i < p->triangle_count; i++)
    datafile_printf(out, "\t\t<%d,%d,%d>%s\n", p->triangles[i * 3], p->triangles[i * 3 + 1], p->triangles[i * 3 + 2],
            i + 1 < p->triangle_count ? "," : "");
  datafile_printf(out, "\t}\n}\n");
  return 1;
}
