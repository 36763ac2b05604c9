#include <gtest/gtest.h>

#include "gfx/canvas.h"

namespace pn {
namespace {

std::shared_ptr<Fonts> TheFonts() {
  static auto f = LoadFonts();
  EXPECT_TRUE(f) << f.error().text();
  return *f;
}

TEST(Fonts, MeasureAndTextAgree) {
  auto fonts = TheFonts();
  Image img(300, 60);
  Canvas c(&img, fonts.get());
  EXPECT_EQ(c.Text(5, 30, "", StyleBold, 24, {255, 255, 255, 255}), 0);
  EXPECT_TRUE(c.Texts.empty());
  for (Style s : {StyleRegular, StyleBold, StyleMono}) {
    int w = c.Text(5, 30, "Wave AV", s, 16, {255, 255, 255, 255});
    EXPECT_EQ(w, c.Measure(s, 16, "Wave AV"));
    EXPECT_EQ(w, (fonts->GetFace(s, 16).Advance("Wave AV") + 63) >> 6);
    EXPECT_GT(w, 30);
  }
  EXPECT_EQ(c.Texts, (std::vector<std::string>{"Wave AV", "Wave AV", "Wave AV"}));
  // Full hinting: advances are whole pixels.
  EXPECT_EQ(fonts->GetFace(StyleRegular, 17).Advance("PlayNook") % 64, 0);
  EXPECT_EQ(c.Measure(StyleMono, 15, "iiii"), c.Measure(StyleMono, 15, "WWWW"));
  bool inked = false;
  for (size_t i = 3; i < img.Pix.size(); i += 4) inked |= img.Pix[i] != 0;
  EXPECT_TRUE(inked);
}

TEST(Fonts, CapHeight) {
  auto fonts = TheFonts();
  Image img(1, 1);
  Canvas c(&img, fonts.get());
  EXPECT_EQ(c.CapHeight(StyleBold, 24), 17);
  EXPECT_EQ(c.CapHeight(StyleBold, 52), 38);  // 1480/2048 x 52 = 37.6
  EXPECT_EQ(&fonts->GetFace(StyleBold, 14), &fonts->GetFace(StyleBold, 14.0));
}

TEST(Fonts, CentredAndRightAligned) {
  auto fonts = TheFonts();
  Image img(200, 40);
  Canvas c(&img, fonts.get());
  int w = c.Measure(StyleRegular, 18, "Middle");
  c.TextCenter(100, 30, "Middle", StyleRegular, 18, {255, 255, 255, 255});
  c.TextRight(200, 30, "R", StyleRegular, 18, {255, 255, 255, 255});
  EXPECT_EQ(c.Texts.size(), 2u);
  int left = 200;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 150; ++x) {
      if (img.Get(x, y).A) left = std::min(left, x);
    }
  }
  EXPECT_NEAR(left, 100 - w / 2, 2);
}

}  // namespace
}  // namespace pn
