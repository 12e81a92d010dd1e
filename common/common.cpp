// Shared helpers: vector maths, growable arrays, SHA-1, MT19937 and the build fingerprint.
#include "common/common.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/data_digests.h"

// ---- per process: set once by the platform layer ----
static CommonHooks s_hooks;

// A null pointer restores empty hooks, which sends logging back to stderr.
void common_set_hooks(const CommonHooks *hooks) { s_hooks = hooks ? *hooks : CommonHooks{}; }

void common_log(const char *text, const char *tail) {
  // text and tail go to the hook separately; without a hook they are printed back to back.
  if (s_hooks.log) s_hooks.log(text, tail);
  else fprintf(stderr, "%s%s", text, tail);
}

void common_out_of_memory() {
  // The hook runs first, then the message and abort, so the process ends unless the hook itself
  // never returns.
  if (s_hooks.out_of_memory) s_hooks.out_of_memory();
  fputs("Out of virtual memory\n", stderr);
  abort();
}

void build_fingerprint(uint8_t out[FINGERPRINT_SIZE]) {
  static_assert(FINGERPRINT_SIZE == 32, "a SHA-1 and a 12-byte tag");
  // The build's identity: program, compiler, word size and the data set it was built for.
  std::string identity = std::string("Dirtvane build|") + __VERSION__ + "|" +
                         std::to_string(sizeof(void *) * 8) + "|" + GAME_DATA_DIGEST + "|" +
                         FIXED_FILES_DIGEST;
  // Any part of the identity string, including the compiler's __VERSION__ text and the pointer
  // width (64 on a 64-bit build), changes the digest.
  Sha1 s;
  sha1_init(&s);
  sha1_update(&s, identity.data(), identity.size());
  sha1_final(&s, out);
  // Bytes 20..31 hold the fixed tag, not hash output.
  memcpy(out + 20, "Dirtvane0001", 12);
}

void build_fingerprint_short(char out[BUILD_FINGERPRINT_SHORT_CHARS + 1]) {
  uint8_t print[FINGERPRINT_SIZE];
  build_fingerprint(print);
  // Each snprintf writes two hex digits plus a terminator that the next pair overwrites, so 16
  // chars take the first 8 fingerprint bytes.
  for (int i = 0; i < BUILD_FINGERPRINT_SHORT_CHARS / 2; i++)
    snprintf(out + 2 * i, 3, "%02x", print[i]);
  out[BUILD_FINGERPRINT_SHORT_CHARS] = 0;
}

void build_version(char out[BUILD_VERSION_CHARS + 1]) {
  char print[BUILD_FINGERPRINT_SHORT_CHARS + 1];
  build_fingerprint_short(print);
  // The text is cut at BUILD_VERSION_CHARS if the label is long.
  snprintf(out, BUILD_VERSION_CHARS + 1, "Dirtvane %s, build %s", BUILD_LABEL, print);
}

void growable_init(Growable *g, int element_size) {
  g->data = nullptr;
  g->capacity = 0;
  g->count = 0;
  g->element_size = element_size;
}

void *growable_push(Growable *g, const void *element) {
  if (g->count == g->capacity) {
    // Capacity starts at 8 and doubles (8, 16, 32, ...), so n pushes cost O(n) copying overall.
    int capacity = g->capacity ? g->capacity * 2 : 8;
    // realloc may move the block, so pointers from earlier push or at calls don't survive a push
    // that grows the array.
    void *data = realloc(g->data, (size_t)capacity * g->element_size);
    // On failure, common_out_of_memory aborts, so g is never left with null data.
    if (!data) common_out_of_memory();
    g->data = data;
    g->capacity = capacity;
  }
  char *at = (char *)g->data + (size_t)g->count * g->element_size;
  // A null element pushes a zero-filled slot, which the caller fills through the returned pointer.
  if (element) memcpy(at, element, g->element_size);
  else memset(at, 0, g->element_size);
  g->count++;
  return at;
}

void *growable_at(Growable *g, int index) {
  // There is no bounds check: index must be below count.
  return (char *)g->data + (size_t)index * g->element_size;
}

// The allocation and capacity are kept for reuse.
void growable_clear(Growable *g) { g->count = 0; }

void growable_free(Growable *g) {
  free(g->data);
  // g is reinitialised with the same element size, so it is ready for pushes again.
  growable_init(g, g->element_size);
}

// ---- SHA-1 (FIPS 180-1) ----
static uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static void sha1_block(Sha1 *s, const uint8_t *p) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++)
    w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 |
           p[4 * i + 3];
  // Expands the 16 big-endian input words to 80.
  for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = s->state[0], b = s->state[1], c = s->state[2], d = s->state[3], e = s->state[4];
  for (int i = 0; i < 80; i++) {
    uint32_t f, k;
    // Four rounds of 20 steps, each with its own function and constant.
    if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
    else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
    else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
    else f = b ^ c ^ d, k = 0xCA62C1D6;
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  // Adding into the running state chains each block onto the ones before it.
  s->state[0] += a;
  s->state[1] += b;
  s->state[2] += c;
  s->state[3] += d;
  s->state[4] += e;
}

void sha1_init(Sha1 *s) {
  static const uint32_t init[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  memcpy(s->state, init, sizeof init);
  s->length = 0;
  s->used = 0;
}

void sha1_update(Sha1 *s, const void *data, size_t length) {
  const uint8_t *p = (const uint8_t *)data;
  s->length += length;
  while (length > 0) {
    // Whole blocks are hashed straight from the input when nothing is buffered, which skips the
    // copy.
    if (s->used == 0 && length >= 64) {
      sha1_block(s, p);
      p += 64;
      length -= 64;
      continue;
    }
    size_t n = 64 - s->used;
    if (n > length) n = length;
    memcpy(s->block + s->used, p, n);
    s->used += (int)n;
    p += n;
    length -= n;
    // A full buffer is hashed and emptied; partial input waits for the next call or for
    // sha1_final.
    if (s->used == 64) {
      sha1_block(s, s->block);
      s->used = 0;
    }
  }
}

void sha1_final(Sha1 *s, uint8_t digest[20]) {
  // The bit length is taken before padding, because the padding updates below also add to length.
  uint64_t bits = s->length * 8;
  uint8_t pad = 0x80;
  sha1_update(s, &pad, 1);
  uint8_t zero = 0;
  while (s->used != 56) sha1_update(s, &zero, 1);
  uint8_t len[8];
  // Both the length here and the digest below are big-endian.
  for (int i = 0; i < 8; i++) len[i] = (uint8_t)(bits >> (56 - 8 * i));
  sha1_update(s, len, 8);
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 4; j++) digest[4 * i + j] = (uint8_t)(s->state[i] >> (24 - 8 * j));
}

void sha1_hex(const uint8_t digest[20], char out[41]) {
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 20; i++) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  out[40] = 0;
}

// ---- MT19937 (Matsumoto and Nishimura, 1998) ----
void mt_seed(Mt19937 *mt, uint32_t seed) {
  mt->state[0] = seed;
  for (int i = 1; i < 624; i++)
    mt->state[i] = 1812433253u * (mt->state[i - 1] ^ (mt->state[i - 1] >> 30)) + (uint32_t)i;
  // An index of 624 forces a full regeneration on the first mt_next.
  mt->index = 624;
}

uint32_t mt_next(Mt19937 *mt) {
  if (mt->index >= 624) {
    // All 624 words are regenerated at once when the previous batch is used up.
    for (int i = 0; i < 624; i++) {
      uint32_t y = (mt->state[i] & 0x80000000u) | (mt->state[(i + 1) % 624] & 0x7fffffffu);
      mt->state[i] = mt->state[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1) ? 0x9908B0DFu : 0);
    }
    mt->index = 0;
  }
  uint32_t y = mt->state[mt->index++];
  // Tempering mixes the word's bits before output; the stored state is left unchanged.
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}
