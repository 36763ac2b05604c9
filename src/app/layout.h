// Sizes and places that the screens share, named once and made from the style (style.h) of
// the panel drawn on: the app makes one per panel and the screens draw from it.
#pragma once

#include <cstdint>

#include "app/style.h"
#include "gfx/image.h"

namespace pn {

inline constexpr const char* kEllipsis = "\xe2\x80\xa6";
inline constexpr const char* kMiddleDot = "\xc2\xb7";
inline constexpr const char* kUpArrow = "\xe2\x86\x91";

// A stroke from (x0, y0) to (x1, y1).
struct Segment {
  int x0, y0, x1, y1;
  constexpr Segment Add(int dx, int dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
};

struct Layout {
  // Everything placed from a style whose panelW and panelH are the panel's.
  explicit Layout(const PanelStyle& S = kStyle);
  // The layout of a panel of w by h: StyleFor's.
  static Layout For(int w, int h) { return Layout(StyleFor(w, h)); }

  // The scale the style was made at (1 at 640x480), which the type is drawn at: glyphs are
  // made for each eighth (type.h).
  double scale = 1, typeScale = 1;

  // The anchors: the panel, its margin, the header's bottom, the footer's top, the list's right
  // edge and the top of what is under the header. Everything else is placed from them.
  int kPanelW, kPanelH;
  int kMargin;
  int kCenterX;
  int kHeaderH;
  int kFooterTop;
  int kContentTop;
  int kContentBottom;
  int kHeaderMidY;
  int kRowX0, kRowX1;
  // The footer bar: key caps centred on kFooterKeyY, texts on kFooterBaseline.
  int kFooterKeyY;
  int kFooterBaseline;
  int kFooterRight;
  int kFooterStatusMaxW;
  int kFooterStatusGap;
  // The catalog's list: rows of kRowH, kRowPitch apart, kRowsPerPage on a page.
  int kRowsPerPage;
  int kRowTop, kRowH, kRowPitch;
  // The details page: the screenshot, the column right of it and the description box.
  Rect kShot;
  int kShotRadius;
  int kInfoX0, kInfoX1;
  int kInfoW;
  Rect kDesc;
  int kDescRadius;
  int kDescLines;
  int kDescLineH;
  int kDescWrapW;
  // The catalog's selected game's pane, right of the list; the search has its field there.
  int kPaneX0, kPaneX1;
  // The search: the typed text above an on-screen keyboard, where the catalog has its pane.
  int kSearchX0, kSearchX1;
  int kSearchFieldTop;
  int kSearchFieldBottom;
  int kSearchTextX;
  int kSearchTextMaxW;
  int kKeysTop;
  int kKeyW, kKeyH;
  int kKeyPitchX, kKeyPitchY;
  // The parts every screen uses: key caps and badges (pills of kPillH), chips, cards, the footer's
  // hints.
  int kPillH, kPillRadius;
  int kKeycapPad, kKeycapMinW, kKeycapGap;
  int kBadgePad;
  int kChipH, kChipPitch, kChipPad;
  int kChipGap, kChipRadius;
  int kCardRadius, kCardShadowY;
  int kHintLabelGap, kHintGap;
  int kPlaceholderMinH;
  int kPlaceholderTextDrop;
  int kPlaceholderRoom, kHintsEndBack;
  // The header's logo, and the rings behind every screen from its top left corner.
  int kLogoX, kLogoBaseline;
  int kRingsX, kRingsY, kRingsMaxR;
  int kRingsPitch;
  struct DetailsPlaces {
    int kBadgeRight, kBadgeY;
    // The shot counter over the screenshot's bottom right corner, as wide as its text.
    int kCounterRight;
    int kCounterPad;
    int kCounterBottom;
    int kCounterTop;
    int kCounterRadius;
    int kCounterTextY;
    int kTitleY, kTitleLineH;
    int kTagGap;
    // Where the chips start under the credit line, or under the tagline's lines of kDescLineH.
    int kCreditToChips;
    int kTagToChips, kChipsGap;
    // The downloads line kStatsGap under the chips, when it ends kStatsClear above the button.
    int kStatsGap, kStatsClear;
    // The main button, with the delete button under it when the game is installed.
    int kButtonH, kButtonRadius;
    int kButtonTop;
    int kButtonTopAbove;
    int kDeleteBottom;
    int kButtonKeyX, kButtonTextGap;
    int kButtonTextY, kLabelRoom;
    int kDescTextX;
    int kDescTextY;
    Rect kDescTrack;
    int kDescThumbMinLen;
  } details;
  struct SearchPlaces {
    int kFieldRadius, kFieldBorder;
    int kTitleY, kKeyRadius;
    int kEmptyTop, kEmptyBottom;
    int kEmptyTitleY, kEmptyLineY;
  } search;
  struct CatPlaces {
    // The catalog: tabs in the header, the list with its scroll bar, the selected game's pane, and
    // a card for an empty tab.
    int kTabsRight, kTabKeyY;
    int kTabGap, kTabPad;
    int kTabCapGap, kTabLastCapGap;
    // The current tab's pill: from its top to its bottom, as wide as its label and the padding.
    int kTabPillTop;
    int kTabPillBottom, kTabPillPad;
    int kTabPillRadius, kTabTextY;
    int kRowRadius, kRowBorder, kRowInset;
    int kThumb, kThumbRadius;
    int kRowBadgeY, kRowTextX;
    int kRowTitleY, kRowSubY;
    int kRowBadgeGap, kRowTitleGap;
    Rect kScrollTrack;
    int kScrollMinLen, kScrollRadius;
    Rect kPane;
    int kPaneRadius;
    int kPaneShotInset;
    Rect kPaneShot;
    int kPaneShotRadius;
    int kPaneTextX, kPaneTextW;
    int kPaneTitleY;
    int kPaneTitleLineH, kPaneLineH;
    int kPaneTitleToTag, kPaneChipsGap;
    int kPaneSizeGap;
    int kPaneDownloadsY;
    int kPaneSizeY;
    Rect kEmptyCard;
    Rect kEmptyArt;
    int kEmptyTitleY;
    int kEmptyLineY;
  } cat;
  struct ErrPlaces {
    // The error screen: a mark, the title, the message in two lines at most, and the hints, on a
    // card.
    Rect kCard;
    int kMarkY, kRingR, kMarkR;
    int kTitleY, kMsgY;
    int kMsgLineH, kMsgW;
    int kMsgToHints;
    int kHintLineH, kHintDotR;
    int kHintDotGap;
    Rect kBangBar;
    Rect kBangDot;
  } err;
  struct DialogPlaces {
    // The dialog: a card over the dimmed screen with its title, its body and two buttons.
    Rect kCard;
    int kTitleY;
    int kTitleW;
    int kBodyY, kBodyLineH;
    int kBodyW;
    int kButtonsTop;
    Rect kYes;
    Rect kNo;
    int kButtonRadius, kKeyGap;
    int kKeyRoom, kLabelY;
  } dialog;
  struct LoadingPlaces {
    // The loading screen: the logo, the line under it, three dots, where it connects, the version.
    int kLogoY, kLogoGap;
    int kTagY;
    int kDotsY, kDotPitch;
    int kDotR;
    int kHostY, kVersionY;
  } loading;
  struct SetupPlaces {
    // The controller set-up: the step, the button to press, a line, and a tile per button.
    int kTitleRight, kTitleY;
    int kStepY, kPromptY, kLineY;
    int kTilesPerRow;
    int kTilePitchX;
    int kTilePitchY;
    // The first tile, the row of them centred; the others kTilePitch apart.
    int kTileX0;
    Rect kTile;
    int kTileRadius, kTileBorder;
    int kTileNameY, kTileStateY;
  } setup;
  struct DlPlaces {
    // The download screen: a card with the cover at its left, the texts beside it and the progress
    // bar below.
    Rect kCard;
    Rect kCover;
    int kCoverRadius;
    int kTextX, kTextW;
    int kVerbY, kTitleY;
    int kTitleLineH, kFileY;
    Rect kBar;
    int kBarRadius, kBarMinW;
    int kPhaseY, kDetailY;
  } dl;
  struct DonePlaces {
    // The done screen: a tick in a ring over what was done, on a card of the error's height.
    Rect kCard;
    int kMarkY, kRingR;
    int kMarkR, kTickW;
    int kMsgY, kGameY;
    int kWhereY, kListY;
    int kNoteY;
    int kTextW;
    // The tick's two strokes, relative to the mark's centre.
    Segment kTickFirst;
    Segment kTickSecond;
  } done;
  struct SelfupdatePlaces {
    // PlayNook's update of itself: what the new build is, what changed, and its download's bar, on
    // a card as wide as the download's.
    Rect kCard;
    int kTextX;
    int kTextW;
    int kVerbY;
    int kTitleY;
    int kInfoY;
    int kNewsY, kNewsLineH;
    int kNewsLines;
    Rect kBar;
    int kStatusY;
  } selfupdate;
};

// The 640x480 panel's layout.
const Layout& Layout640();

}  // namespace pn
