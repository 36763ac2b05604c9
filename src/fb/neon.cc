#include "fb/neon.h"

#include <algorithm>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace pn {

#if defined(__ARM_NEON)

namespace {

inline uint32_t load(const uint8_t* s) {
  uint32_t p;
  std::memcpy(&p, s, 4);
  return p;
}

template <class Out>
Out* row(uint8_t* dst, int lineLength, int y) {
  return reinterpret_cast<Out*>(dst + static_cast<size_t>(y) * lineLength);
}

// Pixel by pixel over dst's rectangle [x0, x1) x [y0, y1): the edges the blocks leave.
template <class Out, class Pack>
void edge(uint8_t* dst, int lineLength, const Image& src, int rot, int x0, int x1, int y0, int y1,
          Pack pack) {
  const int vw = src.W, vh = src.H;
  for (int y = y0; y < y1; ++y) {
    Out* d = row<Out>(dst, lineLength, y);
    for (int x = x0; x < x1; ++x) {
      int sx = x, sy = y;
      if (rot == 90) sx = y, sy = vh - 1 - x;
      if (rot == 180) sx = vw - 1 - x, sy = vh - 1 - y;
      if (rot == 270) sx = vw - 1 - y, sy = x;
      d[x] = pack(load(src.At(sx, sy)));
    }
  }
}

inline uint8x16_t reversed(uint8x16_t v) {
  v = vrev64q_u8(v);
  return vextq_u8(v, v, 8);
}

inline uint16x8_t reversed(uint16x8_t v) {
  v = vrev64q_u16(v);
  return vextq_u16(v, v, 4);
}

inline uint16x8_t pack565(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
  uint16x8_t o = vshll_n_u8(r, 8);
  o = vsriq_n_u16(o, vshll_n_u8(g, 8), 5);
  return vsriq_n_u16(o, vshll_n_u8(b, 8), 11);
}

// 0° and 180°: sixteen pixels a step, the colour planes split by the structure load.
template <bool Rev>
void rowsXRGB(uint8_t* dst, int w, int h, int lineLength, const Image& src) {
  const int n = w & ~15;
  const uint8x16_t zero = vdupq_n_u8(0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src.At(0, Rev ? h - 1 - y : y);
    uint32_t* d = row<uint32_t>(dst, lineLength, y);
    for (int x = 0; x < n; x += 16) {
      uint8x16x4_t p = vld4q_u8(s + 4 * x);
      uint8x16x4_t o;
      if (Rev) {
        o.val[0] = reversed(p.val[2]);
        o.val[1] = reversed(p.val[1]);
        o.val[2] = reversed(p.val[0]);
        o.val[3] = zero;
        vst4q_u8(reinterpret_cast<uint8_t*>(d + w - 16 - x), o);
      } else {
        o.val[0] = p.val[2];
        o.val[1] = p.val[1];
        o.val[2] = p.val[0];
        o.val[3] = zero;
        vst4q_u8(reinterpret_cast<uint8_t*>(d + x), o);
      }
    }
  }
}

template <bool Rev>
void rows565(uint8_t* dst, int w, int h, int lineLength, const Image& src) {
  const int n = w & ~15;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src.At(0, Rev ? h - 1 - y : y);
    uint16_t* d = row<uint16_t>(dst, lineLength, y);
    for (int x = 0; x < n; x += 16) {
      uint8x16x4_t p = vld4q_u8(s + 4 * x);
      uint16x8_t lo = pack565(vget_low_u8(p.val[0]), vget_low_u8(p.val[1]), vget_low_u8(p.val[2]));
      uint16x8_t hi =
          pack565(vget_high_u8(p.val[0]), vget_high_u8(p.val[1]), vget_high_u8(p.val[2]));
      if (Rev) {
        vst1q_u16(d + w - 8 - x, reversed(lo));
        vst1q_u16(d + w - 16 - x, reversed(hi));
      } else {
        vst1q_u16(d + x, lo);
        vst1q_u16(d + x + 8, hi);
      }
    }
  }
}

// 90° and 270°: square blocks of source pixels are loaded row by row and transposed, so that each
// of their columns is stored as a row of the panel. At 90° the panel's (x, y) shows the source's
// (y, vh-1-x): the block's source rows are read bottom up and its columns land in order. At 270°
// (vw-1-y, x): source rows top down, columns in reverse. Blocks go in square tiles, so that the
// source rows a tile reads stay in the cache while its panel rows are written.
constexpr int kTile = 32;

// Calls block(y0, x0) for each N x N block of the bw x bh panel rectangle, tile by tile. Always
// inlined: called out of line, the 8x8 blocks reach their captures through memory (0.85 M ARM
// instructions a frame instead of 0.60 M).
template <int N, class Block>
__attribute__((always_inline)) inline void byTiles(int bw, int bh, Block&& block) {
  for (int ty = 0; ty < bh; ty += kTile) {
    for (int tx = 0; tx < bw; tx += kTile) {
      const int yEnd = std::min(bh, ty + kTile), xEnd = std::min(bw, tx + kTile);
      for (int y0 = ty; y0 < yEnd; y0 += N) {
        for (int x0 = tx; x0 < xEnd; x0 += N) block(y0, x0);
      }
    }
  }
}

template <int Rot>
void turnedXRGB(uint8_t* dst, int w, int h, int lineLength, const Image& src) {
  const int bw = w & ~3, bh = h & ~3, vw = src.W, vh = src.H;
  static const uint8_t kSwap[8] = {2, 1, 0, 8, 6, 5, 4, 8};  // B, G, R and a zero (out of range)
  const uint8x8_t swap = vld1_u8(kSwap);
  auto pack = [&](uint8x16_t p) {
    return vcombine_u8(vtbl1_u8(vget_low_u8(p), swap), vtbl1_u8(vget_high_u8(p), swap));
  };
  byTiles<4>(bw, bh, [&](int y0, int x0) {
    uint32x4_t s[4];
    for (int i = 0; i < 4; ++i) {
      const uint8_t* p = Rot == 90 ? src.At(y0, vh - 1 - x0 - i) : src.At(vw - 4 - y0, x0 + i);
      s[i] = vreinterpretq_u32_u8(pack(vld1q_u8(p)));
    }
    uint32x4x2_t a = vtrnq_u32(s[0], s[1]), b = vtrnq_u32(s[2], s[3]);
    uint32x4_t t[4] = {vcombine_u32(vget_low_u32(a.val[0]), vget_low_u32(b.val[0])),
                       vcombine_u32(vget_low_u32(a.val[1]), vget_low_u32(b.val[1])),
                       vcombine_u32(vget_high_u32(a.val[0]), vget_high_u32(b.val[0])),
                       vcombine_u32(vget_high_u32(a.val[1]), vget_high_u32(b.val[1]))};
    for (int j = 0; j < 4; ++j) {
      int y = Rot == 90 ? y0 + j : y0 + 3 - j;
      vst1q_u8(reinterpret_cast<uint8_t*>(row<uint32_t>(dst, lineLength, y) + x0),
               vreinterpretq_u8_u32(t[j]));
    }
  });
}

template <int Rot>
void turned565(uint8_t* dst, int w, int h, int lineLength, const Image& src) {
  const int bw = w & ~7, bh = h & ~7, vw = src.W, vh = src.H;
  byTiles<8>(bw, bh, [&](int y0, int x0) {
    uint16x8_t s[8];
    for (int i = 0; i < 8; ++i) {
      const uint8_t* p = Rot == 90 ? src.At(y0, vh - 1 - x0 - i) : src.At(vw - 8 - y0, x0 + i);
      uint8x8x4_t q = vld4_u8(p);
      s[i] = pack565(q.val[0], q.val[1], q.val[2]);
    }
    uint16x8x2_t a[4];
    for (int i = 0; i < 4; ++i) a[i] = vtrnq_u16(s[2 * i], s[2 * i + 1]);
    auto u32 = [](uint16x8_t v) { return vreinterpretq_u32_u16(v); };
    uint32x4x2_t b0 = vtrnq_u32(u32(a[0].val[0]), u32(a[1].val[0]));
    uint32x4x2_t b1 = vtrnq_u32(u32(a[0].val[1]), u32(a[1].val[1]));
    uint32x4x2_t b2 = vtrnq_u32(u32(a[2].val[0]), u32(a[3].val[0]));
    uint32x4x2_t b3 = vtrnq_u32(u32(a[2].val[1]), u32(a[3].val[1]));
    auto lo = [](uint32x4_t x, uint32x4_t y) {
      return vreinterpretq_u16_u32(vcombine_u32(vget_low_u32(x), vget_low_u32(y)));
    };
    auto hi = [](uint32x4_t x, uint32x4_t y) {
      return vreinterpretq_u16_u32(vcombine_u32(vget_high_u32(x), vget_high_u32(y)));
    };
    uint16x8_t t[8] = {lo(b0.val[0], b2.val[0]), lo(b1.val[0], b3.val[0]), lo(b0.val[1], b2.val[1]),
                       lo(b1.val[1], b3.val[1]), hi(b0.val[0], b2.val[0]), hi(b1.val[0], b3.val[0]),
                       hi(b0.val[1], b2.val[1]), hi(b1.val[1], b3.val[1])};
    for (int j = 0; j < 8; ++j) {
      int y = Rot == 90 ? y0 + j : y0 + 7 - j;
      vst1q_u16(row<uint16_t>(dst, lineLength, y) + x0, t[j]);
    }
  });
}

template <class Out, class Pack>
void edges(uint8_t* dst, int w, int h, int lineLength, const Image& src, int rot, int block,
           Pack pack) {
  if (rot == 0 || rot == 180) {
    const int n = w & ~(block - 1);
    // At 180° the first source pixels land at the row's end.
    if (rot == 0) edge<Out>(dst, lineLength, src, rot, n, w, 0, h, pack);
    if (rot == 180) edge<Out>(dst, lineLength, src, rot, 0, w - n, 0, h, pack);
    return;
  }
  const int bw = w & ~(block - 1), bh = h & ~(block - 1);
  edge<Out>(dst, lineLength, src, rot, bw, w, 0, h, pack);
  edge<Out>(dst, lineLength, src, rot, 0, bw, bh, h, pack);
}

}  // namespace

bool BlitNeon(uint8_t* dst, int w, int h, int lineLength, const Image& src, int rot,
              NeonPanel panel) {
  const bool xrgb = panel == NeonPanel::kXRGB8888;
  switch (rot) {
    case 0:
      xrgb ? rowsXRGB<false>(dst, w, h, lineLength, src)
           : rows565<false>(dst, w, h, lineLength, src);
      break;
    case 180:
      xrgb ? rowsXRGB<true>(dst, w, h, lineLength, src) : rows565<true>(dst, w, h, lineLength, src);
      break;
    case 90:
      xrgb ? turnedXRGB<90>(dst, w, h, lineLength, src) : turned565<90>(dst, w, h, lineLength, src);
      break;
    case 270:
      xrgb ? turnedXRGB<270>(dst, w, h, lineLength, src)
           : turned565<270>(dst, w, h, lineLength, src);
      break;
    default:
      return false;
  }
  // The blocks' sizes: sixteen pixels along rows; 4x4 or 8x8 when turned.
  const int block = rot == 0 || rot == 180 ? 16 : xrgb ? 4 : 8;
  if (xrgb)
    edges<uint32_t>(dst, w, h, lineLength, src, rot, block, PackXRGBPixel);
  else
    edges<uint16_t>(dst, w, h, lineLength, src, rot, block, PackRGB565Pixel);
  return true;
}

#else

bool BlitNeon(uint8_t*, int, int, int, const Image&, int, NeonPanel) {
  return false;
}

#endif

}  // namespace pn
