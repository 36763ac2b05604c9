// The three embedded faces, scaled faces cached by (style, size), glyph
// rasterising with full hinting. Characters the embedded faces lack come from fallback font
// files, else draw as a box.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "gfx/image.h"

namespace pn {

enum Style : int { StyleRegular = 0, StyleBold = 1, StyleMono = 2 };

class Face;

class Fonts {
 public:
  ~Fonts();
  // fallbacks: font files asked in turn for characters the embedded faces lack. One that is
  // missing or does not parse is left out, and Notes says so. prerendered: glyphs made ahead by
  // Prerender, which faces of those styles and sizes take instead of hinting them when first
  // drawn; a blob that does not read is left aside, and Notes says so.
  static Result<std::shared_ptr<Fonts>> Load(std::span<const std::string> fallbacks = {},
                                             std::span<const uint8_t> prerendered = {});
  Face& GetFace(Style s, double size);
  int Measure(Style s, double size, std::string_view text);

  struct Size {
    Style style;
    double size;
  };
  // The glyphs of printable ASCII and of the characters more at these styles and sizes, rendered
  // and compressed, as Load takes them.
  Result<std::vector<uint8_t>> Prerender(std::span<const Size> sizes,
                                         std::u32string_view more = {});
  // Whether a face of this style and size takes prerendered glyphs.
  bool Prerendered(Style s, double size) const;

  // Some of a size's prerendered glyphs, compressed.
  struct Chunk {
    // Its characters, 4 bytes each, least significant first: read where a face takes the size,
    // not for every size at start.
    std::span<const uint8_t> chars;
    std::span<const uint8_t> z;
    size_t raw = 0;
    size_t Count() const { return chars.size() / 4; }
    char32_t Char(size_t k) const {
      const uint8_t* p = chars.data() + 4 * k;
      return static_cast<char32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                   static_cast<uint32_t>(p[3]) << 24);
    }
  };
  // What became of the fallback files, a line each: for the log.
  const std::vector<std::string>& Notes() const { return notes_; }
  // The styles and sizes drawn that took no prerendered glyphs although some were loaded: sizes
  // missing from the list they were made for.
  std::vector<Size> Unlisted();

  struct Lib;

 private:
  Fonts() = default;
  std::mutex mu_;
  std::mutex styleMu_[3];  // one per parsed font: glyph loading changes its state
  std::unique_ptr<Lib> lib_;
  std::map<std::pair<int, double>, std::unique_ptr<Face>> faces_;
  std::vector<std::string> notes_;
  std::vector<Size> unlisted_;  // under mu_
};

inline Result<std::shared_ptr<Fonts>> LoadFonts(std::span<const std::string> fallbacks = {},
                                                std::span<const uint8_t> prerendered = {}) {
  return Fonts::Load(fallbacks, prerendered);
}

class Face {
 public:
  ~Face();
  // Advance of the text in 1/64 pixel, kerning included.
  int64_t Advance(std::string_view text);
  // Draws text with its baseline at y (pixels) from pen x in 1/64 pixel, touching only the
  // pixels inside clip; returns the pen's end x in 1/64 pixel.
  int64_t Draw(Image& img, int64_t penX, int y, std::string_view text, Color c,
               Rect clip = {0, 0, 1 << 30, 1 << 30});
  int CapHeight();
  // The characters of text that no font has: those drawn as boxes.
  int Missing(std::string_view text);

 private:
  friend class Fonts;
  struct Glyph {
    int64_t advance = 0;  // 1/64 px
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> cov;
  };
  // A glyph's key: its index in the style's font, or in fallback k (from 1) shifted by 16 bits
  // with kShows when the character has ink of its own, or kBox.
  static constexpr uint32_t kBox = 0xFFFFFFFF, kShows = 1u << 24;
  uint32_t key(char32_t r);
  const Glyph& glyph(uint32_t key);
  // Inflates prerendered chunk i into the glyphs; false if it does not read.
  bool takeChunk(size_t i);
  Glyph box();
  static Glyph render(void* glyphSlot);  // an FT_GlyphSlot
  int capHeight();                       // with the style's lock held
  // Locks the style's parsed font and makes this face's size the active one.
  std::unique_lock<std::mutex> use();
  // Advance and drawing walk the text alike: f(glyph, kerning) for each character.
  template <class F>
  void walk(std::string_view text, F&& f);
  void* face_ = nullptr;  // the style's FT_Face, parsed once and shared by every size
  void* size_ = nullptr;  // this face's FT_Size
  std::mutex* mu_ = nullptr;
  double px_ = 0;
  Fonts::Lib* lib_ = nullptr;
  std::vector<void*> fallbackSizes_;  // this size in each fallback font, made when first used
  std::map<uint32_t, Glyph> glyphs_;  // never shrinks: the nodes stay where they are
  // ASCII, most of what is drawn, straight to its key and glyph once looked up (g null before).
  struct Known {
    uint32_t key = 0;
    const Glyph* g = nullptr;
  };
  std::array<Known, 128> ascii_{};
  std::unordered_map<char32_t, uint32_t> fallbackKeys_;  // characters the style's font lacks
  const std::vector<Fonts::Chunk>* chunks_ = nullptr;    // this size's prerendered glyphs
  std::unordered_map<uint32_t, size_t> chunkOf_;         // keys still in a chunk not inflated
};

}  // namespace pn
