// Timing gates and laps: the gate records of a track, the crossing check and the lap rules.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/units.h"
#include "platform/velk.h"
#include "track/track.h"
#include "track/track_local.h"

constexpr const char *LOG_TAG = "track";  // the log lines of this module

static const char DEFAULT_GATE_MODEL[] = "@startgate.jm";
static const char DEFAULT_GATE_TEXTURE[] = "@startgate.ppm";
static const char DEFAULT_GATE_SHAPE[] = "@startgate.shp";
constexpr int32_t NO_SEGMENT_TIME = 7680;  // ticks (60 s) when nobody rode the stretch
constexpr int32_t PENALTY_MARGIN = 128;    // ticks (1 s) added to the expected stretch time
constexpr int MAX_CROSSING_INDEX = 1 << 22;  // crossings a racer can store (far beyond any race)

// ---- per track: the gates and lap sequences, refilled by each load ----
struct GateState {
  TimingGate gates[MAX_TIMING_GATES];
  int gate_count;
  int sequence[2 * MAX_GATE_SEQUENCE];  // first lap, then the normal lap
  int first, normal;                    // F, N
  int first_learn, normal_learn;        // F', N': raw entries below 100000
  StartGatePiece pieces[MAX_START_GATE_PIECES];
  int piece_count;
};
static GateState g_gates;

// ---- per session: who is told of crossings ----
static GateHooks g_hooks;

static_assert(MAX_TIMING_GATES <= GATE_NO_LEARN_FLAG, "gate indices must stay below the flag");

// Zeroes every gate record, sequence and starting gate piece, unlike clear_timing_gates, which
// resets only the counts.
void timing_gates_reset() {
  memset(&g_gates, 0, sizeof g_gates);
}

// The hooks are copied by value, so the caller's struct need not outlive the call. A null argument
// value-initialises every member to null, which check_gate_crossing and finish_gate_records then
// skip.
void set_gate_hooks(const GateHooks *hooks) {
  if (hooks)
    g_hooks = *hooks;
  else
    g_hooks = GateHooks{};
}

// ---------------------------------------------------------------------------------------
// Racer timing records
// ---------------------------------------------------------------------------------------

void racer_timing_init(RacerTiming *t) {
  t->next_gate = 0;
  t->finished = 0;
  // Each element is one int32_t tick; crossing_data reads the storage as that array.
  growable_init(&t->crossings, sizeof(int32_t));
}

void racer_timing_free(RacerTiming *t) {
  growable_free(&t->crossings);
  t->next_gate = 0;
  t->finished = 0;
}

// Unlike racer_timing_free, the growable's storage stays allocated for the next race.
void racer_timing_clear(RacerTiming *t) {
  growable_clear(&t->crossings);
  t->next_gate = 0;
  t->finished = 0;
}

static int32_t *crossing_data(const RacerTiming *t) { return (int32_t *)t->crossings.data; }

// Out-of-range indices and skipped gates both give -1, so callers treat an unstored crossing the
// same as a skipped one.
int32_t crossing_tick(const RacerTiming *t, int i) {
  if (i < 0 || i >= t->crossings.count) return -1;
  return crossing_data(t)[i];
}

static int crossing_valid(const RacerTiming *t, int i) { return crossing_tick(t, i) != -1; }

// Pads with skipped gates up to `index` and stores the tick there.
static void put_crossing(RacerTiming *t, int index, int32_t tick) {
  // Example: with 3 entries stored and index 5, it pushes -1 at 3, 4 and 5 and then overwrites 5
  // with the tick. An index already stored is only overwritten.
  int32_t skipped = -1;
  while (t->crossings.count <= index) growable_push(&t->crossings, &skipped);
  crossing_data(t)[index] = tick;
}

void truncate_crossings(RacerTiming *t, int n) {
  if (n < 0) n = 0;
  // Finished is cleared only when the count moves back; raising next_gate keeps the finish flag.
  if (n < t->next_gate) t->finished = 0;
  t->next_gate = n;
  if (t->crossings.count > n) t->crossings.count = n;
}

int store_crossing(RacerTiming *t, int index, int32_t tick) {
  // The bound keeps put_crossing from padding the growable out to an arbitrary index.
  if (index < 0 || index >= MAX_CROSSING_INDEX) return 0;
  put_crossing(t, index, tick);
  t->next_gate = index + 1;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Gate records
// ---------------------------------------------------------------------------------------

int track_has_timing() {
  // All five counts must be positive; this is the guard that lets the lap arithmetic below divide
  // by N.
  return g_gates.gate_count > 0 && g_gates.first > 0 && g_gates.normal > 0 &&
         g_gates.first_learn > 0 && g_gates.normal_learn > 0;
}
int timing_gate_count() { return g_gates.gate_count; }
const TimingGate *timing_gate(int i) {
  return i >= 0 && i < g_gates.gate_count ? &g_gates.gates[i] : nullptr;
}
int first_lap_gates() { return g_gates.first; }
int normal_lap_gates() { return g_gates.normal; }
int first_lap_learn_gates() { return g_gates.first_learn; }
int normal_lap_learn_gates() { return g_gates.normal_learn; }
int gate_sequence_entry(int pos) {
  return pos >= 0 && pos < g_gates.first + g_gates.normal ? g_gates.sequence[pos] : -1;
}
int start_gate_count() { return g_gates.piece_count; }
StartGatePiece *start_gate_piece(int i) {
  return i >= 0 && i < g_gates.piece_count ? &g_gates.pieces[i] : nullptr;
}

// Crossing indices below F map to themselves; later ones wrap within the normal lap. Example: with
// F = 5 and N = 4, crossing 11 maps to 5 + (6 % 4) = 7.
int gate_slot(int i) {
  int f = g_gates.first, n = g_gates.normal;
  if (i < f || n <= 0) return i;
  return f + (i - f) % n;
}

int gate_of_crossing(int i) {
  int entry = gate_sequence_entry(gate_slot(i));
  if (entry < 0) return -1;
  // Strips the no-learn flag, leaving only the index into the gates array.
  return entry % GATE_NO_LEARN_FLAG;
}

// Crossing g completes a lap: g + 1 - F is a whole number of normal laps.
static int ends_lap(int g) {
  // Example: with F = 5 and N = 4, g = 4 gives k = 0 (end of lap 1), g = 8 gives k = 4 (end of lap
  // 2), and g = 6 ends no lap. It divides by N, so callers reach it only after track_has_timing.
  int k = g + 1 - g_gates.first;
  return k >= 0 && k % g_gates.normal == 0;
}

// The crossing index that ends lap `lap` (1 and up).
static int64_t lap_end_index(int64_t lap) {
  // Example: with F = 5 and N = 4, lap 3 ends at crossing 5 + 2 * 4 - 1 = 12. The 64-bit type
  // keeps large lap numbers from overflowing.
  return g_gates.first + (lap - 1) * g_gates.normal - 1;
}

// The finish index of a race of L laps: the crossing that ends lap L (0 when L is 0).
static int64_t finish_index(int lap_limit) {
  return lap_limit == 0 ? 0 : lap_end_index(lap_limit);
}

// Normalises the raw entries of both lists in place and counts F' and N'.
static void normalise_sequences() {
  int f = g_gates.first, n = g_gates.normal;
  g_gates.first_learn = g_gates.normal_learn = 0;
  for (int i = 0; i < f + n; i++) {
    int raw = g_gates.sequence[i];
    // F' and N' are counted from the raw entries before clamping, so a negative raw entry counts
    // as learnable.
    if (raw < GATE_NO_LEARN_FLAG) (i < f ? g_gates.first_learn : g_gates.normal_learn)++;
    int flag = 0, gate = raw;
    if (gate < 0) gate = 0;
    // Example: with 5 gates, raw entry 100007 keeps its flag and its gate 7 is clamped to 4,
    // giving 100004. With no gates, the clamp gives -1, which the next line raises to 0.
    if (gate >= GATE_NO_LEARN_FLAG) {
      flag = GATE_NO_LEARN_FLAG;
      gate %= GATE_NO_LEARN_FLAG;
    }
    if (gate > g_gates.gate_count - 1) gate = g_gates.gate_count - 1;
    if (gate < 0) gate = 0;
    g_gates.sequence[i] = flag + gate;
  }
}

// Keeps what was read when the track has timing, else drops the gates and sequences.
static int finish_gate_records() {
  normalise_sequences();
  // Only the gates and sequences are dropped; starting gate pieces read before stay, together with
  // their objects.
  if (!track_has_timing()) {
    g_gates.gate_count = 0;
    g_gates.first = g_gates.normal = 0;
    g_gates.first_learn = g_gates.normal_learn = 0;
    return 0;
  }
  // Lines are allocated only for a track that kept its timing, one per learnable entry of both
  // laps.
  if (g_hooks.allocate_lines)
    g_hooks.allocate_lines(g_gates.first_learn + g_gates.normal_learn);
  if (track_debug_level() >= 1)
    velk_log_tagged(LOG_TAG, "Found %d timing gates, first lap has %d gates, normal lap has %d\n",
             g_gates.gate_count, g_gates.first, g_gates.normal);
  return 1;
}

// Only the counts are reset; the arrays keep their old contents until overwritten.
void clear_timing_gates() {
  g_gates.gate_count = 0;
  g_gates.first = g_gates.normal = 0;
  g_gates.first_learn = g_gates.normal_learn = 0;
  g_gates.piece_count = 0;
}

// `gates`, `first` and `normal` must hold at least gate_count, f and n entries. Counts beyond the
// limits are clamped, and the rest of the input is then ignored.
int set_timing_gates(const TimingGate *gates, int gate_count, const int *first, int f,
                     const int *normal, int n) {
  if (gate_count < 0) gate_count = 0;
  if (gate_count > MAX_TIMING_GATES) gate_count = MAX_TIMING_GATES;
  if (f < 0) f = 0;
  if (f > MAX_GATE_SEQUENCE) f = MAX_GATE_SEQUENCE;
  if (n < 0) n = 0;
  if (n > MAX_GATE_SEQUENCE) n = MAX_GATE_SEQUENCE;
  g_gates.gate_count = gate_count;
  if (gate_count) memcpy(g_gates.gates, gates, sizeof(TimingGate) * gate_count);
  g_gates.first = f;
  g_gates.normal = n;
  for (int i = 0; i < f; i++) g_gates.sequence[i] = first[i];
  for (int i = 0; i < n; i++) g_gates.sequence[f + i] = normal[i];
  return finish_gate_records();
}

// ---------------------------------------------------------------------------------------
// The timing_gates file
// ---------------------------------------------------------------------------------------

static float wrap_angle(float a) {
  // Example: 4 rad gives fmod(4 + pi, 2pi) = 0.858, minus pi = -2.283, which equals 4 - 2pi.
  if (a >= -PI && a <= PI) return a;
  float r = std::fmod(a + PI, 2 * PI);
  if (r < 0) r += 2 * PI;
  return r - PI;
}

// "checkpoints:" after optional white space, then white space or the end of the line.
static int is_checkpoints_line(const char *line) {
  while (*line == ' ' || *line == '\t') line++;
  static const char word[] = "checkpoints:";
  if (strncmp(line, word, sizeof word - 1) != 0) return 0;
  char after = line[sizeof word - 1];
  // Requiring white space after the colon keeps longer words that start with the same text from
  // matching.
  return after == 0 || after == ' ' || after == '\t' || after == '\r' || after == '\n' ||
         after == '\v' || after == '\f';
}

static int is_blank_line(const char *line) {
  for (; *line; line++)
    if (!(*line == ' ' || (*line >= '\t' && *line <= '\r'))) return 0;
  return 1;
}

// Names longer than the record holds are cut.
static void copy_name(char *out, size_t size, const char *name) {
  size_t n = strlen(name);
  // `size` must be at least 1, or the cut length underflows.
  if (n >= size) n = size - 1;
  memcpy(out, name, n);
  out[n] = 0;
}

// Reads the starting gate pieces line by line; 1 when the section ended at "checkpoints:".
static int read_start_gate(TextCursor *c) {
  // The header word's own line ends here.
  while (c->p < c->end && *c->p != '\n' && (*c->p == ' ' || *c->p == '\t' || *c->p == '\r'))
    c->p++;
  // Only the rest of the header's own line is skipped, so the first piece may start on the next
  // line.
  if (c->p < c->end && *c->p == '\n') c->p++;
  char line[1024];
  while (text_line(c, line, sizeof line)) {
    // Returning 1 tells parse_timing_gates to go on to the gate records.
    if (is_checkpoints_line(line)) return 1;
    // A blank line between pieces is not a record; skip it rather than lose the timing.
    if (is_blank_line(line)) continue;
    float x, y, z, angle;
    char model[1024], texture[1024], shape[1024];
    TextCursor lc = text_cursor(line, strlen(line));
    int got = text_scan(&lc, " [ %f %f %f ] %f %1023s %1023s %1023s", &x, &y, &z, &angle,
                        model, texture, shape);
    // A line with fewer than four numbers ends the section and the file is read as having no
    // timing. Pieces read up to that point are kept.
    if (got < 4) return 0;
    // Lines past the 160th piece are still scanned, so that a later "checkpoints:" line is found,
    // but their pieces are dropped.
    if (g_gates.piece_count >= MAX_START_GATE_PIECES) continue;
    if (got < 5) copy_name(model, sizeof model, DEFAULT_GATE_MODEL);
    if (got < 6) copy_name(texture, sizeof texture, DEFAULT_GATE_TEXTURE);
    if (got < 7) copy_name(shape, sizeof shape, DEFAULT_GATE_SHAPE);
    angle = wrap_angle(angle);
    StartGatePiece *piece = &g_gates.pieces[g_gates.piece_count++];
    piece->x = x;
    piece->y = y;
    piece->z = z;
    piece->angle = angle;
    piece->drop_angle = 0;
    copy_name(piece->model, sizeof piece->model, model);
    copy_name(piece->texture, sizeof piece->texture, texture);
    copy_name(piece->shape, sizeof piece->shape, shape);
    // The object stands 3 ft from the piece's point, against the (sin, cos) direction of its
    // angle.
    piece->statue = create_start_gate_object(x - 3 * std::sin(angle), y, z - 3 * std::cos(angle),
                                             angle, model, texture, shape);
  }
  return 0;
}

// Reads "%d" entries into the sequence from `at`; returns how many.
static int read_sequence(TextCursor *c, int at) {
  int count = 0;
  // Reading stops at the first text that is not an integer or at 256 entries.
  while (count < MAX_GATE_SEQUENCE && text_scan(c, "%d", &g_gates.sequence[at + count]) == 1)
    count++;
  return count;
}

int parse_timing_gates(const char *text, size_t length) {
  clear_timing_gates();
  TextCursor c = text_cursor(text, length);
  char word[81];
  // The first word must be "startinggate:" or "checkpoints:". Anything else, or empty text, leaves
  // the track without timing.
  if (text_scan(&c, "%80s", word) != 1) return finish_gate_records();
  int at_checkpoints = strcmp(word, "checkpoints:") == 0;
  if (strcmp(word, "startinggate:") == 0) at_checkpoints = read_start_gate(&c);
  if (!at_checkpoints) return finish_gate_records();
  // Each record is "radius [x y z] [dx dy dz]". Reading stops at 256 gates or at the first record
  // that does not scan all seven values.
  while (g_gates.gate_count < MAX_TIMING_GATES) {
    TimingGate g;
    if (text_scan(&c, "%f [ %f %f %f ] [ %f %f %f ] ", &g.radius, &g.x, &g.y, &g.z, &g.dx, &g.dy,
                  &g.dz) != 7)
      break;
    g_gates.gates[g_gates.gate_count++] = g;
  }
  // A missing "normallap:" leaves N at 0, so finish_gate_records drops the whole timing.
  if (text_scan(&c, "%80s", word) == 1 && strcmp(word, "firstlap:") == 0) {
    g_gates.first = read_sequence(&c, 0);
    if (text_scan(&c, "%80s", word) == 1 && strcmp(word, "normallap:") == 0)
      g_gates.normal = read_sequence(&c, g_gates.first);
  }
  return finish_gate_records();
}

// Appends formatted text to a bounded buffer, counting what it would need.
struct TextOut {
  char *out;
  size_t size, length;
};
static void out_printf(TextOut *o, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void out_printf(TextOut *o, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // With no room left, vsnprintf gets a null buffer of size 0 and only reports the length.
  // `length` keeps growing past `size`, so the final total is the size needed, as with snprintf.
  size_t room = o->length < o->size ? o->size - o->length : 0;
  int n = vsnprintf(room ? o->out + o->length : nullptr, room, format, args);
  va_end(args);
  if (n > 0) o->length += (size_t)n;
}

// Empty or null names are written as "null", which create_statue reads back as none.
static const char *name_or_null(const char *name) { return name && name[0] ? name : "null"; }

size_t format_timing_gates(char *out, size_t size) {
  TextOut o{out, size, 0};
  if (size) out[0] = 0;
  if (g_gates.piece_count > 0) {
    out_printf(&o, "startinggate:\n");
    for (int i = 0; i < g_gates.piece_count; i++) {
      const StartGatePiece *p = &g_gates.pieces[i];
      out_printf(&o, "[%f %f %f]", p->x, p->y, p->z);
      out_printf(&o, " %f", p->angle);
      // A piece whose three names are all the defaults is written with only its position and
      // angle; read_start_gate fills the defaults back in.
      if (strcmp(p->model, DEFAULT_GATE_MODEL) == 0 &&
          strcmp(p->texture, DEFAULT_GATE_TEXTURE) == 0 &&
          strcmp(p->shape, DEFAULT_GATE_SHAPE) == 0)
        out_printf(&o, "\n");
      else
        out_printf(&o, " %s %s %s\n", name_or_null(p->model), name_or_null(p->texture),
                   name_or_null(p->shape));
    }
  }
  if (g_gates.gate_count > 0) {
    out_printf(&o, "checkpoints:\n");
    for (int i = 0; i < g_gates.gate_count; i++) {
      const TimingGate *g = &g_gates.gates[i];
      out_printf(&o, "%f ", g->radius);
      out_printf(&o, "[%f %f %f]", g->x, g->y, g->z);
      out_printf(&o, " ");
      out_printf(&o, "[%f %f %f]", g->dx, g->dy, g->dz);
      out_printf(&o, "\n");
    }
  }
  if (g_gates.first > 0) {
    out_printf(&o, "firstlap:\n");
    // Entries are written raw, including any 100000 flag, so a read gives the same sequence.
    for (int i = 0; i < g_gates.first; i++) out_printf(&o, "%d ", g_gates.sequence[i]);
    out_printf(&o, "\n");
  }
  if (g_gates.normal > 0) {
    out_printf(&o, "normallap:\n");
    for (int i = 0; i < g_gates.normal; i++)
      out_printf(&o, "%d ", g_gates.sequence[g_gates.first + i]);
    out_printf(&o, "\n");
  }
  return o.length;
}

// ---------------------------------------------------------------------------------------
// The crossing check
// ---------------------------------------------------------------------------------------

static const RacerTiming *field_leader(const GateField *field) {
  return field && field->count > 0 ? field->order[0] : nullptr;
}

int check_gate_crossing(RacerTiming *t, int slot, Vec3 wheel, const GateField *field) {
  if (!track_has_timing() || t->finished) return 0;
  // Candidates are tested in this order and the first one passed is accepted. Example: with next
  // gate 10, passing the gate of crossing 11 stores -1 at 10 and the tick at 11, and sets the next
  // gate to 12.
  static const int offsets[] = {-3, -2, 0, 1, 2};  // -1, the gate crossed last, is not retested
  int c = t->next_gate;
  int missed = 0;
  for (int o : offsets) {
    int g = c + o;
    if (g < 0) continue;
    // `missed` is set before the gate test, so a skipped entry at g itself allows g to be taken
    // again.
    if (!crossing_valid(t, g)) missed = 1;
    const TimingGate *gate = &g_gates.gates[gate_of_crossing(g)];
    float dx = wheel.x - gate->x, dz = wheel.z - gate->z;
    // A crossing needs the wheel within the radius horizontally and on the forward side of the
    // gate's direction: a half disc.
    int passed = dx * dx + dz * dz <= gate->radius * gate->radius &&
                 dx * gate->dx + dz * gate->dz >= 0;
    if (!passed) {
      // No gate beyond a start/finish line that was not crossed can be taken.
      if (ends_lap(g) && !crossing_valid(t, g)) break;
      continue;
    }
    // An old gate counts again only when a gate tested so far was skipped.
    if (o < 0 && !missed) continue;
    if (g >= MAX_CROSSING_INDEX) return 0;
    put_crossing(t, g, field ? field->tick : 0);
    // Going back to a missed gate lowers next_gate, and entries stored above it stay until they
    // are passed again.
    t->next_gate = g + 1;
    // The crossing counts as exact only when it was the expected next gate (offset 0).
    if (g_hooks.learn_crossing) g_hooks.learn_crossing(slot, g, o == 0);
    if (ends_lap(g)) {
      int lap_limit = field ? field->lap_limit : 0;
      const RacerTiming *leader = field_leader(field);
      // The racer finishes once the leader is past the finish index or once its own laps reach the
      // limit. With a limit of 0, the second test always holds.
      if ((leader && leader->next_gate > finish_index(lap_limit)) ||
          laps_completed(t) >= lap_limit)
        t->finished = 1;
      if (g_hooks.update_results) g_hooks.update_results();
    }
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Laps, the finish, slowness and cutting
// ---------------------------------------------------------------------------------------
// A racer's crossing count is its next gate, as in the running order: entries stored past it
// (left by going back for a missed gate) are not counted until passed again.

int laps_completed(const RacerTiming *t) {
  int c = t->next_gate;
  if (g_gates.gate_count == 0 || g_gates.normal <= 0 || c < g_gates.first) return 0;
  // Example: with F = 5 and N = 4, next gate 5 gives 1 lap, 8 gives 1, and 9 gives 2.
  return (c - g_gates.first) / g_gates.normal + 1;
}

float lap_time(const RacerTiming *t, int lap, const GateField *field) {
  int done = laps_completed(t);
  // A negative lap asks for the last completed lap. Lap 1 is timed from the session start, later
  // laps from the previous lap's end crossing.
  if (lap < 0) lap = done;
  if (!track_has_timing() || lap <= 0 || lap > done) return 0;
  int32_t start, end = crossing_tick(t, (int)lap_end_index(lap));
  if (lap == 1)
    start = field ? field->start_tick : 0;
  else
    start = crossing_tick(t, (int)lap_end_index(lap - 1));
  if (start == -1 || end == -1) return 0;
  return (float)((end - start) * TICK);
}

int32_t lap_ticks(const RacerTiming *t, int lap) {
  // Lap 1 is excluded because it has no end crossing to start from.
  if (!track_has_timing() || lap < 2 || lap > laps_completed(t)) return 0;
  int32_t start = crossing_tick(t, (int)lap_end_index(lap - 1));
  int32_t end = crossing_tick(t, (int)lap_end_index(lap));
  if (start == -1 || end == -1) return 0;
  return end - start;
}

int has_finished(RacerTiming *t, const GateField *field) {
  if (t->finished) return 1;
  const RacerTiming *leader = field_leader(field);
  if (!leader || !track_has_timing()) return 0;
  int64_t e = finish_index(field->lap_limit);
  // The leader must have stored the finish crossing, and its tick d becomes the reference.
  if (leader->next_gate <= e) return 0;
  int32_t d = crossing_tick(leader, (int)e);
  if (d == -1) return 0;
  int c = t->next_gate;
  int h_index = 0;
  // h_index is the last lap-ending crossing below the next gate. Example: with F = 5, N = 4 and c
  // = 11, it is 5 + 4 * 1 - 1 = 8. Before the first lap end, crossing 0 is used.
  if (c >= g_gates.first)
    h_index = g_gates.first + g_gates.normal * ((c - g_gates.first) / g_gates.normal) - 1;
  int32_t h = crossing_tick(t, h_index);
  if (h == -1 || h < d) return 0;
  // A lap completed since the leader finished.
  t->finished = 1;
  return 1;
}

// Every crossing from b to a (inclusive) is valid; b below 0 counts as the start at tick 0.
static int stretch_valid(const RacerTiming *t, int a, int b) {
  // The end crossing must be below the next gate, so entries left past it by going back do not
  // count.
  if (a >= t->next_gate || a < 0) return 0;
  for (int i = b < 0 ? 0 : b; i <= a; i++)
    if (!crossing_valid(t, i)) return 0;
  return 1;
}

int32_t segment_average(int a, int b, const GateField *field) {
  int64_t sum = 0;
  int racers = 0;
  int n = g_gates.normal;
  for (int r = 0; field && r < field->count; r++) {
    const RacerTiming *t = field->order[r];
    if (!t) continue;
    // First-lap stretches are timed once per racer, and a start below 0 is timed from tick 0.
    if (b < g_gates.first) {
      if (!stretch_valid(t, a, b)) continue;
      int32_t from = b < 0 ? 0 : crossing_tick(t, b);
      sum += crossing_tick(t, a) - from;
      racers++;
    } else {
      if (n <= 0) continue;
      int64_t laps_sum = 0;
      int laps = 0;
      // A normal-lap stretch is aligned to its first instance and stepped by N through every lap
      // the racer reached. Example: with F = 5, N = 4, b = 9 and a = 10, it takes 5-6, 9-10, 13-14
      // and so on. Each racer's laps are averaged first, then the racers are averaged, with
      // truncating division.
      for (int bb = gate_slot(b), aa = bb + (a - b); aa < t->next_gate; bb += n, aa += n) {
        if (!stretch_valid(t, aa, bb)) continue;
        laps_sum += crossing_tick(t, aa) - crossing_tick(t, bb);
        laps++;
      }
      if (laps == 0) continue;
      sum += laps_sum / laps;
      racers++;
    }
  }
  if (racers == 0) return NO_SEGMENT_TIME;
  return (int32_t)(sum / racers);
}

int is_slow_on(const RacerTiming *t, int n, const GateField *field) {
  if (!field) return 0;
  double b = field->start_tick;
  // The reference point b is the last valid crossing among n-1..n-3, else the session start. The
  // end point e is the racer's first valid crossing from n onward, else the current tick.
  for (int i = n - 1; i >= n - 3 && i >= 0; i--) {
    if (crossing_valid(t, i)) {
      b = crossing_tick(t, i);
      break;
    }
  }
  double e = field->tick;
  for (int i = n < 0 ? 0 : n; i < t->next_gate; i++) {
    if (crossing_valid(t, i)) {
      e = crossing_tick(t, i);
      break;
    }
  }
  for (int r = 0; r < field->count; r++) {
    const RacerTiming *o = field->order[r];
    if (!o) continue;
    // Racers are scanned leader first; reaching one that has not passed n ends the test as not
    // slow.
    if (o->next_gate <= n) return 0;
    int32_t p = crossing_tick(o, n - 1), q = crossing_tick(o, n);
    if (p == -1 || q == -1) continue;
    // Example: with b = 10 s, a reference stretch of 4 s, factor 1.5 and grace 10 s, the racer is
    // slow once e reaches 10 + 6 + 10 = 26 s.
    return b * TICK + (q - p) * TICK * field->slow_factor + field->slow_grace <= e * TICK;
  }
  return 0;
}

int32_t cutting_penalty(const RacerTiming *t, const GateField *field) {
  int64_t penalty = 0;
  int32_t last = 0;
  int skipped = 0;
  for (int i = 0; i < t->next_gate; i++) {
    int32_t tick = crossing_tick(t, i);
    if (tick == -1) {
      skipped++;
      continue;
    }
    if (skipped >= 1) {
      // Each run of skipped gates is compared with the field's average over the same stretch plus
      // 1 s. Example: an average of 1000 ticks gives an expected 1128, and a ride of 900 ticks
      // adds 228.
      int64_t expected = (int64_t)segment_average(i, i - skipped - 1, field) + PENALTY_MARGIN;
      int64_t taken = (int64_t)tick - last;
      if (taken < expected) penalty += expected - taken;
    }
    skipped = 0;
    last = tick;
  }
  // The 64-bit sum is clamped to the int32_t range.
  return penalty > 0x7fffffff ? 0x7fffffff : (int32_t)penalty;
}

int penalty_laps(const RacerTiming *t, int *counted, int32_t *penalty) {
  int best = 0;
  int32_t best_ticks = 0;
  for (int lap = 2; lap <= laps_completed(t); lap++) {
    int32_t ticks = lap_ticks(t, lap);
    if (ticks > 0 && (best == 0 || ticks < best_ticks)) {
      best = lap;
      best_ticks = ticks;
    }
  }
  int taken = 0;
  // The fastest lap from lap 2 on is taken away repeatedly while the penalty still exceeds it.
  // Example: with a best lap of 2000 ticks and a penalty of 4500, two laps go and 500 ticks
  // remain.
  if (best >= 2 && best_ticks < *penalty) {
    while (*counted > g_gates.first && best_ticks < *penalty) {
      *counted -= g_gates.normal;
      *penalty -= best_ticks;
      taken++;
    }
  }
  return taken;
}
