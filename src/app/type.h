// The styles and sizes the screens draw text in. Their glyphs of printable ASCII and of the
// interface's own symbols are rendered when the executable is built (tools/glyphs), so that no
// frame waits for hinting.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gfx/fonts.h"

namespace pn {

// The type scale: each style and size a screen draws text in, named for its use. Screens draw
// only these.
namespace type {
// The set-up's tiles.
inline constexpr Fonts::Size kSmall{StyleRegular, 14};
// Descriptions, rows, taglines, footers.
inline constexpr Fonts::Size kBody{StyleRegular, 16};
// A dialog's body, an error's hints, an empty list's line.
inline constexpr Fonts::Size kLead{StyleRegular, 17};
// Lines under a logo or a message.
inline constexpr Fonts::Size kLarge{StyleRegular, 18};
// The search field's placeholder.
inline constexpr Fonts::Size kField{StyleRegular, 20};
// INSTALLED, UPDATE.
inline constexpr Fonts::Size kBadge{StyleBold, 13};
// Keycaps, chips, the verb over a title.
inline constexpr Fonts::Size kKeycap{StyleBold, 14};
// Counters, the set-up step, wide keys.
inline constexpr Fonts::Size kLabel{StyleBold, 15};
// Tabs, headings in a description.
inline constexpr Fonts::Size kBodyBold{StyleBold, 16};
// Buttons, the download phase and percent.
inline constexpr Fonts::Size kButton{StyleBold, 17};
// Rows' titles, the search keys, the set-up's tiles.
inline constexpr Fonts::Size kSubtitle{StyleBold, 18};
// What is typed, the pane's title, an empty search.
inline constexpr Fonts::Size kStrong{StyleBold, 20};
// An empty list's heading, the details' title.
inline constexpr Fonts::Size kHeading{StyleBold, 22};
// A dialog's, an error's and a download's title, the header's logo.
inline constexpr Fonts::Size kTitle{StyleBold, 24};
// What the done screen says.
inline constexpr Fonts::Size kDisplay{StyleBold, 30};
// The set-up's button to press.
inline constexpr Fonts::Size kPrompt{StyleBold, 46};
// The loading screen's logo.
inline constexpr Fonts::Size kLogo{StyleBold, 52};
// File names.
inline constexpr Fonts::Size kMono{StyleMono, 14};
// An error's message.
inline constexpr Fonts::Size kMonoLarge{StyleMono, 15};
}  // namespace type

// The type scale as a list: its glyphs are made when the executable is built.
inline constexpr Fonts::Size kTypeSizes[] = {
    type::kSmall,    type::kBody,   type::kLead,    type::kLarge,     type::kField,
    type::kBadge,    type::kKeycap, type::kLabel,   type::kBodyBold,  type::kButton,
    type::kSubtitle, type::kStrong, type::kHeading, type::kTitle,     type::kDisplay,
    type::kPrompt,   type::kLogo,   type::kMono,    type::kMonoLarge,
};

// The scale's sizes at each eighth of a step a panel is laid out at (5/8 to 18/8), rounded as
// the canvas rounds them: the sizes whose glyphs the build makes.
// The scales, in eighths of the 640x480 sizes, whose glyphs are made at build time: those of the
// panels handhelds come with (480x320, portrait 480x640, 640x480 and its wider kin, 720x720, then
// 1024x768, 1280x720 and larger). Every step costs the executable its glyphs (the largest about
// 0.3 MB), so the layout takes the largest step that fits rather than every eighth.
inline constexpr int kTypeEighths[] = {5, 6, 8, 9, 12};

inline std::vector<Fonts::Size> BuiltTypeSizes() {
  std::vector<Fonts::Size> out;
  for (int e : kTypeEighths) {
    for (const Fonts::Size& t : kTypeSizes) {
      Fonts::Size s{t.style, e == 8 ? t.size : std::round(t.size * e / 8.0)};
      bool seen = false;
      for (const Fonts::Size& o : out) seen = seen || (o.style == s.style && o.size == s.size);
      if (!seen) out.push_back(s);
    }
  }
  return out;
}

// Beyond ASCII: · … ‹ › ← → ↑ ↓
inline constexpr std::u32string_view kTypeSymbols =
    U"\u00B7\u2026\u2039\u203A\u2190\u2192\u2191\u2193";

// kTypeSizes' glyphs as Fonts::Load takes them.
std::span<const uint8_t> PrerenderedGlyphs();

}  // namespace pn
