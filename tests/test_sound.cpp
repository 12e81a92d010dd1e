// Engine sound: the pipe, .braap and sound table files with their errors, the synthesis
// timing, and recordings through the mixer's readback output: the fundamental follows the
// firing frequency, Doppler shift, pan and the demo gain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_model.h"
#include "core/core.h"
#include "files/files.h"
#include "platform/velk_audio.h"
#include "race/race.h"
#include "sound/sound_local.h"
#include "tests/test_support.h"

using test_support::TempHomeTest;
using test_support::write_file;

namespace {

::testing::Environment *const env =
    ::testing::AddGlobalTestEnvironment(new test_support::LoggedEnvironment("sound"));

std::string last_message() {
  const MessageLog *log = message_log();
  int i = (log->write_index + MESSAGE_LOG_LINES - 1) % MESSAGE_LOG_LINES;
  return log->lines[i];
}
std::string message_before_last() {
  const MessageLog *log = message_log();
  int i = (log->write_index + MESSAGE_LOG_LINES - 2) % MESSAGE_LOG_LINES;
  return log->lines[i];
}

int delay_of(const EngineSound &s, int tap) { return ENGINE_RING - s.tap_offset[tap]; }

class SoundFiles : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    sound_reset_for_tests();
    message_log_clear();
    sound = new EngineSound();
  }
  void TearDown() override {
    delete sound;
    sound_reset_for_tests();
    TempHomeTest::TearDown();
  }
  // Loads the sound for a bike texture of the data directory holding `braap`.
  void load_with(const char *braap) {
    write_file(dir + "/data/bikes/tex.braap", braap);
    engine_sound_load(sound, nullptr, "@bikes/tex.png");
  }
  void write_sample(const char *name, int samples) {
    std::string bytes((size_t)samples * 2, '\0');
    for (int i = 0; i < samples; i++) bytes[2 * i + 1] = (char)(i % 64);
    write_file(dir + "/data/" + name, bytes);
  }
  EngineSound *sound = nullptr;
};

// ---- the pipe ----
TEST_F(SoundFiles, TemplatePipesAndPipeLines) {
  engine_sound_load(sound, nullptr, nullptr);  // the four-stroke template
  EXPECT_EQ(delay_of(*sound, 0), 386);
  EXPECT_EQ(delay_of(*sound, 15), 315);
  for (int i = 0; i < PIPE_TAPS; i++) EXPECT_FLOAT_EQ(sound->tap_gain[i], -0.053125f);
  EngineSound *two = new EngineSound();
  set_pipe(two, 1.75f, 0.3f, -0.75f, 0, 15);
  EXPECT_EQ(delay_of(*two, 0), 135);
  EXPECT_EQ(delay_of(*two, 15), 112);
  EXPECT_FLOAT_EQ(two->tap_gain[7], -0.046875f);
  delete two;

  struct Case {
    const char *braap;
    int tap, delay;
    float gain, other_gain;
  } cases[] = {
      {"pipe 5\n", 15, 315, -0.053125f, -0.053125f},          // the four-stroke pipe again
      {"pipe 5 1 -0.85 3 3\n", 3, 386, -0.85f, 0},             // one tap, the rest silent
      {"minrpm 900\n", 0, 0, 0, 0},                            // no pipe line: no echo at all
      {"pipe 5 1 -0.85 3 3\npipe 5 1 -0.5 9 9\n", 9, 386, -0.5f, 0},  // lines build one pipe
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.braap);
    load_with(c.braap);
    if (c.delay) {
      EXPECT_EQ(delay_of(*sound, c.tap), c.delay);
    }
    EXPECT_FLOAT_EQ(sound->tap_gain[c.tap], c.gain);
    EXPECT_FLOAT_EQ(sound->tap_gain[c.tap == 0 ? 1 : 0], c.other_gain);
  }
}

// ---- .braap lines and the search beside the texture ----
TEST_F(SoundFiles, BraapLinesAndSearch) {
  load_with("# tuned\nminrpm 1500 # idle\nlowtorque -4\nhightorque 9\n  bias 10 -10 x 5\n"
            "scale\nbiased 3\nnonsense line\n");
  EXPECT_FLOAT_EQ(sound->min_rpm, 1500);
  EXPECT_FLOAT_EQ(sound->low_torque, -4);
  EXPECT_FLOAT_EQ(sound->high_torque, 9);
  ASSERT_EQ(sound->bias_count, 2);  // reading stops at the first word that is no number
  EXPECT_FLOAT_EQ(sound->bias[1], -10);
  ASSERT_EQ(sound->scale_count, 1);  // left empty: {1}
  EXPECT_FLOAT_EQ(sound->scale[0], 1);

  // rx-alt1-red.png tries rx-alt1-red, rx-alt1 and rx; a name without "." goes straight
  // to the class default (here none: the template stays).
  write_file(dir + "/data/bikes/rx.braap", "minrpm 777\n");
  engine_sound_load(sound, nullptr, "@bikes/rx-alt1-red.png");
  EXPECT_FLOAT_EQ(sound->min_rpm, 777);
  engine_sound_load(sound, nullptr, "@bikes/rx-alt1-red");
  EXPECT_FLOAT_EQ(sound->min_rpm, 1000);
  EXPECT_FLOAT_EQ(sound->tap_gain[0], -0.053125f);  // the template's pipe
}

// ---- sound table files ----
TEST_F(SoundFiles, SoundTableLoadsWithRemapLists) {
  write_sample("a.raw", 400);
  write_sample("b.raw", 301);  // an odd last byte is dropped
  write_file(dir + "/data/t.table",
             "SOUNDTABLE 1 2\n3000\n0 1\n5 1 -1 2 @a.raw\n-1 3.9 @b.raw\n");
  load_with("soundtable   @t.table  \n");
  ASSERT_STREQ(sound->table->name, "@t.table");
  const SoundCell *c = sound->table->cells;
  EXPECT_EQ(c[0].cycles, 2);
  ASSERT_EQ(c[0].remap_count, 2);
  EXPECT_EQ(c[0].remap[0], 1);  // 5 mod 2
  EXPECT_EQ(c[1].cycles, 3);
  EXPECT_EQ(c[1].length, 301);
  EXPECT_FLOAT_EQ(c[1].column_value, 1);
  EXPECT_FLOAT_EQ(c[1].row_value, 3000);
  EXPECT_FLOAT_EQ(c[0].data[1], 256 / 32768.0f);
  // A second bike naming the same table shares it.
  EngineSound *other = new EngineSound();
  engine_sound_load(other, nullptr, "@bikes/tex.png");
  EXPECT_EQ(other->table, sound->table);
  delete other;
}

TEST_F(SoundFiles, BadSoundTablesKeepTheTemplate) {
  write_sample("a.raw", 64);
  write_file(dir + "/data/empty.raw", "");
  struct Case {
    const char *table, *message, *first;  // first: the cell's message, or null
  } cases[] = {
      {"SOUNDTABLE 1 1\n0\n0\n1 x -1 1 @a.raw\n", "Error reading '@t.table'", "(0, 0) Bad remap entry"},
      {"SOUNDTABLE 1 2\n0\n0 1\n-1 1 @a.raw\n-1 1 @none.raw\n", "Error reading '@t.table'",
       "(0, 1) Error reading '@none.raw'"},
      {"SOUNDTABLE 1 1\n0\n0\n-1 1 @empty.raw\n", "Error reading '@t.table'",
       "(0, 0) Error reading '@empty.raw'"},
      {"SOUNDTABLE 1 1\n0\n0\n-1 0 @a.raw\n", "Error reading '@t.table'",
       "(0, 0) Error reading '@a.raw'"},  // no cycle to play
      {"SOUNDTABLE 1 1\n0\n0\n-1\n", "Error reading '@t.table'", "(0, 0) Error reading ''"},
      {"SOUNDTAB 1 1\n", "Error reading '@t.table'", nullptr},
      {"SOUNDTABLE 0 4\n", "Error reading '@t.table'", nullptr},
      {"SOUNDTABLE 2 1\n100\n", "Error reading '@t.table'", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.table);
    free_sound_tables();
    write_file(dir + "/data/t.table", c.table);
    load_with("soundtable @t.table\n");
    EXPECT_STREQ(sound->table->name, "default_four_stroke");
    EXPECT_EQ(last_message(), c.message);
    if (c.first) {
      EXPECT_EQ(message_before_last(), c.first);
    }
  }
}

// ---- synthesis timing ----
TEST_F(SoundFiles, FirstBatchAndFiringRate) {
  engine_sound_load(sound, nullptr, nullptr);
  EXPECT_EQ(sound->write_position, 11025);
  // The first firing comes after about 4410 samples at the initial 10 Hz.
  engine_sound_synthesise(sound, 4409, 600, 0);
  EXPECT_EQ(sound->cycle_counter, 0);
  engine_sound_synthesise(sound, 2, 600, 0);
  EXPECT_EQ(sound->cycle_counter, 1);
  // 600 rpm is held at the minimum 1000: 1000 x 0.5 / 60 = 8.33 Hz.
  EXPECT_NEAR(sound->frequency, 1000 * 0.5f / 60, 1e-3);
  EXPECT_EQ(sound->write_position, 11025 + 4411);
  // A 50 cc bike at 0 rpm with minimum 0 fires at 5 Hz.
  sound->min_rpm = 0;
  sound->firings_per_rev = 1;
  engine_sound_synthesise(sound, 44100, 0, 0);
  EXPECT_FLOAT_EQ(sound->frequency, 5);
}

double rms(const std::vector<float> &v) {
  double s = 0;
  for (float x : v) s += (double)x * x;
  return std::sqrt(s / (double)v.size());
}

TEST_F(SoundFiles, BuiltinTablesMixByLoad) {
  // Without the pipe the output is (1 - load) x 0.25 W + load x W.
  auto level = [&](float torque) {
    engine_sound_load(sound, nullptr, nullptr);
    set_pipe(sound, 1, 1, 0, 0, 15);
    engine_sound_synthesise(sound, 8820, 3000, torque);
    engine_sound_synthesise(sound, 8820, 3000, torque);
    int from = sound->write_position - 8820;
    std::vector<float> v(sound->ring + from, sound->ring + from + 8820);
    return rms(v);
  };
  double low = level(-2.5f), high = level(2.5f), half = level(0);
  EXPECT_NEAR(low / high, 0.25, 0.01);
  EXPECT_NEAR(half / high, 0.625, 0.01);
}

// ---- recordings through the mixer's readback output ----
constexpr int BLOCK = 441;  // samples per frame: 100 frames a second

// Normalised autocorrelation of a stretch of samples for lags 0 .. max_lag.
std::vector<double> autocorrelation(const std::vector<float> &x, int max_lag) {
  int n = (int)x.size() - max_lag;
  std::vector<double> r(max_lag + 1, 0);
  for (int lag = 1; lag <= max_lag; lag++) {
    double s = 0, e0 = 0, e1 = 0;
    for (int i = 0; i < n; i++) {
      s += x[i] * x[i + lag];
      e0 += x[i] * x[i];
      e1 += x[i + lag] * x[i + lag];
    }
    r[lag] = s / std::sqrt(e0 * e1 + 1e-12);
  }
  return r;
}

// The fundamental (Hz) near `expected`: the strongest periodicity with a period between
// 0.55 and 1.8 times the expected one (so neither the octave above nor the one below), with
// parabolic refinement. 0 when that periodicity is weak or the octave above is stronger.
double fundamental_near(const std::vector<float> &x, int rate, double expected) {
  double T = rate / expected;
  int lo = (int)(0.55 * T), hi = (int)(1.8 * T);
  std::vector<double> r = autocorrelation(x, hi + 1);
  int best = lo;
  for (int lag = lo; lag <= hi; lag++)
    if (r[lag] > r[best]) best = lag;
  double above = 0;
  for (int lag = (int)(0.4 * T); lag <= (int)(0.6 * T); lag++) above = std::max(above, r[lag]);
  // A tuned idle fires unevenly on purpose, so the periodicity need not be strong.
  if (r[best] < 0.35 || above > r[best]) return 0;
  double a = r[best - 1], b = r[best], c = r[best + 1];
  double d = (a - c) / (2 * (a - 2 * b + c));
  return rate / (best + (std::isfinite(d) ? d : 0));
}

class Recording : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::use_test_home("sound"); }
  void SetUp() override {
    sim_reset();
    sound_reset_for_tests();
    physics_world_create();
    audio = velk_readback_open(nullptr, ENGINE_RATE, BLOCK);
    ASSERT_TRUE(audio);
    sound_set_audio(audio);
    Listener *l = sound_listener();
    float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    memcpy(l->orientation, identity, sizeof identity);
  }
  void TearDown() override {
    if (racer.engine_sound) engine_sound_release((EngineSound *)racer.engine_sound);
    if (racer.bike) free_racer(racer.bike);
    racer = Racer{};
    sound_reset_for_tests();
    velk_audio_close(audio);
    physics_world_destroy();
  }
  void make_bike(const char *model, float x, float z) {
    racer.bike = build_racer(model, 0, "1", nullptr, nullptr, nullptr, nullptr);
    dBodyID frame = racer.bike->bodies[FRAME_BODY];
    const dReal *p = dBodyGetPosition(frame);
    translate_racer(racer.bike, x - (float)p[0], -(float)p[1], z - (float)p[2]);
    racer.engine_sound = engine_sound_of(0);
    engine_sound_load(engine_sound_of(0), &racer, racer.bike->texture_names[BIKE_TEXTURE]);
  }
  // Runs `frames` frames at `rpm`; returns the left and right channels (-1 .. 1).
  void run(int frames, float rpm, std::vector<float> *left, std::vector<float> *right = nullptr) {
    for (int f = 0; f < frames; f++) {
      racer.bike->engine_speed = rpm / 9.549296f;
      racer.bike->engine_torque = 40;
      engine_sound_update(&racer, (EngineSound *)racer.engine_sound, 0, volume);
      const uint8_t *b = velk_readback_render(audio);
      for (int i = 0; i < BLOCK; i++) {
        if (left) left->push_back((b[2 * i] - 128) / 128.0f);
        if (right) right->push_back((b[2 * i + 1] - 128) / 128.0f);
      }
    }
  }
  // The fundamental at a steady rpm, measured after the 0.1 s lead has played out.
  double pitch_at(float rpm, double expected) {
    std::vector<float> skip, x;
    run(30, rpm, &skip);
    run(60, rpm, &x);  // 0.6 s: eight firings even at a 250's idle
    return fundamental_near(x, ENGINE_RATE, expected);
  }
  VelkAudio *audio = nullptr;
  Racer racer{};
  float volume = 1;
};

TEST_F(Recording, FundamentalFollowsTheFiringFrequency) {
  struct Case {
    const char *model;
    float firings;
  } cases[] = {{"crf450(2013)", 0.5f}, {"crf250(2013)", 0.5f}, {"kx125", 1}, {"yz250(2012)", 1}};
  for (const Case &c : cases) {
    make_bike(c.model, 0, -10);
    SCOPED_TRACE(c.model);
    // A throttle sweep from idle to the limiter in steps.
    for (float rpm = 1500; rpm <= 12000; rpm += 1500) {
      SCOPED_TRACE(rpm);
      // Below the tuned idle the engine note holds the idle's firing rate.
      float min_rpm = ((EngineSound *)racer.engine_sound)->min_rpm;
      double expected = std::max(rpm, min_rpm) / 60 * c.firings;
      EXPECT_NEAR(pitch_at(rpm, expected), expected, 0.05 * expected);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(Recording, DopplerDropsThePitchAsTheBikePasses) {
  make_bike("crf450(2013)", 0, -200);
  dBodyID frame = racer.bike->bodies[FRAME_BODY];
  auto pitch_moving = [&](float vz) {
    for (int b = 0; b < BIKE_BODY_COUNT; b++) dBodySetLinearVel(racer.bike->bodies[b], 0, 0, vz);
    return pitch_at(6000, 50);
  };
  double coming = pitch_moving(100), going = pitch_moving(-100);
  (void)frame;
  double expected = (1 / (1 - 100 / SPEED_OF_SOUND)) / (1 / (1 + 100 / SPEED_OF_SOUND));
  EXPECT_GT(coming, going);
  EXPECT_NEAR(coming / going - 1, expected - 1, 0.1 * (expected - 1));
}

TEST_F(Recording, PanAndDistanceAndGain) {
  make_bike("crf450(2013)", -20, 0);  // on the listener's left
  std::vector<float> left, right;
  run(40, 5000, &left, &right);
  EXPECT_GT(rms(left), 2 * rms(right));

  // A demo racer without a record for the tick is silent.
  ((EngineSound *)racer.engine_sound)->gain = 0;
  std::vector<float> quiet;
  run(40, 5000, &quiet);
  EXPECT_LT(rms(std::vector<float>(quiet.end() - 4410, quiet.end())), 1e-6);
}

}  // namespace
