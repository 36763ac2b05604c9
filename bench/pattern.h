// The frame the drawing benchmarks present: every byte different from its neighbours, opaque.
#pragma once

#include <cstdint>

#include "gfx/image.h"

namespace bench {

inline pn::Image PatternFrame() {
  pn::Image img(640, 480);
  for (size_t i = 0; i < img.Pix.size(); ++i) img.Pix[i] = static_cast<uint8_t>(i * 31);
  for (size_t i = 3; i < img.Pix.size(); i += 4) img.Pix[i] = 255;
  return img;
}

}  // namespace bench
