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
