// Engine sound data: the built-in tables and templates, the sample cache, sound table files
// and the .braap tuning files.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/common.h"
#include "common/units.h"
#include "files/files.h"
#include "platform/velk.h"
#include "sound/sound_local.h"

// Supplies the data that engine sounds read: two built-in one-row tables of synthetic waves with
// three templates built from them, a cache of 16-bit sample files, text table files that name
// those samples, and .braap lines that retune an EngineSound. sound_builtins_make runs once, and
// each entry point calls it, so the templates and the sample cache exist before anything reads
// them. Tables loaded by name go on a list, newest first, and are reused by name. Their cells
// point into cached samples, which outlive the tables.
constexpr const char *LOG_TAG = "sound";  // the log lines of this module

constexpr int BUILTIN_SAMPLES = 1024;
constexpr int SAMPLE_NAME_CHARS = 1023;
// Both limits apply: 1024 by 1024 would exceed the cell limit.
constexpr int TABLE_SIDE_MAX = 1024;   // rows or columns of a table file
constexpr int TABLE_CELLS_MAX = 65536;

struct CachedSample {
  char *name;
  float *data;
  int length;
};

// ---- per run: loaded tables and the sample cache (the samples are never freed) ----
static struct {
  SoundTable *tables;  // every loaded table, newest first
  Growable samples;    // CachedSample
  bool builtins_made;
  SoundTable builtin[2];  // four-stroke, two-stroke
  // Each built-in table is one row by two columns, for load 0 and load 1.
  SoundCell builtin_cells[2][2];
  float builtin_waves[2][2][BUILTIN_SAMPLES];
  EngineTemplate templates[ENGINE_TEMPLATE_COUNT];
} s_data;

// The memory is zeroed, and a size of 0 asks for 1 byte, so a null result can only mean failure.
static void *must_alloc(size_t size) {
  void *p = calloc(1, size ? size : 1);
  if (!p) common_out_of_memory();
  return p;
}

static char *must_strdup(const char *text) {
  size_t n = strlen(text) + 1;
  char *p = (char *)must_alloc(n);
  memcpy(p, text, n);
  return p;
}

// ---- built-in tables and templates ----
static float wave_four_stroke(float x) {
  // x runs over one firing cycle from 0 to 1, with a decaying burst added during the first
  // quarter.
  float w = 0.5f * (fabsf(sinf(3 * PI * x + 0.5246f)) - 0.5f);
  if (x < 0.25f) w += sinf(16 * PI * x) * (1 - 4 * x);
  return w;
}

// A decaying burst over the first quarter of the cycle, then silence.
static float wave_two_stroke(float x) { return x < 0.25f ? sinf(8 * PI * x) * (1 - 4 * x) : 0; }

static void make_builtin_table(int k, const char *name, float (*wave)(float)) {
  SoundTable *t = &s_data.builtin[k];
  t->name = (char *)name;
  t->rows = 1;
  t->columns = 2;
  t->cells = s_data.builtin_cells[k];
  for (int c = 0; c < 2; c++) {
    float *w = s_data.builtin_waves[k][c];
    // Column 0 (load 0) plays at a quarter of the amplitude and column 1 at full amplitude;
    // dividing by 1023 makes the last sample x = 1.
    for (int i = 0; i < BUILTIN_SAMPLES; i++) w[i] = (c ? 1.0f : 0.25f) * wave(i / 1023.0f);
    SoundCell *cell = &t->cells[c];
    *cell = SoundCell{w, BUILTIN_SAMPLES, 1, nullptr, 0, 0, (float)c};
  }
}

static void make_template(EngineTemplate *t, const SoundTable *table, float firings, float low,
                          float high, float length, float spread, float reflection) {
  // set_pipe writes only into an EngineSound, so a zeroed scratch record is filled, its taps are
  // copied, and it is freed.
  EngineSound *pipe = (EngineSound *)must_alloc(sizeof(EngineSound));
  set_pipe(pipe, length, spread, reflection, 0, PIPE_TAPS - 1);
  memcpy(t->tap_offset, pipe->tap_offset, sizeof t->tap_offset);
  memcpy(t->tap_gain, pipe->tap_gain, sizeof t->tap_gain);
  free(pipe);
  t->table = table;
  t->firings_per_rev = firings;
  t->low_torque = low;
  t->high_torque = high;
  // Every template starts from a 1000 rpm floor.
  t->min_rpm = 1000;
}

void sound_builtins_make() {
  if (s_data.builtins_made) return;
  s_data.builtins_made = true;
  make_builtin_table(0, "default_four_stroke", wave_four_stroke);
  make_builtin_table(1, "default_two_stroke", wave_two_stroke);
  // The sample cache is set up here, which is why sample_fetch calls sound_builtins_make first.
  growable_init(&s_data.samples, sizeof(CachedSample));
  EngineTemplate *t = s_data.templates;
  make_template(&t[TEMPLATE_FOUR_STROKE], &s_data.builtin[0], 0.5f, -2.5f, 2.5f, 5.0f,
                0.918207f, -0.85f);
  make_template(&t[TEMPLATE_TWO_STROKE], &s_data.builtin[1], 1, -3.5f, 3.5f, 1.75f, 0.3f,
                -0.75f);
  // The fifty template is the two-stroke template with a lower torque ceiling of 1.5.
  make_template(&t[TEMPLATE_FIFTY], &s_data.builtin[1], 1, -3.5f, 1.5f, 1.75f, 0.3f, -0.75f);
}

const EngineTemplate *engine_template(int which) {
  sound_builtins_make();
  return &s_data.templates[which];
}

const SoundTable *builtin_sound_table(int two_stroke) {
  sound_builtins_make();
  return &s_data.builtin[two_stroke ? 1 : 0];
}

// ---- samples ----
// The cached sample of that file, read on first use. 0 when it cannot be read or is empty.
static int sample_fetch(const char *name, const float **data, int *length) {
  sound_builtins_make();
  // The lookup is a linear search by exact file name.
  for (int i = 0; i < s_data.samples.count; i++) {
    CachedSample *c = (CachedSample *)growable_at(&s_data.samples, i);
    if (strcmp(c->name, name) == 0) {
      *data = c->data;
      *length = c->length;
      return 1;
    }
  }
  DataFile *f = datafile_open(name, "rb");
  if (!f) return 0;
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t got;
  int too_long = 0;
  while ((got = datafile_read(f, chunk, sizeof chunk)) > 0) {
    // The read stops once the bytes would pass two per sample of SAMPLE_MAX.
    if (bytes.size() + got > (size_t)SAMPLE_MAX * 2) {
      too_long = 1;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  datafile_close(f);
  int n = (int)(bytes.size() / 2);  // an odd last byte is dropped
  if (too_long) velk_log_tagged(LOG_TAG, "sample '%.512s' is longer than %d samples\n", name, SAMPLE_MAX);
  if (too_long || n == 0) return 0;
  float *out = (float *)malloc(sizeof(float) * (size_t)n);
  // On an allocation failure nothing is cached, so a later call tries the file again.
  if (!out) return 0;
  for (int i = 0; i < n; i++)
    out[i] = (int16_t)(uint16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8)) / 32768.0f;
  // The cache owns the copied name and the data, and neither is ever freed.
  CachedSample entry{must_strdup(name), out, n};
  growable_push(&s_data.samples, &entry);
  *data = out;
  *length = n;
  return 1;
}

// ---- sound table files ----
static void table_free(SoundTable *t) {
  if (!t) return;
  // Only the remap lists belong to the table; the sample data stays in the cache.
  for (int i = 0; i < t->rows * t->columns; i++) free(t->cells[i].remap);
  free(t->cells);
  free(t->name);
  free(t);
}

// Reads a cell's remap list, cycle count and sample. 0 with the cell's message shown.
static int cell_read(DataFile *f, SoundCell *cell, int row, int column) {
  // The remap list ends at -1. Its storage doubles from 8 entries and relies on the cell arriving
  // zeroed, with a null list and a count of 0.
  int capacity = 0;
  for (;;) {
    int v;
    if (datafile_scanf(f, "%d", &v) != 1) {
      show_messagef("(%d, %d) Bad remap entry", row, column);
      return 0;
    }
    if (v == -1) break;
    if (cell->remap_count == capacity) {
      int grown = capacity ? capacity * 2 : 8;
      int *p = (int *)realloc(cell->remap, sizeof(int) * (size_t)grown);
      if (!p) continue;  // no room: the entry is dropped
      cell->remap = p;
      capacity = grown;
    }
    cell->remap[cell->remap_count++] = v;
  }
  float cycles;
  char name[SAMPLE_NAME_CHARS + 1] = "";
  // The range test also rejects a NaN cycle count, since every comparison with NaN fails.
  if (datafile_scanf(f, "%f", &cycles) != 1 || datafile_scanf(f, "%1023s", name) != 1 ||
      !(cycles >= 1 && cycles < 2147483648.0f) || !sample_fetch(name, &cell->data, &cell->length)) {
    // A cycle count below 1 would leave no segment to play: a read error like the others.
    show_messagef("(%d, %d) Error reading '%.512s'", row, column, name);
    return 0;
  }
  // A fractional count is truncated: 2.7 cycles becomes 2.
  cell->cycles = (int)cycles;
  for (int i = 0; i < cell->remap_count; i++)
    cell->remap[i] = (int)((unsigned)cell->remap[i] % (unsigned)cell->cycles);
  return 1;
}

// Reads a whole table file. Null (messages shown) on failure.
static SoundTable *table_read(const char *name) {
  DataFile *f = datafile_open(name, "rb");
  int rows = 0, columns = 0;
  // The file starts with SOUNDTABLE and the row and column counts. Then come one rpm per row, one
  // load per column, and each cell in row-major order.
  if (!f || datafile_scanf(f, " SOUNDTABLE %d %d", &rows, &columns) != 2 || rows < 1 ||
      columns < 1 || rows > TABLE_SIDE_MAX || columns > TABLE_SIDE_MAX ||
      rows * columns > TABLE_CELLS_MAX) {
    datafile_close(f);
    show_messagef("Error reading '%.512s'", name);
    return nullptr;
  }
  SoundTable *t = (SoundTable *)must_alloc(sizeof(SoundTable));
  t->name = must_strdup(name);
  t->rows = rows;
  t->columns = columns;
  // Zeroed cells give cell_read the empty remap state it expects.
  t->cells = (SoundCell *)must_alloc(sizeof(SoundCell) * (size_t)(rows * columns));
  int ok = 1;
  for (int r = 0; ok && r < rows; r++) {
    float v;
    ok = datafile_scanf(f, "%f", &v) == 1;
    for (int c = 0; ok && c < columns; c++) t->cells[r * columns + c].row_value = v;
  }
  for (int c = 0; ok && c < columns; c++) {
    float v;
    ok = datafile_scanf(f, "%f", &v) == 1;
    for (int r = 0; ok && r < rows; r++) t->cells[r * columns + c].column_value = v;
  }
  // The cell index is split back into row and column for the error messages.
  for (int i = 0; ok && i < rows * columns; i++)
    ok = cell_read(f, &t->cells[i], i / columns, i % columns);
  datafile_close(f);
  if (!ok) {
    show_messagef("Error reading '%.512s'", name);
    // Remap lists read before the failure are freed along with the table.
    table_free(t);
    return nullptr;
  }
  return t;
}

const SoundTable *sound_table_find(const char *name) {
  sound_builtins_make();
  // A failed read is not remembered, so a later call with the same name tries the file again.
  for (SoundTable *t = s_data.tables; t; t = t->next)
    if (strcmp(t->name, name) == 0) return t;
  SoundTable *t = table_read(name);
  if (!t) return nullptr;
  // New tables go to the front of the list.
  t->next = s_data.tables;
  s_data.tables = t;
  return t;
}

void free_sound_tables() {
  // The built-in tables are not on this list and stay untouched.
  while (SoundTable *t = s_data.tables) {
    s_data.tables = t->next;
    table_free(t);
  }
}

// ---- .braap files ----
// Reads up to ENGINE_LIST_MAX numbers after a keyword into `list`; the list is replaced.
static void read_list(const char *text, float *list, int *count) {
  *count = 0;
  // Reading stops at the first text that is not a number, or after ENGINE_LIST_MAX values; a line
  // with no numbers leaves a count of 0.
  while (*count < ENGINE_LIST_MAX) {
    char *end;
    float v = strtof(text, &end);
    if (end == text) break;
    list[(*count)++] = v;
    text = end;
  }
}

// The text after a keyword standing first on the line (after blanks), or null.
static const char *keyword(const char *line, const char *word) {
  while (isspace((unsigned char)*line)) line++;
  size_t n = strlen(word);
  if (strncmp(line, word, n) != 0) return nullptr;
  // The word must be followed by a blank or the end of the line, so "biasx" does not match "bias".
  if (line[n] && !isspace((unsigned char)line[n])) return nullptr;
  return line + n;
}

static void braap_line(EngineSound *s, char *line) {
  // Everything from '#' onward is a comment.
  if (char *hash = strchr(line, '#')) *hash = 0;
  // The pipe defaults equal the four-stroke template's pipe, so a pipe line giving only a length
  // keeps the other values.
  float a = 5.0f, b = 0.918207f, g = -0.85f, v;
  int lo = 0, hi = PIPE_TAPS - 1;
  const char *rest;
  // Only the length is required. Because sscanf matches literal text exactly, these four keywords
  // must start the line with no leading blanks.
  if (sscanf(line, "pipe %f %f %f %d %d", &a, &b, &g, &lo, &hi) >= 1) {
    set_pipe(s, a, b, g, lo, hi);
  } else if (sscanf(line, "minrpm %f", &v) == 1) {
    s->min_rpm = v;
  } else if (sscanf(line, "lowtorque %f", &v) == 1) {
    s->low_torque = v;
  } else if (sscanf(line, "hightorque %f", &v) == 1) {
    s->high_torque = v;
  } else if ((rest = keyword(line, "bias"))) {
    read_list(rest, s->bias, &s->bias_count);
  } else if ((rest = keyword(line, "scale"))) {
    read_list(rest, s->scale, &s->scale_count);
  } else if ((rest = keyword(line, "soundtable"))) {
    while (isspace((unsigned char)*rest)) rest++;
    // The name is copied so that trailing blanks, including the line's newline, can be trimmed.
    char name[SAMPLE_NAME_CHARS + 1];
    snprintf(name, sizeof name, "%s", rest);
    size_t n = strlen(name);
    while (n > 0 && isspace((unsigned char)name[n - 1])) name[--n] = 0;
    // If the table cannot be read, the current table is kept.
    if (const SoundTable *t = sound_table_find(name)) s->table = t;
  }
}

void braap_apply(EngineSound *s, DataFile *file) {
  set_pipe(s, 1.0f, 1.0f, 0, 0, PIPE_TAPS - 1);  // a file without a pipe line has no echo
  char line[1024];
  while (datafile_gets(file, line, sizeof line)) braap_line(s, line);
}

void sound_tables_reset_for_tests() { free_sound_tables(); }
