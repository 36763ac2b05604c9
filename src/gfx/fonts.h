// The three embedded faces, scaled faces cached by (style, size), glyph
// rasterising with full hinting.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "gfx/image.h"

namespace pn {

enum Style : int { StyleRegular = 0, StyleBold = 1, StyleMono = 2 };

class Face;

class Fonts {
 public:
  ~Fonts();
  static Result<std::shared_ptr<Fonts>> Load();
  Face& GetFace(Style s, double size);
  int Measure(Style s, double size, std::string_view text);

  struct Lib;

 private:
  Fonts() = default;
  std::mutex mu_;
  std::mutex styleMu_[3];  // one per parsed font: glyph loading changes its state
  std::unique_ptr<Lib> lib_;
  std::map<std::pair<int, double>, std::unique_ptr<Face>> faces_;
};

inline Result<std::shared_ptr<Fonts>> LoadFonts() {
  return Fonts::Load();
}

class Face {
 public:
  ~Face();
  // Advance of the text in 1/64 pixel, kerning included.
  int64_t Advance(std::string_view text);
  // Draws text with its baseline at y (pixels) from pen x in 1/64 pixel;
  // returns the pen's end x in 1/64 pixel.
  int64_t Draw(Image& img, int64_t penX, int y, std::string_view text, Color c);
  int CapHeight();

 private:
  friend class Fonts;
  struct Glyph {
    int64_t advance = 0;  // 1/64 px
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> cov;
  };
  const Glyph& glyph(unsigned index);
  // Locks the style's parsed font and makes this face's size the active one.
  std::unique_lock<std::mutex> use();
  void* face_ = nullptr;  // the style's FT_Face, parsed once and shared by every size
  void* size_ = nullptr;  // this face's FT_Size
  std::mutex* mu_ = nullptr;
  std::map<unsigned, Glyph> glyphs_;
};

}  // namespace pn
