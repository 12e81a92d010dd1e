// The game's windowed start-up (window, sound, GL, controls, the world, the start
// session), the frame loop and the exit of what it built.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "core/core.h"
#include "core/frame.h"
#include "core/game.h"
#include "core/menu.h"
#include "files/config.h"
#include "files/files.h"
#include "net/net.h"
#include "platform/velk.h"
#include "platform/velk_audio.h"
#include "platform/velk_input.h"
#include "platform/velk_window.h"
#include "race/demo.h"
#include "race/race.h"
#include "render/texture.h"
#include "robot/robot.h"
#include "sound/sound.h"
#include "track/track.h"

constexpr const char *LOG_TAG = "game";  // the log lines of this module

constexpr int AUDIO_RECORD_RATE = 88320;  // Hz
constexpr int AUDIO_BLOCK = 690;          // samples per tick at that rate
constexpr int GL_WAITS = 162;             // of 1/16 s before giving up on the context

// ---- per process: what the windowed start-up built, released by the exit ----
static struct {
  GameRenderHooks render;
  VelkWindow *window;
  VelkAudio *audio;
  DataFile *audio_file;
  AxisHandle *cursor_x, *cursor_y;
  bool ode_started;
  void (*after_pass)(VelkWindow *window);
} s_game;

void game_set_pass_hook(void (*hook)(VelkWindow *window)) { s_game.after_pass = hook; }

void game_set_render_hooks(const GameRenderHooks *hooks) {
  s_game.render = hooks ? *hooks : GameRenderHooks{};
}

static void on_signal(int) { frame_request_quit(); }

// The pointer for the menus: the cursor axes are pixels in the window.
static int pointer_position(int *x, int *y) {
  if (!s_game.cursor_x || !s_game.cursor_y) return 0;
  *x = velk_axis_value(s_game.cursor_x);
  *y = velk_axis_value(s_game.cursor_y);
  return 1;
}

// A loading-screen frame, drawn and presented while a track loads.
void game_draw_progress(const char *text) {
  if (!s_game.window || !s_game.render.draw_loading) return;
  const FrameInfo *frame = velk_gl_begin_frame(s_game.window);
  if (!frame) return;
  Frustum f = projection_extents(frame->width, frame->height, (float)config()->fov.value);
  s_game.render.draw_loading(text, frame->width, frame->height, f.half_width, f.half_height);
  velk_gl_end_frame(s_game.window);
  velk_pump_messages(s_game.window);
}

static void switch_video_mode() {
  int count = 0;
  const VideoMode *modes = video_modes(&count);
  const Config *cfg = config();
  int mode = cfg->video_mode.index;
  if (mode == 1) velk_window_set_mode(s_game.window, cfg->xres, cfg->yres, 0);
  else if (mode >= 0 && mode < count)
    velk_window_set_mode(s_game.window, modes[mode].width, modes[mode].height, VELK_FULLSCREEN);
}

// The console's view of the running game.
static double loop_total() { return frame_timing()->total; }
static int viewed_bike_slot() {
  if (!session_active()) return -1;
  int slot = session_clock()->viewed_slot;
  Racer *r = racer_at(slot);
  return r && r->bike ? slot : -1;
}
static void aim_camera(float yaw, float pitch) {
  ViewCamera *c = camera_view_free();
  c->yaw = yaw;
  c->pitch = pitch;
  c->yaw_rate = c->pitch_rate = 0;
}
static void free_camera(float position[3], float *yaw, float *pitch) {
  const ViewCamera *c = camera_view_free();
  position[0] = c->position.x;
  position[1] = c->position.y;
  position[2] = c->position.z;
  *yaw = c->yaw;
  *pitch = c->pitch;
}
static int32_t current_tick() { return session_clock()->tick; }
static void fps_histogram(uint32_t counts[8]) {
  FrameTiming *t = frame_timing();
  for (int k = 0; k < 8; k++) {
    counts[k] = t->histogram[k];
    t->histogram[k] = 0;
  }
}
static void setup_changed() {
  int slot = viewed_bike_slot();
  Racer *r = slot >= 0 ? racer_at(slot) : nullptr;
  if (r && r->kind == RACER_HUMAN) apply_setup(r->bike, bike_setup(), session_clock()->tick * TICK);
}

// Joining a race server (the command line or the Multiplayer menu): the frame loop's ticks
// run the client.
static void join_server(const char *address) {
  const RunOptions *o = run_options();
  NetHooks net = {};
  net.fixed_files_ok = fixed_files_ok;
  net.record_demo = config()->record.index;
  net_set_hooks(&net);
  net_set_fake((int)(o->fake_lag * 1000 + 0.5), o->fake_loss);
  net_push_server_history(address);
  net_connect(address, o->password);
}
static int net_connected() { return net_active(); }
static int net_racing() { return net_state() == NET_RACING; }
static void net_restart() { net_request_restart(); }
// The console's "pipe": a racer's exhaust pipe echo.
static void pipe_of(int slot, float length, float spread, float reflection, int lo, int hi) {
  Racer *r = racer_at(slot);
  if (r && r->engine_sound) set_pipe((EngineSound *)r->engine_sound, length, spread, reflection, lo, hi);
}
static int send_chat(const char *text) { return net_active() && net_send_chat(text); }
static int send_file(const char *line) { return net_active() && net_send_file(line); }

// The menus' and the console's calls into the running game.
static void install_menu_hooks() {
  menu_init();
  MenuGameHooks game{};
  game.capture_binding = frame_capture_binding;
  game.switch_video_mode = switch_video_mode;
  game.quit = frame_request_quit;
  menu_set_game_hooks(&game);
  MenuNetHooks net{};
  net.connected = net_connected;
  net.racing = net_racing;
  net.connect = join_server;
  net.leave = net_leave;
  net.request_restart = net_restart;
  net.arcade_disabled = bike_arcade_disabled;
  net.info_changed = net_info_changed;
  net.ping_ticks = net_ping_ticks;
  menu_set_net_hooks(&net);
  ConsoleHooks console{};
  console.total = loop_total;
  console.viewed_bike_slot = viewed_bike_slot;
  console.aim_camera = aim_camera;
  console.camera = free_camera;
  console.tick = current_tick;
  console.fps_histogram = fps_histogram;
  console.setup_changed = setup_changed;
  console.send_chat = send_chat;
  console.send_file = send_file;
  console.set_pipe = pipe_of;
  console_set_hooks(&console);
  show_render_stats(run_options()->draw_render_stats != 0);
}

static void sound_frame(float) {
  if (s_game.audio) velk_audio_update(s_game.audio);
}

static int audio_block(unsigned char *out, int bytes) {
  const uint8_t *block = s_game.audio ? velk_readback_render(s_game.audio) : nullptr;
  if (!block || bytes < AUDIO_BLOCK * 2) return 0;
  memcpy(out, block, AUDIO_BLOCK * 2);
  return 1;
}

static int write_png(const char *name, int width, int height, const unsigned char *rgb) {
  return png_write_rgb(name, rgb, width, height);
}

// Step 27: every binding resolved to a key code or an axis of the window's devices.
static void bind_controls(VelkWindow *window) {
  s_game.cursor_x = velk_axis_open(window, "cursor-x");
  s_game.cursor_y = velk_axis_open(window, "cursor-y");
  for (int i = 0; i < KEY_BINDING_COUNT; i++) {
    KeyBinding b = config()->keys[i];
    int code = 0;
    if (b.key_name && *b.key_name && velk_key_code(window, b.key_name, &code)) {
      b.key_code = code;
    } else if (b.axis_name && *b.axis_name) {
      b.axis = velk_axis_open(window, b.axis_name);
    }
    config_set_binding(i, &b);
    frame_bind_key(i, b.key_code);
  }
}

static void release_controls() {
  if (s_game.cursor_x) velk_axis_close(s_game.cursor_x);
  if (s_game.cursor_y) velk_axis_close(s_game.cursor_y);
  s_game.cursor_x = s_game.cursor_y = nullptr;
  for (int i = 0; i < KEY_BINDING_COUNT; i++) {
    KeyBinding b = config()->keys[i];
    if (b.axis) velk_axis_close(b.axis);
    b.axis = nullptr;
    config_set_binding(i, &b);
  }
}

static void close_audio() {
  sound_set_audio(nullptr);
  if (s_game.audio) velk_audio_close(s_game.audio);
  s_game.audio = nullptr;
}

static void close_window() {
  if (s_game.window && s_game.render.free_hud) s_game.render.free_hud();
  set_track_load_hooks(nullptr);
  if (s_game.window && s_game.render.stop_gl) s_game.render.stop_gl();
  if (s_game.window) velk_gl_close(s_game.window);
  s_game.window = nullptr;
}

void game_release_windowed() {
  physics_world_destroy();
  if (s_game.ode_started) dCloseODE();
  s_game.ode_started = false;
  release_controls();
  close_audio();
  if (s_game.audio_file) datafile_close(s_game.audio_file);
  s_game.audio_file = nullptr;
  close_window();
}

static int leave(int status) {
  int exit_status = exit_path();
  return status ? status : exit_status;
}

int game_run_windowed() {
  const RunOptions *o = run_options();
  const Config *cfg = config();

  // The window: windowed at the configured size, or full screen at the chosen mode.
  int count = 0;
  const VideoMode *modes = video_modes(&count);
  int mode = cfg->video_mode.index;
  int width = o->width, height = o->height, flags = o->depth & VELK_COLOUR_BITS_MASK;
  if (mode != 1) {
    flags |= VELK_FULLSCREEN;
    width = mode >= 0 && mode < count ? modes[mode].width : 0;
    height = mode >= 0 && mode < count ? modes[mode].height : 0;
  }
  s_game.window = velk_gl_open("Dirtvane", width, height, flags, 0, o->zdepth, 0, 0);
  if (!s_game.window) return leave(1);

  // Sound: the recording file wins over the device.
  if (o->record_audio) {
    s_game.audio_file = datafile_open(o->record_audio, "wb");
    if (s_game.audio_file)
      s_game.audio = velk_readback_open(s_game.window, AUDIO_RECORD_RATE, AUDIO_BLOCK);
  } else if (!o->sound_off) {
    s_game.audio = velk_audio_open(s_game.window);
    if (!s_game.audio) velk_log_tagged(LOG_TAG, "No sound device: the game runs silent\n");
  }
  sound_set_audio(s_game.audio);

  // Wait for the GL context's drawable. Giving up is a failure, not a success.
  const FrameInfo *frame = nullptr;
  for (int waits = 0; !(frame = velk_gl_begin_frame(s_game.window)); waits++) {
    if (waits == GL_WAITS) return leave(1);
    velk_sleep(0, 62500);
    velk_pump_messages(s_game.window);
  }
  // Capabilities, logged; the optional features follow from them.
  if (s_game.render.gl_capabilities) s_game.render.gl_capabilities();
  if (s_game.render.log_capabilities) s_game.render.log_capabilities();
  // The fixed GL state. The fonts and HUD pictures. The first frame.
  if (s_game.render.init_state) s_game.render.init_state(o->flat_shading);
  if (s_game.render.load_hud) s_game.render.load_hud();
  TrackLoadHooks load_hooks{};
  load_hooks.draw_loading = game_draw_progress;
  set_track_load_hooks(&load_hooks);
  velk_gl_end_frame(s_game.window);
  velk_pump_messages(s_game.window);
  // The main menu is on screen from here on: over the title while the world is made and
  // over the loading screen while the start track loads, so the player sees it at once.
  bool main_menu = !o->connect && !o->warp;
  if (main_menu) {
    menu_open(MENU_MAIN);
    game_draw_progress("");
  }
  // The shader programs serve the track's drawing only: built once the menu is up.
  if (s_game.render.build_shaders && strcmp(choice_text(&cfg->use_shader), "Yes") == 0)
    s_game.render.build_shaders();

  // Controls; the loop's own state first (it resolves the fixed keys).
  FrameOptions fo{};
  fo.locked_fps = o->locked_fps;
  fo.warp = o->warp;
  fo.record_video = o->record_video;
  fo.hidden_pause = !o->show_paused;
  fo.hidden_hud = !o->show_hud;
  fo.editor_allowed = o->editor;
  fo.debug_level = o->debug_level;
  fo.audio_file = s_game.audio_file;
  fo.glfinish = o->glfinish;
  fo.print_orientation = o->print_orientation;
  fo.chase_center = o->chase_center;
  frame_loop_init(&fo, velk_clock_seconds());
  bind_controls(s_game.window);
  message_log_set_max_visible(cfg->message_lines);
  FrameHooks fh{};
  fh.draw_view = s_game.render.draw_view;
  fh.read_pixels = s_game.render.read_pixels;
  fh.write_png = write_png;
  fh.sound_frame = sound_frame;
  fh.audio_block = audio_block;
  fh.finish = s_game.render.finish;
  fh.terrain_frame = s_game.render.terrain_frame;
  fh.after_pass = s_game.after_pass;
  fh.demo_seek = seek_demo;
  fh.pointer = pointer_position;
  frame_set_hooks(&fh);
  install_menu_hooks();

  // The rigid-body world: y up, lengths in feet.
  dInitODE2(0);
  s_game.ode_started = true;
  physics_world_create();
  robot_set_options(o->debug_level, o->learn_lines);

  // A demo on the command line: its track becomes the start track.
  bool playback = false, has_start = track_catalogue()->selected >= 0;
  char demo_track[256];
  if (o->file && demo_file_track(o->file, demo_track, sizeof demo_track)) {
    playback = true;
    has_start = true;
    const TrackCatalogue *tracks = track_catalogue();
    const char *name = nullptr;
    for (int i = 0; i < tracks->count; i++)
      if (!strcmp(tracks->dirs[i], demo_track)) name = tracks->names[i];
    track_select(demo_track, name);
  }

  // An empty racer table; without a demo to play the player rides in slot 0.
  racer_table_reset();
  int *lineup = session_lineup();
  for (int i = 0; i < MAX_RACERS; i++) lineup[i] = LINEUP_EMPTY;
  if (!playback) lineup[0] = LINEUP_HUMAN;

  // Joining a race server from the command line: the frame loop's ticks run the client.
  if (o->connect) join_server(o->connect);

  // The main menu, unless the multiplayer client connects, or the run is unattended
  // (--warp restarts races by itself; a menu would hold the ride still for ever). It opens
  // before the start track loads, so it stays on screen over the loading frames.
  if (main_menu) menu_open(MENU_MAIN);

  // The start track: a practice ride on it under the menu.
  if (has_start) {
    int copy[MAX_RACERS];
    memcpy(copy, lineup, sizeof copy);
    if (start_session(copy, playback, 0, 0, 1000, cfg->skill.index))
      frame_set_view_mode(VIEW_RIDER);
  }
  // The frame loop, until quit, the close box or a signal.
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  frame_loop(s_game.window);
  return leave(0);
}
