// The styles and sizes the screens draw text in. Their glyphs of printable ASCII and of the
// interface's own symbols are rendered when the executable is built (tools/glyphs), so that no
// frame waits for hinting.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "gfx/fonts.h"

namespace pn {

inline constexpr Fonts::Size kTypeSizes[] = {
    {StyleRegular, 14}, {StyleRegular, 16}, {StyleRegular, 17}, {StyleRegular, 18},
    {StyleRegular, 20}, {StyleBold, 13},    {StyleBold, 14},    {StyleBold, 15},
    {StyleBold, 16},    {StyleBold, 17},    {StyleBold, 18},    {StyleBold, 20},
    {StyleBold, 22},    {StyleBold, 24},    {StyleBold, 30},    {StyleBold, 46},
    {StyleBold, 52},    {StyleMono, 14},    {StyleMono, 15},
};

// Beyond ASCII: · … ‹ › ← → ↑ ↓
inline constexpr std::u32string_view kTypeSymbols =
    U"\u00B7\u2026\u2039\u203A\u2190\u2192\u2191\u2193";

// kTypeSizes' glyphs as Fonts::Load takes them.
std::span<const uint8_t> PrerenderedGlyphs();

}  // namespace pn
