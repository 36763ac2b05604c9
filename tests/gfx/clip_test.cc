#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "gfx/canvas.h"

namespace pn {
namespace {

Fonts* TheFonts() {
  static auto f = LoadFonts();
  EXPECT_TRUE(f) << f.error().text();
  return f->get();
}

// One of each primitive, at (dx, dy): every one reaches past a 20x20 box at (14, 14), so a clip
// there cuts each of them.
void DrawAll(Canvas& c, int dx, int dy, const Image& pic) {
  const Color red{200, 0, 0, 255}, blue{0, 0, 120, 160};
  c.Fill(Rect{0, 0, 40, 6}.Add(dx, dy), blue);
  c.VGradient(Rect{4, 8, 30, 16}.Add(dx, dy), red, blue);
  c.RoundRect(Rect{2, 18, 38, 30}.Add(dx, dy), 6, red);
  c.RoundBorder(Rect{6, 4, 34, 40}.Add(dx, dy), 9, 3, blue);
  c.Circle(20.3 + dx, 22.6 + dy, 13.2, blue);
  c.Rings(8.5 + dx, 30.5 + dy, {18, 12, 6}, WithAlpha(red, 90));
  c.DrawImage(pic, Rect{12, 0, 12 + pic.W, pic.H}.Add(dx, dy), 0);
  c.DrawImage(pic, Rect{22, 22, 22 + pic.W, 22 + pic.H}.Add(dx, dy), 5);
  Line(c, 1 + dx, 39 + dy, 39 + dx, 1 + dy, 2.5, red);
  c.blend(30 + dx, 30 + dy, blue, 0.7);
  c.Text(-3 + dx, 36 + dy, "Clip Wg", StyleBold, 22, red);
}

Image Picture() {
  Image pic(18, 18);
  for (int y = 0; y < pic.H; ++y) {
    for (int x = 0; x < pic.W; ++x) pic.Set(x, y, {uint8_t(14 * x), uint8_t(14 * y), 90, 255});
  }
  return pic;
}

// What a frame should leave: drawn without any push at the origin's place, then cut to clip.
Image Expected(int ox, int oy, Rect clip, const Image& pic) {
  Image img(64, 64), out(64, 64);
  Canvas c(&img, TheFonts());
  DrawAll(c, ox, oy, pic);
  for (int y = clip.y0; y < clip.y1; ++y) {
    for (int x = clip.x0; x < clip.x1; ++x) out.Set(x, y, img.Get(x, y));
  }
  return out;
}

int Differences(const Image& a, const Image& b) {
  int n = 0;
  for (int y = 0; y < a.H; ++y) {
    for (int x = 0; x < a.W; ++x) n += !(a.Get(x, y) == b.Get(x, y));
  }
  return n;
}

TEST(CanvasClip, EveryPrimitiveDrawsFromTheOriginWithinTheClip) {
  const Image pic = Picture();
  struct Push {
    Rect box;
    bool move;
  };
  struct {
    const char* name;
    std::vector<Push> pushes;
    int ox, oy;
    Rect clip;  // in the image's coordinates
  } cases[] = {
      {"none", {}, 0, 0, {0, 0, 64, 64}},
      {"box", {{{14, 14, 34, 34}, true}}, 14, 14, {14, 14, 34, 34}},
      {"clip only", {{{14, 14, 34, 34}, false}}, 0, 0, {14, 14, 34, 34}},
      {"past the image", {{{40, -8, 90, 30}, true}}, 40, -8, {40, 0, 64, 30}},
      // The inner box is relative to the outer one, and cut by it.
      {"nested", {{{10, 10, 50, 50}, true}, {{4, 20, 60, 30}, true}}, 14, 30, {14, 30, 50, 40}},
      {"nested clip only",
       {{{10, 10, 50, 50}, true}, {{-4, 8, 20, 60}, false}},
       10,
       10,
       {10, 18, 30, 50}},
      {"disjoint", {{{0, 0, 10, 10}, true}, {{20, 20, 30, 30}, true}}, 20, 20, {}},
  };
  for (auto& k : cases) {
    Image img(64, 64);
    Canvas c(&img, TheFonts());
    for (auto& p : k.pushes) c.Push(p.box, p.move);
    EXPECT_EQ(c.OriginX(), k.ox) << k.name;
    EXPECT_EQ(c.OriginY(), k.oy) << k.name;
    EXPECT_EQ(c.Clip(), k.clip) << k.name;
    DrawAll(c, 0, 0, pic);
    EXPECT_EQ(Differences(img, Expected(k.ox, k.oy, k.clip, pic)), 0) << k.name;
  }
}

TEST(CanvasClip, PopRestoresWhatWasBefore) {
  const Image pic = Picture();
  Image img(64, 64);
  Canvas c(&img, TheFonts());
  {
    Canvas::Within outer(c, {10, 10, 50, 50});
    {
      Canvas::Within inner(c, {4, 4, 12, 12});
      EXPECT_EQ(c.Clip(), (Rect{14, 14, 22, 22}));
    }
    EXPECT_EQ(c.OriginX(), 10);
    EXPECT_EQ(c.Clip(), (Rect{10, 10, 50, 50}));
  }
  EXPECT_EQ(c.Clip(), img.Bounds());
  DrawAll(c, 0, 0, pic);
  EXPECT_EQ(Differences(img, Expected(0, 0, img.Bounds(), pic)), 0);
  c.Pop();  // one too many: still the whole image
  EXPECT_EQ(c.Clip(), img.Bounds());
}

}  // namespace
}  // namespace pn
