#include "app/app.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"
#include "base/text.h"

namespace pn {

int skipSeconds(const Calibrator& cal, Instant now) {
  auto [idx, n] = cal.Index();
  // Steps below kRequired cannot be skipped, and without a current button there is nothing to wait
  // for.
  if (idx < Calibrator::kRequired || !cal.Current()) return -1;
  double left = std::chrono::duration<double>(cal.SkipIn(now)).count();
  // Adding 0.99 before the cut rounds up: 4.2 s left shows 5, exactly 4 s shows 4.
  return static_cast<int>(left + 0.99);
}

void drawCalibrate(const App& a, FrameCache& fc, Canvas& c) {
  const Layout& L = a.layout();
  drawHeader(L, c);
  c.TextRight(L.setup.kTitleRight, L.setup.kTitleY, Text(Word::kControllerSetup), type::kButton,
              pal::inkDim);
  if (!a.calibration()) return drawFooter(L, c, {}, "");
  const Calibrator& cal = *a.calibration();
  auto [idx, n] = cal.Index();
  auto current = cal.Current();
  fc.calibSecs = skipSeconds(cal, a.now());  // what this frame shows
  if (current) {
    c.TextCenter(L.kCenterX, L.setup.kStepY, Say(Word::kStepOf, idx + 1, n), type::kLabel,
                 pal::accentSoft);
    c.TextCenter(L.kCenterX, L.setup.kPromptY,
                 Say(Word::kPressButton, ToUpperASCII(ButtonName(*current))), type::kPrompt,
                 pal::ink);
    std::string instr(Text(Word::kLearnButtons));
    if (int left = fc.calibSecs; left >= 0) {
      instr = Say(Word::kWaitToSkip, left);
    }
    c.TextCenter(L.kCenterX, L.setup.kLineY, instr, type::kLarge, pal::inkDim);
  }
  for (size_t i = 0; i < CalibrationOrder.size(); ++i) {
    int col = static_cast<int>(i % L.setup.kTilesPerRow),
        row = static_cast<int>(i / L.setup.kTilesPerRow);
    Rect tile = L.setup.kTile.Add(L.setup.kTilePitchX * col, L.setup.kTilePitchY * row);
    int mid = tile.x0 + tile.W() / 2;
    Button btn = CalibrationOrder[i];
    std::string name(ButtonName(btn));
    bool isCurrent = current && static_cast<int>(i) == idx;
    const Binding* bound = cal.Map.Find(btn);
    bool isBound = bound != nullptr;
    if (isCurrent) {
      c.RoundRect(tile, L.setup.kTileRadius, pal::rowSelBg);
      c.RoundBorder(tile, L.setup.kTileRadius, L.setup.kTileBorder, pal::accent);
    } else if (isBound) {
      c.RoundRect(tile, L.setup.kTileRadius, WithAlpha(pal::success, 34));
    } else {
      c.RoundRect(tile, L.setup.kTileRadius, pal::surface);
    }
    c.TextCenter(mid, tile.y0 + L.setup.kTileNameY, ToUpperASCII(name), type::kSubtitle,
                 isBound || isCurrent ? pal::ink : pal::inkMuted);
    if (isBound) {
      c.TextCenter(mid, tile.y0 + L.setup.kTileStateY, bound->String(), type::kSmall, pal::success);
    } else {
      bool skipped = std::find(cal.Skipped.begin(), cal.Skipped.end(), btn) != cal.Skipped.end();
      std::string state =
          skipped ? Text(Word::kSkipped)
                  : (static_cast<int>(i) < Calibrator::kRequired ? Text(Word::kRequired)
                                                                 : Text(Word::kOptional));
      c.TextCenter(mid, tile.y0 + L.setup.kTileStateY, state, type::kSmall, pal::inkMuted);
    }
  }
  drawFooter(L, c, {}, idx < Calibrator::kRequired ? Text(Word::kNoInputExits) : "");
}

// The set-up learns from raw events, not buttons.
void Press::calibrate(const App&, Actions&, Button) {}

}  // namespace pn
