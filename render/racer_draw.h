// Drawing one racer: its part models, the posed rider, and the fade of ghosts.
#pragma once
#include "common/common.h"

struct Racer;
// Both passes for one racer, with the scene's GL state. Draw mode 0: bike and rider;
// 1: the bike only (hide_rider, own view); 2: the bike and the first-person rider body.
void draw_racer(Racer *racer, int draw_mode, Vec3 camera);
// The alpha a fading racer is drawn with: 1 except while the scene draws a fading racer.
void set_racer_fade(float fade);
float racer_fade();

struct Bike;
struct dxBody;
// Pushes the modelview matrix and multiplies it by the body's placement (its rotation as
// the upper-left block, its position as the translation); returns both as 32-bit floats
// (rotation row-major) for model_draw. The caller pops.
void body_transform(dxBody *body, float position[3], float rotation[9]);
// The textures of a part group: base on unit 0; with the model shaders the normal map on
// unit 1, the specular map on unit 2, and the program that reads what there is.
void bind_part_textures(uint32_t base, uint32_t normal_map, uint32_t specular_map);
// The reflection pass's program (with the model shaders): the normal map on unit 1 or none.
void bind_reflection_textures(uint32_t normal_map);
// After a group's drawing with the model shaders: units 1 and 2 emptied and off, unit 0
// active, the fixed pipeline back.
void unbind_part_textures();
// Draws a bike directly (draw_racer's work for a racer's bike). At the session's debug
// level 2 the racer's auto-pilot route is drawn with it.
void draw_bike(Bike *bike, int draw_mode, Vec3 camera);
// Draws bikes together, each with its draw mode (null: all 0), all at the current fade:
// the picture of drawing them one after another with draw_bike, with each part kind's
// textures and program set once for all rather than once per racer.
void draw_bikes(Bike *const *bikes, const int *draw_modes, int count, Vec3 camera);
// Test support (both on by default): whether gloss coats may be drawn in the lit pass (off:
// the reflection pass draws every coat), and whether the far racers' models of one texture
// are drawn as one (off: each on its own).
void racer_batching_for_tests(int fold_coats, int merge_far);
