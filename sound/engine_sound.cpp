// Engine note synthesis: four sample voices started at every firing, the exhaust pipe's
// echoes, the 8-bit device sound, and the sound's placement from the listener.
#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_model.h"
#include "common/common.h"
#include "files/files.h"
#include "platform/velk.h"
#include "platform/velk_audio.h"
#include "race/demo.h"
#include "race/race.h"
#include "sound/sound_local.h"

// Turns each racer's rpm and engine torque into 8-bit samples on a looping device sound.
// engine_sound_load fills an EngineSound from an engine template and then from a .braap file.
// engine_sound_update asks engine_sound_synthesise for the samples the device still lacks; that
// mixes four sample voices with the pipe's echoes into the float ring, and it calls fire each time
// the phase completes a firing cycle. fire picks the four table cells around the current rpm and
// load and restarts the voices with bilinear gains. The ring is both the output buffer and the
// pipe's delay line, and place then sets the rate, volume and pan from the listener.
constexpr int RING_MASK = ENGINE_RING - 1;
constexpr int PHASE_ONE = 1 << 24;  // one firing cycle
constexpr int START_WRITE = 11025;  // first write position: a quarter second ahead of play
// At 22050 Hz the step is 2^23, half a cycle per sample, so the single cycle subtracted in fire
// always brings the phase back under PHASE_ONE.
constexpr float MAX_FREQUENCY = ENGINE_RATE / 2.0f;  // Hz: keeps the phase step in range
static_assert((ENGINE_RING & RING_MASK) == 0, "the ring is a power of two");

// ---- per run: the device, the listener and one engine sound per racer slot ----
static struct {
  VelkAudio *audio;
  Listener listener;
  // Indexed by racer slot: a slot's record lives for the whole run and is reloaded on each attach.
  EngineSound sounds[MAX_RACERS];
} s_sound;

Listener *sound_listener() { return &s_sound.listener; }
void sound_set_audio(VelkAudio *audio) { s_sound.audio = audio; }
EngineSound *engine_sound_of(int slot) {
  return slot >= 0 && slot < MAX_RACERS ? &s_sound.sounds[slot] : nullptr;
}

// ---- the pipe ----
void set_pipe(EngineSound *s, float a, float b, float g, int lo, int hi) {
  // Both indices are clamped into 0 .. PIPE_TAPS - 1, with hi never below lo; taps outside lo ..
  // hi keep their previous offset and gain.
  lo = lo < 0 ? 0 : lo > PIPE_TAPS - 1 ? PIPE_TAPS - 1 : lo;
  hi = hi < lo ? lo : hi > PIPE_TAPS - 1 ? PIPE_TAPS - 1 : hi;
  float m = fminf(a, b);
  int n = hi - lo;
  for (int i = lo; i <= hi; i++) {
    int k = i - lo;
    float d = a;
    if (n > 0) {
      float q = (float)k / n;
      // The length shrinks from a by a share of m that grows with k. With a = 5, b = 0.918207 and
      // 16 taps, tap 0 is 5 ft and tap 15 is 5 - 0.918207 * 16 / 16 ≈ 4.08 ft. Using the smaller
      // of a and b keeps d at or above zero for a non-negative a.
      d = a - m * (k + q * q) / (n + 1);
    }
    // The round trip of a pressure wave through the pipe; kept inside the ring.
    double delay = clampd(2.0 * d / SPEED_OF_SOUND * ENGINE_RATE, 0, RING_MASK);
    // The delay == delay test turns a NaN delay into 0 samples. A 5 ft pipe gives 2 * 5 / 1140.63
    // * 44100 ≈ 386 samples.
    int samples = delay == delay ? (int)delay : 0;
    // Storing the ring size minus the delay means (w + offset) & RING_MASK reads the sample
    // written that many positions before w. A zero delay reads ring[w] itself, which is the sample
    // from one full ring ago.
    s->tap_offset[i] = ENGINE_RING - samples;
    // The reflection is shared evenly across the n + 1 taps, so their gains add up to g; -0.85
    // over 16 taps gives about -0.053 each.
    s->tap_gain[i] = g / (n + 1);
  }
}

// ---- loading ----
static int template_of(const char *engine_class) {
  // A null class gives four-stroke. Only the exact class "50" gets the fifty template, a class
  // ending in 'f' such as "450f" is four-stroke, and every other class is two-stroke.
  if (!engine_class) return TEMPLATE_FOUR_STROKE;
  size_t n = strlen(engine_class);
  if (strcmp(engine_class, "50") == 0) return TEMPLATE_FIFTY;
  if (n > 0 && engine_class[n - 1] == 'f') return TEMPLATE_FOUR_STROKE;
  return TEMPLATE_TWO_STROKE;
}

static const char *class_default_file(const char *engine_class) {
  static const struct {
    const char *engine_class, *file;
  } defaults[] = {{"50", "@default50.braap"},     {"125", "@default125.braap"},
                  {"250f", "@default250f.braap"}, {"250", "@default250.braap"},
                  {"450f", "@default450f.braap"}};
  // Matching is exact, so an unknown class gets no default file.
  if (!engine_class) return nullptr;
  for (const auto &d : defaults)
    if (strcmp(d.engine_class, engine_class) == 0) return d.file;
  return nullptr;
}

// The .braap beside a bike texture: rx-alt1-red.png tries rx-alt1-red, rx-alt1, then rx.
static DataFile *open_braap(const char *texture) {
  if (!texture) return nullptr;
  char s[1024];
  // Eight bytes are left spare so that ".braap" still fits when it replaces a shorter extension.
  snprintf(s, sizeof s - 8, "%s", texture);
  char *t = strrchr(s, '/');
  // Only the last path component is searched, so a '.' or '-' in a directory name is never cut.
  t = t ? t + 1 : s;
  char *cut = strrchr(t, '.');
  if (!cut) return nullptr;
  for (;;) {
    strcpy(cut, ".braap");
    if (DataFile *f = datafile_open(s, "rb")) return f;
    *cut = 0;
    // Each round drops the last "-suffix", and ".braap" is then written at that point: rx-alt1-red
    // becomes rx-alt1, then rx, and the search ends when no '-' is left.
    cut = strrchr(t, '-');
    if (!cut) return nullptr;
  }
}

void engine_sound_load(EngineSound *s, const Racer *racer, const char *texture) {
  // The built-in tables and templates must exist before engine_template is read below.
  sound_builtins_make();
  s->voice = nullptr;
  if (s_sound.audio) {
    // The sound starts silent but already playing; place sets its volume each frame. Without a
    // device the voice stays null, and sound_frame_engines then skips this racer.
    s->voice = velk_sound_create(s_sound.audio, ENGINE_RING, nullptr, 0);
    if (s->voice) {
      velk_sound_set_loop(s->voice, 1);
      velk_sound_set_volume(s->voice, 0);
      velk_sound_play(s->voice);
    }
  }
  // Clearing the ring makes the pipe's first echoes start from silence.
  memset(s->ring, 0, sizeof s->ring);
  s->frequency = 10;
  s->gain = 1;
  s->previous_rpm = 1000;
  s->write_position = START_WRITE;
  s->phase = 0;
  s->cycle_counter = 0;

  const char *engine_class =
      racer && racer->bike && racer->bike->model ? racer->bike->model->engine_class : nullptr;
  // With no racer the four-stroke template is used; a bike without a model passes a null class,
  // which also gives four-stroke.
  const EngineTemplate *t = engine_template(racer ? template_of(engine_class) : TEMPLATE_FOUR_STROKE);
  s->table = t->table;
  s->firings_per_rev = t->firings_per_rev;
  s->low_torque = t->low_torque;
  s->high_torque = t->high_torque;
  s->min_rpm = t->min_rpm;
  memcpy(s->tap_offset, t->tap_offset, sizeof s->tap_offset);
  memcpy(s->tap_gain, t->tap_gain, sizeof s->tap_gain);
  // Bias and scale start as one neutral entry each (offset 0, factor 1), so firings are unchanged
  // unless a file sets them.
  s->bias[0] = 0;
  s->bias_count = 1;
  s->scale[0] = 1;
  s->scale_count = 1;

  // A .braap file beside the texture takes priority over the class default file.
  DataFile *f = open_braap(texture);
  if (!f) {
    const char *name = class_default_file(engine_class);
    if (name) f = datafile_open(name, "rb");
  }
  if (f) {
    braap_apply(s, f);
    datafile_close(f);
  }
  // A bias or scale line with no numbers leaves a count of 0; restoring one neutral entry keeps
  // the modulo in fire from dividing by zero.
  if (s->bias_count == 0) s->bias[s->bias_count++] = 0;
  if (s->scale_count == 0) s->scale[s->scale_count++] = 1;

  const SoundCell *first = &s->table->cells[0];
  // Every voice starts on cell 0 with gain 0 and step 0, so nothing sounds until the first firing.
  for (SampleVoice &v : s->voices) v = SampleVoice{first->data, first->length, 0, 0, 0};
}

void engine_sound_release(EngineSound *s) {
  if (s->voice) velk_sound_release(s->voice);
  s->voice = nullptr;
}

// ---- synthesis ----
static int phase_step(float frequency) {
  // 10 Hz gives 10 / 44100 * 2^24 ≈ 3804 per sample, so one cycle completes about every 4410
  // samples.
  return (int)lrint(frequency / ENGINE_RATE * PHASE_ONE);
}

// The first index whose value exceeds v (n when none does).
static int first_above(const SoundCell *cells, int n, int stride, float v, bool rows) {
  // Rows are scanned with stride C down column 0, and columns with stride 1 along row 0. The
  // result is used as the upper neighbour, so values are read as ascending.
  for (int i = 0; i < n; i++) {
    const SoundCell *c = &cells[i * stride];
    if ((rows ? c->row_value : c->column_value) > v) return i;
  }
  return n;
}

// A firing: the rpm of this moment picks the four cells, and each voice starts the next
// cycle of its cell stretched to the new firing period.
static void fire(EngineSound *s, int k, int count, float U, float load) {
  // The counter is taken as unsigned so that the modulo indices below stay non-negative.
  unsigned c = (unsigned)s->cycle_counter;
  // The rpm is interpolated across the batch by the position k of this firing; with 1000 rising to
  // 3000 and k = count / 2 it is 2000.
  float r = s->previous_rpm + ((float)k / count) * (U - s->previous_rpm);
  // Bias and scale step through their lists one firing at a time; a bias of {0, 50} adds 50 rpm on
  // alternate firings.
  r = (r + s->bias[c % (unsigned)s->bias_count]) * s->scale[c % (unsigned)s->scale_count];
  r = fmaxf(r, s->min_rpm);  // fmaxf also turns a NaN into the minimum

  const SoundTable *t = s->table;
  int R = t->rows, C = t->columns;
  int i = first_above(t->cells, R, C, r, true);
  // F is the row below r and G the row above. Below the first row both are 0, and above the last
  // row both are R - 1, so the rpm is never extrapolated.
  int F = i - 1 < 0 ? 0 : i - 1 > R - 1 ? R - 1 : i - 1, G = i < R - 1 ? i : R - 1;
  int j = first_above(t->cells, C, 1, load, false);
  int I = j - 1 < 0 ? 0 : j - 1 > C - 1 ? C - 1 : j - 1, J = j < C - 1 ? j : C - 1;

  // Subtracting one cycle, instead of zeroing, keeps the amount by which the phase overshot.
  s->phase -= PHASE_ONE;
  // e0 numbers the firing; each voice uses it to choose which recorded cycle of its cell to play.
  unsigned e0 = c + 1;
  s->cycle_counter = (int)e0;
  // The firing rate is rpm times firings per rev over 60: 6000 rpm on a four-stroke gives 50 Hz.
  // It is held between 5 Hz and half the sample rate.
  float f = fminf(fmaxf(r * s->firings_per_rev / 60, 5), MAX_FREQUENCY);
  s->frequency = f;

  auto cell = [&](int row, int column) { return &t->cells[row * C + column]; };
  float u = 1, tt = 1;
  // u is r's fraction of the way between the two rows: rows 2000 and 4000 with r = 3000 give u =
  // 0.5.
  if (F != G) u = clampf((r - cell(F, 0)->row_value) / (cell(G, 0)->row_value - cell(F, 0)->row_value), 0, 1);
  if (I != J)
    tt = clampf((load - cell(0, I)->column_value) / (cell(0, J)->column_value - cell(0, I)->column_value), 0, 1);
  // A NaN, such as 0 / 0 from equal neighbour values, gives the whole weight to G or J.
  if (u != u) u = 1;
  if (tt != tt) tt = 1;
  const SoundCell *cells[ENGINE_VOICES] = {cell(F, I), cell(G, I), cell(F, J), cell(G, J)};
  // These are the bilinear weights; they add up to 1.
  const float gains[ENGINE_VOICES] = {(1 - u) * (1 - tt), u * (1 - tt), (1 - u) * tt, u * tt};
  for (int v = 0; v < ENGINE_VOICES; v++) {
    const SoundCell *cc = cells[v];
    unsigned p = (unsigned)cc->cycles;
    unsigned e = e0;
    // A remap list reorders the recorded cycles by firing number; cell_read has already reduced
    // its entries below the cell's cycle count.
    if (cc->remap_count > 0) e = (unsigned)cc->remap[e % (unsigned)cc->remap_count];
    double L = (double)cc->length / p;
    SampleVoice &voice = s->voices[v];
    voice.data = cc->data;
    voice.length = cc->length;
    voice.gain = gains[v];
    // Playback starts at cycle e mod p. For example, a 4000-sample cell with 4 cycles has L =
    // 1000, and firing 6 starts at sample 2000, stored times 1024.
    voice.position = (uint32_t)(L * (e % p)) * 1024u;
    // The step plays one recorded cycle per firing period. At 50 Hz with L = 1000 it is 50 / 44100
    // * 1000 * 1024 ≈ 1161.
    voice.step = (uint32_t)(f / ENGINE_RATE * L * 1024);
  }
}

void engine_sound_synthesise(EngineSound *s, int count, float U, float Te) {
  if (count <= 0) return;
  float span = s->high_torque - s->low_torque;
  // Torque is mapped linearly so that low_torque gives 0 and high_torque gives 1; a span of 0 can
  // give NaN, which the next line turns into load 0.
  float load = clampf((Te - s->low_torque) / span, 0, 1);
  if (load != load) load = 0;
  int inc = phase_step(s->frequency);

  // Silent taps are left out of the loop: adding zero changes nothing.
  int taps = 0;
  int32_t offset[PIPE_TAPS];
  float tap_gain[PIPE_TAPS];
  for (int i = 0; i < PIPE_TAPS; i++)
    if (s->tap_gain[i] != 0) {
      offset[taps] = s->tap_offset[i];
      tap_gain[taps++] = s->tap_gain[i];
    }

  float *ring = s->ring;
  int w = s->write_position;
  for (int k = 0; k < count; k++) {
    float x = 0;
    // Each tap reads the ring at its delay behind w before ring[w] is overwritten below, which is
    // how the output feeds back into the pipe.
    for (int i = 0; i < taps; i++) x += tap_gain[i] * ring[(w + offset[i]) & RING_MASK];
    for (SampleVoice &v : s->voices) {
      // The position is fixed point with 10 fractional bits; the whole-sample index is the
      // position shifted right by 10.
      uint32_t at = v.position >> 10;
      if (at < (uint32_t)v.length) x += v.gain * v.data[at];  // past the end: silence
      v.position += v.step;
    }
    ring[w] = x == x ? clampf(x, -16, 16) : 0;  // a NaN from a wild file stays out of the pipe
    s->phase += inc;
    // The phase crossing one cycle marks a firing at sample k, and the voices restart right there.
    if (s->phase > PHASE_ONE - 1) {
      s->write_position = w;
      fire(s, k, count, U, load);
      // fire changed the frequency, so the phase step is recomputed for the rest of the batch.
      inc = phase_step(s->frequency);
    }
    w = (w + 1) & RING_MASK;
  }
  s->write_position = w;
  // The next batch interpolates its rpm from where this batch ended.
  s->previous_rpm = U;
}

// ---- placement ----
static void place(const Bike *b, EngineSound *s, float volume) {
  const Listener &l = s_sound.listener;
  const dReal *p = dBodyGetPosition(b->bodies[FRAME_BODY]);
  const dReal *vs = dBodyGetLinearVel(b->bodies[FRAME_BODY]);
  // d points from the bike's frame to the listener.
  float d[3] = {l.position[0] - (float)p[0], l.position[1] - (float)p[1], l.position[2] - (float)p[2]};
  float dist2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  float dist = sqrtf(dist2);
  float doppler = 1, pan = 0;
  // Within 1/32 ft the direction is unreliable, so the sound keeps no Doppler shift and a centred
  // pan.
  if (dist2 >= 1.0f / 1024) {
    float u[3] = {d[0] / dist, d[1] / dist, d[2] / dist};
    // a and bb are 1 minus each party's speed along the bike-to-listener line over the speed of
    // sound. A bike closing at 114 ft/s on a still listener gives a ≈ 0.9 and a rate about 1.11
    // times higher.
    float a = 1 - (float)(vs[0] * u[0] + vs[1] * u[1] + vs[2] * u[2]) / SPEED_OF_SOUND;
    float bb = 1 - (l.velocity[0] * u[0] + l.velocity[1] * u[1] + l.velocity[2] * u[2]) / SPEED_OF_SOUND;
    // bb / a is used only when 8a ≥ bb, which bounds it at 8 for a positive a; otherwise the fixed
    // factor 0.125 applies.
    doppler = 8 * a >= bb ? bb / a : 0.125f;
    if (!std::isfinite(doppler)) doppler = 1;
    const float *m = l.orientation;
    // The sign is negated because u points from the bike toward the listener: a bike on the
    // listener's right gives a positive pan.
    pan = -(u[0] * m[0] + u[1] * m[3] + u[2] * m[6]) * 32767;
  }
  // Volume is full within 1 ft and then falls with distance; at 49 ft the divisor is 2, which
  // halves the volume.
  float attenuation = fmaxf(1, 1 + (dist - 1) / 48);
  double vol = clampd((double)volume * s->gain * 32767 / attenuation, 0, 32767);
  double rate = clampd((double)doppler * ENGINE_RATE, 100, 1000000);
  // A NaN volume also resets the rate to the plain sample rate.
  velk_sound_set_rate(s->voice, vol == vol ? (int)rate : ENGINE_RATE);
  velk_sound_set_volume(s->voice, vol == vol ? (int)vol : 0);
  velk_sound_set_pan(s->voice, pan == pan ? (int)clampf(pan, -32768, 32767) : 0);
}

void engine_sound_update(Racer *racer, EngineSound *s, int, float volume) {
  const Bike *b = racer->bike;
  float U = engine_rpm(b);
  int P = velk_sound_position(s->voice);
  // This is the number of samples needed to keep writing ENGINE_LEAD ahead of play: play at 1000
  // and write at 4000 give 1000 + 4410 - 4000 = 1410. The double modulo keeps a negative
  // difference inside 0 .. ENGINE_RING - 1.
  int count = ((P + ENGINE_LEAD - s->write_position) % ENGINE_RING + ENGINE_RING) % ENGINE_RING;
  if (count > 0) {
    if (count > ENGINE_BATCH) count = ENGINE_BATCH;
    engine_sound_synthesise(s, count, U, b->engine_torque);
    uint8_t bytes[ENGINE_BATCH];
    // Synthesis moved write_position on by count, so stepping back by count finds the first new
    // sample.
    int start = (s->write_position - count) & RING_MASK;
    for (int j = 0; j < count; j++) {
      // Floats map around 127, so 0 becomes 127 and 0.5 becomes 191; the ring allows up to ±16, so
      // loud sums clip at 0 or 255.
      float v = floorf(s->ring[(start + j) & RING_MASK] * 127 + 127 + 0.5f);
      bytes[j] = (uint8_t)clampf(v, 0, 255);
    }
    velk_sound_write(s->voice, count, bytes, start);
  }
  place(b, s, volume);
}

// ---- the frame's sound step and the session's hooks ----
void sound_frame_engines(float factor, float comp_volume, int viewed_slot) {
  for (int slot = 0, n = racer_count(); slot < n; slot++) {
    Racer *r = racer_at(slot);
    EngineSound *s = (EngineSound *)r->engine_sound;
    if (!r->bike || !s || !s->voice) continue;
    // A hidden racer is silent, the viewed racer plays at factor, and every other racer plays at
    // factor times comp_volume.
    float volume = racer_hidden(slot) ? 0 : factor * (slot == viewed_slot ? 1 : comp_volume);
    engine_sound_update(r, s, slot, volume);
  }
}

void engine_sound_attach(Racer *r, int slot) {
  EngineSound *s = engine_sound_of(slot);
  if (!s || !r->bike) return;
  // A racer's own texture name takes priority over the bike's texture.
  const char *texture = r->bike_texture[0] ? r->bike_texture : r->bike->texture_names[BIKE_TEXTURE];
  engine_sound_load(s, r, texture);
  // The link is set only after loading, so the frame step never sees a half-filled record.
  r->engine_sound = s;
}

void engine_sound_detach(Racer *r, int) {
  if (r->engine_sound) engine_sound_release((EngineSound *)r->engine_sound);
  r->engine_sound = nullptr;
}

void engine_sound_set_gain(Racer *r, int, float gain) {
  // The gain is read by place each frame as an extra volume factor.
  if (r->engine_sound) ((EngineSound *)r->engine_sound)->gain = gain;
}

void sound_reset_for_tests() {
  // Every slot is released, including unattached slots whose voice is already null.
  for (EngineSound &s : s_sound.sounds) engine_sound_release(&s);
  s_sound.audio = nullptr;
  s_sound.listener = Listener{};
  sound_tables_reset_for_tests();
}
