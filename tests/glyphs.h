// Drawing the same characters with two sets of fonts, for the tests of glyphs rendered ahead.
#pragma once

#include <string>

#include "base/text.h"
#include "gfx/fonts.h"

namespace pn::testing {

// The first character of printable ASCII and more that a and b draw differently at this style
// and size (its pixels or where it leaves the pen), and whether a whole line of them measures
// alike; empty if none.
inline std::string GlyphsDiffer(Fonts& a, Fonts& b, Style s, double size,
                                std::u32string_view more = {}) {
  Face &fa = a.GetFace(s, size), &fb = b.GetFace(s, size);
  std::u32string chars;
  for (char32_t c = 0x20; c < 0x7F; ++c) chars += c;
  chars += more;
  std::string line;
  for (char32_t c : chars) {
    std::string one;
    AppendRune(one, c);
    line += one;
    Image ia(200, 120), ib(200, 120);
    int64_t pa = fa.Draw(ia, 64 * 64, 90, one, {255, 255, 255, 255});
    int64_t pb = fb.Draw(ib, 64 * 64, 90, one, {255, 255, 255, 255});
    if (pa != pb || ia.Pix != ib.Pix) return "character " + one;
  }
  if (fa.Advance(line) != fb.Advance(line)) return "the line's advance";
  return "";
}

}  // namespace pn::testing
