// The drawing benchmarks' game: rabbithill under SDL's offscreen driver with the Normal
// graphics settings, in a home directory of its own; the benchmarks run from the pass hook
// once the view has settled.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/core.h"
#include "core/game.h"

namespace bench_game {

inline int run(const char *tag, const char *width, const char *height, void (*pass)(VelkWindow *)) {
  std::string home = std::string("/tmp/dv_bench_") + tag + "_" + std::to_string(getpid());
  (void)system(("rm -rf " + home + " && mkdir -p " + home + "/Dirtvane").c_str());
  // The Normal graphics settings.
  std::ofstream(home + "/Dirtvane/config")
      << "video_mode=Windowed\nground_detail=70\nground_texture_dim=128x128\nground_texture_detail=9\n"
         "ground_mipmaps=Yes\nmodel_detail=50\ntexture_compress=Yes\nmodel_texture_detail=9\n"
         "render_texture=Shaders/Direct\nuse_shader=Yes\nlens_flare=Yes\nreflections=Yes\n"
         "roost_density=1000\n";
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (!getenv("DV_HOME")) setenv("DV_HOME", DV_BINARY_DIR, 1);
  game_install_render_hooks();
  game_set_pass_hook(pass);
  const char *args[] = {"dirtvane", "--track", "rabbithill", "--nosound", "--width", width, "--height", height};
  int status = game_main(8, const_cast<char **>(args));
  (void)system(("rm -rf " + home).c_str());
  return status;
}

}  // namespace bench_game
