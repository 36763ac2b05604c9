// The parts every screen draws with: the chrome, key caps, badges, chips, cards and pictures.
// Drawing reads the application and fills only the frame cache; no screen is known here.
#pragma once

#include <string>
#include <vector>

#include "app/install_flow.h"
#include "app/views.h"
#include "catalog/catalog.h"
#include "gfx/canvas.h"
#include "gfx/palette.h"

namespace pn {

class App;

// A key cap and what it does; the main action's cap is drawn in the accent colour.
struct hint {
  std::string key, label;
  bool primary = false;
  // Left out, from the last, while the footer's status would not fit beside it; lastOut ones
  // only once the other optional ones are.
  bool optional = false;
  bool lastOut = false;
};
struct chip {
  std::string label;
  Color c;
};

void drawBackground(const Layout& L, FrameCache& fc, Canvas& c);
// The background drawn whole, and the box outside which it is a vertical gradient.
void DrawWholeBackground(Image& img, const Layout& L = Layout640());
Rect RingsBox(const Layout& L = Layout640());
void drawHeader(const Layout& L, Canvas& c);
int drawLogo(Canvas& c, int x, int baseline, const Fonts::Size& t);
// The footer: the hints from the left, the status at the right in its colour.
// A status that does not fit gives way to statusBrief, when there is one, before it is cut.
void drawFooter(const Layout& L, Canvas& c, const std::vector<hint>& hints,
                const std::string& status, Color statusColor = pal::inkMuted,
                const std::string& statusBrief = "");
// The toast when there is one, else fallback, with the colour each is drawn in and the toast's
// shorter form.
struct footerText {
  std::string text;
  Color color;
  std::string brief;
};
// What the footer says of a download that runs in the background comes where no toast is.
footerText footerStatus(const Toast& toast, const InstallFlow& install, std::string fallback);
footerText footerStatus(const App& a, std::string fallback);
int keycap(const Layout& L, Canvas& c, int x, int cy, const std::string& text, Color bg, Color fg);
int badge(const Layout& L, Canvas& c, int xr, int cy, const std::string& text, Color col);
// Chips from (x, y) within maxW, on at most maxLines lines that end above maxBottom; the chips
// that do not fit become a last "+N" chip. Returns the bottom of the last line (of the first
// when none is drawn).
int drawChips(const Layout& L, Canvas& c, int x, int y, int maxW, const std::vector<chip>& chips,
              int maxLines, int maxBottom = 1 << 20);
void drawCard(const Layout& L, Canvas& c, Rect r);
// text wrapped at maxW on at most maxLines lines; when more would follow, the last line ends in
// an ellipsis.
std::vector<std::string> wrapLines(std::string_view text, int maxW, const MeasureFunc& measure,
                                   size_t maxLines);
// "1.5 MB", "12 KB", "300 B"; "? MB" for an unknown size.
std::string humanSize(int64_t n);
// Always in MB with one decimal, as progress counts up: "0.0 MB", "3.4 MB".
std::string megabytes(int64_t n);
std::string humanCount(int64_t n);

// A remote picture fitted into r, or its placeholder; the picture is asked for after the frame.
// With scaleNow a picture that is in but not yet at r's size is scaled in this frame (a small
// one), not in the background.
void drawPicture(const App& a, FrameCache& fc, Canvas& c, std::string_view ref, Rect r, int radius,
                 const std::string& failText, bool scaleNow = false);
std::string metaLine(const Game& g);
// "by Ana · v1.2": the author's part left out when there is no author, the version's when
// withVersion is false or there is none.
std::string creditLine(const Game& g, bool withVersion);
// The details page's description, wrapped; kept in fc while the game and its state stay.
const std::vector<descLine>& descLines(const Fonts* fonts, FrameCache& fc, const Game& g,
                                       const InstallInfo& info, const Layout& L = Layout640());
std::vector<chip> gameChips(const Game& g);
std::string downloadsLine(int64_t n);

}  // namespace pn
