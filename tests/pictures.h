// Small pictures for tests, encoded as a store would send them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gfx/picture.h"

namespace pn::testing {

// A w x h PNG whose first pixel is red, the others transparent.
inline std::string PngBytes(int w, int h) {
  Image img(w, h);
  img.Set(0, 0, {255, 0, 0, 255});
  auto png = EncodePNG(img);
  EXPECT_TRUE(png) << png.error().text();
  return png ? *png : std::string();
}

}  // namespace pn::testing
