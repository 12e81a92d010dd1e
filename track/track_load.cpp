// Track loading and unloading, the track digest, and the files written beside a track.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "files/files.h"
#include "platform/velk.h"
#include "render/model.h"
#include "render/texture.h"
#include "terrain/terrain.h"
#include "track/track.h"
#include "track/track_local.h"
#include "track/track_objects_local.h"

// Log lines from this file carry this tag. track_objects.cpp defines a constant of the same name
// and value for its own lines.
constexpr const char *LOG_TAG = "track";  // the log lines of this module

// 64u << 20 is 67,108,864 bytes. track_file_read passes it to data_read_all as the read limit.
constexpr size_t MAX_TRACK_TEXT = 64u << 20;  // bytes; a text file beyond this is not a track file

// ---------------------------------------------------------------------------------------
// Plumbing
// ---------------------------------------------------------------------------------------

void track_message(const char *format, ...) {
  // vsnprintf cuts the formatted text to 1023 characters plus the terminator, so callers bound
  // long names (for example "%.950s") to keep the useful part.
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  show_message(text);
}

// The debug level sits in the session, which track_objects_free keeps. So it holds across track
// loads until track_set_options or track_reset changes it.
int track_debug_level() { return track_objects_state()->session.debug_level; }

// These settings are only stored here. track_load reads render_method, and create_statue reads
// model_normal_maps, so they apply from the next load or statue onward.
void track_set_options(int debug_level, int render_method, int model_normal_maps) {
  TrackSession *s = &track_objects_state()->session;
  s->debug_level = debug_level;
  s->render_method = render_method;
  s->model_normal_maps = model_normal_maps;
}

// A null argument value-initialises the hooks, so every hook that track_load tests for null is
// skipped.
void set_track_load_hooks(const TrackLoadHooks *hooks) {
  TrackSession *s = &track_objects_state()->session;
  if (hooks)
    s->hooks = *hooks;
  else
    s->hooks = TrackLoadHooks{};
}

// Reads the whole file into a fresh malloc'd buffer one byte longer than the data and adds a NUL,
// so parsers can treat it as a C string. *length leaves the terminator out, and the caller frees
// *text. On failure 0 is returned and neither output is touched. An empty file gives "" with
// length 0.
int track_file_read(const char *name, char **text, size_t *length) {
  uint8_t *data = nullptr;
  size_t size = 0;
  if (!data_read_all(name, &data, &size, MAX_TRACK_TEXT)) return 0;
  char *out = (char *)malloc(size + 1);
  if (!out) fatal_out_of_memory();
  // The copy is skipped for an empty file, because the source may then hold nothing to copy.
  if (size) memcpy(out, data, size);
  out[size] = 0;
  free(data);
  *text = out;
  *length = size;
  return 1;
}

// "@<dir>/<name>" of the current track.
static void track_path(char *out, size_t size, const char *name) {
  // For example, directory "oval" and name "statues" give "@oval/statues"; a result too long for
  // out is cut short by snprintf.
  snprintf(out, size, "@%s/%s", track_objects_state()->session.directory, name);
}

// Reads one track file and hands it to a reader; 0 when the file does not exist.
static int read_track_text(const char *name, int (*reader)(const char *, size_t)) {
  char path[1100];
  track_path(path, sizeof path, name);
  char *text;
  size_t length;
  if (!track_file_read(path, &text, &length)) return 0;
  // The reader's result is dropped. The return value only says whether the file could be read.
  reader(text, length);
  free(text);
  return 1;
}

// Feeds a data file's bytes into the digest, when it exists.
static void digest_file(Sha1 *sha, const char *path) {
  // A missing file adds no bytes, so for the digest a missing file and an empty file are the same.
  DataFile *f = datafile_open(path, "rb");
  if (!f) return;
  uint8_t block[65536];
  size_t n;
  while ((n = datafile_read(f, block, sizeof block)) > 0) sha1_update(sha, block, n);
  datafile_close(f);
}

static void digest_track_file(Sha1 *sha, const char *name) {
  char path[1100];
  track_path(path, sizeof path, name);
  digest_file(sha, path);
}

// ---------------------------------------------------------------------------------------
// The current track
// ---------------------------------------------------------------------------------------

int read_track_desc(const char *dir, char *out, size_t size) {
  // Copies the first line of the desc file. Copying stops at CR, LF, a NUL byte or end of file,
  // because the loop needs ch > 0. At most size - 1 characters are kept, and the result is 1 even
  // when the line is empty.
  char path[1100];
  snprintf(path, sizeof path, "@%s/desc", dir);
  DataFile *f = datafile_open(path, "rb");
  if (!f) return 0;
  size_t n = 0;
  int ch;
  while ((ch = datafile_getc(f)) > 0 && ch != '\r' && ch != '\n')
    if (n + 1 < size) out[n++] = (char)ch;
  // A zero size writes nothing at all, not even the terminator.
  if (size) out[n] = 0;
  datafile_close(f);
  return 1;
}

void track_select(const char *dir, const char *display_name) {
  TrackSession *s = &track_objects_state()->session;
  snprintf(s->directory, sizeof s->directory, "%s", dir ? dir : "");
  // The display name comes from the caller's argument first, then from the first line of desc, and
  // last from the directory name itself.
  if (display_name)
    snprintf(s->display_name, sizeof s->display_name, "%s", display_name);
  else if (!read_track_desc(s->directory, s->display_name, sizeof s->display_name))
    snprintf(s->display_name, sizeof s->display_name, "%s", s->directory);
}

const char *track_directory() { return track_objects_state()->session.directory; }
const char *track_display_name() { return track_objects_state()->session.display_name; }
int track_loaded() { return track_objects_state()->loaded; }
const uint8_t *track_digest() { return track_objects_state()->digest; }

// ---------------------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------------------

static int read_timing_gates_text(const char *text, size_t length) {
  return parse_timing_gates(text, length);
}

int load_timing_gates(const char *path) {
  char *text;
  size_t length;
  if (!track_file_read(path, &text, &length)) {
    clear_timing_gates();
    return 0;
  }
  int ok = parse_timing_gates(text, length);
  free(text);
  return ok;
}

static void log_texture_memory(const char *when) {
  if (track_debug_level() >= 1)
    velk_log_tagged(LOG_TAG, "%lu bytes texture memory used after %s creation\n", texture_memory(), when);
}

int track_load() {
  TrackObjects *o = track_objects_state();
  TrackSession *s = &o->session;
  // The previous track's records are dropped first. The session (directory, options, hooks)
  // survives because track_objects_free keeps it.
  if (o->created) track_objects_free();
  timing_gates_reset();
  if (!s->display_name[0]) snprintf(s->display_name, sizeof s->display_name, "%s", s->directory);
  Sha1 sha;
  // The digest covers, in this order: the ground files, timing_gates, statues, then each distinct
  // statue shape file. Lighting, billboards, flaggers and cameras are not part of it, and any
  // change in this order changes the digest.
  sha1_init(&sha);

  track_objects_create();
  if (s->hooks.draw_loading) s->hooks.draw_loading("Loading track...");
  static const char *const ground_files[] = {"tilemap", "terrain.hf", "terrain.png", "texturelist",
                                             "tileinfo"};
  for (const char *name : ground_files) digest_track_file(&sha, name);
  char dir[520];
  snprintf(dir, sizeof dir, "@%s", s->directory);
  if (s->debug_level >= 1) velk_log_tagged(LOG_TAG, "Loading '%s'\n", dir);

  // Lighting is read before the terrain exists. If the file is absent, the defaults from
  // track_objects_create stay, and finish_lighting never runs, so no sky textures are loaded.
  read_track_text("lighting", parse_lighting);

  // A method outside 1..3 becomes 2; for example, 0 or 7 both load with method 2.
  int method = s->render_method >= 1 && s->render_method <= 3 ? s->render_method : 2;
  // When the terrain fails, the records are freed and directory and name are blanked. So
  // track_directory returns "" and track_loaded stays 0.
  if (!terrain_load(terrain_current(), dir, method)) {
    track_objects_free();
    s->directory[0] = 0;
    s->display_name[0] = 0;
    return 0;
  }
  if (s->debug_level >= 1)
    velk_log_tagged(LOG_TAG, "%lu bytes texture memory used after hf creation\n", texture_memory());

  digest_track_file(&sha, "timing_gates");
  // Timing gates must be read before flaggers, because parse_flaggers clamps flagger gate numbers
  // to the timing gate count at that moment.
  if (!read_track_text("timing_gates", read_timing_gates_text)) clear_timing_gates();

  const Lighting *light = track_lighting();
  terrain_set_lighting(light->sun_vector, light->sun_colour, light->ambient);
  roost_pool_reset();

  // Hidden at the origin until the roost throws them.
  for (int i = 0; i < ROOST_BILLBOARDS; i++) {
    // These billboards are made before any flagger or track billboard, so they sit below
    // track_billboard_first and are never saved.
    int b = create_billboard(0, 0, 0, 1, 1, nullptr);
    // create_billboard puts y at ground height plus 1; this sets it back to 0.
    billboard_at(b)->y = 0;
  }

  read_track_text("flaggers", parse_flaggers);
  log_texture_memory("flagger");

  // Billboards below this index (roost and flagger ones) are skipped by save_billboards. Only
  // those that come from the billboards file are written back.
  o->track_billboard_first = billboard_count();
  read_track_text("billboards", parse_billboards);
  log_texture_memory("billboard");

  // save_statues writes statues from this index on.
  o->track_statue_first = statue_count();
  digest_track_file(&sha, "statues");
  read_track_text("statues", parse_statues);
  log_texture_memory("statue");

  char path[1100];
  track_path(path, sizeof path, "map.png");
  o->map_texture = texture_load(path);

  // Binning needs every statue and its shape in place, and it runs before the editor hook.
  bin_statues();
  if (s->hooks.start_editor) s->hooks.start_editor();

  // Each distinct shape file once, in statue order.
  for (int i = 0; i < statue_count(); i++) {
    const Statue *st = statue_at(i);
    if (!st->shape || !st->shape->source || !st->shape->source->name) continue;
    const char *name = st->shape->source->name;
    int seen = 0;
    for (int j = 0; j < i && !seen; j++) {
      const Statue *prev = statue_at(j);
      seen = prev->shape && prev->shape->source && prev->shape->source->name &&
             !strcmp(prev->shape->source->name, name);
    }
    if (!seen) digest_file(&sha, name);
  }
  // The digest is sealed before cameras are read, so camera files never change it.
  sha1_final(&sha, o->digest);

  read_track_text("cameras", parse_cameras);
  // loaded is set only here, after every step has passed.
  o->loaded = 1;
  return 1;
}

// The session is kept, so track_directory still names the last track after unloading.
void track_unload() {
  velk_log_tagged(LOG_TAG, "Deallocating track\n");
  track_objects_free();
  clear_timing_gates();
  terrain_unload(terrain_current());
  velk_log_tagged(LOG_TAG, "Finished deallocating track\n");
}

// Unlike track_unload, this zeroes the whole session: directory, display name, options and hooks.
void track_reset() {
  track_objects_free();
  timing_gates_reset();
  TrackObjects *o = track_objects_state();
  memset(&o->session, 0, sizeof o->session);
  set_gate_hooks(nullptr);
}

// ---------------------------------------------------------------------------------------
// Files written beside the track
// ---------------------------------------------------------------------------------------

// Puts a saved track file in place; a failed write keeps the old file and says so.
static int finish_saving(DataFile *f, const char *name, int ok) {
  // name only appears in the message. save_timing_gates and save_track_info pass a full path,
  // while the others pass the bare file name.
  if (datafile_finish(f, ok)) return 1;
  track_message("Can't write '%s'\n", name);
  return 0;
}

int save_timing_gates() {
  char path[1100];
  track_path(path, sizeof path, "timing_gates");
  DataFile *f = datafile_open(path, "=wb");  // replaced whole, or not at all
  if (!f) {
    track_message("Can't open 'timing_gates'\n");
    return 0;
  }
  // Formatting happens in two passes. A null buffer measures the length, then the text is written
  // into need + 1 bytes (room for the terminator), and only need bytes are stored.
  size_t need = format_timing_gates(nullptr, 0);
  char *text = (char *)malloc(need + 1);
  if (!text) fatal_out_of_memory();
  format_timing_gates(text, need + 1);
  size_t written = datafile_write(f, text, need);
  free(text);
  // The file counts as finished only when all need bytes were written.
  return finish_saving(f, path, written == need);
}

int save_track_info() {
  TrackObjects *o = track_objects_state();
  // With no loaded track there is nothing to describe, and 0 comes back without a message.
  if (!o->loaded) return 0;
  const char *dir = o->session.directory;
  char path[1100];
  // The info file sits beside the track directory, not inside it; for example, "@oval.trackinfo".
  snprintf(path, sizeof path, "@%s.trackinfo", dir);
  DataFile *f = datafile_open(path, "=wb");  // replaced whole, or not at all
  if (!f) return 0;
  char hex[41];
  // 20 digest bytes make 40 hex characters plus the terminator.
  sha1_hex(o->digest, hex);
  datafile_printf(f, "dir=%s\n", dir);
  datafile_printf(f, "longname=%s\n", o->session.display_name[0] ? o->session.display_name : dir);
  datafile_printf(f, "firstlap=%d\n", first_lap_gates());
  datafile_printf(f, "normallap=%d\n", normal_lap_gates());
  datafile_printf(f, "gatecount=%d\n", start_gate_count());
  datafile_printf(f, "hash=%s\n", hex);
  if (!finish_saving(f, path, 1)) return 0;  // a failed write is not reported as saved
  track_message("Track info saved to %s", path);
  return 1;
}

// Opens a track file for writing whole (replacing the old one only when all of it is
// written), or shows "Can't open '<name>'".
static DataFile *open_for_saving(const char *name) {
  char path[1100];
  track_path(path, sizeof path, name);
  DataFile *f = datafile_open(path, "=wb");
  if (!f) track_message("Can't open '%s'\n", name);
  return f;
}

// Only billboards read from the billboards file are written. Each line holds position, height
// above ground, size, aspect and texture, in the layout parse_billboards reads.
int save_billboards() {
  DataFile *f = open_for_saving("billboards");
  if (!f) return 0;
  for (int i = track_billboard_first(); i < billboard_count(); i++) {
    const Billboard *b = billboard_at(i);
    const char *name = texture_name(b->texture);
    if (!name) name = "null";
    // The height is written, not y, so a reload places the billboard again on whatever ground
    // exists then.
    datafile_printf(f, "[%f %f %f] %f %f ", b->x, b->height, b->z, b->size, b->aspect);
    // White needs no prefix. Any other colour, such as (255,128,0), is written as "#ff8000#name",
    // which colour_prefix turns back into the colour. Alpha is not saved.
    if (b->colour[0] == 255 && b->colour[1] == 255 && b->colour[2] == 255)
      datafile_printf(f, "%s\n", name);
    else
      datafile_printf(f, "#%02x%02x%02x#%s\n", b->colour[0], b->colour[1], b->colour[2], name);
  }
  return finish_saving(f, "billboards", 1);
}

int save_statues() {
  DataFile *f = open_for_saving("statues");
  if (!f) return 0;
  // Every field is written in the seven-field layout parse_statues reads, with "null" for a
  // missing model, texture or shape.
  for (int i = track_objects_state()->track_statue_first; i < statue_count(); i++) {
    const Statue *s = statue_at(i);
    const char *model = s->model && s->model->name ? s->model->name : "null";
    const char *texture = s->texture ? texture_name(s->texture) : nullptr;
    const char *shape =
        s->shape && s->shape->source && s->shape->source->name ? s->shape->source->name : "null";
    datafile_printf(f, "[%f %f %f] %f %s %s %s\n", s->x, s->height, s->z, s->heading, model,
                    texture ? texture : "null", shape);
  }
  return finish_saving(f, "statues", 1);
}
