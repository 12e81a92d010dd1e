// Fuzz target: font images: glyph bands found in any decoded image (the marker colour is
// whatever its top-left pixel holds), then text measured and laid out and plate digits drawn
// with the font that came out.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "render/hud.h"
#include "render/texture.h"

static void ignore(const TextQuad *, int, void *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  image_set_max_pixels(size_t(1) << 18);
  Image image = {};
  if (!image_decode(data, size, &image)) return 0;
  const int w = image.width, h = image.height;
  // As the game holds it: RGBA with room for the mip chain.
  uint8_t *rgba = (uint8_t *)calloc(mip_chain_size(w, h, 4), 1);
  if (!rgba) abort();
  for (int i = 0; i < w * h; i++)
    for (int c = 0; c < 4; c++)
      rgba[i * 4 + c] = c < image.channels ? image.pixels[i * image.channels + c]
                        : c == 3           ? 255
                                           : image.pixels[i * image.channels];
  image_free(&image);
  Font f;
  font_parse(&f, rgba, w, h, HUD_FONT_CHARSET);
  f.texture = 1;
  f.pixels = rgba;  // the module frees it
  font_install(FONT_HUD, &f);
  Font numbers = f;
  numbers.pixels = (uint8_t *)malloc(mip_chain_size(w, h, 4));
  if (!numbers.pixels) abort();
  memcpy(numbers.pixels, rgba, mip_chain_size(w, h, 4));
  font_install(FONT_NUMBERS, &numbers);
  text_width("Final Results\t\033[1;31m12\n34");
  text_layout(1, 1, 1, 1, "Lap 3 \033[32mP1\033[0m +0.0", TEXT_MODE_COLOUR, ignore, nullptr);
  uint8_t plate[32 * 16 * 4] = {};
  plate_text(plate, 32, 16, 1, 0, 0, 1, "0123456789");
  free_fonts();
  return 0;
}
