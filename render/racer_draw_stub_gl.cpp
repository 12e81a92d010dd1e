// Stand-in for racer drawing until the racers' own drawing lands: nothing is drawn, the
// fade is kept for the scene's passes.
#include "render/racer_draw.h"

static float s_fade = 1.0f;

void draw_racer(Racer *, int, Vec3) {}
void set_racer_fade(float fade) { s_fade = fade; }
float racer_fade() { return s_fade; }
