// Sizes and places that the screens share, named once.
#pragma once

#include <cstdint>

namespace pn {

inline constexpr const char* kEllipsis = "\xe2\x80\xa6";
inline constexpr const char* kMiddleDot = "\xc2\xb7";
inline constexpr const char* kUpArrow = "\xe2\x86\x91";

namespace layout {

// The canvas every frame is drawn on, before the panel's fitting and rotation.
inline constexpr int kPanelW = 640, kPanelH = 480;
inline constexpr int kMargin = 16;

inline constexpr int kHeaderH = 56;

// The footer bar: key caps centred on kFooterKeyY, texts on kFooterBaseline.
inline constexpr int kFooterTop = 442;
inline constexpr int kFooterKeyY = 461;
inline constexpr int kFooterBaseline = 467;
inline constexpr int kFooterRight = kPanelW - kMargin;
inline constexpr int kFooterStatusMaxW = 320;

// The catalog's list: rows of kRowH, kRowPitch apart, kRowsPerPage on a page.
inline constexpr int kRowsPerPage = 5;
inline constexpr int kRowX0 = 12, kRowX1 = 374;
inline constexpr int kRowTop = 64, kRowH = 72, kRowPitch = 75;

// The details page: the column right of the screenshot and the description box.
inline constexpr int kInfoX0 = 392, kInfoX1 = 624;
inline constexpr int kInfoW = kInfoX1 - kInfoX0;
inline constexpr int kDescLines = 5;
inline constexpr int kDescLineH = 20;
inline constexpr int kDescWrapW = 572;

// The search: the typed text above an on-screen keyboard, where the catalog has its pane.
inline constexpr int kSearchX0 = 386, kSearchX1 = 628;
inline constexpr int kSearchFieldTop = 64, kSearchFieldBottom = 104;
inline constexpr int kSearchTextX = kSearchX0 + 12, kSearchTextMaxW = kSearchX1 - kSearchX0 - 30;
inline constexpr int kKeysTop = 114, kKeyPitchX = 40, kKeyPitchY = 46, kKeyW = 37, kKeyH = 42;

}  // namespace layout
}  // namespace pn
