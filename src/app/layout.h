// Sizes and places that the screens share, named once.
#pragma once

#include <cstdint>

#include "gfx/image.h"

namespace pn {

inline constexpr const char* kEllipsis = "\xe2\x80\xa6";
inline constexpr const char* kMiddleDot = "\xc2\xb7";
inline constexpr const char* kUpArrow = "\xe2\x86\x91";

namespace layout {

// The canvas every frame is drawn on, before the panel's fitting and rotation.
inline constexpr int kPanelW = 640, kPanelH = 480;
inline constexpr int kMargin = 16;
inline constexpr int kCenterX = kPanelW / 2;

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

// The details page: the screenshot, the column right of it and the description box.
inline constexpr Rect kShot{16, 66, 376, 306};
inline constexpr int kShotRadius = 12;
inline constexpr int kInfoX0 = 392, kInfoX1 = 624;
inline constexpr int kInfoW = kInfoX1 - kInfoX0;
inline constexpr Rect kDesc{16, 314, 624, 436};
inline constexpr int kDescRadius = 12;
inline constexpr int kDescLines = 5;
inline constexpr int kDescLineH = 20;
inline constexpr int kDescWrapW = 572;
namespace details {
inline constexpr int kBadgeRight = 622, kBadgeY = 28;
// The shot counter over the screenshot's bottom right corner, as wide as its text.
inline constexpr int kCounterRight = 368, kCounterPad = 18, kCounterTop = 272, kCounterBottom = 298;
inline constexpr int kCounterRadius = 13, kCounterTextY = 290;
inline constexpr int kTitleY = 88, kTitleLineH = 26, kTagGap = 32;
// The main button, with the delete button under it when the game is installed.
inline constexpr int kButtonTop = 268, kButtonTopAbove = 222, kButtonH = 38, kButtonRadius = 12;
inline constexpr int kDeleteBottom = 306;
inline constexpr int kButtonKeyX = 404, kButtonTextGap = 10;
inline constexpr int kDescTextX = 30, kDescTextY = 337;
inline constexpr Rect kDescTrack{614, 324, 618, 426};
inline constexpr int kDescThumbMinLen = 16;
}  // namespace details

// The search: the typed text above an on-screen keyboard, where the catalog has its pane.
inline constexpr int kSearchX0 = 386, kSearchX1 = 628;
inline constexpr int kSearchFieldTop = 64, kSearchFieldBottom = 104;
inline constexpr int kSearchTextX = kSearchX0 + 12, kSearchTextMaxW = kSearchX1 - kSearchX0 - 30;
inline constexpr int kKeysTop = 114, kKeyPitchX = 40, kKeyPitchY = 46, kKeyW = 37, kKeyH = 42;

// The parts every screen uses: key caps and badges (pills of kPillH), chips, cards, the footer's
// hints.
inline constexpr int kPillH = 22, kPillRadius = kPillH / 2;
inline constexpr int kKeycapPad = 12, kKeycapMinW = kPillH, kKeycapGap = 4;
inline constexpr int kBadgePad = 16;
inline constexpr int kChipH = 24, kChipPitch = 30, kChipPad = 18, kChipGap = 6, kChipRadius = 7;
inline constexpr int kCardRadius = 18, kCardShadowY = 4;
inline constexpr int kHintLabelGap = 7, kHintGap = 25;
// The header's logo, and the rings behind every screen from its top left corner.
inline constexpr int kLogoX = 18, kLogoBaseline = 36;
inline constexpr int kRingsX = 60, kRingsY = 20, kRingsMaxR = 260, kRingsPitch = 20;

// The catalog: tabs in the header, the list with its scroll bar, the selected game's pane, and a
// card for an empty tab.
namespace cat {
inline constexpr int kTabsRight = 558, kTabKeyY = 28, kTabGap = 30, kTabPad = 13;
// The current tab's pill: from its top to its bottom, as wide as its label and the padding.
inline constexpr int kTabPillTop = 13, kTabPillBottom = 43, kTabPillPad = 2 * kTabPad;
inline constexpr int kTabPillRadius = 15, kTabTextY = 34;
inline constexpr int kRowRadius = 12, kRowBorder = 2, kRowInset = 4, kThumb = 64, kThumbRadius = 9;
inline constexpr int kRowBadgeY = 24, kRowTextX = 80, kRowTitleY = 31, kRowSubY = 55;
inline constexpr Rect kScrollTrack{377, 68, 380, 432};
inline constexpr int kScrollMinLen = 24;
inline constexpr Rect kPane{386, 64, 628, 436};
inline constexpr int kPaneRadius = 14;
inline constexpr Rect kPaneShot{396, 74, 618, 74 + 2 * 222 / 3};
inline constexpr int kPaneShotRadius = 9;
inline constexpr int kPaneTextX = 398, kPaneTextW = 218;
inline constexpr int kPaneTitleY = 250, kPaneTitleLineH = 24, kPaneLineH = 20;
inline constexpr int kPaneSizeY = 402, kPaneDownloadsY = 423;
inline constexpr Rect kEmptyCard{80, 150, 560, 330};
inline constexpr Rect kEmptyArt{300, 172, 340, 222};
inline constexpr int kEmptyTitleY = 266, kEmptyLineY = 296;
}  // namespace cat

// The error screen: a mark, the title, the message in two lines at most, and the hints, on a card.
namespace err {
inline constexpr Rect kCard{60, 92, 580, 404};
inline constexpr int kMarkY = 146, kRingR = 26, kMarkR = 20;
inline constexpr int kTitleY = 206, kMsgY = 240, kMsgLineH = 22, kMsgW = 472, kMsgToHints = 14;
inline constexpr int kHintLineH = 26, kHintDotR = 3;
}  // namespace err

// The dialog: a card over the dimmed screen with its title, its body and two buttons.
namespace dialog {
inline constexpr Rect kCard{90, 140, 550, 340};
inline constexpr int kTitleY = 190, kTitleW = 420, kBodyY = 224, kBodyLineH = 23, kBodyW = 404;
inline constexpr Rect kYes{162, 280, 312, 320}, kNo{328, 280, 478, 320};
inline constexpr int kButtonRadius = 12, kKeyGap = 10;
}  // namespace dialog

// The loading screen: the logo, the line under it, three dots, where it connects, the version.
namespace loading {
inline constexpr int kLogoY = 214, kLogoGap = 18, kTagY = 254;
inline constexpr int kDotsY = 300, kDotPitch = 24, kDotR = 6;
inline constexpr int kHostY = 342, kVersionY = 458;
}  // namespace loading

// The controller set-up: the step, the button to press, a line, and a tile per button.
namespace setup {
inline constexpr int kTitleRight = 622, kTitleY = 34;
inline constexpr int kStepY = 112, kPromptY = 168, kLineY = 206;
inline constexpr int kTilesPerRow = 6;
inline constexpr Rect kTile{24, 244, 116, 308};  // the first; the others kTilePitch apart
inline constexpr int kTilePitchX = 100, kTilePitchY = 72, kTileRadius = 12, kTileBorder = 2;
inline constexpr int kTileNameY = 28, kTileStateY = 50;
}  // namespace setup

// The download screen: a card with the cover at its left, the texts beside it and the progress
// bar below.
namespace dl {
inline constexpr Rect kCard{48, 96, 592, 396};
inline constexpr Rect kCover{72, 120, 200, 248};
inline constexpr int kCoverRadius = 12;
inline constexpr int kTextX = 222, kTextW = 346;
inline constexpr int kVerbY = 142, kTitleY = 172, kTitleLineH = 28, kFileY = 246;
inline constexpr Rect kBar{72, 288, 568, 306};
inline constexpr int kBarRadius = 9, kBarMinW = 18;
inline constexpr int kPhaseY = 336, kDetailY = 362;
}  // namespace dl

// The done screen: a tick in a ring over what was done, on a card.
namespace done {
inline constexpr Rect kCard{70, 92, 570, 404};
inline constexpr int kMarkY = 156, kRingR = 40, kMarkR = 31, kTickW = 6;
inline constexpr int kMsgY = 236, kGameY = 270, kWhereY = 312, kListY = 340, kNoteY = 378;
inline constexpr int kTextW = 460;
}  // namespace done

// PlayNook's update of itself: what the new build is, what changed, and its download's bar.
namespace selfupdate {
inline constexpr Rect kCard{48, 76, 592, 416};
inline constexpr int kTextX = 76, kTextW = 488;
inline constexpr int kVerbY = 112, kTitleY = 146, kInfoY = 176, kNewsY = 214, kNewsLineH = 22;
inline constexpr int kNewsLines = 5;
inline constexpr Rect kBar{76, 338, 564, 356};
inline constexpr int kStatusY = 388;
}  // namespace selfupdate

}  // namespace layout
}  // namespace pn
