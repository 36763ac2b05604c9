#include "app/layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "app/type.h"

namespace pn {

bool LaidOut(int w, int h) {
  return w >= kMinPanelW && h >= kMinPanelH && w <= kMaxPanelW && h <= kMaxPanelH;
}

const Layout& Layout640() {
  static const Layout l;
  return l;
}

PanelStyle StyleFor(int w, int h) {
  PanelStyle S = kStyle;
  // The largest scale whose glyphs are built that fits 640x480 into the panel: from 5/8 at
  // 480x320 to 12/8 from 1024x768 up.
  int fit = std::min(w * 8 / kStyle.panelW, h * 8 / kStyle.panelH);
  int e = kTypeEighths[0];
  for (int step : kTypeEighths) {
    if (step <= fit) e = step;
  }
  if (e != 8) {
    static_assert(std::is_trivially_copyable_v<PanelStyle> &&
                  sizeof(PanelStyle) % sizeof(int) == 0);
    std::array<int, sizeof(PanelStyle) / sizeof(int)> v;
    std::memcpy(v.data(), &S, sizeof S);
    for (int& x : v) x = static_cast<int>(std::lround(x * e / 8.0));
    std::memcpy(static_cast<void*>(&S), v.data(), sizeof S);
    // Counts stay counts.
    S.rowsPerPage = kStyle.rowsPerPage;
    S.setup.tilesPerRow = kStyle.setup.tilesPerRow;
    S.details.descLines = kStyle.details.descLines;
    S.selfupdate.newsLines = kStyle.selfupdate.newsLines;
    // The rows grow more slowly than their type, so that a larger panel shows more of them;
    // their texts stay centred in them as at 640x480.
    double rs = e < 8 ? e / 8.0 : 1 + (e - 8) / 8.0 * 0.4;
    auto row = [&](int x) { return static_cast<int>(std::lround(x * rs)); };
    S.rowH = row(kStyle.rowH);
    S.rowGap = row(kStyle.rowGap);
    S.rowInset = row(kStyle.rowInset);
    int mid = S.rowH / 2, mid0 = kStyle.rowH / 2;
    auto fromMid = [&](int y0) {
      return mid + static_cast<int>(std::lround((y0 - mid0) * e / 8.0));
    };
    S.rowBadgeY = fromMid(kStyle.rowBadgeY);
    S.rowTitleY = fromMid(kStyle.rowTitleY);
    S.rowSubY = fromMid(kStyle.rowSubY);
  }
  S.typeEighths = e;
  S.panelW = w;
  S.panelH = h;
  // The width and height a 640x480 panel takes at this scale, and the room around it.
  int roomW = w - static_cast<int>(std::lround(kStyle.panelW * e / 8.0));
  int roomH = h - static_cast<int>(std::lround(kStyle.panelH * e / 8.0));
  S.listW += roomW / 2;
  // What has a place of its own from the top keeps it from the middle.
  int dy = roomH / 2;
  for (int* y :
       {&S.err.cardTop, &S.dialog.cardTop, &S.loading.logoY, &S.setup.stepY, &S.setup.promptY,
        &S.setup.lineY, &S.setup.tileTop, &S.dl.cardTop, &S.selfupdate.cardTop, &S.cat.emptyTop,
        &S.search.emptyTop, &S.search.emptyTitleY, &S.search.emptyLineY})
    *y += dy;
  // As many rows and description lines as the height leaves room for.
  int contentTop = S.headerH + S.contentGap, contentBottom = h - S.footerH - S.footerGap;
  // A panel taller than 4:3 (a square one) shows fewer, larger rows rather than room left under
  // the pane: rows scaled midway between the type and the panel's height, their larger covers
  // easier to tell apart, then grown to fill the list.
  if (int64_t{h} * kStyle.panelW > int64_t{w} * kStyle.panelH) {
    int rowH =
        static_cast<int>(std::lround(kStyle.rowH * (e / 8.0 + double(h) / kStyle.panelH) / 2));
    int rows = std::max(1, (contentBottom - contentTop + S.rowGap) / (rowH + S.rowGap));
    int grow = (contentBottom - contentTop + S.rowGap) / rows - S.rowGap - S.rowH;
    if (grow > 0) {
      S.rowH += grow;
      for (int* y : {&S.rowBadgeY, &S.rowTitleY, &S.rowSubY}) *y += grow / 2;
    }
  }
  S.rowsPerPage = std::max(1, (contentBottom - contentTop + S.rowGap) / (S.rowH + S.rowGap));
  int descH =
      contentBottom - (S.headerH + S.details.shotDrop + S.details.shotH + S.details.descGap);
  int descRoom = static_cast<int>(std::lround(19 * e / 8.0));  // under the last line
  S.details.descLines = std::max(1, 1 + (descH - S.details.descBaseline - descRoom) / S.lineH);
  return S;
}

Layout::Layout(const PanelStyle& S) : scale(S.typeEighths / 8.0), typeScale(S.typeEighths / 8.0) {
  kPanelW = S.panelW;
  kPanelH = S.panelH;
  kMargin = S.margin;
  kCenterX = kPanelW / 2;
  kHeaderH = S.headerH;
  kFooterTop = kPanelH - S.footerH;
  kContentTop = kHeaderH + S.contentGap;
  kContentBottom = kFooterTop - S.footerGap;
  kHeaderMidY = kHeaderH / 2;
  kRowX0 = S.edge;
  kRowX1 = kRowX0 + S.listW;
  kFooterKeyY = kFooterTop + S.footerH / 2;
  kFooterBaseline = kFooterKeyY + S.textDrop;
  kFooterRight = kPanelW - kMargin;
  kFooterStatusMaxW = kPanelW / 2;
  kFooterStatusGap = S.statusGap;
  kRowsPerPage = S.rowsPerPage;
  kRowTop = kContentTop;
  kRowH = S.rowH;
  kRowPitch = S.rowH + S.rowGap;
  kShot = Rect{kMargin, kHeaderH + S.details.shotDrop, kMargin + S.details.shotW,
               kHeaderH + S.details.shotDrop + S.details.shotH};
  kShotRadius = S.radius;
  kInfoX0 = kShot.x1 + kMargin;
  kInfoX1 = kPanelW - kMargin;
  kInfoW = kInfoX1 - kInfoX0;
  kDesc = Rect{kMargin, kShot.y1 + S.details.descGap, kPanelW - kMargin, kContentBottom};
  kDescRadius = S.radius;
  kDescLines = S.details.descLines;
  kDescLineH = S.lineH;
  details.kBadgeRight = kPanelW - S.logoX;
  details.kBadgeY = kHeaderMidY;
  details.kCounterRight = kShot.x1 - S.details.counterInset;
  details.kCounterPad = S.details.counterPad;
  details.kCounterBottom = kShot.y1 - S.details.counterInset;
  details.kCounterTop = details.kCounterBottom - S.details.counterH;
  details.kCounterRadius = S.details.counterH / 2;
  details.kCounterTextY = details.kCounterBottom - S.details.counterTextUp;
  details.kTitleY = kShot.y0 + S.details.titleDrop;
  details.kTitleLineH = S.headingLineH;
  details.kTagGap = S.details.tagGap;
  details.kCreditToChips = S.details.creditToChips;
  details.kTagToChips = S.details.tagToChips;
  details.kChipsGap = S.details.chipsGap;
  details.kStatsGap = S.details.statsGap;
  details.kStatsClear = S.details.statsClear;
  details.kButtonH = S.buttonH;
  details.kButtonRadius = S.radius;
  details.kButtonTop = kShot.y1 - details.kButtonH;
  details.kButtonTopAbove = details.kButtonTop - details.kButtonH - S.details.buttonGap;
  details.kDeleteBottom = kShot.y1;
  details.kButtonKeyX = kInfoX0 + S.pad;
  details.kButtonTextGap = S.details.buttonTextGap;
  details.kButtonTextY = S.buttonTextY;
  details.kLabelRoom = S.details.labelRoom;
  details.kDescTextX = kDesc.x0 + S.details.descTextPad;
  details.kDescTextY = kDesc.y0 + S.details.descBaseline;
  details.kDescTrack =
      Rect{kDesc.x1 - S.details.trackInset, kDesc.y0 + S.details.trackInset,
           kDesc.x1 - S.details.trackInset + S.details.trackW, kDesc.y1 - S.details.trackInset};
  details.kDescThumbMinLen = S.details.thumbMinLen;
  kDescWrapW = details.kDescTrack.x0 - details.kDescTextX - S.gap;
  kPaneX0 = kRowX1 + S.gap;
  kPaneX1 = kPanelW - S.edge;
  kSearchX0 = kPaneX0;
  kSearchX1 = kPaneX1;
  kSearchFieldTop = kContentTop;
  kSearchFieldBottom = kSearchFieldTop + S.search.fieldH;
  kSearchTextX = kSearchX0 + S.pad;
  kSearchTextMaxW = kSearchX1 - kSearchTextX - S.search.cursorRoom;
  kKeysTop = kSearchFieldBottom + S.search.keysGap;
  kKeyW = S.search.keyW;
  kKeyH = S.search.keyH;
  kKeyPitchX = kKeyW + S.search.keyGapX;
  kKeyPitchY = kKeyH + S.search.keyGapY;
  search.kFieldRadius = S.radius;
  search.kFieldBorder = S.search.fieldBorder;
  search.kTitleY = kHeaderMidY + S.textDrop;
  search.kKeyRadius = S.smallRadius;
  search.kEmptyTop = S.search.emptyTop;
  search.kEmptyBottom = search.kEmptyTop + S.search.emptyH;
  search.kEmptyTitleY = S.search.emptyTitleY;
  search.kEmptyLineY = S.search.emptyLineY;
  kPillH = S.pillH;
  kPillRadius = kPillH / 2;
  kKeycapPad = S.keycapPad;
  kKeycapMinW = kPillH;
  kKeycapGap = S.keycapGap;
  kBadgePad = S.badgePad;
  kChipH = S.chipH;
  kChipPitch = S.chipH + S.chipGap;
  kChipPad = S.chipPad;
  kChipGap = S.chipGap;
  kChipRadius = S.chipRadius;
  kCardRadius = S.cardRadius;
  kCardShadowY = S.cardShadowY;
  kHintLabelGap = S.hintLabelGap;
  kHintGap = S.hintGap;
  kPlaceholderMinH = S.placeholderMinH;
  kPlaceholderTextDrop = S.placeholderTextDrop;
  kPlaceholderRoom = S.placeholderRoom;
  kHintsEndBack = S.hintsEndBack;
  kLogoX = S.logoX;
  kLogoBaseline = S.logoBaseline;
  kRingsX = S.ringsX;
  kRingsY = S.ringsY;
  kRingsMaxR = S.ringsMaxR;
  kRingsPitch = S.ringsPitch;
  cat.kTabsRight = kPanelW - S.cat.tabsRoom;
  cat.kTabKeyY = kHeaderMidY;
  cat.kTabGap = S.cat.tabGap;
  cat.kTabPad = S.cat.tabPad;
  cat.kTabCapGap = S.cat.tabCapGap;
  cat.kTabLastCapGap = S.cat.tabLastCapGap;
  cat.kTabPillTop = cat.kTabKeyY - S.cat.tabPillH / 2;
  cat.kTabPillBottom = cat.kTabKeyY + S.cat.tabPillH / 2;
  cat.kTabPillPad = 2 * cat.kTabPad;
  cat.kTabPillRadius = S.cat.tabPillH / 2;
  cat.kTabTextY = cat.kTabKeyY + S.textDrop;
  cat.kRowRadius = S.radius;
  cat.kRowBorder = S.rowBorder;
  cat.kRowInset = S.rowInset;
  cat.kThumb = kRowH - 2 * cat.kRowInset;
  cat.kThumbRadius = S.smallRadius;
  cat.kRowBadgeY = S.rowBadgeY;
  cat.kRowTextX = cat.kRowInset + cat.kThumb + S.pad;
  cat.kRowTitleY = S.rowTitleY;
  cat.kRowSubY = S.rowSubY;
  cat.kRowBadgeGap = S.rowBadgeGap;
  cat.kRowTitleGap = S.pad;
  cat.kScrollTrack = Rect{kRowX1 + S.scrollGap, kRowTop + S.scrollInset,
                          kRowX1 + S.scrollGap + S.scrollW, kContentBottom - S.scrollInset};
  cat.kScrollMinLen = S.scrollMinLen;
  cat.kScrollRadius = S.scrollRadius;
  cat.kPane = Rect{kPaneX0, kContentTop, kPaneX1, kContentBottom};
  cat.kPaneRadius = S.cat.paneRadius;
  cat.kPaneShotInset = S.cat.paneShotInset;
  cat.kPaneShot = Rect{cat.kPane.x0 + cat.kPaneShotInset, cat.kPane.y0 + cat.kPaneShotInset,
                       cat.kPane.x1 - cat.kPaneShotInset,
                       std::min(cat.kPane.y0 + cat.kPaneShotInset +
                                    2 * (cat.kPane.x1 - cat.kPane.x0 - 2 * cat.kPaneShotInset) / 3,
                                cat.kPane.y1 - S.cat.paneTextRoom)};
  // A box cut short by the texts' room keeps the screenshots' 3:2, centred: no bars beside them.
  if (int w = 3 * cat.kPaneShot.H() / 2; w < cat.kPaneShot.W()) {
    cat.kPaneShot.x0 = cat.kPane.x0 + (cat.kPane.W() - w) / 2;
    cat.kPaneShot.x1 = cat.kPaneShot.x0 + w;
  }
  cat.kPaneShotRadius = S.smallRadius;
  cat.kPaneTextX = cat.kPane.x0 + S.pad;
  cat.kPaneTextW = cat.kPane.W() - 2 * S.pad;
  cat.kPaneTitleY = cat.kPaneShot.y1 + S.cat.paneTitleGap;
  cat.kPaneTitleLineH = S.strongLineH;
  cat.kPaneLineH = S.lineH;
  cat.kPaneTitleToTag = S.cat.paneTitleToTag;
  cat.kPaneChipsGap = S.cat.paneChipsGap;
  cat.kPaneSizeGap = S.cat.paneSizeGap;
  cat.kPaneDownloadsY = cat.kPane.y1 - S.cat.paneDownloadsUp;
  cat.kPaneSizeY = cat.kPaneDownloadsY - S.cat.paneSizeUp;
  cat.kEmptyCard = Rect{kCenterX - S.cat.emptyW / 2, S.cat.emptyTop, kCenterX + S.cat.emptyW / 2,
                        S.cat.emptyTop + S.cat.emptyH};
  cat.kEmptyArt =
      Rect{kCenterX - S.cat.emptyArtW / 2, cat.kEmptyCard.y0 + S.cat.emptyArtTop,
           kCenterX + S.cat.emptyArtW / 2, cat.kEmptyCard.y0 + S.cat.emptyArtTop + S.cat.emptyArtH};
  cat.kEmptyTitleY = cat.kEmptyCard.y0 + S.cat.emptyTitleTop;
  cat.kEmptyLineY = cat.kEmptyTitleY + S.cat.emptyLineGap;
  err.kCard = Rect{kCenterX - S.err.cardW / 2, S.err.cardTop, kCenterX + S.err.cardW / 2,
                   S.err.cardTop + S.err.cardH};
  err.kMarkY = err.kCard.y0 + S.err.markDrop;
  err.kRingR = S.err.ringR;
  err.kMarkR = S.err.markR;
  err.kTitleY = err.kMarkY + S.err.titleGap;
  err.kMsgY = err.kTitleY + S.err.msgGap;
  err.kMsgLineH = S.leadLineH;
  err.kMsgW = err.kCard.W() - 2 * S.err.msgPad;
  err.kMsgToHints = S.err.msgToHints;
  err.kHintLineH = S.err.hintLineH;
  err.kHintDotR = S.err.hintDotR;
  err.kHintDotGap = S.err.hintDotGap;
  err.kBangBar = Rect{-S.err.bangHalfW, -S.err.bangTop, S.err.bangHalfW, S.err.bangBarEnd};
  err.kBangDot = Rect{-S.err.bangHalfW, S.err.bangDotTop, S.err.bangHalfW, S.err.bangTop};
  dialog.kCard = Rect{kCenterX - S.dialog.cardW / 2, S.dialog.cardTop,
                      kCenterX + S.dialog.cardW / 2, S.dialog.cardTop + S.dialog.cardH};
  dialog.kTitleY = dialog.kCard.y0 + S.dialog.titleDrop;
  dialog.kTitleW = dialog.kCard.W() - 2 * S.dialog.titlePad;
  dialog.kBodyY = dialog.kTitleY + S.dialog.bodyGap;
  dialog.kBodyLineH = S.dialog.bodyLineH;
  dialog.kBodyW = dialog.kCard.W() - 2 * S.dialog.bodyPad;
  dialog.kButtonsTop = dialog.kCard.y1 - S.dialog.buttonsUp;
  dialog.kYes = Rect{kCenterX - S.dialog.buttonGap / 2 - S.dialog.buttonW, dialog.kButtonsTop,
                     kCenterX - S.dialog.buttonGap / 2, dialog.kButtonsTop + S.dialog.buttonH};
  dialog.kNo = Rect{kCenterX + S.dialog.buttonGap / 2, dialog.kButtonsTop,
                    kCenterX + S.dialog.buttonGap / 2 + S.dialog.buttonW,
                    dialog.kButtonsTop + S.dialog.buttonH};
  dialog.kButtonRadius = S.radius;
  dialog.kKeyGap = S.dialog.keyGap;
  dialog.kKeyRoom = S.dialog.keyRoom;
  dialog.kLabelY = S.dialog.labelY;
  loading.kLogoY = S.loading.logoY;
  loading.kLogoGap = S.loading.logoGap;
  loading.kTagY = loading.kLogoY + S.loading.tagGap;
  loading.kDotsY = loading.kTagY + S.loading.dotsGap;
  loading.kDotPitch = S.loading.dotPitch;
  loading.kDotR = S.loading.dotR;
  loading.kHostY = loading.kDotsY + S.loading.hostGap;
  loading.kVersionY = kPanelH - S.loading.versionUp;
  setup.kTitleRight = kPanelW - S.logoX;
  setup.kTitleY = kHeaderMidY + S.textDrop;
  setup.kStepY = S.setup.stepY;
  setup.kPromptY = S.setup.promptY;
  setup.kLineY = S.setup.lineY;
  setup.kTilesPerRow = S.setup.tilesPerRow;
  setup.kTilePitchX = S.setup.tileW + S.setup.tileGap;
  setup.kTilePitchY = S.setup.tileH + S.setup.tileGap;
  setup.kTileX0 = (kPanelW - (setup.kTilesPerRow - 1) * setup.kTilePitchX - S.setup.tileW) / 2;
  setup.kTile = Rect{setup.kTileX0, S.setup.tileTop, setup.kTileX0 + S.setup.tileW,
                     S.setup.tileTop + S.setup.tileH};
  setup.kTileRadius = S.radius;
  setup.kTileBorder = S.setup.tileBorder;
  setup.kTileNameY = S.setup.tileNameY;
  setup.kTileStateY = S.setup.tileStateY;
  dl.kCard = Rect{kCenterX - S.dl.cardW / 2, S.dl.cardTop, kCenterX + S.dl.cardW / 2,
                  S.dl.cardTop + S.dl.cardH};
  dl.kCover = Rect{dl.kCard.x0 + S.dl.inset, dl.kCard.y0 + S.dl.inset,
                   dl.kCard.x0 + S.dl.inset + S.dl.cover, dl.kCard.y0 + S.dl.inset + S.dl.cover};
  dl.kCoverRadius = S.radius;
  dl.kTextX = dl.kCover.x1 + S.dl.coverGap;
  dl.kTextW = dl.kCard.x1 - S.dl.inset - dl.kTextX;
  dl.kVerbY = dl.kCard.y0 + S.dl.verbDrop;
  dl.kTitleY = dl.kVerbY + S.dl.titleGap;
  dl.kTitleLineH = S.dl.titleLineH;
  dl.kFileY = dl.kCard.y0 + S.dl.fileDrop;
  dl.kBar = Rect{dl.kCard.x0 + S.dl.inset, dl.kCover.y1 + S.dl.barGap, dl.kCard.x1 - S.dl.inset,
                 dl.kCover.y1 + S.dl.barGap + S.dl.barH};
  dl.kBarRadius = S.dl.barH / 2;
  dl.kBarMinW = S.dl.barH;
  dl.kPhaseY = dl.kBar.y1 + S.dl.phaseGap;
  dl.kDetailY = dl.kPhaseY + S.dl.detailGap;
  done.kCard =
      Rect{kCenterX - S.done.cardW / 2, err.kCard.y0, kCenterX + S.done.cardW / 2, err.kCard.y1};
  done.kMarkY = done.kCard.y0 + S.done.markDrop;
  done.kRingR = S.done.ringR;
  done.kMarkR = S.done.markR;
  done.kTickW = S.done.tickW;
  done.kMsgY = done.kMarkY + S.done.msgGap;
  done.kGameY = done.kMsgY + S.done.gameGap;
  done.kWhereY = done.kGameY + S.done.whereGap;
  done.kListY = done.kWhereY + S.done.listGap;
  done.kNoteY = done.kListY + S.done.noteGap;
  done.kTextW = done.kCard.W() - 2 * S.done.textPad;
  done.kTickFirst = Segment{S.done.tickX0, S.done.tickY0, S.done.tickCornerX, S.done.tickCornerY};
  done.kTickSecond = Segment{S.done.tickCornerX, S.done.tickCornerY, S.done.tickX1, S.done.tickY1};
  selfupdate.kCard = Rect{dl.kCard.x0, S.selfupdate.cardTop, dl.kCard.x1,
                          S.selfupdate.cardTop + S.selfupdate.cardH};
  selfupdate.kTextX = selfupdate.kCard.x0 + S.selfupdate.inset;
  selfupdate.kTextW = selfupdate.kCard.W() - 2 * S.selfupdate.inset;
  selfupdate.kVerbY = selfupdate.kCard.y0 + S.selfupdate.verbDrop;
  selfupdate.kTitleY = selfupdate.kVerbY + S.selfupdate.titleGap;
  selfupdate.kInfoY = selfupdate.kTitleY + S.selfupdate.infoGap;
  selfupdate.kNewsY = selfupdate.kInfoY + S.selfupdate.newsGap;
  selfupdate.kNewsLineH = S.leadLineH;
  selfupdate.kNewsLines = S.selfupdate.newsLines;
  selfupdate.kBar = Rect{selfupdate.kTextX, selfupdate.kCard.y1 - S.selfupdate.barUp,
                         selfupdate.kCard.x1 - S.selfupdate.inset,
                         selfupdate.kCard.y1 - S.selfupdate.barUp + S.dl.barH};
  selfupdate.kStatusY = selfupdate.kBar.y1 + S.selfupdate.statusGap;
}

}  // namespace pn
