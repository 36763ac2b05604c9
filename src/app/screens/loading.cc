#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"

namespace pn {

int loadingDot(Instant now) {
  int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Each dot is lit for 250 ms: at 1300 ms the step is 5, which lights dot 2. Adding 3 before the
  // second remainder keeps a negative time in range, so -500 ms gives dot 1.
  return static_cast<int>(((ms / 250) % 3 + 3) % 3);
}

void drawLoading(const App& a, FrameCache& fc, Canvas& c) {
  const Layout& L = a.layout();
  int cap = c.CapHeight(type::kLogo);
  int n = c.Measure(type::kLogo, "PlayNook");
  int h = static_cast<int>(cap * 1.4), w = 4 * h / 5;
  int left = L.kCenterX - (w + n + L.loading.kLogoGap) / 2;
  int top = L.loading.kLogoY - cap - (h - cap) / 2;
  DrawCartridge(c, {left, top, left + w, top + h}, pal::accent, pal::accentSoft);
  int pw = c.Text(left + w + L.loading.kLogoGap, L.loading.kLogoY, "Play", type::kLogo, pal::ink);
  c.Text(left + w + L.loading.kLogoGap + pw, L.loading.kLogoY, "Nook", type::kLogo,
         pal::accentSoft);
  c.TextCenter(L.kCenterX, L.loading.kTagY, Text(Word::kTagline), type::kLarge, pal::inkDim);
  int lit = loadingDot(a.now());
  fc.loadingLit = lit;  // what this frame shows
  for (int i = 0; i < 3; ++i) {
    c.Circle(L.kCenterX + L.loading.kDotPitch * (i - 1), L.loading.kDotsY, L.loading.kDotR,
             i == lit ? pal::accent : pal::raised);
  }
  // A long host is cut to the screen's width less the margins.
  std::string connecting = Say(Word::kConnectingTo, a.config().ServerHost(), kEllipsis);
  if (c.Measure(type::kLarge, connecting) > L.kPanelW - 2 * L.kMargin) {
    connecting = Truncate(connecting, L.kPanelW - 2 * L.kMargin, c.Measurer(type::kLarge));
  }
  c.TextCenter(L.kCenterX, L.loading.kHostY, connecting, type::kLarge, pal::ink);
  c.TextCenter(
      L.kCenterX, L.loading.kVersionY,
      Say(Word::kVersionTag, a.config().Version) + " " + kMiddleDot + " " + a.config().Platform,
      type::kBody, pal::inkMuted);
}

void Press::loading(const App&, Actions& act, Button b) {
  if (b == Button::B) act.quit();
}

}  // namespace pn
