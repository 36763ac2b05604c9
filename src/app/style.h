// The numbers a designer tunes: the panel's size, margins, gaps, paddings, radii, the list's
// pitch, the type's line heights, and where each screen puts its parts. Every place on screen
// is made from these in layout.h; no other file of the application holds a pixel.
#pragma once

namespace pn {

// Only ints, so that StyleFor scales them all alike.
struct PanelStyle {
  int panelW = 640, panelH = 480;
  int typeEighths = 8;  // the scale the rest is at, in eighths
  int margin = 16;      // from the panel's sides to the header's, footer's and details' contents
  int edge = 12;        // from the panel's sides to the list and the pane
  int gap = 12;         // between two columns
  int pad = 12;         // from a box's side to the text in it
  int radius = 12, smallRadius = 9;
  int headerH = 56, footerH = 38;
  int contentGap = 8, footerGap = 6;  // from the header to what is under it; to the footer
  int textDrop = 6;                   // a text's baseline under the middle of the key cap beside it
  int buttonH = 38, buttonTextY = 25;  // a button's label's baseline from its top
  // Line heights of the type sizes: body, lead, strong, heading.
  int lineH = 20, leadLineH = 22, strongLineH = 24, headingLineH = 26;

  // The catalog's list: rows of rowH with rowGap between, rowsPerPage on a page, listW wide.
  int listW = 362, rowH = 72, rowGap = 3, rowsPerPage = 5;
  int rowInset = 4, rowBorder = 2, rowBadgeY = 24, rowTitleY = 31, rowSubY = 55;
  int rowBadgeGap = 20;  // from a row's badge to its title
  int scrollGap = 3, scrollW = 3, scrollInset = 4, scrollMinLen = 24, scrollRadius = 2;

  // Key caps and badges are pills; chips, cards and the footer's hints.
  int pillH = 22, keycapPad = 12, keycapGap = 4, badgePad = 16;
  int chipH = 24, chipGap = 6, chipPad = 18, chipRadius = 7;
  int cardRadius = 18, cardShadowY = 4;
  int hintLabelGap = 7, hintGap = 25, statusGap = 16;
  int hintsEndBack = 18;  // from where a next hint would start back to the hints' end
  // The header's logo, and the rings behind every screen from its top left corner.
  int logoX = 18, logoBaseline = 36;
  int ringsX = 60, ringsY = 20, ringsMaxR = 260, ringsPitch = 20;
  // A picture's placeholder text, when the slot is tall enough, below its middle.
  int placeholderMinH = 60, placeholderTextDrop = 6, placeholderRoom = 8;

  struct Catalog {
    int tabsRoom = 82;  // right of the tabs, for R1's cap
    int tabGap = 30, tabPad = 13, tabPillH = 30, tabCapGap = 6, tabLastCapGap = 2;
    int paneRadius = 14, paneShotInset = 10, paneTitleGap = 28;
    int paneTextRoom = 214;  // under the pane's screenshot, which a wide pane makes no taller
    int paneTitleToTag = 22, paneChipsGap = 2, paneSizeGap = 6;
    int paneDownloadsUp = 13, paneSizeUp = 21;  // baselines over the pane's bottom
    int emptyW = 480, emptyTop = 150, emptyH = 180, emptyArtW = 40, emptyArtTop = 22;
    int emptyArtH = 50, emptyTitleTop = 116, emptyLineGap = 30;
  } cat;

  struct Details {
    int shotW = 360, shotH = 240, shotDrop = 10, descGap = 8;
    int counterInset = 8, counterH = 26, counterPad = 18, counterTextUp = 8;
    int titleDrop = 22, tagGap = 32, creditToChips = 12, tagToChips = 24, chipsGap = 6;
    int statsGap = 24, statsClear = 10;
    int buttonGap = 8, buttonTextGap = 10, labelRoom = 8;
    int descLines = 5, descTextPad = 14, descBaseline = 23;
    int trackInset = 10, trackW = 4, trackGap = 6, thumbMinLen = 16;
  } details;

  struct Search {
    int fieldH = 40, cursorRoom = 18, keysGap = 10;
    int keyW = 37, keyH = 42, keyGapX = 3, keyGapY = 4;
    int fieldBorder = 2;
    int emptyTop = 150, emptyH = 150, emptyTitleY = 220, emptyLineY = 250;
  } search;

  struct Error {
    int cardW = 520, cardTop = 92, cardH = 312, markDrop = 54, ringR = 26, markR = 20;
    int titleGap = 60, msgGap = 34, msgPad = 24, msgToHints = 14, hintLineH = 26, hintDotR = 3;
    int hintDotGap = 18;  // a hint's text right of its dot
    // The exclamation mark's bar and dot, from the mark's centre.
    int bangHalfW = 2, bangTop = 13, bangBarEnd = 5, bangDotTop = 9;
  } err;

  struct Dialog {
    int cardW = 460, cardTop = 140, cardH = 200, titleDrop = 50, titlePad = 20;
    int bodyGap = 34, bodyLineH = 23, bodyPad = 28;
    int buttonW = 150, buttonH = 40, buttonGap = 16, buttonsUp = 60, keyGap = 10;
    int keyRoom = 32;  // a button's key cap and its gap, when centred with the label
    int labelY = 26;
  } dialog;

  struct Loading {
    int logoY = 214, logoGap = 18, tagGap = 40, dotsGap = 46, dotPitch = 24, dotR = 6;
    int hostGap = 42, versionUp = 22;
  } loading;

  struct Setup {
    int stepY = 112, promptY = 168, lineY = 206;
    int tilesPerRow = 6, tileW = 92, tileH = 64, tileTop = 244, tileGap = 8, tileBorder = 2;
    int tileNameY = 28, tileStateY = 50;
  } setup;

  struct Download {
    int cardW = 544, cardTop = 96, cardH = 300, inset = 24, cover = 128, coverGap = 22;
    int verbDrop = 46, titleGap = 30, titleLineH = 28, fileDrop = 150;
    int barGap = 40, barH = 18, phaseGap = 30, detailGap = 26;
  } dl;

  struct Done {
    int cardW = 500, markDrop = 64, ringR = 40, markR = 31, tickW = 6;
    // The tick's strokes, from the mark's centre: down to its corner, then up.
    int tickX0 = -14, tickY0 = 1, tickCornerX = -4, tickCornerY = 11, tickX1 = 15, tickY1 = -10;
    int msgGap = 80, gameGap = 34, whereGap = 42, listGap = 28, noteGap = 38, textPad = 20;
  } done;

  struct SelfUpdate {
    int cardTop = 76, cardH = 340, inset = 28, verbDrop = 36, titleGap = 34, infoGap = 30;
    int newsGap = 38, newsLines = 5, barUp = 78, statusGap = 32;
  } selfupdate;
};

// The 640x480 panel's.
inline constexpr PanelStyle kStyle{};

// The panels laid out; outside these the 640x480 screens are fitted onto the panel.
inline constexpr int kMinPanelW = 480, kMinPanelH = 320, kMaxPanelW = 1920, kMaxPanelH = 1080;
bool LaidOut(int w, int h);

// kStyle for a panel of w by h: at the largest eighth of a step that fits 640x480 in it, the
// list's rows growing more slowly than the type, the room left over given to the list, the
// pane, the description's lines and the cards' margins. kStyle itself at 640x480.
PanelStyle StyleFor(int w, int h);

}  // namespace pn
