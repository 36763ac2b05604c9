#include <gtest/gtest.h>

#include <cmath>

#include "base/text.h"
#include "gfx/canvas.h"

namespace pn {
namespace {

// Digits are read in pairs, and a pair that is cut short or not hexadecimal counts as 0: "#abc"
// gives 0xab = 171 and then zeros. Without an alpha pair the colour is opaque, and digits after
// the fourth pair are ignored. The result is premultiplied, so white at 0x80 becomes 128 in each
// channel.
TEST(Color, Hex) {
  struct {
    const char* in;
    Color want;
  } cases[] = {
      {"#ffffff80", {128, 128, 128, 128}},
      {"#abc", {171, 0, 0, 255}},
      {"#", {0, 0, 0, 255}},
      {"6c5ce7", {0x6c, 0x5c, 0xe7, 255}},
      {"#6c5ce7", {0x6c, 0x5c, 0xe7, 255}},
      {"#12345", {0x12, 0x34, 0, 255}},
      {"#zz0000ff", {0, 0, 0, 255}},
      {"#ff000000ab", {0, 0, 0, 0}},
  };
  for (auto& c : cases) EXPECT_EQ(Hex(c.in), c.want) << c.in;
  // The channels are scaled along with alpha: 200 * 46 / 255 is 36.
  EXPECT_EQ(WithAlpha(Color{200, 100, 50, 255}, 46), (Color{36, 18, 9, 46}));
}

TEST(Color, Lerp) {
  Color a{0, 10, 200, 255}, b{1, 20, 100, 0};
  EXPECT_EQ(Lerp(a, b, 0), a);
  EXPECT_EQ(Lerp(a, b, 1), b);
  EXPECT_EQ(Lerp(a, b, 0.5), (Color{1, 15, 150, 128}));  // halves away from zero
}

// The picture is scaled to fit and centred: 1000x500 in 360x240 becomes 360x180, leaving 30 rows
// above and below. A picture without width has no ratio, so the whole box comes back.
TEST(Geometry, FitRect) {
  EXPECT_EQ(FitRect(1000, 500, {0, 0, 360, 240}), (Rect{0, 30, 360, 210}));
  EXPECT_EQ(FitRect(0, 500, {1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(FitRect(100, 400, {0, 0, 360, 240}), (Rect{150, 0, 210, 240}));
}

struct Surface {
  // Members are initialised in the order of declaration, so img has to stand before the canvas
  // that is given its address. A copied Surface would have a canvas still drawing into the first
  // one's image.
  Image img{64, 64};
  Canvas c{&img, nullptr};
};

TEST(Canvas, FillsAndDegenerateShapes) {
  Surface s;
  const Color red{200, 0, 0, 255}, half{0, 0, 100, 128};
  s.c.Fill({-5, -5, 3, 2}, red);  // clipped
  EXPECT_EQ(s.img.Get(2, 1), red);
  EXPECT_EQ(s.img.Get(3, 1), (Color{}));
  s.c.Fill({0, 0, 1, 1}, half);
  // The old red keeps 127/255 of its value, 200 * 127 / 255 = 99 rounded down, while the source is
  // added as it is because it is already premultiplied.
  EXPECT_EQ(s.img.Get(0, 0), (Color{99, 0, 100, 255}));  // source-over

  Surface g;
  // A single row has no distance to blend over and takes the first colour.
  g.c.VGradient({0, 0, 4, 1}, red, half);
  EXPECT_EQ(g.img.Get(3, 0), red);
  // Over several rows both ends are exact: row 10 has the first colour and row 14, the last inside
  // the rectangle, the second.
  g.c.VGradient({0, 10, 4, 15}, red, Color{0, 0, 0, 255});
  EXPECT_EQ(g.img.Get(0, 10), red);
  EXPECT_EQ(g.img.Get(0, 14), (Color{0, 0, 0, 255}));

  Surface a, b;
  a.c.RoundRect({2, 2, 30, 3}, 8, red);  // one pixel high: a plain fill
  b.c.Fill({2, 2, 30, 3}, red);
  EXPECT_EQ(a.img.Pix, b.img.Pix);
  a.c.RoundRect({2, 10, 30, 20}, 0, red);
  b.c.Fill({2, 10, 30, 20}, red);
  EXPECT_EQ(a.img.Pix, b.img.Pix);

  Surface r;
  r.c.RoundRect({0, 0, 10, 10}, 50, red);  // radius reduced to 5
  EXPECT_EQ(r.img.Get(5, 5), red);
  // With the corner's centre at (5, 5), pixel (0, 0) is 6.36 away and 5 - 6.36 + 0.5 is below
  // zero. Pixel (1, 1) is 4.95 away and gets about 0.55.
  EXPECT_EQ(r.img.Get(0, 0).A, 0);
  EXPECT_GT(r.img.Get(1, 1).A, 0);
}

// Circles are drawn by spans; every pixel must still get the coverage of its distance to the
// centre, as a pixel-by-pixel walk gives it.
TEST(Canvas, CircleMatchesCoverageOfEveryPixel) {
  // The cases include radii below one pixel, centres on and between pixel corners, circles cut off
  // by the image's edges, and one of radius 100 that covers the whole image.
  struct {
    double cx, cy, r;
  } cases[] = {{32, 24, 10},  {31.5, 23.25, 7.3}, {0, 0, 20},   {60, 45, 30},
               {32, 24, 0.4}, {32, 24, 0.5},      {32, 24, 1},  {10.75, 40.5, 15.5},
               {-5, 24, 12},  {32, 60, 18},       {32, 24, 100}};
  for (auto& k : cases) {
    Image got(64, 48), want(64, 48);
    for (size_t i = 0; i < got.Pix.size(); ++i)
      got.Pix[i] = want.Pix[i] = static_cast<uint8_t>(i * 7);
    Color col{90, 60, 200, 140};
    Canvas(&got, nullptr).Circle(k.cx, k.cy, k.r, col);
    Canvas ref(&want, nullptr);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Coverage falls from 1 to 0 across one pixel around the edge. For radius 10, a centre 9.5
        // away is fully covered, one 10 away is half covered and one 10.5 away is left alone.
        ref.blend(x, y, col, k.r - std::hypot(x + 0.5 - k.cx, y + 0.5 - k.cy) + 0.5);
      }
    }
    EXPECT_EQ(got.Pix, want.Pix) << k.cx << "," << k.cy << " r " << k.r;
  }
}

TEST(Canvas, RingsDrawWhatCirclesOneByOneDraw) {
  // Noise underneath, so that a table applied to the wrong pixel or in the wrong order shows.
  struct {
    double cx, cy;
    std::vector<double> radii;
  } cases[] = {
      {60, 20, {260, 240, 220, 200, 180, 160, 140, 120, 100, 80, 60, 40, 20}},  // the background
      {31.5, 23.25, {30, 21.7, 9.2, 3}},
      {32, 24, {12, 11.2, 10.5, 4}},    // edges closer than a pixel: drawn one by one
      {-5, 50, {40, 30, 20, 10, 0.4}},  // centre outside, rows clipped
      {32, 24, {10, 20}},               // smallest first
      {32, 24, {}},
  };
  for (auto& k : cases) {
    Image got(96, 64), want(96, 64);
    for (size_t i = 0; i < got.Pix.size(); ++i) {
      got.Pix[i] = want.Pix[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    Color col{40, 30, 90, 5};
    Canvas(&got, nullptr).Rings(k.cx, k.cy, k.radii, col);
    Canvas ref(&want, nullptr);
    // Each circle is rounded to whole bytes before the next is blended over it. At an alpha of 5
    // that rounding shows, so one blend with the summed alpha would not do as a reference.
    for (double r : k.radii) ref.Circle(k.cx, k.cy, r, col);
    EXPECT_EQ(got.Pix, want.Pix) << k.cx << "," << k.cy << " " << k.radii.size() << " radii";
  }
}

// The shortcuts for pixels well inside or outside a corner give what the distance gives, once
// clamped to [0, 1] as every user of the coverage does.
TEST(Canvas, RoundCoverageShortcutsAgreeWithTheDistance) {
  for (Rect r : {Rect{0, 0, 40, 30}, Rect{5, 7, 17, 60}, Rect{0, 0, 3, 3}}) {
    for (double radius : {0.0, 0.5, 1.0, 2.0, 6.0, 9.0, 12.0, 15.0, 40.0}) {
      // The walk goes two pixels past each side, so that pixels outside the rectangle are checked
      // as well.
      for (int y = r.y0 - 2; y < r.y1 + 2; ++y) {
        for (int x = r.x0 - 2; x < r.x1 + 2; ++x) {
          double px = x + 0.5, py = y + 0.5;
          // The nearest corner centre is taken per axis, and the left or top one wins when the
          // radius is so large that both tests hold. In a rectangle 3 wide at 0 with radius 40, cx
          // is 40 for each pixel.
          double cx =
              px < r.x0 + radius ? r.x0 + radius : (px > r.x1 - radius ? r.x1 - radius : px);
          double cy =
              py < r.y0 + radius ? r.y0 + radius : (py > r.y1 - radius ? r.y1 - radius : py);
          // Pixels away from the corners need the fixed 1: with radius 0 the formula would give
          // them only 0.5.
          double want = cx == px && cy == py ? 1 : radius - std::hypot(px - cx, py - cy) + 0.5;
          EXPECT_EQ(std::clamp(roundCoverage(x, y, r, radius), 0.0, 1.0),
                    std::clamp(want, 0.0, 1.0))
              << x << "," << y << " radius " << radius;
        }
      }
    }
  }
}

// Rounded rectangles and borders take shortcuts over fully covered spans; every pixel must still
// be what blending each one with its coverage gives.
TEST(Canvas, RoundShapesMatchBlendingEveryPixel) {
  struct {
    Rect r;
    int radius, thickness;
  } cases[] = {{{10, 8, 90, 58}, 12, 2},   {{10, 8, 90, 58}, 12, 1}, {{-6, -4, 40, 30}, 9, 2},
               {{50, 30, 110, 70}, 30, 3}, {{3, 3, 9, 40}, 6, 2},    {{20, 20, 60, 50}, 2, 5},
               {{0, 0, 100, 64}, 0, 1},    {{30, 10, 34, 14}, 11, 2}};
  for (Color col : {Color{90, 60, 200, 140}, Color{255, 255, 255, 255}, Color{3, 2, 1, 7}}) {
    for (auto& k : cases) {
      Image got(100, 64), want(100, 64);
      for (size_t i = 0; i < got.Pix.size(); ++i)
        got.Pix[i] = want.Pix[i] = static_cast<uint8_t>(i * 5);
      Canvas g(&got, nullptr), w(&want, nullptr);
      // The border is blended over the filled shape in the same image, so the reference below has
      // to follow the same order.
      g.RoundRect(k.r, k.radius, col);
      g.RoundBorder(k.r, k.radius, k.thickness, col);
      // Reference: the straight parts filled, every corner pixel blended with its coverage.
      Rect r = k.r;
      // The radius is limited to half the shorter side, so that corners cannot overlap: a 4x4
      // rectangle with radius 11 is drawn with 2.
      int rad = std::min(k.radius, std::min(r.W(), r.H()) / 2);
      if (rad < 1) {
        w.Fill(r, col);
      } else {
        // The three fills and the four corner squares do not overlap. With a translucent colour, a
        // pixel blended twice would come out too strong.
        w.Fill({r.x0, r.y0 + rad, r.x1, r.y1 - rad}, col);
        w.Fill({r.x0 + rad, r.y0, r.x1 - rad, r.y0 + rad}, col);
        w.Fill({r.x0 + rad, r.y1 - rad, r.x1 - rad, r.y1}, col);
        for (int cy : {r.y0, r.y1 - rad})
          for (int cx : {r.x0, r.x1 - rad})
            for (int y = cy; y < cy + rad; ++y)
              for (int x = cx; x < cx + rad; ++x) w.blend(x, y, col, roundCoverage(x, y, r, rad));
      }
      Rect inner{r.x0 + k.thickness, r.y0 + k.thickness, r.x1 - k.thickness, r.y1 - k.thickness};
      // There is a hole only if both sides are longer than two thicknesses. A 4x4 rectangle with
      // thickness 2 has 4 > 4, which is false, and is drawn solid.
      bool hasInner = r.W() > 2 * k.thickness && r.H() > 2 * k.thickness;
      // A border thicker than the radius gives the hole square corners: radius 2 with thickness 5
      // yields 0, not -3.
      double innerRadius = std::max(k.radius - k.thickness, 0);
      for (int y = r.y0; y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
          double outer = roundCoverage(x, y, r, k.radius);
          if (outer <= 0) continue;
          double in = 0;
          if (hasInner && x >= inner.x0 - 1 && x < inner.x1 + 1 && y >= inner.y0 - 1 &&
              y < inner.y1 + 1)
            in = std::clamp(roundCoverage(x, y, inner, innerRadius), 0.0, 1.0);
          // The ring's coverage is the outer shape's less the hole's. Well inside the hole that is
          // 1 - 1 = 0, and along the curves it is a fraction.
          w.blend(x, y, col, std::min(outer, 1.0) - in);
        }
      }
      EXPECT_EQ(got.Pix, want.Pix) << k.r.x0 << "," << k.r.y0 << " radius " << k.radius
                                   << " thickness " << k.thickness << " alpha " << int(col.A);
    }
  }
}

// Every pixel of a mask has the coverage of the rounded rectangle, also when the radius is
// larger than the mask's shorter side.
TEST(Canvas, RoundMaskFollowsTheCoverageEverywhere) {
  struct {
    int w, h, radius;
  } cases[] = {{64, 6, 9}, {6, 64, 9},   {64, 64, 9}, {10, 10, 12},
               {3, 40, 2}, {40, 40, 20}, {1, 1, 5}};
  for (auto& k : cases) {
    auto mask = RoundMask(k.w, k.h, k.radius);
    int differ = 0;
    for (int y = 0; y < k.h; ++y) {
      for (int x = 0; x < k.w; ++x) {
        double px = x + 0.5, py = y + 0.5, rad = k.radius;
        // With a radius larger than the side, the left or top centre serves all pixels on that
        // axis. In the 64x6 mask with radius 9, cy is 9 in each of the six rows, so the bottom
        // corners are not rounded like the top ones.
        double cx = px < rad ? rad : (px > k.w - rad ? k.w - rad : px);
        double cy = py < rad ? rad : (py > k.h - rad ? k.h - rad : py);
        double cov = cx == px && cy == py ? 1 : rad - std::hypot(px - cx, py - cy) + 0.5;
        // Adding 0.5 before the cast rounds to the nearest value, so half coverage becomes 128.
        auto want = static_cast<uint8_t>(0.5 + std::clamp(cov, 0.0, 1.0) * 255);
        // Differences are counted rather than checked one by one, so a wrong mask gives one
        // failure per size and not thousands.
        differ += mask->At(x, y) != want;
      }
    }
    EXPECT_EQ(differ, 0) << k.w << "x" << k.h << " radius " << k.radius;
  }
}

TEST(Canvas, RoundBorderSolidWhenTooSmall) {
  Surface s;
  const Color c{0, 200, 0, 255};
  s.c.RoundBorder({10, 10, 14, 30}, 1, 2, c);  // width 4 = 2 x thickness: no hole
  EXPECT_EQ(s.img.Get(12, 20), c);
  Surface t;
  t.c.RoundBorder({10, 10, 30, 30}, 4, 2, c);
  EXPECT_EQ(t.img.Get(20, 20).A, 0);  // hollow
  EXPECT_EQ(t.img.Get(10, 20), c);
  EXPECT_EQ(t.img.Get(11, 20), c);
  // The border takes columns 10 and 11, and the hole begins at 12.
  EXPECT_EQ(t.img.Get(12, 20).A, 0);
}

TEST(Canvas, CartridgeGeometry) {
  Surface s;
  const Color body{100, 100, 100, 255}, label{250, 250, 250, 255};
  const int x = 10, y = 12;
  DrawCartridge(s.c, {x, y, x + 36, y + 40}, body, label);
  // The two shades lie close together, 72 and 70 for a body of 100, so the checks below compare
  // exact colours.
  Color ridge = Lerp(body, Color{0, 0, 0, 255}, 0.28),
        contact = Lerp(body, Color{0, 0, 0, 255}, 0.3);
  EXPECT_EQ(s.img.Get(x + 15, y + 2), ridge);
  EXPECT_EQ(s.img.Get(x + 15, y + 3), ridge);
  EXPECT_EQ(s.img.Get(x + 15, y + 4), body);
  // The label starts at column 6 and its last column is 30. It still shows in row 20, but row 25
  // is body again.
  EXPECT_EQ(s.img.Get(x + 6, y + 12), label);
  EXPECT_EQ(s.img.Get(x + 30, y + 20), label);
  EXPECT_EQ(s.img.Get(x + 31, y + 20), body);
  EXPECT_EQ(s.img.Get(x + 10, y + 25), body);
  std::string row;
  // One character per column shows five contacts, 2, 2, 3, 3 and 2 pixels wide, so a shift of a
  // single pixel changes the string.
  for (int cx = x + 6; cx < x + 30; ++cx) row += s.img.Get(cx, y + 34) == contact ? '#' : '.';
  EXPECT_EQ(row, ".##...##..###..###..##..");
  EXPECT_EQ(row.size(), 24u);
  EXPECT_EQ(s.img.Get(x + 7, y + 31), contact);
  EXPECT_EQ(s.img.Get(x + 7, y + 37), contact);
  EXPECT_EQ(s.img.Get(x + 7, y + 38), body);
  EXPECT_EQ(s.img.Get(x + 7, y + 30), body);

  Surface tiny;
  DrawCartridge(tiny.c, {0, 0, 5, 40}, body, label);
  // A rectangle only 5 wide leaves even its middle untouched.
  EXPECT_EQ(tiny.img.Get(2, 20).A, 0);
}

TEST(Canvas, RoundMaskCacheEmptiesOnThe66thSize) {
  // Add sizes until the cache has just been emptied and holds one mask.
  int n = 0;
  // The cache is shared with the tests that ran before, so its size is unknown here. New widths
  // are added until it holds one mask, which gives a known start in whatever order the tests run.
  do RoundMask(1000 + n++, 3, 1);
  while (RoundMaskCacheSize() != 1);
  // These 64 new widths join the one left over, which makes 65. Width 10 is among them, so the
  // request after the loop adds nothing.
  for (int i = 0; i < 64; ++i) RoundMask(10 + i, 10, 3);
  EXPECT_EQ(RoundMaskCacheSize(), 65u);
  auto same = RoundMask(10, 10, 3);
  EXPECT_EQ(same, RoundMask(10, 10, 3));  // cached
  // This is the 66th size: the cache is emptied first and then holds only the new mask.
  RoundMask(500, 10, 3);
  EXPECT_EQ(RoundMaskCacheSize(), 1u);
  // The cache has dropped its entry by now, so same must keep its mask alive by itself.
  EXPECT_EQ(same->A[0], RoundMask(10, 10, 3)->A[0]);
}

// Copying the opaque middle of each row gives the same pixels as blending every one.
TEST(Canvas, DrawMaskedMatchesBlendingEveryPixel) {
  struct {
    Rect r;
    int radius;
    bool holes;  // some transparent pixels in the picture
  } cases[] = {{{10, 8, 90, 58}, 12, false},  {{10, 8, 90, 58}, 12, true},
               {{-20, -5, 40, 30}, 9, false}, {{50, 30, 130, 90}, 40, false},
               {{3, 3, 9, 40}, 20, false},    {{0, 0, 100, 64}, 1, true}};
  for (auto& k : cases) {
    Image pic(k.r.W(), k.r.H());
    for (int y = 0; y < pic.H; ++y) {
      for (int x = 0; x < pic.W; ++x) {
        uint8_t a = k.holes && (x * 7 + y * 3) % 11 == 0 ? static_cast<uint8_t>(x % 200) : 255;
        // The picture has to be premultiplied like the canvas, or its transparent pixels would add
        // too much colour.
        pic.Set(x, y, Premul({static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5), 99, a}));
      }
    }
    auto mask = RoundMask(k.r.W(), k.r.H(), k.radius);
    Image got(100, 64), want(100, 64);
    for (size_t i = 0; i < got.Pix.size(); ++i) got.Pix[i] = want.Pix[i] = static_cast<uint8_t>(i);
    Canvas(&got, nullptr).drawMasked(pic, k.r, *mask);
    for (int y = std::max(k.r.y0, 0); y < std::min(k.r.y1, 64); ++y) {
      for (int x = std::max(k.r.x0, 0); x < std::min(k.r.x1, 100); ++x) {
        int m = mask->At(x - k.r.x0, y - k.r.y0);
        if (m == 0) continue;
        const uint8_t* sp = pic.At(x - k.r.x0, y - k.r.y0);
        uint8_t* d = want.At(x, y);
        int a = m * sp[3] / 255, q = 255 - a;
        // This needs both mask and source alpha at 255. Then q is 0 and the formula below would
        // give the source pixel too, so copying is exact.
        if (a == 255) {
          d[0] = sp[0], d[1] = sp[1], d[2] = sp[2], d[3] = 255;
          continue;
        }
        // The two products are divided separately, and each is rounded down. With m = 128, q = 127
        // and both channels at 100 the result is 49 + 50 = 99, where one division of the sum would
        // give 100.
        for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(q * d[i] / 255 + m * sp[i] / 255);
        d[3] = static_cast<uint8_t>(a + q * d[3] / 255);
      }
    }
    EXPECT_EQ(got.Pix, want.Pix) << k.r.x0 << "," << k.r.y0 << " radius " << k.radius;
  }
}

TEST(Canvas, DrawMasked) {
  Surface s;
  Image src(2, 1);
  src.Set(0, 0, {10, 20, 30, 255});
  // This pixel is as opaque as the first, so only the mask's 0 keeps it off the canvas.
  src.Set(1, 0, {10, 20, 30, 255});
  s.img.Set(5, 5, {1, 2, 3, 255});
  s.img.Set(6, 5, {1, 2, 3, 255});
  Mask m;
  m.W = 2;
  m.H = 1;
  m.A = {255, 0};
  s.c.drawMasked(src, {5, 5, 7, 6}, m);
  EXPECT_EQ(s.img.Get(5, 5), (Color{10, 20, 30, 255}));
  EXPECT_EQ(s.img.Get(6, 5), (Color{1, 2, 3, 255}));
}

TEST(Scale, NearestForIntegerRatiosCatmullRomOtherwise) {
  Image src(4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x)
      src.Set(x, y, x < 2 ? Color{255, 0, 0, 255} : Color{0, 0, 255, 255});
  }
  // Nearest-neighbour scaling copies source pixels, so it cannot bring in a third colour. One
  // mixed pixel shows that the picture was resampled.
  auto onlyPure = [](const Image& im) {
    for (int y = 0; y < im.H; ++y) {
      for (int x = 0; x < im.W; ++x) {
        Color c = im.Get(x, y);
        if (!(c == Color{255, 0, 0, 255}) && !(c == Color{0, 0, 255, 255})) return false;
      }
    }
    return true;
  };
  EXPECT_EQ(Scale(src, 4, 4).Pix, src.Pix);
  Image up = Scale(src, 8, 8);
  EXPECT_TRUE(onlyPure(up));
  EXPECT_EQ(up.Get(3, 0), (Color{255, 0, 0, 255}));
  EXPECT_EQ(up.Get(4, 0), (Color{0, 0, 255, 255}));
  EXPECT_TRUE(onlyPure(Scale(src, 2, 2)));
  Image mid = Scale(src, 6, 6);
  EXPECT_FALSE(onlyPure(mid));  // resampled, so the edge is blended
  EXPECT_EQ(mid.Get(0, 0).A, 255);

  // The kernel's weights sum to one: a flat picture stays flat, up or down.
  Image flat(10, 7);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 10; ++x) flat.Set(x, y, {40, 80, 120, 200});
  }
  // The sizes cover enlarging and shrinking by ratios that are not whole numbers. Weights that did
  // not sum to one would shift the flat colour or its alpha.
  for (auto [w, h] : {std::pair{15, 11}, std::pair{3, 4}, std::pair{222, 148}}) {
    Image out = Scale(flat, w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(out.Get(x, y), (Color{40, 80, 120, 200})) << w << "x" << h;
    }
  }
}

// The handheld's vector path gives the portable result to the bit: noisy pictures with
// transparency, shrunk and grown by ratios the nearest copy does not take.
TEST(Scale, EveryTargetGivesThePortableResult) {
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  struct {
    int sw, sh, w, h;
  } cases[] = {{240, 320, 96, 128}, {64, 64, 72, 72}, {240, 160, 150, 100},
               {7, 5, 3, 2},        {3, 2, 17, 13},   {33, 1, 5, 1}};
  for (auto c : cases) {
    Image src(c.sw, c.sh);
    for (auto& b : src.Pix) b = static_cast<uint8_t>(next() >> 24);
    for (int i = 0; i < c.sw * c.sh; i += 7) src.Pix[4 * i + 3] = 0;  // some clear pixels
    EXPECT_TRUE(Scale(src, c.w, c.h).Pix == ScalePortable(src, c.w, c.h).Pix)
        << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h;
  }
}

// Each character is 10 px wide.
int Tens(std::string_view s) {
  // The length is in bytes, so the widths are right for ASCII, while a two-byte letter measures
  // 20.
  return static_cast<int>(s.size()) * 10;
}

TEST(Text, Wrap) {
  using V = std::vector<std::string>;
  // A line may fill the width exactly: three characters measure 30.
  EXPECT_EQ(Wrap("a b", 30, Tens), (V{"a b"}));
  EXPECT_EQ(Wrap("a b", 20, Tens), (V{"a", "b"}));
  // Carriage returns vanish and the blank line between paragraphs stays as an empty string, but
  // blank lines at the end are dropped.
  EXPECT_EQ(Wrap("one\r\n\r\ntwo\n\n", 100, Tens), (V{"one", "", "two"}));
  EXPECT_EQ(Wrap("  \n \t ", 100, Tens), V{});
  EXPECT_EQ(Wrap("", 100, Tens), V{});
  EXPECT_EQ(Wrap("abcdefghi jk", 30, Tens), (V{"abc", "def", "ghi", "jk"}));
  EXPECT_EQ(Wrap("abcdefgh ij", 30, Tens), (V{"abc", "def", "gh", "ij"}));
  // The rest of a word that was cut shares its line with what follows if both fit: "g h" is
  // exactly 30 wide.
  EXPECT_EQ(Wrap("abcdefg h", 30, Tens), (V{"abc", "def", "g h"}));
  // A width below one character still takes one per line, so the wrapping always moves forward.
  EXPECT_EQ(Wrap("abc", 5, Tens), (V{"a", "b", "c"}));
  EXPECT_EQ(Wrap("x\xe2\x80\x83y", 100, Tens), (V{"x y"}));  // em space separates words
}

// Scripts written without blanks break between characters, but not before a closing mark, after
// an opening one, or inside a Latin word that fits. Each character is 10 px wide.
TEST(Text, WrapWithoutBlanks) {
  using V = std::vector<std::string>;
  // Characters are counted instead of bytes, since these scripts need several bytes for each.
  auto m = [](std::string_view s) { return static_cast<int>(RuneCount(s)) * 10; };
  // At width 50 five characters of "游戏很好玩！" would fit, but the mark may not start a line, so 玩
  // moves down with it. "ゲームBoy" at 40 has room for the B, yet Boy fits on a line of its own and
  // stays whole.
  struct {
    const char* text;
    int width;
    V want;
  } cases[] = {
      {"日本語のゲーム", 30, {"日本語", "のゲー", "ム"}},
      {"「ゲーム」です。", 30, {"「ゲー", "ム」で", "す。"}},
      {"ゲームBoy", 40, {"ゲーム", "Boy"}},
      {"Game ボーイ", 70, {"Game ボー", "イ"}},
      {"游戏很好玩！", 60, {"游戏很好玩！"}},
      {"游戏很好玩！", 50, {"游戏很好", "玩！"}},
      {"游戏很好玩！", 30, {"游戏很", "好玩！"}},
      {"한국어 게임", 30, {"한국어", "게임"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Wrap(c.text, c.width, m), c.want) << c.text;
}

TEST(Text, Truncate) {
  auto m = [](std::string_view s) {
    std::string t(s);
    auto p = t.find("\xe2\x80\xa6");
    // The ellipsis is three bytes long but counts as one character of 10 px.
    return p == std::string::npos ? Tens(t) : Tens(t.substr(0, p)) + 10;
  };
  EXPECT_EQ(Truncate("fits", 40, m), "fits");
  EXPECT_EQ(Truncate("ab cd", 30, m), "ab\xe2\x80\xa6");
  EXPECT_EQ(Truncate("abcdef", 40, m), "abc\xe2\x80\xa6");
  // The ellipsis is returned even where it does not fit itself.
  EXPECT_EQ(Truncate("abcdef", 0, m), "\xe2\x80\xa6");
  // The result is a byte offset: three characters take 30 of the 35. In the next check it is 2,
  // because the first letter is two bytes long and is not split.
  EXPECT_EQ(splitPoint("abcdef", 35, Tens), 3u);
  EXPECT_EQ(splitPoint("\xc3\xa9"
                       "bc",
                       5, Tens),
            2u);  // at least one character
}

// Laying out a very long text measures about as much as a short one: only what can fit.
TEST(Text, WorkDependsOnWhatFits) {
  size_t measured = 0;
  auto m = [&](std::string_view s) {
    measured += s.size();
    return static_cast<int>(s.size()) * 10;
  };
  std::string longText(10000, 'x');
  // This measure counts bytes, so the ellipsis takes 30 px and leaves 170 for 17 letters.
  EXPECT_EQ(Truncate(longText, 200, m), std::string(17, 'x') + "\xe2\x80\xa6");  // 3 bytes
  EXPECT_LT(measured, 400u);
  measured = 0;
  auto lines = Wrap(longText, 200, m);
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines[499], std::string(20, 'x'));
  // The bound allows 400 bytes per line. Measuring all the remaining text for each line would take
  // about 5000 on average.
  EXPECT_LT(measured, 500u * 400u);
  // Only the lines asked for are laid out.
  measured = 0;
  std::string words;
  for (int i = 0; i < 2000; ++i) words += "word ";
  EXPECT_EQ(Wrap(words, 200, m, 3), (std::vector<std::string>(3, "word word word word")));
  EXPECT_LT(measured, 2000u);
  // A limit of 2 still gives three entries here: two lines with text and the blank one between
  // them.
  EXPECT_EQ(Wrap("a b\n\nc d", 30, m, 2), (std::vector<std::string>{"a b", "", "c d"}));
  EXPECT_EQ(Wrap("a b\n\n", 30, m, 2), (std::vector<std::string>{"a b"}));
  // A word without a blank is read only as far as the lines asked for reach, and they are those
  // of the whole word.
  auto r = [](std::string_view s) { return static_cast<int>(RuneCount(s)) * 10; };
  auto counted = [&](std::string_view s) {
    measured += s.size();
    return r(s);
  };
  // Each repeat has 19 characters in 20 bytes, so byte and character positions drift apart. The
  // 300-byte pieces cut from it are 15 whole repeats and do not end inside a letter.
  std::string unbroken;
  while (unbroken.size() < 100000) unbroken += "Andthelongroadhome\xc3\xa9";
  struct {
    std::string text;
    int width;
    size_t lines;
  } cases[] = {
      {unbroken, 200, 1},
      {unbroken, 200, 3},
      {"Short " + unbroken, 200, 2},
      {"Short\nmore " + unbroken, 200, 3},
      {"abcdefghijklmnopqrstu " + unbroken.substr(0, 300), 200, 3},
      {unbroken.substr(0, 300), 3000, 2},
      {"日本語" + unbroken, 100, 4},
  };
  for (const auto& c : cases) {
    auto all = Wrap(c.text, c.width, r);
    // Growing would pad the list with empty strings, so a text that needs fewer lines than the
    // limit is left as it is.
    if (all.size() > c.lines) all.resize(c.lines);
    measured = 0;
    EXPECT_EQ(Wrap(c.text, c.width, counted, c.lines), all) << c.text.substr(0, 30);
    // The unbroken word is at least 100000 bytes long, so measuring it to its end even once would
    // break this bound.
    EXPECT_LT(measured, 20000u) << c.text.substr(0, 30);
  }
}

}  // namespace
}  // namespace pn
