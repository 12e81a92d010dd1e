// The engine sounds of the starter data set: synthesised cycle recordings for a four-stroke
// and a two-stroke sound table, and the .braap tuning of every engine class.
#include <cmath>
#include <string>
#include <vector>

#include "tools/dvgen/dvgen.h"

constexpr int CYCLE_SAMPLES = 1024;  // per engine cycle in a recording
constexpr int CYCLES = 4;            // cycles per recording
constexpr double TWO_PI = 6.283185307179586;

struct EngineVoice {
  const char *prefix;  // sample names: sounds/<prefix>_<row>_<column>.raw
  double rows[3];      // rpm of the recordings
  double firings;      // per revolution
  double resonances[3];  // Hz: the cylinder and header ringing after each firing
  double decay;        // s: how fast the ringing dies
  double rasp;         // share of broadband noise in the pulse (two-strokes rasp)
  const char *remap;   // segment order of the table's cells ("" none)
};

static const EngineVoice FOUR_STROKE = {"fs", {1500, 5000, 10000}, 0.5, {180, 420, 950}, 0.010, 0.12,
                                        "0 2 1 3 "};
static const EngineVoice TWO_STROKE = {"ts", {2500, 7500, 13000}, 1.0, {310, 760, 1900}, 0.005, 0.35,
                                       ""};

// One recording of CYCLES firings at `rpm` and `load`: a sharp pressure pulse at each
// firing, ringing at fixed frequencies (so a faster engine rings fewer periods per cycle),
// with small cycle-to-cycle differences in strength and timing.
static std::vector<int16_t> record_cell(const EngineVoice &e, double rpm, double load, Rng *rng) {
  double period = 60.0 / (rpm * e.firings);  // s per firing
  double dt = period / CYCLE_SAMPLES;
  std::vector<double> wave(CYCLE_SAMPLES * CYCLES);
  double strength = 0.35 + 0.65 * load;
  double bright = 0.4 + 0.6 * load;  // harder firing: more of the high ringing
  for (int c = 0; c < CYCLES; c++) {
    double a = strength * rng_range(rng, 0.85, 1.0);
    double lag = rng_range(rng, 0, 0.02);
    for (int i = 0; i < CYCLE_SAMPLES; i++) {
      double t = i * dt - lag * period;
      double v = 0;
      if (t >= 0) {
        double env = exp(-t / e.decay);
        v += env * sin(TWO_PI * e.resonances[0] * t);
        v += 0.6 * bright * env * sin(TWO_PI * e.resonances[1] * t + 0.7);
        v += 0.35 * bright * exp(-t / (e.decay * 0.5)) * sin(TWO_PI * e.resonances[2] * t + 1.9);
        v += e.rasp * bright * exp(-t / (e.decay * 0.7)) * rng_range(rng, -1, 1);
      }
      v += 0.03 * rng_range(rng, -1, 1);  // intake and mechanical hiss
      wave[c * CYCLE_SAMPLES + i] = a * v;
    }
  }
  double peak = 1e-9;
  for (double v : wave) peak = fmax(peak, fabs(v));
  double level = 0.7 * (0.5 + 0.5 * load) / peak;
  std::vector<int16_t> out(wave.size());
  for (size_t i = 0; i < wave.size(); i++) out[i] = (int16_t)lrint(wave[i] * level * 32767);
  return out;
}

static int gen_table(const EngineVoice &e, const char *table_name, uint64_t seed) {
  Rng rng;
  rng_seed(&rng, seed);
  std::string text = "SOUNDTABLE 3 2\n";
  text += strf("%g %g %g\n0 1\n", e.rows[0], e.rows[1], e.rows[2]);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 2; c++) {
      std::string name = strf("sounds/%s_%d_%d.raw", e.prefix, r, c);
      std::vector<int16_t> s = record_cell(e, e.rows[r], c, &rng);
      std::vector<uint8_t> bytes(s.size() * 2);
      for (size_t i = 0; i < s.size(); i++) {
        bytes[2 * i] = (uint8_t)(s[i] & 0xff);
        bytes[2 * i + 1] = (uint8_t)((uint16_t)s[i] >> 8);
      }
      if (!out_write(name, bytes.data(), bytes.size())) return 0;
      text += strf("%s-1 %d @%s\n", e.remap, CYCLES, name.c_str());
    }
  return out_write_text(strf("sounds/%s", table_name), text);
}

int gen_sounds() {
  if (!gen_table(FOUR_STROKE, "fourstroke.table", 450) || !gen_table(TWO_STROKE, "twostroke.table", 125))
    return 0;
  struct Braap {
    const char *file, *text;
  };
  static const Braap files[] = {
      {"default450f.braap",
       "# 450 four-stroke: a big single thumping through a long header and pipe\n"
       "soundtable @sounds/fourstroke.table\n"
       "minrpm 1100\nlowtorque -4\nhightorque 24\n"
       "pipe 5.0 0.92 -0.85 0 15\n"
       "bias 0 -40 25 -10 35 -25   # a lumpy idle: firings come unevenly\n"
       "scale 1\n"},
      {"default250f.braap",
       "# 250 four-stroke: a smaller single that revs high, shorter pipe, crisper note\n"
       "soundtable @sounds/fourstroke.table\n"
       "minrpm 1600\nlowtorque -2.5\nhightorque 14\n"
       "pipe 3.6 0.7 -0.8 0 15\n"
       "bias 0 -20 15 -5\n"
       "scale 1 1.005 0.995\n"},
      {"default125.braap",
       "# 125 two-stroke: fires every turn through a short expansion chamber, rasping\n"
       "soundtable @sounds/twostroke.table\n"
       "minrpm 1800\nlowtorque -1.5\nhightorque 9\n"
       "pipe 1.4 0.35 -0.7 0 11\n"
       "pipe 2.6 0.2 0.25 12 15   # the chamber's cone sends a weak echo back late\n"
       "bias 0\nscale 1 0.99 1.01 1\n"},
      {"default250.braap",
       "# 250 two-stroke: a bigger chamber, more bark than the 125\n"
       "soundtable @sounds/twostroke.table\n"
       "minrpm 1500\nlowtorque -3\nhightorque 18\n"
       "pipe 1.9 0.4 -0.75 0 15\n"
       "bias 0 -15 10\nscale 1\n"},
      {"default50.braap",
       "# 50 cc two-stroke: a small buzz with a short pipe\n"
       "minrpm 1500\nlowtorque -1\nhightorque 2\n"
       "pipe 0.9 0.2 -0.6 0 15\n"},
  };
  for (const Braap &b : files)
    if (!out_write_text(b.file, b.text)) return 0;
  return 1;
}
