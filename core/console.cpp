// The console: its input line and history, chat with its rate limit, the command table with
// the replies, and the camera key frames that film demos.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bike/bike.h"
#include "bike/bike_model.h"
#include "common/common.h"
#include "core/menu.h"
#include "files/config.h"
#include "files/files.h"
#include "race/demo.h"
#include "race/race.h"
#include "track/track.h"

// Chat lines must be more than this many seconds apart.
constexpr double CHAT_INTERVAL = 2;  // s between accepted chat lines

// ---- per process: the console, its hooks and the key frames (never saved) ----
static Console s_console;
// Stays zeroed until console_set_hooks runs. Each use falls back when a hook is null.
static ConsoleHooks s_hooks;
static Growable s_keyframes;
static bool s_keycam;
static bool s_render_stats;

bool render_stats_shown() { return s_render_stats; }
void show_render_stats(bool on) { s_render_stats = on; }

Console *console() { return &s_console; }

// Leaves one history entry: slot 0, the line being edited. Also drops every key frame and turns
// keycam off.
void console_reset() {
  memset(&s_console, 0, sizeof s_console);
  s_console.insert = true;
  s_console.history_count = 1;
  growable_free(&s_keyframes);
  s_keycam = false;
}

// Passing null clears every hook, and the fallbacks then apply.
void console_set_hooks(const ConsoleHooks *hooks) { s_hooks = hooks ? *hooks : ConsoleHooks{}; }

static double total_clock() { return s_hooks.total ? s_hooks.total() : 0; }
// Without a tick hook, the session clock's tick is used.
static int32_t current_tick() { return s_hooks.tick ? s_hooks.tick() : session_clock()->tick; }

// ---- keys ----

static void set_input(const char *text) {
  // The text is cut to the input buffer, and the cursor moves to its end.
  snprintf(s_console.input, sizeof s_console.input, "%s", text);
  s_console.cursor = (int)strlen(s_console.input);
}

void console_key(int code) {
  Console &c = s_console;
  const MenuKeys *k = menu_keys();
  // Keeps slot 0 in existence even if the console was never reset.
  if (c.history_count < 1) c.history_count = 1;
  if (code == k->enter || code == k->keypad_enter) {
    // A line that fails, such as chat within the rate limit or an unknown command, stays in the
    // input to be edited.
    if (!console_execute(c.input)) return;
    // Slot 0 takes the line, and the count grows up to CONSOLE_HISTORY. The shift then moves every
    // entry up one, so slot 1 is the newest line and the oldest falls off. From count 1, the line
    // ends in slot 1, and slot 0 is cleared for new input.
    snprintf(c.history[0], sizeof c.history[0], "%s", c.input);
    c.history_count = std::min(c.history_count + 1, CONSOLE_HISTORY);
    for (int i = c.history_count - 1; i >= 1; i--) memcpy(c.history[i], c.history[i - 1], sizeof c.history[i]);
    c.history[0][0] = 0;
    c.history_position = 0;
    c.input[0] = 0;
    c.cursor = 0;
  } else if (code == k->up || code == k->down) {
    // Saves the edited text into the slot being left, so coming back to it keeps the edits.
    snprintf(c.history[c.history_position], sizeof c.history[0], "%s", c.input);
    // Up goes to older entries, stopping at the oldest; down stops at slot 0, the working line.
    if (code == k->up) c.history_position = std::min(c.history_position + 1, c.history_count - 1);
    else c.history_position = std::max(c.history_position - 1, 0);
    set_input(c.history[c.history_position]);
  } else if (code == k->page_up) {
    c.scroll = std::min(c.scroll + 1, CONSOLE_SCROLL_MAX);
  } else if (code == k->page_down) {
    c.scroll = std::max(c.scroll - 1, 0);
  } else if (code == k->left) {
    c.cursor = std::max(c.cursor - 1, 0);
  } else if (code == k->right) {
    c.cursor = std::min(c.cursor + 1, (int)strlen(c.input));
  } else if (code == 8) {
    if (c.cursor > 0) {
      memmove(c.input + c.cursor - 1, c.input + c.cursor, strlen(c.input + c.cursor) + 1);
      c.cursor--;
    }
  } else if (code == 127 || code == k->del) {
    size_t n = strlen(c.input);
    // Moving n - cursor bytes also carries the terminator one place left.
    if ((size_t)c.cursor < n) memmove(c.input + c.cursor, c.input + c.cursor + 1, n - c.cursor);
  } else if (code > 0 && code <= 255 && (isalnum(code) || ispunct(code) || isblank(code))) {
    // A cursor at CONSOLE_CHARS has no room left, so the key is dropped.
    if (c.cursor >= CONSOLE_CHARS) return;
    size_t n = strlen(c.input);
    // The text after the cursor moves right; what is pushed past the end is lost.
    size_t keep = std::min(n - c.cursor, (size_t)(CONSOLE_CHARS - c.cursor - 1));
    memmove(c.input + c.cursor + 1, c.input + c.cursor, keep);
    c.input[c.cursor + 1 + keep] = 0;
    c.input[c.cursor] = (char)code;
    c.cursor++;
  }
}

// ---- commands ----

enum MatchKind { MATCH_EXACT, MATCH_PREFIX, MATCH_WORD };

// %.60s cuts long labels to 60 characters.
static void on_off(const char *label, int on) { show_messagef(on ? "%.60s ON" : "%.60s OFF", label); }

static int cmd_savetrackinfo(const char *) {
  if (track_loaded()) save_track_info();
  return 1;
}
static int cmd_renderstats(const char *) {
  s_render_stats = true;
  if (s_hooks.render_stats_on) s_hooks.render_stats_on();  // maxima back to 0
  return 1;
}
static int cmd_togglespy(const char *) {
  // Flips the stored value, then reports it as read back from the configuration.
  config_set_int("spy", !config()->spy);
  on_off("Spy mode", config()->spy);
  return 1;
}
static int read_int(const char *arg, int *value) { return sscanf(arg, "%d", value) == 1; }
static int cmd_bbopt(const char *arg) {
  int lookahead;
  // A missing or unreadable number leaves the setting alone, but the current value is still shown.
  if (read_int(arg, &lookahead)) config_set_int("billboard_optimize_lookahead", lookahead);
  show_messagef("Billboard optimization window is now %d", config()->billboard_optimize_lookahead);
  return 1;
}
static int cmd_pipe(const char *arg) {
  int slot = s_hooks.viewed_bike_slot ? s_hooks.viewed_bike_slot() : -1;
  Racer *r = slot >= 0 ? racer_at(slot) : nullptr;
  // Returning 0 without a viewed bike keeps the line in the input and out of the history.
  if (!r || !r->bike) return 0;
  // The four-stroke and two-stroke pipes of the engine sound.
  const char *cls = r->bike->model ? r->bike->model->engine_class : nullptr;
  bool four = cls && (!strcmp(cls, "250f") || !strcmp(cls, "450f"));
  // Defaults for the bike's class. Example: "/pipe 4 0.8" changes only a and b, because sscanf
  // stops filling at the first missing field.
  float a = four ? 5 : 1.75f, b = four ? 0.91820717f : 0.3f, c = four ? -0.85f : -0.75f;
  int d = 0, e = 15;
  sscanf(arg, "%f %f %f %d %d", &a, &b, &c, &d, &e);
  if (s_hooks.set_pipe) s_hooks.set_pipe(slot, a, b, c, d, e);
  show_message("Pipe updated");
  return 1;
}
static int cmd_namedemo(const char *arg) {
  namedemo(arg);
  return 1;
}
static int cmd_camangle(const char *arg) {
  int slot = s_hooks.viewed_bike_slot ? s_hooks.viewed_bike_slot() : -1;
  if (slot < 0) return 0;
  float yaw, pitch;
  if (sscanf(arg, "%f %f", &yaw, &pitch) != 2) {
    show_message("Usage: camangle <yaw> <pitch>");
    return 1;
  }
  if (s_hooks.aim_camera)
    s_hooks.aim_camera((float)(yaw * 0.017453292519943295), (float)(pitch * 0.017453292519943295));
  show_message("Camera aimed");
  return 1;
}
static int cmd_fov(const char *arg) {
  float v;
  if (sscanf(arg, "%f", &v) != 1) {
    show_message("Usage: fov <degrees>");
    return 1;
  }
  // NaN becomes 10, and other values are held within 10 to 170: 200 gives 170.
  config_set_range("fov", std::isnan(v) ? 10 : std::clamp(v, 10.0f, 170.0f));
  show_message("fov set");
  return 1;
}
static int cmd_fpshist(const char *) {
  uint32_t counts[8] = {};
  if (s_hooks.fps_histogram) s_hooks.fps_histogram(counts);
  char line[256];
  int n = 0;
  // Each bucket is labelled 128 >> k, from 128 down to 1. The eight entries fit well within 256
  // characters.
  for (int k = 0; k < 8; k++) n += snprintf(line + n, sizeof line - n, "%d=%u ", 128 >> k, counts[k]);
  show_message(line);
  return 1;
}
static int cmd_forcereload(const char *) {
  session_options()->force_reload = 1;
  show_message("Track will be reloaded on next restart");
  return 1;
}

// "@setups/" + the argument without surrounding white space. A name that would leave
// setups/ (a path separator or "..") is refused.
static bool setup_file_name(const char *arg, char *out, size_t size) {
  while (isspace((unsigned char)*arg)) arg++;
  // Example: "  race1 " gives "@setups/race1". "../x" or "a/b" is refused.
  std::string name(arg);
  while (!name.empty() && isspace((unsigned char)name.back())) name.pop_back();
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos)
    return false;
  snprintf(out, size, "@setups/%s", name.c_str());
  return true;
}

static void setup_changed() {
  if (s_hooks.setup_changed) s_hooks.setup_changed();
}

static int cmd_readsetup(const char *arg) {
  char file[1024];
  // The short-circuit means a refused name never reaches setup_read_file. setup_changed runs even
  // after a failure.
  bool ok = setup_file_name(arg, file, sizeof file) && setup_read_file(file);
  show_message(ok ? "Setup updated" : "Error reading setup");
  setup_changed();
  return 1;
}
static int cmd_writesetup(const char *arg) {
  char file[1024];
  if (!setup_file_name(arg, file, sizeof file)) {
    show_message("Error writing setup: bad file name");
    return 1;
  }
  DataFile *f = datafile_open(file, "wb");
  int ok = f && setup_write(f);
  if (f) {
    // A failed flush also reports an error, even after setup_write succeeded.
    if (datafile_flush(f) != 0) ok = 0;
    datafile_close(f);
  }
  show_message(ok ? "Setup written" : "Error writing setup");
  return 1;
}
static int cmd_randdump(const char *) {
  uint8_t fp[FINGERPRINT_SIZE];
  build_fingerprint(fp);
  char hex[2 * FINGERPRINT_SIZE + 1];
  // Two hex digits per byte give 64 characters for the 32-byte fingerprint.
  for (int i = 0; i < FINGERPRINT_SIZE; i++) snprintf(hex + 2 * i, 3, "%02x", fp[i]);
  show_messagef("CURRENT = %s", hex);
  for (int slot = 0; slot < MAX_RACERS; slot++) {
    Racer *r = racer_at(slot);
    if (!r || !r->bike) continue;
    char digits[65];
    integrity_digits(slot, digits);
    // One line per occupied racer slot: the slot number, the racer's number, then its digits.
    show_messagef("%03d %3s = %s", slot, r->number, digits);
  }
  return 1;
}
static int cmd_addkey(const char *) {
  keyframe_add();
  show_message("Keyframe added");
  return 1;
}
static int cmd_deletekey(const char *) {
  keyframe_delete();
  show_message("Keyframe deleted");
  return 1;
}
static int cmd_clearkeys(const char *) {
  keyframes_clear();
  show_message("Keyframes cleared");
  return 1;
}
static int cmd_listkeys(const char *) {
  for (int i = 0; i < keyframe_count(); i++) {
    const CameraKeyframe *k = keyframe_at(i);
    show_messagef("pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f",
                  k->position[0], k->position[1], k->position[2], k->rotation[0], k->rotation[1],
                  k->rotation[2], k->rotation[3], k->tick / 128.0);
  }
  return 1;
}
static int cmd_togglekeycam(const char *) {
  s_keycam = !s_keycam;
  on_off("Keycam mode", s_keycam);
  return 1;
}
static int cmd_togglefps(const char *) {
  config_set_int("draw_fps", !config()->draw_fps);
  on_off("FPS display", config()->draw_fps);
  return 1;
}
static int cmd_toggletime(const char *) {
  config_set_int("draw_time", !config()->draw_time);
  on_off("Time display", config()->draw_time);
  return 1;
}
static int cmd_toggleping(const char *) {
  config_set_int("draw_ping", !config()->draw_ping);
  on_off("Ping display", config()->draw_ping);
  return 1;
}
static int cmd_sendfile(const char *) { return 1; }  // replaced by the line below
static int cmd_listfiles(const char *arg) {
  std::string filter(arg);
  // The filter is case-insensitive, and an empty filter lists every entry.
  for (char &ch : filter) ch = (char)tolower((unsigned char)ch);
  char text[1024];
  for (int i = 0; i < data_index_count(); i++) {
    if (!data_describe_entry(i, text, sizeof text)) continue;
    std::string lower(text);
    for (char &ch : lower) ch = (char)tolower((unsigned char)ch);
    if (filter.empty() || lower.find(filter) != std::string::npos) show_message(text);
  }
  return 1;
}
static int cmd_messagelines(const char *arg) {
  int lines;
  // The visible limit changes only when the configuration accepts the new value. The reply shows
  // whatever the configuration holds.
  if (read_int(arg, &lines) && config_set_int("message_lines", lines)) message_log_set_max_visible(lines);
  show_messagef("Maximum showing messages is now %d", config()->message_lines);
  return 1;
}
static int cmd_demobackups(const char *arg) {
  int backups;
  if (read_int(arg, &backups)) config_set_int("demo_backups", backups);
  show_messagef("Now keeping %d demo backups", config()->demo_backups);
  return 1;
}

// match is a MatchKind, and run returns 0 to leave the line in the input instead of the history.
struct Command {
  const char *word;
  int match;
  int (*run)(const char *arg);
};
// The first entry in table order that matches wins. Prefix entries also accept text joined to the
// word: "/fov90" runs fov with "90".
static const Command COMMANDS[] = {
    {"savetrackinfo", MATCH_EXACT, cmd_savetrackinfo},
    {"renderstats", MATCH_EXACT, cmd_renderstats},
    {"togglespy", MATCH_EXACT, cmd_togglespy},
    {"bbopt", MATCH_PREFIX, cmd_bbopt},
    {"pipe", MATCH_PREFIX, cmd_pipe},
    {"namedemo", MATCH_PREFIX, cmd_namedemo},
    {"camangle", MATCH_PREFIX, cmd_camangle},
    {"fov", MATCH_PREFIX, cmd_fov},
    {"fpshist", MATCH_PREFIX, cmd_fpshist},
    {"forcereload", MATCH_EXACT, cmd_forcereload},
    {"readsetup", MATCH_PREFIX, cmd_readsetup},
    {"writesetup", MATCH_PREFIX, cmd_writesetup},
    {"randdump", MATCH_EXACT, cmd_randdump},
    {"addkey", MATCH_EXACT, cmd_addkey},
    {"deletekey", MATCH_EXACT, cmd_deletekey},
    {"rmkey", MATCH_EXACT, cmd_deletekey},
    {"clearkeys", MATCH_EXACT, cmd_clearkeys},
    {"listkeys", MATCH_EXACT, cmd_listkeys},
    {"togglekeycam", MATCH_EXACT, cmd_togglekeycam},
    {"togglefps", MATCH_EXACT, cmd_togglefps},
    {"toggletime", MATCH_EXACT, cmd_toggletime},
    {"toggleping", MATCH_EXACT, cmd_toggleping},
    {"sendfile", MATCH_WORD, cmd_sendfile},
    {"listfiles", MATCH_WORD, cmd_listfiles},
    {"messagelines", MATCH_WORD, cmd_messagelines},
    {"demobackups", MATCH_WORD, cmd_demobackups},
};

// The argument when `rest` matches the command, else null.
static const char *match_command(const Command &c, const char *rest) {
  size_t n = strlen(c.word);
  switch (c.match) {
    // The whole rest must equal the word, and the argument is then an empty string.
    case MATCH_EXACT: return strcmp(rest, c.word) == 0 ? rest + n : nullptr;
    // The argument is everything after the word, with its leading spaces.
    case MATCH_PREFIX: return strncmp(rest, c.word, n) == 0 ? rest + n : nullptr;
    // Leading spaces are allowed, and the word must end at a space or the end. Example: "
    // listfiles  trk" gives "trk", while "listfilesx" does not match.
    default: {
      const char *p = rest;
      while (isspace((unsigned char)*p)) p++;
      if (strncmp(p, c.word, n) != 0) return nullptr;
      p += n;
      if (*p && !isspace((unsigned char)*p)) return nullptr;
      while (isspace((unsigned char)*p)) p++;
      return p;
    }
  }
}

int console_execute(const char *line) {
  // A line that does not start with '/' or '\' is chat.
  if (line[0] != '/' && line[0] != '\\') {
    double now = total_clock();
    // Written as a negated comparison, so a gap of exactly CHAT_INTERVAL is refused: last chat at
    // 10, now 12, is refused, while 12.01 is accepted.
    if (!(now > s_console.last_chat + CHAT_INTERVAL)) {
      show_message("No one likes a spammer");
      return 0;
    }
    // The time is stamped before sending, so a failed send still counts toward the limit.
    s_console.last_chat = now;
    // Returns 1 even when not connected, so the line still goes into the history.
    if (!s_hooks.send_chat || !s_hooks.send_chat(line)) show_message("Not connected to server");
    return 1;
  }
  const char *rest = line + 1;
  for (const Command &c : COMMANDS) {
    const char *arg = match_command(c, rest);
    if (!arg) continue;
    // The send-file hook gets the whole line, slash included.
    if (c.run == cmd_sendfile) {
      if (s_hooks.send_file) s_hooks.send_file(line);
      return 1;
    }
    // The command's return decides whether console_key files the line in the history.
    return c.run(arg);
  }
  // An unknown command returns 0, so the line stays in the input.
  return 0;
}

// ---- key frames ----

int keyframe_count() { return s_keyframes.count; }
// Returns null for an index out of range.
const CameraKeyframe *keyframe_at(int i) {
  return i >= 0 && i < s_keyframes.count ? (const CameraKeyframe *)growable_at(&s_keyframes, i) : nullptr;
}
bool keycam_mode() { return s_keycam; }
void set_keycam_mode(bool on) { s_keycam = on; }

// Keeps the frames sorted by tick, with an insertion sort over the newly appended copy.
void keyframe_insert(const CameraKeyframe *k) {
  if (s_keyframes.element_size == 0) growable_init(&s_keyframes, sizeof(CameraKeyframe));
  growable_push(&s_keyframes, k);
  // The pointer is taken only after the push, because growing may move the storage.
  CameraKeyframe *all = (CameraKeyframe *)s_keyframes.data;
  int i = s_keyframes.count - 1;
  // After every key frame whose tick is not later: equal ticks keep their order.
  while (i > 0 && all[i - 1].tick > k->tick) {
    all[i] = all[i - 1];
    i--;
  }
  all[i] = *k;
}

// Stored as x, y, z, w: the yaw half-angle rotation about y times the pitch rotation about x. Yaw
// 0 and pitch 0 give 0, 0, 0, 1.
void keyframe_rotation(float yaw, float pitch, float q[4]) {
  float cy = std::cos(yaw / 2), sy = std::sin(yaw / 2), cp = std::cos(pitch / 2),
        sp = std::sin(pitch / 2);
  q[0] = cy * sp;
  q[1] = sy * cp;
  q[2] = -sy * sp;
  q[3] = cy * cp;
}

void keyframe_add() {
  CameraKeyframe k{};
  float yaw = 0, pitch = 0;
  // Without a camera hook, the frame keeps a zero position and the identity rotation.
  if (s_hooks.camera) s_hooks.camera(k.position, &yaw, &pitch);
  keyframe_rotation(yaw, pitch, k.rotation);
  k.fov = (float)config()->fov.value;
  k.tick = current_tick();
  keyframe_insert(&k);
}

// Shifts the later frames down one place, so the tick order is kept.
static void keyframe_remove(int i) {
  CameraKeyframe *all = (CameraKeyframe *)s_keyframes.data;
  memmove(all + i, all + i + 1, sizeof(CameraKeyframe) * (s_keyframes.count - i - 1));
  s_keyframes.count--;
}

void keyframe_delete_at(int32_t tick) {
  int n = s_keyframes.count;
  // With fewer than two frames, every one is removed.
  if (n < 2) {
    s_keyframes.count = 0;
    return;
  }
  const CameraKeyframe *all = (const CameraKeyframe *)s_keyframes.data;
  int i = 0;
  while (i < n && all[i].tick <= tick) i++;
  if (i == n) keyframe_remove(n - 1);
  else if (i == 0) keyframe_remove(0);
  else if ((int64_t)all[i].tick - tick < (int64_t)tick - all[i - 1].tick) keyframe_remove(i);
  else keyframe_remove(i - 1);
}

void keyframe_delete() { keyframe_delete_at(current_tick()); }
// Keeps the storage for later frames.
void keyframes_clear() { s_keyframes.count = 0; }
