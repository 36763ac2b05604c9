/*
 * Corner and channel arithmetic behind the rectangles and colours. Hex ends in Premul, so parsed
 * colours are already premultiplied like image pixels, and Lerp can blend all four channels alike.
 */
#include "gfx/image.h"

#include <algorithm>
#include <cmath>

namespace pn {

Rect Rect::Of(int ax, int ay, int bx, int by) {
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

Rect Rect::Intersect(const Rect& o) const {
  Rect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  // Disjoint inputs become the zero rectangle, so their result compares equal to Rect{}.
  if (r.Empty()) return {};
  return r;
}

namespace {
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}
}  // namespace

Color Hex(std::string_view s) {
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  uint8_t v[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < 4; ++i) {
    // Only whole pairs count: "#6c5ce7" gives 108, 92, 231 and leaves alpha at 255.
    if (2 * i + 1 < s.size()) {
      v[i] = static_cast<uint8_t>(HexVal(s[2 * i]) * 16 + HexVal(s[2 * i + 1]));
    }
  }
  return Premul(Color{v[0], v[1], v[2], v[3]});
}

Color Premul(Color c) {
  return {static_cast<uint8_t>(c.R * c.A / 255), static_cast<uint8_t>(c.G * c.A / 255),
          static_cast<uint8_t>(c.B * c.A / 255), c.A};
}

// Alpha a replaces c.A instead of multiplying it, so c is taken as opaque: white with 128 gives
// 128 in each channel.
Color WithAlpha(Color c, uint8_t a) {
  return {static_cast<uint8_t>(c.R * a / 255), static_cast<uint8_t>(c.G * a / 255),
          static_cast<uint8_t>(c.B * a / 255), a};
}

Color Lerp(Color a, Color b, double t) {
  auto ch = [t](uint8_t x, uint8_t y) {
    // Working in double allows a downward step: 200 to 100 at 0.25 gives 175.
    double v = std::round(x + (static_cast<double>(y) - x) * t);  // halves away from zero
    return static_cast<uint8_t>(static_cast<int>(v));
  };
  return {ch(a.R, b.R), ch(a.G, b.G), ch(a.B, b.B), ch(a.A, b.A)};
}

}  // namespace pn
