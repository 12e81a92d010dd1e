// The game window on SDL: creation with an OpenGL compatibility context (fixed pipeline
// and ARB extensions), the frame bracket, mode switching and closing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/velk.h"
#include "platform/velk_mixer.h"
#include "platform/window/window_local.h"
#include "platform/window/window_sleep.h"

// Opens one SDL window with an OpenGL compatibility context, brackets each frame with the window
// mutex, and tears the window down again. velk_gl_open sets the GL attributes before creating the
// hidden window, then makes the mutexes, optionally goes full screen, shows the window, opens
// input and creates and binds the context; each failure after creation unwinds through
// destroy_window and free_window. s_window.open names the window the fatal hooks close, and the
// options read once per process are copied into each window. velk_gl_begin_frame takes
// window_mutex and velk_gl_end_frame releases it, so the two are called in pairs.
constexpr const char *LOG_TAG = "window";  // the log lines of this module

enum WindowOptions { OPTION_FULLSCREEN = 1, OPTION_THREADED = 2 };

// ---- per process: options read at the first opening, the open window ----
static struct {
  bool options_read;
  int options;           // WindowOptions
  VelkWindow *open;      // for the fatal path; one window at a time
} s_window;

VelkWindow *window_open_now() { return s_window.open; }

// When SDL cannot show the box, the title and text go to standard error instead.
static void sdl_message_box(const char *title, const char *text) {
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) != 0)
    fprintf(stderr, "%s: %s\n", title, text);
}

static void fatal_close_audio() {
  if (audio_driver_active()) velk_audio_close(nullptr);
}

// Reached through velk_set_fatal_hooks; velk_gl_close clears s_window.open through free_window, so
// a second call finds nothing to close.
static void fatal_close_window() {
  if (s_window.open) velk_gl_close(s_window.open);
}

static void read_options() {
  if (s_window.options_read) return;
  s_window.options_read = true;
  if (velk_option_bool("fullscreen", 0)) s_window.options |= OPTION_FULLSCREEN;
  if (velk_option_bool("threaded", 0)) s_window.options |= OPTION_THREADED;
  velk_log_tagged(LOG_TAG, "Options:\n");
  velk_log_tagged(LOG_TAG, "%10s [%s]\n", "threaded:", (s_window.options & OPTION_THREADED) ? "on" : "off");
  // SDL serves a window's events only on the thread that started its video: the window
  // stays on the main thread whatever the option says.
  if (s_window.options & OPTION_THREADED)
    velk_log_tagged(LOG_TAG, "Window messages are served on the main thread\n");
}

// Sets the alias only when the name does not already resolve to the value, so opening a window
// again adds nothing new.
static void add_alias_once(const char *name, const char *value) {
  if (strcmp(velk_resolve(name), value) != 0) velk_alias(name, value);
}

// Destroys what creation made, in the order of the window's own shutdown.
static void destroy_window(VelkWindow *w) {
  // Each part is released only when present, so this serves a half-built window from velk_gl_open
  // as well as a full one from velk_gl_close.
  if (w->window_mutex) SDL_DestroyMutex(w->window_mutex);
  if (w->event_mutex) SDL_DestroyMutex(w->event_mutex);
  w->window_mutex = w->event_mutex = nullptr;
  // Input is closed when any of its three markers is set, which covers a partly opened input.
  if (w->devices || w->device_names || w->joysticks_started) {
    velk_log_tagged(LOG_TAG, "Closing input devices\n");
    velk_input_close(w);
  }
  if (w->window) {
    velk_log_tagged(LOG_TAG, "Destroying window\n");
    SDL_DestroyWindow(w->window);  // leaves full screen and restores the desktop mode
    w->window = nullptr;
  }
  velk_log_tagged(LOG_TAG, "Window shutdown complete\n");
}

static void free_window(VelkWindow *w) {
  if (s_window.open == w) s_window.open = nullptr;
  free(w);
}

static void set_gl_attributes(int colour_bits, int alpha, int depth, int stencil, int accum) {
  // 32 colour bits become 24 because alpha is asked for separately; 16 gives 5-6-5, 1 to 15 give
  // 5-5-5, and 0 or anything else above 16 gives 8-8-8.
  if (colour_bits == 32) colour_bits = 24;
  int r = 8, g = 8, b = 8;
  if (colour_bits > 0 && colour_bits <= 16) r = 5, g = colour_bits == 16 ? 6 : 5, b = 5;
  // Reset first so attributes asked for by an earlier window do not carry over.
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, r);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, g);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, b);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil);
  // The accumulation total is split evenly over four channels: 64 gives 16 each, and any remainder
  // is dropped.
  int accum_each = accum / 4;
  SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accum_each);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accum_each);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accum_each);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, accum_each);
}

VelkWindow *velk_gl_open(const char *title, int width, int height, int flags, int alpha_bits,
                         int depth_bits, int stencil_bits, int accum_bits) {
  if (!title) title = "";
  if (!video_ready()) {
    velk_error("Can't create window!");
    return nullptr;
  }
  // Builds the mode list now that video is up, so the desktop size read below is the real one.
  display_mode_list();
  read_options();
  size_t title_length = strlen(title) + 1;
  // The title is stored right after the struct in the same block, so the one free in free_window
  // releases both.
  VelkWindow *w = (VelkWindow *)calloc(1, sizeof(VelkWindow) + title_length);
  if (!w) fatal_out_of_memory();
  w->title = (char *)(w + 1);
  memcpy(w->title, title, title_length);
  w->main_thread = SDL_ThreadID();
  w->options = s_window.options;
  w->colour_bits = flags & VELK_COLOUR_BITS_MASK;
  w->flags = WINDOW_GL;
  int dw, dh;
  desktop_size(&dw, &dh);
  bool fullscreen = (flags & VELK_FULLSCREEN) != 0;
  // A zero width or height opens at the desktop size; only both given are kept.
  w->width = width && height ? width : dw;
  w->height = width && height ? height : dh;

  // Creating the window chooses its pixel format: the GL attributes come first.
  velk_log_tagged(LOG_TAG, "Choosing pixel format\n");
  set_gl_attributes(w->colour_bits, alpha_bits, depth_bits, stencil_bits, accum_bits);
  velk_log_tagged(LOG_TAG, "Creating window\n");
  w->window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               w->width, w->height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!w->window) {
    velk_log_tagged(LOG_TAG, "No suitable pixel formats found\n");
    velk_log_tagged(LOG_TAG, "SDL: %s\n", SDL_GetError());
    velk_error("Can't create window!");
    free_window(w);
    return nullptr;
  }
  w->window_mutex = SDL_CreateMutex();
  w->event_mutex = SDL_CreateMutex();
  if (!w->window_mutex || !w->event_mutex) {
    velk_error("Can't create mutex");
    destroy_window(w);
    free_window(w);
    return nullptr;
  }
  event_queue_clear(&w->queue);
  // window_go_fullscreen gets the caller's width and height, not the desktop-filled ones; a zero
  // there also means the desktop, and a failed switch does not stop the opening.
  if (fullscreen) window_go_fullscreen(w, width, height);
  SDL_ShowWindow(w->window);
  SDL_RaiseWindow(w->window);
  // Set before input and the context, so a fatal error from here on closes this window through
  // fatal_close_window.
  s_window.open = w;

  if (!velk_input_open(w)) velk_log_tagged(LOG_TAG, "No input devices\n");
  add_alias_once("cursor-left", "Mouse Left");
  add_alias_once("cursor-middle", "Mouse Middle");
  add_alias_once("cursor-right", "Mouse Right");

  velk_log_tagged(LOG_TAG, "Creating OpenGL context\n");
  w->context = SDL_GL_CreateContext(w->window);
  if (!w->context) {
    velk_log_tagged(LOG_TAG, "Couldn't create OpenGL context\n");
    velk_log_tagged(LOG_TAG, "SDL: %s\n", SDL_GetError());
    destroy_window(w);
    free_window(w);
    return nullptr;
  }
  if (SDL_GL_MakeCurrent(w->window, w->context) != 0) {
    velk_log_tagged(LOG_TAG, "Can't make the OpenGL context current: %s\n", SDL_GetError());
    SDL_GL_DeleteContext(w->context);
    w->context = nullptr;
    destroy_window(w);
    free_window(w);
    return nullptr;
  }
  // Width and height end as drawable pixels, which on scaled displays can differ from the size the
  // window was created with.
  int drawable_w, drawable_h;
  SDL_GL_GetDrawableSize(w->window, &drawable_w, &drawable_h);
  w->width = drawable_w;
  w->height = drawable_h;
  // The hooks are installed only once opening has fully succeeded.
  velk_set_message_box_hook(sdl_message_box);
  velk_set_fatal_hooks(fatal_close_audio, fatal_close_window);
  return w;
}

void velk_gl_close(VelkWindow *window) {
  if (!window) return;
  if (window->context) {
    velk_log_tagged(LOG_TAG, "Deleting OpenGL context\n");
    // The context is unbound before it is deleted.
    SDL_GL_MakeCurrent(window->window, nullptr);
    SDL_GL_DeleteContext(window->context);
    window->context = nullptr;
  }
  window->closing = true;
  destroy_window(window);
  free_window(window);
}

const FrameInfo *velk_gl_begin_frame(VelkWindow *window) {
  // Returns null without taking the lock when there is no context or the window is minimized or
  // hidden; only a non-null result leaves window_mutex held, and only then may velk_gl_end_frame
  // follow.
  if (!window || !window->context) return nullptr;
  if (SDL_GetWindowFlags(window->window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN))
    return nullptr;
  SDL_LockMutex(window->window_mutex);
  if (window->suspended) {
    SDL_UnlockMutex(window->window_mutex);
    return nullptr;
  }
  // The stored size is the fallback; the drawable size overwrites it, and the frame always starts
  // at 0, 0.
  int w = window->width, h = window->height;
  SDL_GL_GetDrawableSize(window->window, &w, &h);
  window->frame = FrameInfo{0, 0, w, h};
  return &window->frame;
}

int velk_gl_end_frame(VelkWindow *window) {
  if (!window) return 0;
  // Swaps, then releases the lock taken by a non-null velk_gl_begin_frame.
  SDL_GL_SwapWindow(window->window);
  SDL_UnlockMutex(window->window_mutex);
  return 1;
}

int velk_window_set_mode(VelkWindow *window, int width, int height, int flags) {
  if (!window) return 1;
  // Only records the requested mode and marks it pending; this call neither resizes nor switches
  // the window, and always returns 1.
  window->mode_pending = true;
  window->mode_width = width;
  window->mode_height = height;
  window->mode_flags = flags;
  return 1;
}

int velk_window_fullscreen(const VelkWindow *window) {
  return window && (window->flags & WINDOW_FULLSCREEN) ? 1 : 0;
}

const char *const *velk_window_devices(VelkWindow *window) {
  // A static list holding only the terminating null is returned when there is no window or no
  // device names, so callers can always walk to the null.
  static const char *const none[] = {nullptr};
  if (!window || !window->device_names) return none;
  return window->device_names;
}

void velk_sleep(int32_t seconds, int32_t microseconds) {
  velk_sleep_on_clock(seconds, microseconds);
}

void *velk_gl_proc_address(const char *name) {
  // A null name gives null without asking SDL.
  return name ? SDL_GL_GetProcAddress(name) : nullptr;
}
