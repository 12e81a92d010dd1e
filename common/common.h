// The bottom of the house: Vec3, growable arrays, SHA-1, the MT19937 generator, the build
// fingerprint and the player's message lines. Every folder may include this; it includes
// nothing of the project, and reaches the platform's log through the hooks below.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

// ---- units and the simulation clock ----
constexpr double TICK = 1.0 / 128.0;  // s, one simulation tick

// ---- small maths helpers ----
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int clamp_int(long long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : (int)v; }

// ---- Vec3: three 32-bit floats, y up, x east, z south ----
struct Vec3 {
  float x, y, z;
};
inline Vec3 vec3(float x, float y, float z) { return Vec3{x, y, z}; }
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float vec3_dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 vec3_cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float vec3_length(Vec3 a) { return std::sqrt(vec3_dot(a, a)); }
inline Vec3 vec3_normalize(Vec3 a) {  // the zero vector stays zero
  float l = vec3_length(a);
  return l > 0 ? a * (1.0f / l) : a;
}

// ---- growable arrays: data, capacity, count, element size; capacity doubles when full ----
struct Growable {
  void *data;
  int capacity;      // elements
  int count;         // elements in use
  int element_size;  // bytes
};
void growable_init(Growable *g, int element_size);
// Appends one element (copied from `element`, or zeroed when null); returns its address.
// Allocation failure ends the program through common_out_of_memory.
void *growable_push(Growable *g, const void *element);
void *growable_at(Growable *g, int index);
void growable_clear(Growable *g);  // count 0, keeps the storage
void growable_free(Growable *g);

// ---- SHA-1 ----
struct Sha1 {
  uint32_t state[5];
  uint64_t length;  // bytes hashed so far
  uint8_t block[64];
  int used;         // bytes in `block`
};
void sha1_init(Sha1 *s);
void sha1_update(Sha1 *s, const void *data, size_t length);
void sha1_final(Sha1 *s, uint8_t digest[20]);
// 40 lower-case hex digits plus the terminator.
void sha1_hex(const uint8_t digest[20], char out[41]);

// ---- MT19937: the published 32-bit Mersenne Twister ----
struct Mt19937 {
  uint32_t state[624];
  int index;
};
void mt_seed(Mt19937 *mt, uint32_t seed);
uint32_t mt_next(Mt19937 *mt);

// ---- where the shared helpers report ----
// The platform layer installs its log and its out-of-memory exit here when it starts (a
// static registration in platform/velk_log.cpp, so every program that links the log has
// them). Without them text goes to standard error and allocation failure aborts.
struct CommonHooks {
  void (*log)(const char *text, const char *tail);  // one log entry: text, then tail
  void (*out_of_memory)();  // must not return
};
void common_set_hooks(const CommonHooks *hooks);
void common_log(const char *text, const char *tail);
[[noreturn]] void common_out_of_memory();

// ---- the build fingerprint ----
constexpr int FINGERPRINT_SIZE = 32;  // bytes
// A fixed 32-byte identification of the running build (demos and race servers check it).
void build_fingerprint(uint8_t out[FINGERPRINT_SIZE]);
// The fingerprint's short form for people: the first six bytes as 12 lower-case hex digits.
constexpr int BUILD_FINGERPRINT_SHORT_CHARS = 12;
void build_fingerprint_short(char out[BUILD_FINGERPRINT_SHORT_CHARS + 1]);
// The build label the game shows (the loading screen, --version).
constexpr const char *BUILD_LABEL = "2015-03-14-1251 snapshot";
// "Dirtvane <label>, build <short fingerprint>": what --version prints.
constexpr int BUILD_VERSION_CHARS = 63;
void build_version(char out[BUILD_VERSION_CHARS + 1]);

// ---- messages to the player ----
constexpr int MESSAGE_LOG_LINES = 1000;
constexpr int MESSAGE_LINE_CHARS = 127;

struct MessageLog {
  char lines[MESSAGE_LOG_LINES][MESSAGE_LINE_CHARS + 1];
  int write_index;  // next line written; wraps from 999 to 0
  int visible;      // lines shown outside the console
  double expiry;    // s on the FrameTiming total clock
};

// The one way notices reach the player: logged whole, kept (cut to 127 characters) in the
// on-screen message log, which the top of the game draws and expires.
void show_message(const char *text);
void show_messagef(const char *format, ...) __attribute__((format(printf, 1, 2)));
const MessageLog *message_log();
void message_log_clear();
// How many lines may be visible at once (the configuration's message_lines).
void message_log_set_max_visible(int lines);
// Hides one visible line when the expiry time has passed (once per frame).
void message_log_expire(double total);
