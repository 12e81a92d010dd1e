// The game's entry point: wires the renderer into the start-up and runs the game.
#include "core/core.h"
#include "core/game.h"

int main(int argc, char **argv) {
  game_install_render_hooks();
  return game_main(argc, argv);
}
