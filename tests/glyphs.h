// Drawing the same characters with two sets of fonts, for the tests of glyphs rendered ahead.
#pragma once

#include <string>

#include "gfx/fonts.h"

namespace pn::testing {

// The first printable ASCII character that a and b draw differently at this style and size (its
// pixels or where it leaves the pen), and whether a whole line of them measures alike; empty if
// none.
inline std::string GlyphsDiffer(Fonts& a, Fonts& b, Style s, double size) {
  Face &fa = a.GetFace(s, size), &fb = b.GetFace(s, size);
  std::string line;
  for (char ch = 0x20; ch < 0x7F; ++ch) {
    line += ch;
    Image ia(200, 120), ib(200, 120);
    int64_t pa = fa.Draw(ia, 64 * 64, 90, std::string(1, ch), {255, 255, 255, 255});
    int64_t pb = fb.Draw(ib, 64 * 64, 90, std::string(1, ch), {255, 255, 255, 255});
    if (pa != pb || ia.Pix != ib.Pix) return std::string("character ") + ch;
  }
  if (fa.Advance(line) != fb.Advance(line)) return "the line's advance";
  return "";
}

}  // namespace pn::testing
