// Display modes, the choice of a full-screen mode and switching between windowed and
// full screen.
#include <cstdlib>
#include <cstring>

#include "platform/velk.h"
#include "platform/window/window_local.h"

// Starts SDL video once, builds a per-process list of usable display modes with the desktop's own
// mode first, and picks and applies a full-screen size for a window. video_ready and build_modes
// each do their work only on the first call and keep the result in s_modes, so every later query
// returns the same list and desktop size. window_go_fullscreen reads the desktop size and the
// list, lets velk_choose_fullscreen_size pick the smallest covering mode, and uses SDL's desktop
// full-screen style when that mode is the desktop's own. window_go_windowed leaves full screen and
// stores the new size under the window mutex.
constexpr const char *LOG_TAG = "window";  // the log lines of this module

// ---- per process: SDL video and the display-mode list (built once) ----
static struct {
  // video_tried makes initialisation a one-shot: a failed SDL_InitSubSystem is not retried, and
  // video_ok keeps its answer.
  bool video_tried, video_ok;
  bool modes_built;
  VelkDisplayMode *modes;  // ended by an all-zero entry
  int mode_count;
  int desktop_width, desktop_height;  // pixels; 640 x 480 when unknown
} s_modes;

int video_ready() {
  if (!s_modes.video_tried) {
    s_modes.video_tried = true;
    // The close box is an event for the program to judge, not a quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    s_modes.video_ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!s_modes.video_ok) velk_log_tagged(LOG_TAG, "SDL video: %s\n", SDL_GetError());
  }
  return s_modes.video_ok;
}

static bool usable_depth(int depth) {
  return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

static int mode_depth(const SDL_DisplayMode &m) { return (int)SDL_BITSPERPIXEL(m.format); }

static void build_modes() {
  if (s_modes.modes_built) return;
  s_modes.modes_built = true;
  s_modes.desktop_width = 640;
  s_modes.desktop_height = 480;
  // A failed video start or a negative count leaves an empty list and the 640 x 480 desktop
  // default.
  int count = video_ready() ? SDL_GetNumDisplayModes(0) : 0;
  if (count < 0) count = 0;
  // Two spare entries: one for the desktop mode placed first, one for the all-zero terminator, so
  // n never passes count + 1.
  s_modes.modes = (VelkDisplayMode *)calloc((size_t)count + 2, sizeof(VelkDisplayMode));
  if (!s_modes.modes) fatal_out_of_memory();
  int n = 0;
  SDL_DisplayMode m;
  if (video_ready() && SDL_GetDesktopDisplayMode(0, &m) == 0) {
    int depth = mode_depth(m);
    s_modes.desktop_width = m.w;
    s_modes.desktop_height = m.h;
    if (usable_depth(depth)) {
      s_modes.modes[n++] = VelkDisplayMode{m.w, m.h, depth};
      velk_log_tagged(LOG_TAG, "Registry mode is %dx%dx%d@%dhz\n", m.w, m.h, depth, m.refresh_rate);
    } else {
      velk_log_tagged(LOG_TAG, "Registry mode is %dx%dx%d@%dhz (ignored)\n", m.w, m.h, depth, m.refresh_rate);
    }
  }
  for (int i = 0; i < count; i++) {
    if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
    int depth = mode_depth(m);
    if (!usable_depth(depth)) {
      velk_log_tagged(LOG_TAG, "Found mode %dx%dx%d@%dhz (ignored)\n", m.w, m.h, depth, m.refresh_rate);
      continue;
    }
    // Duplicates by width, height and depth are dropped whatever their refresh rate, so the
    // desktop mode found again in the list, or the same size at another rate, is listed once.
    bool listed = false;
    for (int k = 0; k < n && !listed; k++)
      listed = s_modes.modes[k].width == m.w && s_modes.modes[k].height == m.h &&
               s_modes.modes[k].depth == depth;
    if (listed) continue;
    s_modes.modes[n++] = VelkDisplayMode{m.w, m.h, depth};
    velk_log_tagged(LOG_TAG, "Found mode %dx%dx%d@%dhz\n", m.w, m.h, depth, m.refresh_rate);
  }
  s_modes.modes[n] = VelkDisplayMode{0, 0, 0};
  s_modes.mode_count = n;
}

const VelkDisplayMode *display_mode_list() {
  build_modes();
  return s_modes.modes;
}

void desktop_size(int *width, int *height) {
  build_modes();
  *width = s_modes.desktop_width;
  *height = s_modes.desktop_height;
}

int velk_display_modes(VelkDisplayMode *out, int max) {
  build_modes();
  // A negative max makes n negative, which copies nothing and returns 0; the caller's buffer gets
  // no terminator.
  int n = s_modes.mode_count < max ? s_modes.mode_count : max;
  if (n > 0) memcpy(out, s_modes.modes, sizeof(VelkDisplayMode) * (size_t)n);
  return n < 0 ? 0 : n;
}

void velk_choose_fullscreen_size(const VelkDisplayMode *modes, int desktop_width,
                                 int desktop_height, int w, int h, int *out_width,
                                 int *out_height) {
  *out_width = desktop_width;
  *out_height = desktop_height;
  // Picks the mode covering w x h with the least width-plus-height surplus, keeping the first on
  // ties; a zero size or no covering mode leaves the desktop size. For 800x600 among 1024x768
  // (surplus 392) and 1280x720 (surplus 600), 1024x768 wins.
  if (w == 0 || h == 0) return;
  long best = -1;
  for (const VelkDisplayMode *m = modes; m->width || m->height || m->depth; m++) {
    if (m->width < w || m->height < h) continue;
    long excess = (long)m->width + m->height - w - h;
    if (best < 0 || excess < best) {
      best = excess;
      *out_width = m->width;
      *out_height = m->height;
    }
  }
}

int window_go_fullscreen(VelkWindow *window, int w, int h) {
  int dw, dh, fw, fh;
  desktop_size(&dw, &dh);
  velk_choose_fullscreen_size(display_mode_list(), dw, dh, w, h, &fw, &fh);
  window->fullscreen_width = fw;
  window->fullscreen_height = fh;
  int ok;
  if (fw == dw && fh == dh) {
    // The desktop's own mode: cover the desktop without a mode change.
    ok = SDL_SetWindowFullscreen(window->window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
  } else {
    SDL_DisplayMode mode = {0, fw, fh, 0, nullptr};  // depth and refresh unchanged
    ok = SDL_SetWindowDisplayMode(window->window, &mode) == 0 &&
         SDL_SetWindowFullscreen(window->window, SDL_WINDOW_FULLSCREEN) == 0;
  }
  if (!ok) velk_log_tagged(LOG_TAG, "Can't set full-screen mode %dx%d: %s\n", fw, fh, SDL_GetError());
  // The flag is set whatever ok says, so velk_window_fullscreen reports the request.
  window->flags |= WINDOW_FULLSCREEN;
  return ok;
}

int window_go_windowed(VelkWindow *window, int w, int h) {
  window->flags &= ~WINDOW_FULLSCREEN;
  int ok = SDL_SetWindowFullscreen(window->window, 0) == 0;
  // A zero width or height means the desktop size, as in velk_gl_open.
  if (w == 0 || h == 0) desktop_size(&w, &h);
  SDL_SetWindowSize(window->window, w, h);
  SDL_SetWindowPosition(window->window, 0, 0);
  SDL_ShowWindow(window->window);
  // velk_gl_begin_frame holds window_mutex for a whole frame, so the size never changes in the
  // middle of one.
  SDL_LockMutex(window->window_mutex);
  window->width = w;
  window->height = h;
  SDL_UnlockMutex(window->window_mutex);
  return ok;
}
