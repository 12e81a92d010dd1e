// Fuzzes the sound table reader: the input is a table file beside two sample files; a table
// that loads is then played through the synthesis at several rpm and loads.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "sound/sound.h"

static void write(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &root = fuzz_support::data_dirs("soundtable", "home", "data");
  static bool samples = false;
  if (!samples) {
    int16_t a[300], b[7];
    for (int i = 0; i < 300; i++) a[i] = (int16_t)(i * 97);
    for (int i = 0; i < 7; i++) b[i] = (int16_t)(-i * 4000);
    write(root + "/data/a.raw", a, sizeof a);
    write(root + "/data/b.raw", b, sizeof b - 1);  // an odd last byte
    write(root + "/data/e.raw", "", 0);
    samples = true;
  }
  write(root + "/data/t.table", data, size);
  const SoundTable *table = sound_table_find("@t.table");
  if (table) {
    static EngineSound *sound = new EngineSound();
    engine_sound_load(sound, nullptr, nullptr);
    sound->table = table;
    const float rpm[] = {0, 2500, 9000, 40000};
    for (int i = 0; i < 4; i++) engine_sound_synthesise(sound, 3000, rpm[i], (float)(i * 2 - 3));
  }
  free_sound_tables();
  return 0;
}
