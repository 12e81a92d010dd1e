// The game's windowed start-up, its frame loop and exit, and the wiring of the modules
// that the headless library calls through hooks.
#pragma once

// Calls into the renderer (render/, which only the game links). Null members are skipped.
struct GameRenderHooks {
  int (*gl_capabilities)();         // 1 when a context answered
  void (*log_capabilities)();
  int (*build_shaders)();           // 1 when every program linked
  void (*init_state)(bool flat_shading);
  void (*draw_view)(int mode, int width, int height);
  int (*read_pixels)(int width, int height, unsigned char *rgb);
  void (*finish)();
  void (*stop_gl)();                // the context is about to go: drop the GL sides
  void (*load_hud)();               // the fonts and the HUD pictures
  void (*free_hud)();
  // One loading-screen frame for a width x height drawable with view extents hx, hy.
  void (*draw_loading)(const char *message, int width, int height, float hx, float hy);
  void (*terrain_frame)();          // per-frame terrain upkeep
};
void game_set_render_hooks(const GameRenderHooks *hooks);
// Fills the table from render/'s entry points (the game and the GL tests).
void game_install_render_hooks();

// Called after every pass of the game's frame loop (tests drive the game through it);
// null removes it.
struct VelkWindow;
void game_set_pass_hook(void (*hook)(VelkWindow *window));

// ---- the session's hook tables (race/race.h), each filled in one place ----
struct SessionHooks;
// The game's table: a real function in every slot but the overrides that only tools and
// tests fill (object_contact_pass, bike_contact_pass, physics_step, human_controls).
SessionHooks game_session_hooks();
// The robots' slots alone (auto pilot, learnt lines, line learning and sampling): tools and
// tests race robots from this table, without the game's sounds and roost.
SessionHooks robot_session_hooks();
// 1 when every slot the game fills is filled; each empty one is logged.
int game_session_hooks_complete(const SessionHooks *hooks);
// Installs a table (null: none), and the bike's contact hook into the robots when the table
// samples the robots' lines.
void install_session_hooks(const SessionHooks *hooks);
void install_robot_session_hooks();
// Checks and installs the game's table: start-up, and tests that run the game's wiring
// headless. 0, with nothing installed, when a slot is empty.
int game_install_session_hooks();
// One loading-screen frame with a progress text while a window is open; nothing without.
void game_draw_progress(const char *text);

// Start-up steps 20-34 after startup_headless: window, sound, GL, controls, the world,
// the start session; then the frame loop and the exit path. Returns the exit status.
int game_run_windowed();
// The exit path's release of the world, controls, sound and window (after the bikes and
// the track, before the configuration is written). Harmless when nothing was built.
void game_release_windowed();
