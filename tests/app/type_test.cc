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
  for (const Fonts::Size& sz : kTypeSizes) {
    EXPECT_TRUE((*ahead)->Prerendered(sz.style, sz.size)) << sz.style << " " << sz.size;
    EXPECT_EQ(pn::testing::GlyphsDiffer(**hinted, **ahead, sz.style, sz.size, kTypeSymbols), "")
        << sz.style << " " << sz.size;
  }
}

}  // namespace
}  // namespace pn
