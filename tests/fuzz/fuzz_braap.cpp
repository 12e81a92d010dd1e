// Fuzzes the .braap reader: the input is the tuning file found beside a bike texture; the
// sound it tunes then synthesises a few batches across the rpm and load range.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "sound/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &root = fuzz_support::data_dirs("braap", "home", "data");
  std::string path = root + "/data/bike-red.braap";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  static EngineSound *sound = new EngineSound();
  engine_sound_load(sound, nullptr, "@bike-red.png");
  const float rpm[] = {0, 900, 6000, 15000};
  for (int i = 0; i < 4; i++) engine_sound_synthesise(sound, 2000, rpm[i], (float)(i * 3 - 4));
  free_sound_tables();
  return 0;
}
