#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"

namespace pn {

void drawConfirm(const App& a, Canvas& c) {
  const Layout& L = a.layout();
  const confirmState& d = *a.confirm();
  c.Fill({0, 0, L.kPanelW, L.kPanelH}, WithAlpha(pal::shadow, 170));
  drawCard(L, c, L.dialog.kCard);
  c.TextCenter(L.kCenterX, L.dialog.kTitleY,
               Truncate(d.title, L.dialog.kTitleW, c.Measurer(type::kTitle)), type::kTitle,
               pal::ink);
  auto body = Wrap(d.body, L.dialog.kBodyW, c.Measurer(type::kLead));
  for (size_t i = 0; i < body.size(); ++i) {
    c.TextCenter(L.kCenterX, L.dialog.kBodyY + L.dialog.kBodyLineH * static_cast<int>(i), body[i],
                 type::kLead, pal::inkDim);
  }
  struct Btn {
    Rect r;
    Color fill;
    std::string label, key;
    Color capBg;
  } buttons[2] = {
      {L.dialog.kYes, d.kind == confirmDelete ? Hex("#c0392b") : pal::accent, d.yes, "A", pal::ink},
      {L.dialog.kNo, pal::raised, d.no, "B", pal::inkDim},
  };
  for (const Btn& b : buttons) {
    c.RoundRect(b.r, L.dialog.kButtonRadius, b.fill);
    // The key cap and the label centred together.
    int s = c.Measure(type::kButton, b.label);
    int kx = b.r.x0 + (b.r.W() - s - L.dialog.kKeyRoom) / 2;
    int kw = keycap(L, c, kx, b.r.y0 + b.r.H() / 2, b.key, b.capBg, b.fill);
    c.Text(kx + kw + L.dialog.kKeyGap, b.r.y0 + L.dialog.kLabelY, b.label, type::kButton, pal::ink);
  }
}

void Press::confirm(const App&, Actions& act, Button b) {
  if (b == Button::A) {
    confirmState c = *act.closeConfirm();
    if (c.kind == confirmQuit) {
      act.cancelAll();  // nothing is left half-downloaded
      act.quit();
      return;
    }
    if (c.kind == confirmUpdateAll) return act.updateAll();
    act.deleteGame(c.slug);
  } else if (b == Button::B) {
    act.closeConfirm();
  }
}

}  // namespace pn
