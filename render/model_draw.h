// Drawing models: level of detail, part materials (shininess, unlit parts), processor
// skinning, the reflection pass, and the POV-Ray mesh2 export of a part.
#pragma once
struct DataFile;

#include "common/common.h"

struct Model;
struct ModelPart;

// One bone of a skinned model: its centre in the bind pose, its current position and
// rotation (row-major 3 x 3).
struct ModelBone {
  float centre[3];
  float position[3];
  float rotation[9];
};

// The variant of a model's level-of-detail chain drawn at `distance` (ft): the chain is
// followed while distance x scale + bias reaches the next variant's switch distance.
const Model *model_lod_pick(const Model *model, float distance, float scale, float bias);
void model_set_lod(float scale, float bias);

// The normal pass at a position and orientation (3 x 3, axes as columns): every part up to
// the first environment-mapped one. Bones (or null) skin the parts that have bones.
void model_draw(Model *model, Vec3 position, const float orientation[9], float distance,
                const ModelBone *bones, int bone_count);
// The reflection pass: the environment-mapped parts in their colour x strength, textured
// with the bound sky environment map from the camera's direction.
void model_draw_reflection(Model *model, Vec3 position, const float orientation[9], float distance,
                           float strength, Vec3 camera);
// Skins a part's positions and normals from its bind pose; skipped when the counts differ.
void model_skin_part(ModelPart *part, const ModelBone *bones, int bone_count);

// Writes a part as a POV-Ray mesh2 block. 1 when written.
int model_export_pov(const ModelPart *part, DataFile *out);
