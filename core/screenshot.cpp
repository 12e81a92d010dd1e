// Screenshots: the frame just drawn, read back and written as the next numbered
// "screenshot%03d.png" data file.
#include <cstdio>
#include <vector>

#include "core/frame.h"
#include "files/files.h"

// ---- per process: the next number (-1 until the data files were scanned) ----
static int s_next_screenshot = -1;

void screenshot_numbering_reset() { s_next_screenshot = -1; }

int screenshot_next_number() {
  if (s_next_screenshot < 0) {
    unsigned largest = 0;  // only the number has to match: .png names count too
    for (const char *const *name = data_names(); name && *name; name++) {
      unsigned n;
      if (sscanf(*name, "screenshot%u", &n) == 1 && n > largest) largest = n;
    }
    s_next_screenshot = (int)largest + 1;
  }
  return s_next_screenshot;
}

void take_screenshot(int width, int height) {
  int n = screenshot_next_number();
  if (!frame_hooks()->read_pixels || !frame_hooks()->write_png || width <= 0 || height <= 0) return;
  std::vector<unsigned char> rgb((size_t)width * height * 3);
  if (!frame_hooks()->read_pixels(width, height, rgb.data())) return;
  char name[64];
  snprintf(name, sizeof name, "@screenshot%03d.png", n);
  s_next_screenshot = n + 1;
  if (frame_hooks()->write_png(name, width, height, rgb.data()))
    show_messagef("Saved \"screenshot%03d.png\"", n);
}
