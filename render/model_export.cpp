// The POV-Ray mesh2 export of a model part, for the track editor.
#include <string.h>

#include "files/files.h"
#include "render/model.h"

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
