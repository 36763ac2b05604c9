// Sizes and places that the screens share, named once and made from the style (style.h).
#pragma once

#include <cstdint>

#include "app/style.h"
#include "gfx/image.h"

namespace pn {

inline constexpr const char* kEllipsis = "\xe2\x80\xa6";
inline constexpr const char* kMiddleDot = "\xc2\xb7";
inline constexpr const char* kUpArrow = "\xe2\x86\x91";

namespace layout {

inline constexpr const PanelStyle& S = kStyle;

// A stroke from (x0, y0) to (x1, y1).
struct Segment {
  int x0, y0, x1, y1;
  constexpr Segment Add(int dx, int dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
};

// The anchors: the panel, its margin, the header's bottom, the footer's top, the list's right
// edge and the top of what is under the header. Everything else is placed from them.
inline constexpr int kPanelW = S.panelW, kPanelH = S.panelH;
inline constexpr int kMargin = S.margin;
inline constexpr int kCenterX = kPanelW / 2;
inline constexpr int kHeaderH = S.headerH;
inline constexpr int kFooterTop = kPanelH - S.footerH;
inline constexpr int kContentTop = kHeaderH + S.contentGap;
inline constexpr int kContentBottom = kFooterTop - S.footerGap;
inline constexpr int kHeaderMidY = kHeaderH / 2;
inline constexpr int kRowX0 = S.edge, kRowX1 = kRowX0 + S.listW;

// The footer bar: key caps centred on kFooterKeyY, texts on kFooterBaseline.
inline constexpr int kFooterKeyY = kFooterTop + S.footerH / 2;
inline constexpr int kFooterBaseline = kFooterKeyY + S.textDrop;
inline constexpr int kFooterRight = kPanelW - kMargin;
inline constexpr int kFooterStatusMaxW = kPanelW / 2;
inline constexpr int kFooterStatusGap = S.statusGap;

// The catalog's list: rows of kRowH, kRowPitch apart, kRowsPerPage on a page.
inline constexpr int kRowsPerPage = S.rowsPerPage;
inline constexpr int kRowTop = kContentTop, kRowH = S.rowH, kRowPitch = S.rowH + S.rowGap;

// The details page: the screenshot, the column right of it and the description box.
inline constexpr Rect kShot{kMargin, kHeaderH + S.details.shotDrop, kMargin + S.details.shotW,
                            kHeaderH + S.details.shotDrop + S.details.shotH};
inline constexpr int kShotRadius = S.radius;
inline constexpr int kInfoX0 = kShot.x1 + kMargin, kInfoX1 = kPanelW - kMargin;
inline constexpr int kInfoW = kInfoX1 - kInfoX0;
inline constexpr Rect kDesc{kMargin, kShot.y1 + S.details.descGap, kPanelW - kMargin,
                            kContentBottom};
inline constexpr int kDescRadius = S.radius;
inline constexpr int kDescLines = S.details.descLines;
inline constexpr int kDescLineH = S.lineH;
namespace details {
inline constexpr int kBadgeRight = kPanelW - S.logoX, kBadgeY = kHeaderMidY;
// The shot counter over the screenshot's bottom right corner, as wide as its text.
inline constexpr int kCounterRight = kShot.x1 - S.details.counterInset;
inline constexpr int kCounterPad = S.details.counterPad;
inline constexpr int kCounterBottom = kShot.y1 - S.details.counterInset;
inline constexpr int kCounterTop = kCounterBottom - S.details.counterH;
inline constexpr int kCounterRadius = S.details.counterH / 2;
inline constexpr int kCounterTextY = kCounterBottom - S.details.counterTextUp;
inline constexpr int kTitleY = kShot.y0 + S.details.titleDrop, kTitleLineH = S.headingLineH;
inline constexpr int kTagGap = S.details.tagGap;
// Where the chips start under the credit line, or under the tagline's lines of kDescLineH.
inline constexpr int kCreditToChips = S.details.creditToChips;
inline constexpr int kTagToChips = S.details.tagToChips, kChipsGap = S.details.chipsGap;
// The downloads line kStatsGap under the chips, when it ends kStatsClear above the button.
inline constexpr int kStatsGap = S.details.statsGap, kStatsClear = S.details.statsClear;
// The main button, with the delete button under it when the game is installed.
inline constexpr int kButtonH = S.buttonH, kButtonRadius = S.radius;
inline constexpr int kButtonTop = kShot.y1 - kButtonH;
inline constexpr int kButtonTopAbove = kButtonTop - kButtonH - S.details.buttonGap;
inline constexpr int kDeleteBottom = kShot.y1;
inline constexpr int kButtonKeyX = kInfoX0 + S.pad, kButtonTextGap = S.details.buttonTextGap;
inline constexpr int kButtonTextY = S.buttonTextY, kLabelRoom = S.details.labelRoom;
inline constexpr int kDescTextX = kDesc.x0 + S.details.descTextPad;
inline constexpr int kDescTextY = kDesc.y0 + S.details.descBaseline;
inline constexpr Rect kDescTrack{kDesc.x1 - S.details.trackInset, kDesc.y0 + S.details.trackInset,
                                 kDesc.x1 - S.details.trackInset + S.details.trackW,
                                 kDesc.y1 - S.details.trackInset};
inline constexpr int kDescThumbMinLen = S.details.thumbMinLen;
}  // namespace details
inline constexpr int kDescWrapW = details::kDescTrack.x0 - details::kDescTextX - S.gap;

// The catalog's selected game's pane, right of the list; the search has its field there.
inline constexpr int kPaneX0 = kRowX1 + S.gap, kPaneX1 = kPanelW - S.edge;

// The search: the typed text above an on-screen keyboard, where the catalog has its pane.
inline constexpr int kSearchX0 = kPaneX0, kSearchX1 = kPaneX1;
inline constexpr int kSearchFieldTop = kContentTop;
inline constexpr int kSearchFieldBottom = kSearchFieldTop + S.search.fieldH;
inline constexpr int kSearchTextX = kSearchX0 + S.pad;
inline constexpr int kSearchTextMaxW = kSearchX1 - kSearchTextX - S.search.cursorRoom;
inline constexpr int kKeysTop = kSearchFieldBottom + S.search.keysGap;
inline constexpr int kKeyW = S.search.keyW, kKeyH = S.search.keyH;
inline constexpr int kKeyPitchX = kKeyW + S.search.keyGapX, kKeyPitchY = kKeyH + S.search.keyGapY;
namespace search {
inline constexpr int kFieldRadius = S.radius, kFieldBorder = S.search.fieldBorder;
inline constexpr int kTitleY = kHeaderMidY + S.textDrop, kKeyRadius = S.smallRadius;
inline constexpr int kEmptyTop = S.search.emptyTop, kEmptyBottom = kEmptyTop + S.search.emptyH;
inline constexpr int kEmptyTitleY = S.search.emptyTitleY, kEmptyLineY = S.search.emptyLineY;
}  // namespace search

// The parts every screen uses: key caps and badges (pills of kPillH), chips, cards, the footer's
// hints.
inline constexpr int kPillH = S.pillH, kPillRadius = kPillH / 2;
inline constexpr int kKeycapPad = S.keycapPad, kKeycapMinW = kPillH, kKeycapGap = S.keycapGap;
inline constexpr int kBadgePad = S.badgePad;
inline constexpr int kChipH = S.chipH, kChipPitch = S.chipH + S.chipGap, kChipPad = S.chipPad;
inline constexpr int kChipGap = S.chipGap, kChipRadius = S.chipRadius;
inline constexpr int kCardRadius = S.cardRadius, kCardShadowY = S.cardShadowY;
inline constexpr int kHintLabelGap = S.hintLabelGap, kHintGap = S.hintGap;
inline constexpr int kPlaceholderMinH = S.placeholderMinH;
inline constexpr int kPlaceholderTextDrop = S.placeholderTextDrop;
inline constexpr int kPlaceholderRoom = S.placeholderRoom, kHintsEndBack = S.hintsEndBack;
// The header's logo, and the rings behind every screen from its top left corner.
inline constexpr int kLogoX = S.logoX, kLogoBaseline = S.logoBaseline;
inline constexpr int kRingsX = S.ringsX, kRingsY = S.ringsY, kRingsMaxR = S.ringsMaxR;
inline constexpr int kRingsPitch = S.ringsPitch;

// The catalog: tabs in the header, the list with its scroll bar, the selected game's pane, and a
// card for an empty tab.
namespace cat {
inline constexpr int kTabsRight = kPanelW - S.cat.tabsRoom, kTabKeyY = kHeaderMidY;
inline constexpr int kTabGap = S.cat.tabGap, kTabPad = S.cat.tabPad;
inline constexpr int kTabCapGap = S.cat.tabCapGap, kTabLastCapGap = S.cat.tabLastCapGap;
// The current tab's pill: from its top to its bottom, as wide as its label and the padding.
inline constexpr int kTabPillTop = kTabKeyY - S.cat.tabPillH / 2;
inline constexpr int kTabPillBottom = kTabKeyY + S.cat.tabPillH / 2, kTabPillPad = 2 * kTabPad;
inline constexpr int kTabPillRadius = S.cat.tabPillH / 2, kTabTextY = kTabKeyY + S.textDrop;
inline constexpr int kRowRadius = S.radius, kRowBorder = S.rowBorder, kRowInset = S.rowInset;
inline constexpr int kThumb = kRowH - 2 * kRowInset, kThumbRadius = S.smallRadius;
inline constexpr int kRowBadgeY = S.rowBadgeY, kRowTextX = kRowInset + kThumb + S.pad;
inline constexpr int kRowTitleY = S.rowTitleY, kRowSubY = S.rowSubY;
inline constexpr int kRowBadgeGap = S.rowBadgeGap, kRowTitleGap = S.pad;
inline constexpr Rect kScrollTrack{kRowX1 + S.scrollGap, kRowTop + S.scrollInset,
                                   kRowX1 + S.scrollGap + S.scrollW,
                                   kContentBottom - S.scrollInset};
inline constexpr int kScrollMinLen = S.scrollMinLen, kScrollRadius = S.scrollRadius;
inline constexpr Rect kPane{kPaneX0, kContentTop, kPaneX1, kContentBottom};
inline constexpr int kPaneRadius = S.cat.paneRadius;
inline constexpr int kPaneShotInset = S.cat.paneShotInset;
inline constexpr Rect kPaneShot{
    kPane.x0 + kPaneShotInset, kPane.y0 + kPaneShotInset, kPane.x1 - kPaneShotInset,
    kPane.y0 + kPaneShotInset + 2 * (kPane.x1 - kPane.x0 - 2 * kPaneShotInset) / 3};
inline constexpr int kPaneShotRadius = S.smallRadius;
inline constexpr int kPaneTextX = kPane.x0 + S.pad, kPaneTextW = kPane.W() - 2 * S.pad;
inline constexpr int kPaneTitleY = kPaneShot.y1 + S.cat.paneTitleGap;
inline constexpr int kPaneTitleLineH = S.strongLineH, kPaneLineH = S.lineH;
inline constexpr int kPaneTitleToTag = S.cat.paneTitleToTag, kPaneChipsGap = S.cat.paneChipsGap;
inline constexpr int kPaneSizeGap = S.cat.paneSizeGap;
inline constexpr int kPaneDownloadsY = kPane.y1 - S.cat.paneDownloadsUp;
inline constexpr int kPaneSizeY = kPaneDownloadsY - S.cat.paneSizeUp;
inline constexpr Rect kEmptyCard{kCenterX - S.cat.emptyW / 2, S.cat.emptyTop,
                                 kCenterX + S.cat.emptyW / 2, S.cat.emptyTop + S.cat.emptyH};
inline constexpr Rect kEmptyArt{kCenterX - S.cat.emptyArtW / 2, kEmptyCard.y0 + S.cat.emptyArtTop,
                                kCenterX + S.cat.emptyArtW / 2,
                                kEmptyCard.y0 + S.cat.emptyArtTop + S.cat.emptyArtH};
inline constexpr int kEmptyTitleY = kEmptyCard.y0 + S.cat.emptyTitleTop;
inline constexpr int kEmptyLineY = kEmptyTitleY + S.cat.emptyLineGap;
}  // namespace cat

// The error screen: a mark, the title, the message in two lines at most, and the hints, on a card.
namespace err {
inline constexpr Rect kCard{kCenterX - S.err.cardW / 2, S.err.cardTop, kCenterX + S.err.cardW / 2,
                            S.err.cardTop + S.err.cardH};
inline constexpr int kMarkY = kCard.y0 + S.err.markDrop, kRingR = S.err.ringR, kMarkR = S.err.markR;
inline constexpr int kTitleY = kMarkY + S.err.titleGap, kMsgY = kTitleY + S.err.msgGap;
inline constexpr int kMsgLineH = S.leadLineH, kMsgW = kCard.W() - 2 * S.err.msgPad;
inline constexpr int kMsgToHints = S.err.msgToHints;
inline constexpr int kHintLineH = S.err.hintLineH, kHintDotR = S.err.hintDotR;
inline constexpr int kHintDotGap = S.err.hintDotGap;
inline constexpr Rect kBangBar{-S.err.bangHalfW, -S.err.bangTop, S.err.bangHalfW, S.err.bangBarEnd};
inline constexpr Rect kBangDot{-S.err.bangHalfW, S.err.bangDotTop, S.err.bangHalfW, S.err.bangTop};
}  // namespace err

// The dialog: a card over the dimmed screen with its title, its body and two buttons.
namespace dialog {
inline constexpr Rect kCard{kCenterX - S.dialog.cardW / 2, S.dialog.cardTop,
                            kCenterX + S.dialog.cardW / 2, S.dialog.cardTop + S.dialog.cardH};
inline constexpr int kTitleY = kCard.y0 + S.dialog.titleDrop;
inline constexpr int kTitleW = kCard.W() - 2 * S.dialog.titlePad;
inline constexpr int kBodyY = kTitleY + S.dialog.bodyGap, kBodyLineH = S.dialog.bodyLineH;
inline constexpr int kBodyW = kCard.W() - 2 * S.dialog.bodyPad;
inline constexpr int kButtonsTop = kCard.y1 - S.dialog.buttonsUp;
inline constexpr Rect kYes{kCenterX - S.dialog.buttonGap / 2 - S.dialog.buttonW, kButtonsTop,
                           kCenterX - S.dialog.buttonGap / 2, kButtonsTop + S.dialog.buttonH};
inline constexpr Rect kNo{kCenterX + S.dialog.buttonGap / 2, kButtonsTop,
                          kCenterX + S.dialog.buttonGap / 2 + S.dialog.buttonW,
                          kButtonsTop + S.dialog.buttonH};
inline constexpr int kButtonRadius = S.radius, kKeyGap = S.dialog.keyGap;
inline constexpr int kKeyRoom = S.dialog.keyRoom, kLabelY = S.dialog.labelY;
}  // namespace dialog

// The loading screen: the logo, the line under it, three dots, where it connects, the version.
namespace loading {
inline constexpr int kLogoY = S.loading.logoY, kLogoGap = S.loading.logoGap;
inline constexpr int kTagY = kLogoY + S.loading.tagGap;
inline constexpr int kDotsY = kTagY + S.loading.dotsGap, kDotPitch = S.loading.dotPitch;
inline constexpr int kDotR = S.loading.dotR;
inline constexpr int kHostY = kDotsY + S.loading.hostGap, kVersionY = kPanelH - S.loading.versionUp;
}  // namespace loading

// The controller set-up: the step, the button to press, a line, and a tile per button.
namespace setup {
inline constexpr int kTitleRight = kPanelW - S.logoX, kTitleY = kHeaderMidY + S.textDrop;
inline constexpr int kStepY = S.setup.stepY, kPromptY = S.setup.promptY, kLineY = S.setup.lineY;
inline constexpr int kTilesPerRow = S.setup.tilesPerRow;
inline constexpr int kTilePitchX = S.setup.tileW + S.setup.tileGap;
inline constexpr int kTilePitchY = S.setup.tileH + S.setup.tileGap;
// The first tile, the row of them centred; the others kTilePitch apart.
inline constexpr int kTileX0 = (kPanelW - (kTilesPerRow - 1) * kTilePitchX - S.setup.tileW) / 2;
inline constexpr Rect kTile{kTileX0, S.setup.tileTop, kTileX0 + S.setup.tileW,
                            S.setup.tileTop + S.setup.tileH};
inline constexpr int kTileRadius = S.radius, kTileBorder = S.setup.tileBorder;
inline constexpr int kTileNameY = S.setup.tileNameY, kTileStateY = S.setup.tileStateY;
}  // namespace setup

// The download screen: a card with the cover at its left, the texts beside it and the progress
// bar below.
namespace dl {
inline constexpr Rect kCard{kCenterX - S.dl.cardW / 2, S.dl.cardTop, kCenterX + S.dl.cardW / 2,
                            S.dl.cardTop + S.dl.cardH};
inline constexpr Rect kCover{kCard.x0 + S.dl.inset, kCard.y0 + S.dl.inset,
                             kCard.x0 + S.dl.inset + S.dl.cover,
                             kCard.y0 + S.dl.inset + S.dl.cover};
inline constexpr int kCoverRadius = S.radius;
inline constexpr int kTextX = kCover.x1 + S.dl.coverGap, kTextW = kCard.x1 - S.dl.inset - kTextX;
inline constexpr int kVerbY = kCard.y0 + S.dl.verbDrop, kTitleY = kVerbY + S.dl.titleGap;
inline constexpr int kTitleLineH = S.dl.titleLineH, kFileY = kCard.y0 + S.dl.fileDrop;
inline constexpr Rect kBar{kCard.x0 + S.dl.inset, kCover.y1 + S.dl.barGap, kCard.x1 - S.dl.inset,
                           kCover.y1 + S.dl.barGap + S.dl.barH};
inline constexpr int kBarRadius = S.dl.barH / 2, kBarMinW = S.dl.barH;
inline constexpr int kPhaseY = kBar.y1 + S.dl.phaseGap, kDetailY = kPhaseY + S.dl.detailGap;
}  // namespace dl

// The done screen: a tick in a ring over what was done, on a card of the error's height.
namespace done {
inline constexpr Rect kCard{kCenterX - S.done.cardW / 2, err::kCard.y0, kCenterX + S.done.cardW / 2,
                            err::kCard.y1};
inline constexpr int kMarkY = kCard.y0 + S.done.markDrop, kRingR = S.done.ringR;
inline constexpr int kMarkR = S.done.markR, kTickW = S.done.tickW;
inline constexpr int kMsgY = kMarkY + S.done.msgGap, kGameY = kMsgY + S.done.gameGap;
inline constexpr int kWhereY = kGameY + S.done.whereGap, kListY = kWhereY + S.done.listGap;
inline constexpr int kNoteY = kListY + S.done.noteGap;
inline constexpr int kTextW = kCard.W() - 2 * S.done.textPad;
// The tick's two strokes, relative to the mark's centre.
inline constexpr Segment kTickFirst{S.done.tickX0, S.done.tickY0, S.done.tickCornerX,
                                    S.done.tickCornerY};
inline constexpr Segment kTickSecond{S.done.tickCornerX, S.done.tickCornerY, S.done.tickX1,
                                     S.done.tickY1};
}  // namespace done

// PlayNook's update of itself: what the new build is, what changed, and its download's bar, on
// a card as wide as the download's.
namespace selfupdate {
inline constexpr Rect kCard{dl::kCard.x0, S.selfupdate.cardTop, dl::kCard.x1,
                            S.selfupdate.cardTop + S.selfupdate.cardH};
inline constexpr int kTextX = kCard.x0 + S.selfupdate.inset;
inline constexpr int kTextW = kCard.W() - 2 * S.selfupdate.inset;
inline constexpr int kVerbY = kCard.y0 + S.selfupdate.verbDrop;
inline constexpr int kTitleY = kVerbY + S.selfupdate.titleGap;
inline constexpr int kInfoY = kTitleY + S.selfupdate.infoGap;
inline constexpr int kNewsY = kInfoY + S.selfupdate.newsGap, kNewsLineH = S.leadLineH;
inline constexpr int kNewsLines = S.selfupdate.newsLines;
inline constexpr Rect kBar{kTextX, kCard.y1 - S.selfupdate.barUp, kCard.x1 - S.selfupdate.inset,
                           kCard.y1 - S.selfupdate.barUp + S.dl.barH};
inline constexpr int kStatusY = kBar.y1 + S.selfupdate.statusGap;
}  // namespace selfupdate

}  // namespace layout
}  // namespace pn
