// The player's message lines: show_message and their expiry.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/common.h"

// ---- per process ----
static MessageLog s_log;
// Caps how many lines message_log_set_max_visible lets show outside the console; 5 holds until
// that is first called.
static int s_max_visible = 5;
static double s_total;  // s, the frame clock's total at the last expiry check

void show_message(const char *text) {
  size_t n = strlen(text);
  // When the text carries an escape character, the log entry ends with a colour reset so the
  // colour does not run into later log lines.
  const char *reset = strchr(text, '\033') ? "\033[0m" : "";
  if (n > 0 && text[n - 1] == '\n') common_log(text, reset);
  else common_log(text, *reset ? "\033[0m\n" : "\n");
  char *line = s_log.lines[s_log.write_index];
  // snprintf cuts the text to 127 characters plus the terminator. Once the ring has wrapped, this
  // overwrites the oldest line.
  snprintf(line, MESSAGE_LINE_CHARS + 1, "%s", text);
  s_log.write_index = (s_log.write_index + 1) % MESSAGE_LOG_LINES;
  if (s_log.visible < s_max_visible) s_log.visible++;
  // The deadline counts from the clock seen at the last expiry check. A message at total 10 makes
  // expiry 12; a frame at 12.01 hides one line and sets the next expiry to 17.01.
  s_log.expiry = s_total + 2.0;
}

void show_messagef(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  show_message(text);
}

const MessageLog *message_log() { return &s_log; }

void message_log_clear() {
  memset(&s_log, 0, sizeof s_log);
  s_total = 0;
}

void message_log_set_max_visible(int lines) {
  s_max_visible = lines < 0 ? 0 : lines;
  if (s_log.visible > s_max_visible) s_log.visible = s_max_visible;
}

void message_log_expire(double total) {
  s_total = total;
  if (total > s_log.expiry && s_log.visible > 0) {
    s_log.visible--;
    s_log.expiry = total + 5.0;
  }
}
