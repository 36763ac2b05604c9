#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"

namespace pn {

int loadingDot(Instant now) {
  int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return static_cast<int>(((ms / 250) % 3 + 3) % 3);
}

void drawLoading(const App& a, FrameCache& fc, Canvas& c) {
  using namespace layout;
  using namespace layout::loading;
  int cap = c.CapHeight(type::kLogo);
  int n = c.Measure(type::kLogo, "PlayNook");
  int h = static_cast<int>(cap * 1.4), w = 4 * h / 5;
  int L = kCenterX - (w + n + kLogoGap) / 2;
  int top = kLogoY - cap - (h - cap) / 2;
  DrawCartridge(c, {L, top, L + w, top + h}, pal::accent, pal::accentSoft);
  int pw = c.Text(L + w + kLogoGap, kLogoY, "Play", type::kLogo, pal::ink);
  c.Text(L + w + kLogoGap + pw, kLogoY, "Nook", type::kLogo, pal::accentSoft);
  c.TextCenter(kCenterX, kTagY, Text(Word::kTagline), type::kLarge, pal::inkDim);
  int lit = loadingDot(a.now());
  fc.loadingLit = lit;  // what this frame shows
  for (int i = 0; i < 3; ++i) {
    c.Circle(kCenterX + kDotPitch * (i - 1), kDotsY, kDotR, i == lit ? pal::accent : pal::raised);
  }
  // A long host is cut to the screen's width less the margins.
  std::string connecting = Say(Word::kConnectingTo, a.config().ServerHost(), kEllipsis);
  if (c.Measure(type::kLarge, connecting) > kPanelW - 2 * kMargin) {
    connecting = Truncate(connecting, kPanelW - 2 * kMargin, c.Measurer(type::kLarge));
  }
  c.TextCenter(kCenterX, kHostY, connecting, type::kLarge, pal::ink);
  c.TextCenter(
      kCenterX, kVersionY,
      Say(Word::kVersionTag, a.config().Version) + " " + kMiddleDot + " " + a.config().Platform,
      type::kBody, pal::inkMuted);
}

void Press::loading(const App&, Actions& act, Button b) {
  if (b == Button::B) act.quit();
}

}  // namespace pn
