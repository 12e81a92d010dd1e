// Engine sound synthesis: one second of audio for 40 and for 160 racers (every firing, the
// four voices and the 16 pipe taps, in frame-sized batches) against mixing one second of
// the same number of silent looping voices, interleaved in the same loop and timed in
// thread CPU time. "ratio" is synthesis time / mixing time; "core_share" the share of one
// core synthesis costs in real time (goal: under 0.15 for 160 racers).
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "platform/velk_mixer.h"
#include "sound/sound.h"

namespace {

constexpr int kFrame = 441;        // samples per batch: 100 frames a second
constexpr int kFragment = 689;     // the mixer's 1/64 s fragment
constexpr int kFragments = 64;

double thread_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void run(benchmark::State &state) {
  int racers = (int)state.range(0);
  std::vector<EngineSound> sounds((size_t)racers);
  for (int i = 0; i < racers; i++) engine_sound_load(&sounds[i], nullptr, nullptr);

  mixer_reset();
  mixer_open(ENGINE_RATE, 1, 2 * racers, kFragment);
  std::vector<uint8_t> silence(ENGINE_RING, 128), out(kFragment * 2);
  std::vector<MixerVoice *> voices;
  for (int v = 0; v < racers; v++) {
    MixerVoice *voice = mixer_voice_create(ENGINE_RING, silence.data(), 0);
    mixer_voice_set_loop(voice, 1);
    mixer_voice_set_volume(voice, 20000);
    mixer_voice_play(voice);
    voices.push_back(voice);
  }

  double synth = 0, mix = 0;
  bool synth_first = true;
  long second = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; pass++) {
      bool do_synth = (pass == 0) == synth_first;
      double c0 = thread_cpu_seconds();
      if (do_synth) {
        for (int f = 0; f < ENGINE_RATE / kFrame; f++)
          for (int i = 0; i < racers; i++) {
            // Each racer revs through its own range; the load follows the throttle.
            float rpm = 2000 + (float)((second * 37 + i * 613 + f * 40) % 9000);
            engine_sound_synthesise(&sounds[i], kFrame, rpm, (float)((f / 25 + i) % 2) * 3 - 1);
          }
        benchmark::DoNotOptimize(sounds[0].ring);
      } else {
        for (int f = 0; f < kFragments; f++) {
          mixer_mix8(kFragment, out.data());
          benchmark::DoNotOptimize(out.data());
        }
      }
      (do_synth ? synth : mix) += thread_cpu_seconds() - c0;
    }
    synth_first = !synth_first;
    second++;
  }
  state.counters["ratio"] = synth / mix;
  state.counters["core_share"] = synth / (double)state.iterations();
  state.counters["mix_core_share"] = mix / (double)state.iterations();
  for (MixerVoice *v : voices) mixer_voice_release(v);
  mixer_reset();
}

void BM_Synthesis40VsMixing40(benchmark::State &state) { run(state); }
void BM_Synthesis160VsMixing160(benchmark::State &state) { run(state); }
BENCHMARK(BM_Synthesis40VsMixing40)->Arg(40)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Synthesis160VsMixing160)->Arg(160)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
