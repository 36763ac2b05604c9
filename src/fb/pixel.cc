#include "fb/pixel.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "fb/neon.h"

namespace pn {

// Each pair is a channel's bit offset and length, in the order R, G, B, A. The zero alpha length
// leaves the top byte 0.
const Format XRGB8888{32, {16, 8}, {8, 8}, {0, 8}, {0, 0}};
const Format RGB565{16, {11, 5}, {5, 6}, {0, 5}, {0, 0}};

std::string Format::String() const {
  return fmt::format("{}bpp r{}/{} g{}/{} b{}/{} a{}/{}", Bpp, R.Offset, R.Length, G.Offset,
                     G.Length, B.Offset, B.Length, A.Offset, A.Length);
}

Error Format::Validate() const {
  if (Bpp != 16 && Bpp != 24 && Bpp != 32)
    return Error(fmt::format("unsupported bits_per_pixel {}", Bpp));
  if (R.Length == 0 || G.Length == 0 || B.Length == 0) {
    return Error("unsupported pixel format " + String());
  }
  return Error();
}

namespace {
// Keeps the channel's top bits when the field is narrower than 8: 200 in 5 bits is 200 >> 3 = 25.
// A wider field is filled from the top, so 200 in 10 bits is 800.
uint32_t PackChannel(uint8_t v, const Bitfield& f) {
  if (f.Length == 0) return 0;
  uint32_t x = f.Length < 8 ? (static_cast<uint32_t>(v) >> (8 - f.Length))
                            : (static_cast<uint32_t>(v) << (f.Length - 8));
  return x << f.Offset;
}
uint8_t UnpackChannel(uint32_t px, const Bitfield& f) {
  if (f.Length == 0) return 0;
  // Shifting a 32-bit value by 32 is undefined, so a full-width field gets its mask directly.
  uint32_t mask = f.Length >= 32 ? 0xFFFFFFFFu : ((1u << f.Length) - 1);
  uint32_t v = (px >> f.Offset) & mask;
  if (f.Length < 8) {
    // The high bits are repeated in the empty low ones so that full scale stays full: a 5-bit 31
    // gives 248 | 7 = 255, where a plain shift would stop at 248.
    uint32_t b = v << (8 - f.Length);
    return static_cast<uint8_t>(b | (b >> f.Length));
  }
  return static_cast<uint8_t>(v >> (f.Length - 8));
}
// Sets all of the alpha field's bits, making packed pixels opaque; the frame's own alpha is not
// used.
uint32_t AlphaBits(const Bitfield& a) {
  if (a.Length == 0) return 0;
  uint32_t ones = a.Length >= 32 ? 0xFFFFFFFFu : ((1u << a.Length) - 1);
  return ones << a.Offset;
}
}  // namespace

uint32_t Format::Pack(uint8_t r, uint8_t g, uint8_t b) const {
  return PackChannel(r, R) | PackChannel(g, G) | PackChannel(b, B) | AlphaBits(A);
}

void Format::Unpack(uint32_t px, uint8_t* r, uint8_t* g, uint8_t* b) const {
  *r = UnpackChannel(px, R);
  *g = UnpackChannel(px, G);
  *b = UnpackChannel(px, B);
}

bool Rotated(int rot) {
  return rot == 90 || rot == 270;
}

namespace {
inline uint32_t Load(const uint8_t* s) {
  uint32_t p;
  std::memcpy(&p, s, 4);
  return p;
}
}  // namespace

void Compose(Image& virt, const Image& frame) {
  if ((virt.W == frame.W && virt.H == frame.H) ||
      (virt.Bounds().Empty() && frame.Bounds().Empty())) {
    std::memcpy(virt.Pix.data(), frame.Pix.data(), std::min(virt.Pix.size(), frame.Pix.size()));
    return;
  }
  // Opaque black, spread by doubling copies rather than byte by byte.
  if (virt.Pix.size() >= 4) {
    uint8_t* p = virt.Pix.data();
    const uint8_t black[4] = {0, 0, 0, 255};
    std::memcpy(p, black, 4);
    for (size_t n = 4, size = virt.Pix.size(); n < size; n *= 2)
      std::memcpy(p + n, p, std::min(n, size - n));
  }
  if (frame.W <= 0 || frame.H <= 0) return;
  int vw = virt.W, vh = virt.H, fw = frame.W, fh = frame.H;
  int w = vw, h = static_cast<int>(static_cast<int64_t>(vw) * fh / fw);
  if (h > vh) {
    h = vh;
    w = static_cast<int>(static_cast<int64_t>(fw) * vh / fh);
  }
  int x0 = (vw - w) / 2, y0 = (vh - h) / 2;
  if (w <= 0 || h <= 0) return;
  if (w % fw == 0 && h % fh == 0) {
    if (w == fw) {  // the same size, centred: whole rows
      for (int y = 0; y < h; ++y) std::memcpy(virt.At(x0, y0 + y), frame.At(0, y), 4 * size_t(w));
      return;
    }
    // Each column's source pixel worked out once, not divided out per pixel.
    std::vector<int> col(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) col[static_cast<size_t>(x)] = x * fw / w;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = frame.At(0, y * fh / h);
      uint8_t* d = virt.At(x0, y0 + y);
      for (int x = 0; x < w; ++x) std::memcpy(d + 4 * x, s + 4 * col[static_cast<size_t>(x)], 4);
    }
    return;
  }
  // Bilinear, pixel centres aligned, edges clamped. Each column's source pixels and weight are
  // worked out once; the blend per channel is the same arithmetic as ever.
  double sx = static_cast<double>(fw) / w, sy = static_cast<double>(fh) / h;
  struct tap {
    int a, b;
    double t;
  };
  std::vector<tap> cols(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) {
    double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, fw - 1.0);
    int xa = static_cast<int>(fx);
    cols[static_cast<size_t>(x)] = {4 * xa, 4 * std::min(xa + 1, fw - 1), fx - xa};
  }
  for (int y = 0; y < h; ++y) {
    double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, fh - 1.0);
    int ya = static_cast<int>(fy), yb = std::min(ya + 1, fh - 1);
    double ty = fy - ya;
    const uint8_t *ra = frame.At(0, ya), *rb = frame.At(0, yb);
    uint8_t* d = virt.At(x0, y0 + y);
    for (const tap& k : cols) {
      const double tx = k.t;
      const uint8_t *p00 = ra + k.a, *p10 = ra + k.b, *p01 = rb + k.a, *p11 = rb + k.b;
      const uint32_t q00 = Load(p00), q10 = Load(p10), q01 = Load(p01);
      // Where the four pixels are one colour (most of a screen) the blend gives that colour to
      // the bit; the pixel is copied instead.
      if (q00 == q10 && q00 == q01 && q00 == Load(p11)) {
        std::memcpy(d, p00, 4);
      } else {
        for (int c = 0; c < 4; ++c) {
          double top = p00[c] + (p10[c] - p00[c]) * tx, bot = p01[c] + (p11[c] - p01[c]) * tx;
          d[c] = static_cast<uint8_t>(top + (bot - top) * ty + 0.5);
        }
      }
      d += 4;
    }
  }
}

namespace {

static_assert(std::endian::native == std::endian::little, "pixels are stored little-endian");

// Packers from an RGBA pixel read as a little-endian word (R in the low byte) to the panel's
// pixel; no branch per pixel, so the compiler can vectorise the rows.
struct PackXRGB {
  using Out = uint32_t;
  Out operator()(uint32_t p) const { return PackXRGBPixel(p); }
};
struct Pack888 {
  using Out = uint32_t;
  // The alpha is already shifted into place by AlphaBits, so it is simply ORed in.
  uint32_t ro, go, bo, alpha;
  Out operator()(uint32_t p) const {
    return ((p & 0xFF) << ro) | (((p >> 8) & 0xFF) << go) | (((p >> 16) & 0xFF) << bo) | alpha;
  }
};
struct PackRGB565 {
  using Out = uint16_t;
  // R 200, G 100, B 50 become 25, 25 and 6, packed as 25 << 11 | 25 << 5 | 6 = 52006.
  Out operator()(uint32_t p) const { return PackRGB565Pixel(p); }
};
struct Pack565 {
  using Out = uint16_t;
  // Offsets held at run time serve 5-6-5 panels with another channel order, such as blue on top.
  uint32_t ro, go, bo;
  Out operator()(uint32_t p) const {
    return static_cast<Out>(((p & 0xFF) >> 3 << ro) | (((p >> 8) & 0xFF) >> 2 << go) |
                            (((p >> 16) & 0xFF) >> 3 << bo));
  }
};

// Packs src (w x h after rotation) into dst. Turned frames go in square tiles, so that the
// source rows a tile reads stay in the cache while its destination rows are written.
template <class P>
void BlitWith(uint8_t* dst, int w, int h, int lineLength, const Image& src, int rot, P pack) {
  using Out = typename P::Out;
  if (rot == 0 || rot == 180) {
    const bool rev = rot == 180;
    for (int y = 0; y < h; ++y) {
      const uint8_t* __restrict s = src.At(0, rev ? h - 1 - y : y);
      Out* __restrict d = reinterpret_cast<Out*>(dst + static_cast<size_t>(y) * lineLength);
      if (rev) {
        for (int x = 0; x < w; ++x) d[w - 1 - x] = pack(Load(s + 4 * x));
      } else {
        for (int x = 0; x < w; ++x) d[x] = pack(Load(s + 4 * x));
      }
    }
    return;
  }
  const int vh = src.H, vw = src.W, stride = src.Stride;
  // Read down a column of a frame whose rows are a multiple of 2 KiB apart (1024 wide), the 32
  // rows of a square tile fall in one or two cache sets and push each other out before the next
  // panel row reads them again (three times as slow as at 1280 wide): such frames go in tiles
  // of 8 source rows, as many as the sets have ways.
  const bool aliased = stride % 2048 == 0;
  const int kTileX = aliased ? 8 : 32, kTileY = aliased ? 128 : 32;
  const uint8_t* base = src.Pix.data();
  for (int ty = 0; ty < h; ty += kTileY) {
    for (int tx = 0; tx < w; tx += kTileX) {
      int yEnd = std::min(h, ty + kTileY), xEnd = std::min(w, tx + kTileX);
      for (int y = ty; y < yEnd; ++y) {
        Out* d = reinterpret_cast<Out*>(dst + static_cast<size_t>(y) * lineLength);
        if (rot == 90) {  // (x, y) shows source (y, vh-1-x)
          const uint8_t* s = base + static_cast<size_t>(vh - 1 - tx) * stride + 4 * y;
          for (int x = tx; x < xEnd; ++x, s -= stride) d[x] = pack(Load(s));
        } else {  // 270: (x, y) shows source (vw-1-y, x)
          const uint8_t* s = base + static_cast<size_t>(tx) * stride + 4 * (vw - 1 - y);
          for (int x = tx; x < xEnd; ++x, s += stride) d[x] = pack(Load(s));
        }
      }
    }
  }
}

}  // namespace

// On x86-64 hosts (the simulator) a second copy of the packing loops uses AVX2 where the CPU has
// it: baseline SSE2 takes about 2.5 times as long as a plain copy of the frame. The ARM builds
// pack the usual two panels with NEON (fb/neon.cc). Not under ThreadSanitizer, whose instrumented
// copy chooser would run before its runtime is ready.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((flatten, target_clones("avx2", "default")))
#endif
bool blitFast(uint8_t* dst, int w, int h, int lineLength, const Format& f, const Image& src,
              int rot) {
  bool turned = Rotated(rot);
  if (rot != 0 && rot != 90 && rot != 180 && rot != 270) return false;
  // BlitWith and BlitNeon do no bounds checks, so the source must match the rotated panel exactly.
  // Returning false here has written nothing, and Blit's own loop takes over.
  if ((turned ? h : w) != src.W || (turned ? w : h) != src.H) return false;
  bool rgb888 = f.Bpp == 32 && f.R.Length == 8 && f.G.Length == 8 && f.B.Length == 8;
  bool rgb565 = f.Bpp == 16 && f.R.Length == 5 && f.G.Length == 6 && f.B.Length == 5;
  // Rows of whole pixels, aligned for the panel's pixel size.
  if ((!rgb888 && !rgb565) || lineLength % (f.Bpp / 8) != 0 ||
      reinterpret_cast<uintptr_t>(dst) % (f.Bpp / 8) != 0) {
    return false;
  }
  const uint32_t ro = f.R.Offset, go = f.G.Offset, bo = f.B.Offset, alpha = AlphaBits(f.A);
  // The fixed packer leaves the top byte 0, so a layout with alpha bits must go to Pack888 even
  // when its colours sit in the same places.
  if (rgb888 && ro == 16 && go == 8 && bo == 0 && alpha == 0) {
    if (BlitNeon(dst, w, h, lineLength, src, rot, NeonPanel::kXRGB8888)) return true;
    BlitWith(dst, w, h, lineLength, src, rot, PackXRGB{});
  } else if (rgb888) {
    BlitWith(dst, w, h, lineLength, src, rot, Pack888{ro, go, bo, alpha});
  } else if (ro == 11 && go == 5 && bo == 0) {
    if (BlitNeon(dst, w, h, lineLength, src, rot, NeonPanel::kRGB565)) return true;
    BlitWith(dst, w, h, lineLength, src, rot, PackRGB565{});
  } else {
    BlitWith(dst, w, h, lineLength, src, rot, Pack565{ro, go, bo});
  }
  return true;
}

void Blit(uint8_t* dst, int w, int h, int lineLength, const Format& f, const Image& src, int rot) {
  if (blitFast(dst, w, h, lineLength, f, src, rot)) return;
  int vw = src.W, vh = src.H, bytes = f.Bpp / 8;
  if (bytes < 2 || bytes > 4) return;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int sx, sy;
      switch (rot) {
        case 90:
          sx = y, sy = vh - 1 - x;
          break;
        case 180:
          sx = vw - 1 - x, sy = vh - 1 - y;
          break;
        case 270:
          sx = vw - 1 - y, sy = x;
          break;
        default:
          sx = x, sy = y;
          break;
      }
      // Panel pixels with no source pixel keep their old contents.
      if (sx < 0 || sy < 0 || sx >= vw || sy >= vh) continue;
      const uint8_t* p = src.At(sx, sy);
      uint32_t v = f.Pack(p[0], p[1], p[2]);
      uint8_t* d = dst + static_cast<size_t>(y) * lineLength + static_cast<size_t>(x) * bytes;
      // Stores the low byte first, one byte at a time, so 24-bit pixels and unaligned rows work:
      // 0x123456 is written as 56 34 12.
      for (int i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(v >> (8 * i));
    }
  }
}

// The image keeps the panel's orientation; the rotation is not undone. Narrow channels come back
// approximate: 200 through 5 bits returns as 206.
Image ReadBack(const uint8_t* buf, int w, int h, int lineLength, const Format& f) {
  Image img(w, h);
  int bytes = f.Bpp / 8;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t v = 0;
      if (bytes >= 2 && bytes <= 4) {
        const uint8_t* s =
            buf + static_cast<size_t>(y) * lineLength + static_cast<size_t>(x) * bytes;
        for (int i = 0; i < bytes; ++i) v |= uint32_t{s[i]} << (8 * i);
      }
      uint8_t* d = img.At(x, y);
      f.Unpack(v, &d[0], &d[1], &d[2]);
      d[3] = 255;
    }
  }
  return img;
}

Mem NewMem(int w, int h, int rot, const Format& fmt) {
  Mem m;
  m.W = w;
  m.H = h;
  m.Fmt = fmt;
  m.Rot = rot;
  // The 64 spare bytes make the line longer than its pixels, so rows must be stepped by
  // LineLength: 640 pixels at 16 bits take 1280 + 64 = 1344 bytes. As a multiple of 4, the padding
  // keeps 16- and 32-bit rows aligned for blitFast.
  m.LineLength = fmt.Bpp * w / 8 + 64;
  m.Buf.assign(static_cast<size_t>(m.LineLength) * h, 0);
  m.virtW_ = Rotated(rot) ? h : w;
  m.virtH_ = Rotated(rot) ? w : h;
  return m;
}

Error Mem::Present(const pn::Image& frame) {
  // A frame of the virtual canvas's size needs no fitting: pack it directly
  // instead of copying it through the canvas first.
  if (frame.W == virtW_ && frame.H == virtH_) {
    Blit(Buf.data(), W, H, LineLength, Fmt, frame, Rot);
    return Error();
  }
  // Made at the first frame that needs fitting and reused afterwards.
  if (virt_.Pix.empty()) virt_ = pn::Image(virtW_, virtH_);
  Compose(virt_, frame);
  Blit(Buf.data(), W, H, LineLength, Fmt, virt_, Rot);
  return Error();
}

pn::Image Mem::Image() const {
  return ReadBack(Buf.data(), W, H, LineLength, Fmt);
}

}  // namespace pn
