// Drawing models (the renderer's GL side; racers and statues alike): the level of detail
// of render/model.h, per-part materials, display lists, vertex arrays or immediate mode,
// skinning (bones to the shader program or on the processor) and the reflection pass.
#pragma once
#include <cstdint>

struct Model;
struct ModelBones;
struct ModelPart;

// Draws a model's normal parts (those before the first environment-mapped one) with the
// current modelview, at the level of detail for the camera distance (ft). A skinned
// model's bones go to the shader program when one is in use, else it is skinned on the
// processor. Position and rotation (row-major) place the model in the world; the normal
// pass does not need them. Each part drawn adds its triangles and vertices to the render
// statistics.
void model_draw(Model *model, const float position[3], const float rotation[9], float camera_distance,
                const ModelBones *bones);
// The reflection pass of a model: its environment-mapped parts, coloured by the part's
// colour x strength and added over the normal pass, with the texture bound by the caller.
// Without shaders the texture coordinates come from the camera's reflection at each vertex,
// which needs the model's placement in the world (null: the world itself).
void model_draw_reflections(Model *model, const float position[3], const float rotation[9],
                            float camera_distance, const ModelBones *bones, float strength,
                            const float camera[3]);
// While on (with the shader programs, a lit program in use): model_draw draws each rigid
// part that has a gloss coat (render/model.h) with the coat in the same pass, the sky's
// environment texture taken from unit 3 and the coat's colour x strength, and
// model_draw_reflections leaves those coats out; the picture is that of the two passes.
void model_draw_fold_coats(int on, float strength);
// Meshes drawn as one: each part added is taken into the world on the processor (a rigid
// one by its rotation, row-major, and position; a skinned one by its bones) and copied;
// model_merge_draw then draws them all in one call with the given part's material under
// the current modelview (the camera's). For racers far away, whose parts cost more in
// draw calls than in triangles. Each part adds to the render statistics when drawn.
void model_merge_begin();
void model_merge_add(const ModelPart *part, const float position[3], const float rotation[9]);
void model_merge_add_skinned(ModelPart *part, const ModelBones *bones);
void model_merge_draw(const ModelPart *material);
// Models drawn between these two share their materials' state: a part whose specular
// colour and shininess are those set last sets nothing (many racers' frames, wheels and
// riders in turn). Nothing else may change the material in between.
void model_draw_batch_begin();
void model_draw_batch_end();
// Deletes the display lists of a model's parts (a model about to be freed).
void model_free_lists(Model *model);
// The context has come up: models freed by the registry (purge, reset) take their display
// lists with them. Remove, while the context is still current, deletes every list made.
void model_draw_install();
void model_draw_remove();
