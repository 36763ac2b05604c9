#include "app/app.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"

namespace pn {

void drawError(const App& a, FrameCache&, Canvas& c) {
  const Layout& L = a.layout();
  drawHeader(L, c);
  drawCard(L, c, L.err.kCard);
  // An exclamation mark in a ring.
  c.Circle(L.kCenterX, L.err.kMarkY, L.err.kRingR, WithAlpha(pal::danger, 50));
  c.Circle(L.kCenterX, L.err.kMarkY, L.err.kMarkR, pal::danger);
  c.Fill(L.err.kBangBar.Add(L.kCenterX, L.err.kMarkY), pal::ink);
  c.Fill(L.err.kBangDot.Add(L.kCenterX, L.err.kMarkY), pal::ink);
  errState e = a.err().value_or(errState{});
  c.TextCenter(L.kCenterX, L.err.kTitleY, e.title, type::kTitle, pal::ink);
  auto mono = c.Measurer(type::kMonoLarge);
  // A message that needs more than two lines gives way to its brief form before it is cut.
  bool overflows = wrapLines(e.msg, L.err.kMsgW, mono, 3).size() > 2;
  std::vector<std::string> lines =
      wrapLines(overflows && !e.brief.empty() ? e.brief : e.msg, L.err.kMsgW, mono, 2);
  for (size_t i = 0; i < lines.size(); ++i) {
    c.TextCenter(L.kCenterX, L.err.kMsgY + L.err.kMsgLineH * static_cast<int>(i), lines[i],
                 type::kMonoLarge, pal::warning);
  }
  int y = L.err.kMsgY + L.err.kMsgLineH * static_cast<int>(lines.size()) + L.err.kMsgToHints;
  // Each hint centred with its dot before it.
  for (const std::string& h : e.hints) {
    int half = (c.Measure(type::kLead, h) + L.err.kHintDotGap) / 2;
    c.Circle(L.kCenterX + 4 - half, y - 6, L.err.kHintDotR, pal::accentSoft);
    c.Text(L.kCenterX + L.err.kHintDotGap - half, y, h, type::kLead, pal::inkDim);
    y += L.err.kHintLineH;
  }
  std::vector<hint> hints = {{"A", Say(Word::kExit), true}};
  std::string fallback;
  switch (e.kind) {
    case errCatalog:
      hints = {{"A", Say(Word::kRetry), true}, {"B", Say(Word::kExit)}};
      fallback = a.config().ServerHost();
      break;
    case errDownload:
      hints = {{"A", Say(Word::kRetry), true}, {"B", Say(Word::kBack)}};
      break;
    case errLedger:
      hints = {{"A", Say(Word::kContinue), true}, {"B", Say(Word::kExit)}};
      break;
    case errConfig:
      break;
  }
  auto [status, col, brief] = footerStatus(a, fallback);
  drawFooter(L, c, hints, status, col, brief);
}

void Press::error(const App& a, Actions& act, Button b) {
  if (!a.err()) return;
  switch (a.err()->kind) {
    case errCatalog:
      if (b == Button::A)
        act.loadCatalog();
      else if (b == Button::B)
        act.quit();
      break;
    case errDownload:
      if (b == Button::A && a.details().game) {
        act.startInstall(*a.details().game);
      } else if (b == Button::B) {
        act.back();  // to the details, the error gone
      }
      break;
    case errConfig:
      if (b == Button::A || b == Button::B) act.quit();
      break;
    case errLedger:
      if (b == Button::A)
        act.browse();
      else if (b == Button::B)
        act.quit();
      break;
  }
}

}  // namespace pn
