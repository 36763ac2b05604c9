// The frame the drawing benchmarks present: every byte different from its neighbours, opaque.
#pragma once

#include <cstdint>

#include "gfx/image.h"

namespace bench {

inline pn::Image PatternFrame(int w = 640, int h = 480) {
  pn::Image img(w, h);
  for (size_t i = 0; i < img.Pix.size(); ++i) img.Pix[i] = static_cast<uint8_t>(i * 31);
  for (size_t i = 3; i < img.Pix.size(); i += 4) img.Pix[i] = 255;
  return img;
}

// The panel sizes the presenting paths are measured at, as width and height.
inline constexpr int kPanelSizes[][2] = {
    {640, 480}, {720, 480}, {720, 720}, {1024, 768}, {1280, 720}};

}  // namespace bench
