// Engine sound: every racer's engine note, synthesised from its rpm and torque by sample
// voices started at each firing, an exhaust pipe of echoes, and placed by distance, pan and
// Doppler shift from the listener.
#pragma once
#include <cstdint>

struct Racer;      // race/race.h
struct DataFile;   // files/files.h
struct VelkAudio;  // platform/velk_audio.h
struct VelkSound;  // platform/velk_audio.h

// ---- limits and constants ----
constexpr int ENGINE_RING = 32768;          // samples of the output ring and the device sound
constexpr int ENGINE_RATE = 44100;          // samples per second
constexpr float SPEED_OF_SOUND = 1140.63f;  // ft/s
constexpr int PIPE_TAPS = 16;
constexpr int ENGINE_LIST_MAX = 100;  // bias and scale entries
constexpr int ENGINE_VOICES = 4;
constexpr int ENGINE_LEAD = 4410;     // samples the synthesis keeps ahead of playback (0.1 s)
constexpr int ENGINE_BATCH = 8820;    // most samples synthesised in one update (0.2 s)
constexpr int SAMPLE_MAX = 1 << 22;   // longest sample file (samples): positions stay in 32 bits

// One cell of a sound table: a recording of `cycles` engine cycles at one rpm and load.
struct SoundCell {
  const float *data;  // -1 .. 1, owned by the sample cache (or the built-in tables)
  int length;         // samples
  int cycles;         // engine cycles in the sample, >= 1
  int *remap;         // segment order; null when none
  int remap_count;
  float row_value;     // rpm
  float column_value;  // load, 0 .. 1
};

struct SoundTable {
  char *name;  // file name it was loaded from, or the built-in name
  int rows, columns;
  SoundCell *cells;  // rows x columns, row-major
  SoundTable *next;  // the list of loaded tables
};

struct SampleVoice {
  const float *data;
  int length;         // samples of `data`; reads past the end play silence
  float gain;
  uint32_t position;  // sample index x 1024
  uint32_t step;      // position units per output sample
};

struct EngineSound {
  VelkSound *voice;  // the looping device sound; null when no audio device is open
  const SoundTable *table;
  float firings_per_rev;  // 0.5 four-stroke, 1 two-stroke
  float low_torque, high_torque;  // ft*lb mapped to load 0 and 1
  float min_rpm;
  int32_t tap_offset[PIPE_TAPS];  // ENGINE_RING - delay in samples
  float tap_gain[PIPE_TAPS];
  float bias[ENGINE_LIST_MAX];    // rpm offsets, firing by firing
  int bias_count;
  float scale[ENGINE_LIST_MAX];   // rpm factors, firing by firing
  int scale_count;
  float ring[ENGINE_RING];  // synthesised samples; also the pipe's delay line
  float frequency;          // Hz, firings per second
  float gain;               // extra volume factor (demo playback: 0 for a missing record)
  float previous_rpm;
  int write_position;       // 0 .. ENGINE_RING - 1
  int phase;                // 2^24 per firing cycle
  int cycle_counter;
  SampleVoice voices[ENGINE_VOICES];
};

// Where the engines are heard from: the camera of the drawn view.
struct Listener {
  float position[3];     // ft
  float orientation[9];  // row-major; column 0 is the listener's right
  float velocity[3];     // ft/s
};
Listener *sound_listener();

// The audio device engine sounds are created on (null: none, every voice handle 0).
void sound_set_audio(VelkAudio *audio);

// Prepares a racer's engine sound from its bike's engine class and the .braap file found
// beside `texture` (or the class default). `racer` may be null (the four-stroke template).
void engine_sound_load(EngineSound *sound, const Racer *racer, const char *texture);
// Synthesises what the device sound needs to stay ahead of playback and places the sound
// from the listener. `volume` is the frame's volume factor for this racer.
void engine_sound_update(Racer *racer, EngineSound *sound, int slot, float volume);
// Releases the device sound; the record may be loaded again.
void engine_sound_release(EngineSound *sound);
// Builds the exhaust pipe: taps lo .. hi spread from `length` down by `spread` ft.
void set_pipe(EngineSound *sound, float length, float spread, float reflection, int lo, int hi);
// The synthesis alone (no device): `count` samples at `rpm` and engine torque `torque`.
void engine_sound_synthesise(EngineSound *sound, int count, float rpm, float torque);

// Applies a .braap file line by line (the pipe is silenced first); tables it names load.
void braap_apply(EngineSound *sound, DataFile *file);
// The loaded table of that name, or the table read from that data file; null with the
// read messages shown when it cannot be read.
const SoundTable *sound_table_find(const char *name);
// The built-in tables: "default_four_stroke", "default_two_stroke".
const SoundTable *builtin_sound_table(int two_stroke);
// Frees every loaded table (the samples stay cached).
void free_sound_tables();

// The per-slot engine sounds, and the session's entries into them: a racer's sound loaded
// for its bike (its bike texture picks the sound), released, and its demo gain set.
EngineSound *engine_sound_of(int slot);  // null when out of range
void engine_sound_attach(Racer *racer, int slot);
void engine_sound_detach(Racer *racer, int slot);
void engine_sound_set_gain(Racer *racer, int slot, float gain);
// The frame's sound step: every racer with a bike and a voice is fed with its volume.
// `factor` is the frame factor (volume x 0.1 included), `comp_volume` the others' factor.
void sound_frame_engines(float factor, float comp_volume, int viewed_slot);

// Tests: frees tables, forgets the device and the listener (the sample cache stays).
void sound_reset_for_tests();
