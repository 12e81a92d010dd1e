// Engine sound internals shared by the synthesis and the data readers.
#pragma once
#include "sound/sound.h"

enum { TEMPLATE_FOUR_STROKE, TEMPLATE_TWO_STROKE, TEMPLATE_FIFTY, ENGINE_TEMPLATE_COUNT };

// The synthesis settings an engine class starts from.
struct EngineTemplate {
  const SoundTable *table;
  float firings_per_rev;
  float low_torque, high_torque;  // ft*lb
  float min_rpm;
  int32_t tap_offset[PIPE_TAPS];
  float tap_gain[PIPE_TAPS];
};

// Builds the built-in tables and templates once.
void sound_builtins_make();
const EngineTemplate *engine_template(int which);
void sound_tables_reset_for_tests();
