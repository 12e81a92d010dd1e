// Shared helpers: SHA-1 against sha1sum, MT19937 against its reference outputs, growable arrays.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "common/common.h"

// Runs the init, update and final sequence with the whole text in one update and returns the
// 40-character lowercase hex digest; the hex buffer has 41 bytes to hold the terminating zero.
static std::string sha1_of(const std::string &text) {
  Sha1 s;
  sha1_init(&s);
  sha1_update(&s, text.data(), text.size());
  uint8_t d[20];
  sha1_final(&s, d);
  char hex[41];
  sha1_hex(d, hex);
  return hex;
}

// Gets a reference digest from the system sha1sum tool. It writes the text to a unique temporary
// file (mkstemp replaces the six X's) and reads the first 40 output characters. A failed popen or
// a short read gives an empty string, so the comparison fails rather than passing.
static std::string sha1sum_of(const std::string &text) {
  char path[] = "/tmp/dv_sha1_XXXXXX";
  int fd = mkstemp(path);
  FILE *f = fdopen(fd, "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  std::string cmd = std::string("sha1sum ") + path;
  FILE *p = popen(cmd.c_str(), "r");
  char out[41] = {0};
  if (p) {
    if (fread(out, 1, 40, p) != 40) out[0] = 0;
    pclose(p);
  }
  remove(path);
  return out;
}

TEST(Sha1, MatchesSha1sumAcrossBlockBoundaries) {
  EXPECT_EQ(sha1_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // Lengths 55, 56, 63, 64 and 65 sit around the 64-byte block, where the padding and the length
  // field may spill into an extra block; 1000 and 70000 span many blocks. Adding i >> 8 keeps the
  // pattern from repeating every 256 bytes.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 1000u, 70000u}) {
    std::string text;
    for (size_t i = 0; i < n; i++) text += (char)(i * 7 + (i >> 8));
    SCOPED_TRACE(n);
    EXPECT_EQ(sha1_of(text), sha1sum_of(text));
  }
}

TEST(Sha1, PiecewiseUpdatesEqualOneUpdate) {
  std::string text(1000, 'x');
  for (size_t i = 0; i < text.size(); i++) text[i] = (char)(i * 31);
  Sha1 s;
  sha1_init(&s);
  // Feeds 37-byte pieces, a size that does not divide 64, so pieces straddle block boundaries; 27
  // pieces cover 999 bytes and the last piece is 1 byte.
  for (size_t i = 0; i < text.size(); i += 37)
    sha1_update(&s, text.data() + i, std::min<size_t>(37, text.size() - i));
  uint8_t d[20];
  sha1_final(&s, d);
  char hex[41];
  sha1_hex(d, hex);
  EXPECT_EQ(hex, sha1_of(text));
}

TEST(Mt19937, ReferenceOutputs) {
  // The generator's published first output for seed 5489 and the 10000th output
  // that the C++ standard fixes for the same seed.
  Mt19937 mt;
  mt_seed(&mt, 5489);
  EXPECT_EQ(mt_next(&mt), 3499211612u);
  // Calls for i = 2..9999 make 9998 more outputs; with the first that is 9999, so the next call
  // returns the 10000th.
  for (int i = 2; i < 10000; i++) mt_next(&mt);
  EXPECT_EQ(mt_next(&mt), 4123659995u);
  // 2000 outputs exceed three times the generator's 624-word state, so several state regenerations
  // are compared against the standard library's engine.
  std::mt19937 ref(12345);
  mt_seed(&mt, 12345);
  for (int i = 0; i < 2000; i++) ASSERT_EQ(mt_next(&mt), ref()) << i;
}

TEST(Growable, DoublesAndKeepsElements) {
  Growable g;
  growable_init(&g, sizeof(int));
  for (int i = 0; i < 100; i++) growable_push(&g, &i);
  EXPECT_EQ(g.count, 100);
  // After 100 pushes the capacity is the power of two 128, as doubling gives.
  EXPECT_EQ(g.capacity, 128);
  for (int i = 0; i < 100; i++) EXPECT_EQ(*(int *)growable_at(&g, i), i);
  // Pushing a null element is expected to append a zeroed slot and return a pointer to it.
  EXPECT_EQ(*(int *)growable_push(&g, nullptr), 0);
  growable_free(&g);
  EXPECT_EQ(g.count, 0);
}
