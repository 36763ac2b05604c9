#include <gtest/gtest.h>

#include "app/type.h"
#include "glyphs.h"

namespace pn {
namespace {

// The glyphs embedded at build time are this build's FreeType's, for every size the screens use
// and their symbols.
TEST(Type, EmbeddedGlyphsDrawAsHinted) {
  auto hinted = LoadFonts();
  auto ahead = LoadFonts({}, PrerenderedGlyphs());
  ASSERT_TRUE(hinted && ahead);
  EXPECT_TRUE((*ahead)->Notes().empty());
  for (const Fonts::Size& sz : BuiltTypeSizes()) {
    EXPECT_TRUE((*ahead)->Prerendered(sz.style, sz.size)) << sz.style << " " << sz.size;
    EXPECT_EQ(pn::testing::GlyphsDiffer(**hinted, **ahead, sz.style, sz.size, kTypeSymbols), "")
        << sz.style << " " << sz.size;
  }
}

// A size off the scale still draws, and is reported: the application's tests and the simulator
// fail on it.
TEST(Type, SizesOffTheScaleAreReported) {
  auto fonts = LoadFonts({}, PrerenderedGlyphs());
  ASSERT_TRUE(fonts);
  (*fonts)->Measure(type::kButton.style, type::kButton.size, "Install");
  EXPECT_TRUE((*fonts)->Unlisted().empty());
  EXPECT_GT((*fonts)->Measure(StyleBold, 7, "Install"), 0);
  auto off = (*fonts)->Unlisted();
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].style, StyleBold);
  EXPECT_EQ(off[0].size, 7);
}

}  // namespace
}  // namespace pn
