// Colours, rectangles and RGBA images (8-bit, premultiplied, origin 0,0).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace pn {

// Nothing here enforces premultiplication: Hex and Premul apply it, while a colour built from
// braces keeps its values as given.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const Color&) const = default;
};

// Half-open rectangle: columns x0..x1-1, rows y0..y1-1.
struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  static Rect Of(int ax, int ay, int bx, int by);  // corners sorted
  constexpr int W() const { return x1 - x0; }
  constexpr int H() const { return y1 - y0; }
  // Inverted edges count as empty too, which Intersect relies on: columns 0..4 and 6..9 meet as x0
  // = 6, x1 = 4.
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  Rect Intersect(const Rect& o) const;
  Rect Inset(int n) const { return Rect::Of(x0 + n, y0 + n, x1 - n, y1 - n); }
  Rect Add(int dx, int dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
  bool operator==(const Rect&) const = default;
};

// Keep Stride at 4 * W: At steps by it, but FinishLinear and EncodePNG also run through Pix as one
// unpadded block.
struct Image {
  int W = 0, H = 0;
  int Stride = 0;  // bytes per row
  std::vector<uint8_t> Pix;

  Image() = default;
  // Pix starts zeroed, so a new image is transparent; DecodeGIF leaves skipped pixels that way.
  Image(int w, int h) : W(w), H(h), Stride(4 * w), Pix(static_cast<size_t>(4 * w) * h) {}
  Rect Bounds() const { return {0, 0, W, H}; }
  // No bounds check: callers clip first, as Face::Draw does.
  uint8_t* At(int x, int y) { return &Pix[static_cast<size_t>(y) * Stride + 4 * x]; }
  const uint8_t* At(int x, int y) const { return &Pix[static_cast<size_t>(y) * Stride + 4 * x]; }
  Color Get(int x, int y) const {
    const uint8_t* p = At(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
  void Set(int x, int y, Color c) {
    uint8_t* p = At(x, y);
    p[0] = c.R, p[1] = c.G, p[2] = c.B, p[3] = c.A;
  }
};

using ImagePtr = std::shared_ptr<const Image>;

// A must hold W * H bytes, row after row without padding; the struct does not allocate them.
struct Mask {
  int W = 0, H = 0;
  std::vector<uint8_t> A;
  uint8_t At(int x, int y) const { return A[static_cast<size_t>(y) * W + x]; }
};

Color Hex(std::string_view s);
Color Premul(Color c);
Color WithAlpha(Color c, uint8_t a);
Color Lerp(Color a, Color b, double t);

}  // namespace pn
