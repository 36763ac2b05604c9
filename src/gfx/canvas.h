// The drawing surface: fills, anti-aliased shapes, pictures and text.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/fonts.h"
#include "gfx/image.h"

namespace pn {

using MeasureFunc = std::function<int(std::string_view)>;

// What a frame drew where, kept when a test asks for it: each text's box (from its cap height
// above the baseline to the baseline, as wide as it is drawn), each card's (a round rectangle),
// picture's and fill's, in the image's coordinates, with the clip it was drawn in.
struct Drawn {
  enum Kind { kText, kCard, kPicture, kFill } kind;
  Rect box, clip;
  std::string text;
};

class Canvas {
 public:
  Canvas(Image* img, Fonts* fonts) : Img(img), fonts_(fonts) {}

  Image* Img;
  std::vector<std::string> Texts;       // every non-empty text drawn, in order
  std::vector<Drawn>* Boxes = nullptr;  // where, when set

  // Every primitive takes its coordinates from the origin and changes only pixels inside the
  // clip. Push moves the origin to box's top left corner (with move) and narrows the clip to
  // box, both given in the current coordinates; Pop goes back to what was before the last Push.
  void Push(Rect box, bool move = true);
  void Pop();
  int OriginX() const { return frames_.empty() ? 0 : frames_.back().ox; }
  int OriginY() const { return frames_.empty() ? 0 : frames_.back().oy; }
  Rect Clip() const { return frames_.empty() ? Img->Bounds() : frames_.back().clip; }
  // Push for a scope: drawing relative to box, and within it.
  class Within {
   public:
    Within(Canvas& c, Rect box, bool move = true) : c_(c) { c_.Push(box, move); }
    ~Within() { c_.Pop(); }
    Within(const Within&) = delete;
    Within& operator=(const Within&) = delete;

   private:
    Canvas& c_;
  };

  void Fill(Rect r, Color c);
  void VGradient(Rect r, Color top, Color bottom);
  void RoundRect(Rect r, int radius, Color c);
  void RoundBorder(Rect r, int radius, int thickness, Color c);
  void Circle(double cx, double cy, double r, Color c);
  // Circle for each radius in turn, largest first, with the same pixels; concentric circles
  // far enough apart cost about one pass over the largest.
  void Rings(double cx, double cy, const std::vector<double>& radii, Color c);
  void DrawImage(const Image& img, Rect r, int radius);
  void blend(int x, int y, Color c, double coverage);
  void drawMasked(const Image& src, Rect r, const Mask& mask);

  int Measure(Style s, double size, std::string_view text) const;
  MeasureFunc Measurer(Style s, double size) const;
  int Text(int x, int y, std::string_view text, Style s, double size, Color c);
  void TextCenter(int cx, int y, std::string_view text, Style s, double size, Color c);
  void TextRight(int rx, int y, std::string_view text, Style s, double size, Color c);
  int CapHeight(Style s, double size) const;
  // The same at a style and size of a type scale, drawn at that size times the canvas's type
  // scale, rounded to a whole pixel.
  void SetTypeScale(double s) { typeScale_ = s; }
  double Scaled(double size) const {
    return typeScale_ == 1 ? size : std::round(size * typeScale_);
  }
  int Measure(const Fonts::Size& t, std::string_view text) const {
    return Measure(t.style, Scaled(t.size), text);
  }
  MeasureFunc Measurer(const Fonts::Size& t) const { return Measurer(t.style, Scaled(t.size)); }
  int Text(int x, int y, std::string_view text, const Fonts::Size& t, Color c) {
    return Text(x, y, text, t.style, Scaled(t.size), c);
  }
  void TextCenter(int cx, int y, std::string_view text, const Fonts::Size& t, Color c) {
    TextCenter(cx, y, text, t.style, Scaled(t.size), c);
  }
  void TextRight(int rx, int y, std::string_view text, const Fonts::Size& t, Color c) {
    TextRight(rx, y, text, t.style, Scaled(t.size), c);
  }
  int CapHeight(const Fonts::Size& t) const { return CapHeight(t.style, Scaled(t.size)); }
  Fonts* fonts() const { return fonts_; }

 private:
  struct Frame {
    int ox, oy;
    Rect clip;  // in the image's coordinates, within its bounds
  };
  void fill(Rect r, Rect clip, Color c);  // r in the image's coordinates
  void circle(double cx, double cy, double r, Color c);
  Fonts* fonts_;
  double typeScale_ = 1;
  std::vector<Frame> frames_;
};

void Line(Canvas& c, double x0, double y0, double x1, double y1, double width, Color col);
void DrawCartridge(Canvas& c, Rect r, Color body, Color label);
Rect FitRect(int w, int h, Rect box);
Image Scale(const Image& img, int w, int h);
// Scale without the target's vector unit: the result every target's Scale gives, to the bit.
Image ScalePortable(const Image& img, int w, int h);
std::shared_ptr<const Mask> RoundMask(int w, int h, int radius);
// Coverage of pixel (x, y) by r with rounded corners: 1 inside, 0 (or less) outside.
double roundCoverage(int x, int y, Rect r, double radius);
// Number of masks held by the round-mask cache (for tests).
size_t RoundMaskCacheSize();

// Text layout over any measuring function.
// Lines of text within maxW; with maxLines, no more than that many are laid out.
std::vector<std::string> Wrap(std::string_view text, int maxW, const MeasureFunc& measure,
                              size_t maxLines = 0);
size_t splitPoint(std::string_view w, int maxW, const MeasureFunc& measure);
std::string Truncate(std::string_view text, int maxW, const MeasureFunc& measure);

}  // namespace pn
