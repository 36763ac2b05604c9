// Panels, pixel formats, fitting, rotation and packing, and the memory panel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "gfx/image.h"

namespace pn {

struct Bitfield {
  uint32_t Offset = 0;
  uint32_t Length = 0;
};

struct Format {
  int Bpp = 32;
  Bitfield R, G, B, A;

  std::string String() const;
  Error Validate() const;
  uint32_t Pack(uint8_t r, uint8_t g, uint8_t b) const;
  void Unpack(uint32_t px, uint8_t* r, uint8_t* g, uint8_t* b) const;
};

extern const Format XRGB8888;
extern const Format RGB565;

// The display as the application sees it.
class Panel {
 public:
  virtual ~Panel() = default;
  virtual Error Close() = 0;
  virtual Error Present(const Image& frame) = 0;
  virtual std::pair<int, int> Size() const = 0;
  // The size frames are drawn at: Size, turned when the panel is rotated.
  virtual std::pair<int, int> DrawSize() const { return Size(); }
};

bool Rotated(int rot);
// Fits the frame onto the virtual canvas (block copy when the sizes match).
void Compose(Image& virt, const Image& frame);
void Blit(uint8_t* dst, int w, int h, int lineLength, const Format& fmt, const Image& src, int rot);
bool blitFast(uint8_t* dst, int w, int h, int lineLength, const Format& fmt, const Image& src,
              int rot);
Image ReadBack(const uint8_t* buf, int w, int h, int lineLength, const Format& fmt);

class Mem : public Panel {
 public:
  int W = 0, H = 0;
  int LineLength = 0;
  Format Fmt;
  int Rot = 0;
  std::vector<uint8_t> Buf;

  Error Close() override { return Error(); }
  Error Present(const Image& frame) override;
  std::pair<int, int> Size() const override { return {W, H}; }
  std::pair<int, int> DrawSize() const override { return {virtW_, virtH_}; }
  pn::Image Image() const;

 private:
  friend Mem NewMem(int w, int h, int rot, const Format& fmt);
  int virtW_ = 0, virtH_ = 0;
  pn::Image virt_;  // made for the first frame that needs fitting
};

Mem NewMem(int w, int h, int rot, const Format& fmt);

}  // namespace pn
