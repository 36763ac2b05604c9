// Packing the frame for the two usual panels with NEON's structure loads and block transposes.
#pragma once

#include <cstdint>

#include "gfx/image.h"

namespace pn {

// An RGBA pixel read as a little-endian word (R in the low byte) as the panel's pixel.
inline uint32_t PackXRGBPixel(uint32_t p) {
  return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
}
inline uint16_t PackRGB565Pixel(uint32_t p) {
  return static_cast<uint16_t>(((p & 0xF8) << 8) | ((p >> 5) & 0x7E0) | ((p >> 19) & 0x1F));
}

enum class NeonPanel { kXRGB8888, kRGB565 };

// Packs src (w x h after rotation by rot) into dst as the panel's pixels. False where the build
// has no NEON: the portable loops do it then.
bool BlitNeon(uint8_t* dst, int w, int h, int lineLength, const Image& src, int rot,
              NeonPanel panel);

}  // namespace pn
