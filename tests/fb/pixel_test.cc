#include <gtest/gtest.h>

#include "fb/pixel.h"

namespace pn {
namespace {

// The casts keep the low eight bits, so the channels wrap on large frames. Alpha is 255
// throughout, which lets a frame read back from a format without alpha compare equal.
Image Pattern(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      img.Set(x, y,
              {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(x ^ y),
               static_cast<uint8_t>(y * 3), 255});
    }
  }
  return img;
}

TEST(Format, StringValidatePackUnpack) {
  EXPECT_EQ(XRGB8888.String(), "32bpp r16/8 g8/8 b0/8 a0/0");
  EXPECT_EQ(RGB565.String(), "16bpp r11/5 g5/6 b0/5 a0/0");
  EXPECT_FALSE(XRGB8888.Validate());
  EXPECT_EQ((Format{24}.Validate().text()), "unsupported pixel format 24bpp r0/0 g0/0 b0/0 a0/0");
  EXPECT_EQ((Format{8, {0, 3}, {3, 3}, {6, 2}}.Validate().text()), "unsupported bits_per_pixel 8");
  // Red 255 keeps its top five bits, 31 << 11 = 0xF800, and green 128 its top six, 32 << 5 =
  // 0x0400.
  EXPECT_EQ(RGB565.Pack(255, 128, 0), 0xFC00u);
  uint8_t r, g, b;
  RGB565.Unpack(0xFFFF, &r, &g, &b);
  EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(255, 255, 255));
  // Half-way red, 16 of 31, widens to 132; a bare shift by three would give 128 and could never
  // bring 31 up to 255.
  RGB565.Unpack(16u << 11, &r, &g, &b);
  EXPECT_EQ(r, 132);
  Format argb{32, {16, 8}, {8, 8}, {0, 8}, {24, 8}};
  // Pack takes no alpha, so a format that has alpha bits gets them all set.
  EXPECT_EQ(argb.Pack(1, 2, 3), 0xFF010203u);
  Format wide{32, {0, 10}, {10, 10}, {20, 10}};
  EXPECT_EQ(wide.Pack(255, 0, 1), (255u << 2) | (4u << 20));
}

TEST(Mem, LayoutPaddingAndReadBack) {
  // A row needs 640 * 4 = 2560 bytes, and the line length adds 64 more. Those must stay zero after
  // Present.
  Mem m = NewMem(640, 480, 0, XRGB8888);
  EXPECT_EQ(m.LineLength, 2624);
  EXPECT_EQ(m.Buf.size(), 2624u * 480);
  Image frame = Pattern(640, 480);
  ASSERT_FALSE(m.Present(frame));
  for (int y = 0; y < 480; ++y) {
    for (int i = 2560; i < 2624; ++i) ASSERT_EQ(m.Buf[y * 2624 + i], 0) << y;
  }
  EXPECT_EQ(m.Buf[0], frame.Get(0, 0).B);  // bytes: blue, green, red, unused
  EXPECT_EQ(m.Buf[2], frame.Get(0, 0).R);
  EXPECT_EQ(m.Image().Pix, frame.Pix);  // exact for 8-bit channels
}

TEST(Mem, RotationsAndFitting) {
  Image frame = Pattern(640, 480);
  Mem r180 = NewMem(640, 480, 180, XRGB8888);
  EXPECT_FALSE(r180.Present(frame));
  EXPECT_EQ(r180.Image().Get(639, 479), frame.Get(0, 0));

  Mem r90 = NewMem(480, 640, 90, XRGB8888);
  EXPECT_FALSE(r90.Present(frame));
  Image shown = r90.Image();
  EXPECT_EQ(shown.Get(479, 0), frame.Get(0, 0));
  EXPECT_EQ(shown.Get(0, 639), frame.Get(639, 479));

  Mem r270 = NewMem(480, 640, 270, XRGB8888);
  EXPECT_FALSE(r270.Present(frame));
  EXPECT_EQ(r270.Image().Get(0, 639), frame.Get(0, 0));

  Mem banded = NewMem(640, 480, 90, XRGB8888);  // the frame shrinks to 480x360
  EXPECT_FALSE(banded.Present(frame));
  Image b = banded.Image();
  const Color black{0, 0, 0, 255};
  // The virtual canvas is 480x640: bands of 140 rows, turned into columns.
  EXPECT_EQ(b.Get(639, 100), black);
  EXPECT_EQ(b.Get(640 - 140, 100), black);
  // The right band is 140 columns wide, 500 to 639, so column 499 is the first with picture in it.
  EXPECT_NE(b.Get(640 - 141, 100), black);
  EXPECT_EQ(b.Get(0, 100), black);
  EXPECT_NE(b.Get(140, 100), black);

  Mem big = NewMem(1280, 960, 0, XRGB8888);
  EXPECT_FALSE(big.Present(frame));
  Image twice = big.Image();
  // At exactly twice the size each source pixel covers a 2x2 block, so (3, 5) comes from (1, 2).
  EXPECT_EQ(twice.Get(3, 5), frame.Get(1, 2));
}

TEST(Mem, FastPathsMatchThePackingRules) {
  // Widths that are no multiple of a vector's pixels, so the loops' tails run too.
  constexpr int W = 67, H = 45;
  Image frame = Pattern(W, H);
  for (const Format& f : {XRGB8888, RGB565, Format{32, {0, 8}, {8, 8}, {16, 8}, {24, 8}},
                          Format{16, {0, 5}, {5, 6}, {11, 5}, {0, 0}}}) {
    for (int rot : {0, 90, 180, 270}) {
      bool turned = Rotated(rot);
      int w = turned ? H : W, h = turned ? W : H;
      Mem m = NewMem(w, h, rot, f);
      EXPECT_FALSE(m.Present(frame));
      int bytes = f.Bpp / 8;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          int sx = x, sy = y;
          // This runs the rotation backwards, from screen to frame. At 90 degrees the top right
          // pixel (44, 0) comes from (0, 45 - 1 - 44) = (0, 0).
          if (rot == 90) sx = y, sy = H - 1 - x;
          if (rot == 180) sx = W - 1 - x, sy = H - 1 - y;
          if (rot == 270) sx = W - 1 - y, sy = x;
          Color c = frame.Get(sx, sy);
          // The word is put together from its bytes, lowest first, so the check does not depend on
          // the host's byte order.
          uint32_t want = f.Pack(c.R, c.G, c.B), got = 0;
          for (int i = 0; i < bytes; ++i)
            got |= uint32_t{m.Buf[y * m.LineLength + x * bytes + i]} << (8 * i);
          ASSERT_EQ(got, want) << f.String() << " rot " << rot << " at " << x << "," << y;
        }
      }
    }
  }
  Mem m16 = NewMem(4, 4, 0, RGB565);
  Image one(4, 4);
  one.Set(0, 0, {255, 128, 0, 255});
  EXPECT_FALSE(m16.Present(one));
  EXPECT_EQ(m16.Buf[0], 0x00);
  EXPECT_EQ(m16.Buf[1], 0xFC);
}

// Frames whose rows are a multiple of 2 KiB apart are turned in tiles of their own shape, with
// edges of their own: every pixel still lands where the rotation puts it.
TEST(Mem, TurnedFramesOfEveryRowLengthLandInPlace) {
  for (auto [W, H] : {std::pair{512, 45}, std::pair{1024, 131}, std::pair{1280, 9}}) {
    Image frame = Pattern(W, H);
    for (const Format& f : {XRGB8888, Format{32, {0, 8}, {8, 8}, {16, 8}, {24, 8}}, RGB565}) {
      for (int rot : {90, 270}) {
        Mem m = NewMem(H, W, rot, f);
        EXPECT_FALSE(m.Present(frame));
        Image shown = m.Image();
        for (int y = 0; y < W; ++y) {
          for (int x = 0; x < H; ++x) {
            Color c = rot == 90 ? frame.Get(y, H - 1 - x) : frame.Get(W - 1 - y, x);
            uint8_t r, g, b;
            f.Unpack(f.Pack(c.R, c.G, c.B), &r, &g, &b);
            ASSERT_EQ(shown.Get(x, y), (Color{r, g, b, 255}))
                << W << "x" << H << " " << f.String() << " rot " << rot << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// A frame fitted onto a larger panel: centred between black bands, whole rows at the same
// size, whole pixels repeated at twice.
TEST(Mem, FittedFramesAreCentredBetweenBlackBands) {
  Image frame = Pattern(64, 48);
  const Color black{0, 0, 0, 255};
  struct {
    int w, h, x0, y0, scale;
  } cases[] = {{72, 48, 4, 0, 1}, {64, 60, 0, 6, 1}, {128, 100, 0, 2, 2}, {140, 96, 6, 0, 2}};
  for (auto& k : cases) {
    Mem m = NewMem(k.w, k.h, 0, XRGB8888);
    EXPECT_FALSE(m.Present(frame));
    Image shown = m.Image();
    for (int y = 0; y < k.h; ++y) {
      for (int x = 0; x < k.w; ++x) {
        int fx = (x - k.x0) / k.scale, fy = (y - k.y0) / k.scale;
        bool in = x >= k.x0 && y >= k.y0 && fx < frame.W && fy < frame.H;
        ASSERT_EQ(shown.Get(x, y), in ? frame.Get(fx, fy) : black)
            << k.w << "x" << k.h << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace pn
