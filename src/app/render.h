// Drawing of whole frames and the chrome every screen shares.
#pragma once

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "gfx/canvas.h"
#include "input/calibrate.h"

namespace pn {

class App;

namespace pal {
extern const Color bgTop, bgBottom, barBg, surface, raised, rowBg, rowSelBg, hairline, accent,
    accentSoft, ink, inkDim, inkMuted, success, warning, aiMade, danger, genreTint, shadow;
}
extern const Rect shotRect, descRect;
inline constexpr int infoColumnX0 = 392, infoColumnX1 = 624;

struct hint {
  std::string key, label;
};
struct chip {
  std::string label;
  Color c;
};

void render(App& a);
// The lit one of the loading screen's three dots: it moves every 250 ms.
int loadingDot(Instant now);
// The seconds the set-up screen shows before an optional button is skipped; -1 for none.
int skipSeconds(const Calibrator& cal, Instant now);
void drawBackground(App& a, Canvas& c);
void drawHeader(Canvas& c);
int drawLogo(Canvas& c, int x, int baseline, double size);
void drawFooter(App& a, Canvas& c, const std::vector<hint>& hints, const std::string& status);
int keycap(Canvas& c, int x, int cy, const std::string& text, Color bg, Color fg);
int badge(Canvas& c, int xr, int cy, const std::string& text, Color col);
// Chips from (x, y) within maxW, on at most maxLines lines that end above maxBottom; the chips
// that do not fit become a last "+N" chip. Returns the bottom of the last line (of the first
// when none is drawn).
int drawChips(Canvas& c, int x, int y, int maxW, const std::vector<chip>& chips, int maxLines,
              int maxBottom = 1 << 20);
void drawCard(Canvas& c, Rect r);
std::string humanSize(int64_t n);
std::string humanCount(int64_t n);

// A remote picture fitted into r, or its placeholder; and the scaled-copy cache.
void drawPicture(App& a, Canvas& c, const std::string& ref, Rect r, int radius,
                 const std::string& failText);
ImagePtr image(App& a, const std::string& ref, int w, int h);
std::string metaLine(const Game& g);
std::vector<struct descLine> descLines(App& a, const Game& g);
std::string withoutV(const std::string& version);

// Screens, one file each.
void drawLoading(App& a, Canvas& c);
void drawError(App& a, Canvas& c);
void drawCalibrate(App& a, Canvas& c);
void drawConfirm(App& a, Canvas& c);
void drawCatalog(App& a, Canvas& c);
void drawDetails(App& a, Canvas& c);
void drawDownload(App& a, Canvas& c);
void drawDone(App& a, Canvas& c);

}  // namespace pn
