// The software mixer: one second of 40 looping voices at 44 100 Hz stereo, mixed in
// fragments of 1/64 s. The counter `realtime` is the share of one core that mixing in
// real time costs (goal: under 1%); the baseline, timed in the same run, mixes nothing and
// only clears and converts the same blocks, so the ratio shows what the voices add.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_pair.h"
#include "platform/velk.h"
#include "platform/velk_mixer.h"

namespace {

constexpr int kRate = 44100;
constexpr int kVoices = 40;
constexpr int kFragment = kRate / 64;  // 689 samples
constexpr int kFragments = 64;         // one second

struct MixerRig {
  std::vector<MixerVoice *> voices;
  std::vector<uint8_t> out;
  MixerRig(int budget, int voices_playing) : out(kFragment * 2) {
    mixer_reset();
    mixer_open(kRate, 1, budget, kFragment);
    std::vector<uint8_t> wave(32768);
    for (size_t i = 0; i < wave.size(); i++) wave[i] = (uint8_t)(128 + ((i * 37) % 97) - 48);
    for (int v = 0; v < voices_playing; v++) {
      MixerVoice *voice = mixer_voice_create((int)wave.size(), wave.data(), 0);
      mixer_voice_set_loop(voice, 1);
      mixer_voice_set_rate(voice, 8000 + v * 1500);  // engine notes at their own pitches
      mixer_voice_set_volume(voice, 4000 + v * 700);
      mixer_voice_set_pan(voice, -30000 + v * 1500);
      mixer_voice_play(voice);
      voices.push_back(voice);
    }
  }
  ~MixerRig() {
    for (MixerVoice *v : voices) mixer_voice_release(v);
    mixer_reset();
  }
  void one_second() {
    for (int f = 0; f < kFragments; f++) {
      mixer_mix8(kFragment, out.data());
      benchmark::DoNotOptimize(out.data());
    }
  }
};

// The baseline: what mixing nothing costs, clearing one accumulator block and converting it
// to bytes, fragment by fragment as the mixer does.
void clear_and_convert_one_second(std::vector<uint8_t> *out) {
  static int32_t accum[2][kFragment];
  for (int f = 0; f < kFragments; f++) {
    memset(accum, 0, sizeof accum);
    benchmark::DoNotOptimize(accum);
    uint8_t *o = out->data();
    for (int i = 0; i < kFragment; i++)
      for (int h = 0; h < 2; h++) {
        int32_t sum = accum[h][i];
        *o++ = sum < -127 ? 0 : sum > 126 ? 255 : (uint8_t)(sum + 128);
      }
    benchmark::DoNotOptimize(out->data());
  }
}

void mix_against_baseline(benchmark::State &state, int budget) {
  MixerRig rig(budget, kVoices);
  std::vector<uint8_t> out(kFragment * 2);
  bench_pair::PairTimes t = bench_pair::time_pair(
      state, [&] { rig.one_second(); }, [&] { clear_and_convert_one_second(&out); });
  // Seconds of processor time per second of sound.
  state.counters["realtime"] = t.subject_cpu / (double)state.iterations();
}

// The game's default channel budget: 16 voice halves heard, the rest only advance.
void BM_Mix40VoicesBudget16(benchmark::State &state) { mix_against_baseline(state, 16); }
BENCHMARK(BM_Mix40VoicesBudget16)->Unit(benchmark::kMillisecond);

// Every voice heard on both sides.
void BM_Mix40VoicesAllHeard(benchmark::State &state) { mix_against_baseline(state, 2 * kVoices); }
BENCHMARK(BM_Mix40VoicesAllHeard)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
