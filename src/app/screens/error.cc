#include "app/app.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"

namespace pn {

void drawError(const App& a, FrameCache&, Canvas& c) {
  drawHeader(c);
  using namespace layout;
  using namespace layout::err;
  drawCard(c, kCard);
  // An exclamation mark in a ring.
  c.Circle(kCenterX, kMarkY, kRingR, WithAlpha(pal::danger, 50));
  c.Circle(kCenterX, kMarkY, kMarkR, pal::danger);
  c.Fill(kBangBar.Add(kCenterX, kMarkY), pal::ink);
  c.Fill(kBangDot.Add(kCenterX, kMarkY), pal::ink);
  errState e = a.err().value_or(errState{});
  c.TextCenter(kCenterX, kTitleY, e.title, type::kTitle, pal::ink);
  auto mono = c.Measurer(type::kMonoLarge);
  // A message that needs more than two lines gives way to its brief form before it is cut.
  bool overflows = wrapLines(e.msg, kMsgW, mono, 3).size() > 2;
  std::vector<std::string> lines =
      wrapLines(overflows && !e.brief.empty() ? e.brief : e.msg, kMsgW, mono, 2);
  for (size_t i = 0; i < lines.size(); ++i) {
    c.TextCenter(kCenterX, kMsgY + kMsgLineH * static_cast<int>(i), lines[i], type::kMonoLarge,
                 pal::warning);
  }
  int y = kMsgY + kMsgLineH * static_cast<int>(lines.size()) + kMsgToHints;
  // Each hint centred with its dot before it.
  for (const std::string& h : e.hints) {
    int half = (c.Measure(type::kLead, h) + kHintDotGap) / 2;
    c.Circle(kCenterX + 4 - half, y - 6, kHintDotR, pal::accentSoft);
    c.Text(kCenterX + kHintDotGap - half, y, h, type::kLead, pal::inkDim);
    y += kHintLineH;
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
  drawFooter(c, hints, status, col, brief);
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
