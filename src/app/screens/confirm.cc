#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"

namespace pn {

void drawConfirm(const App& a, Canvas& c) {
  const confirmState& d = *a.confirm();
  c.Fill({0, 0, layout::kPanelW, layout::kPanelH}, WithAlpha(pal::shadow, 170));
  using namespace layout;
  using namespace layout::dialog;
  drawCard(c, kCard);
  c.TextCenter(kCenterX, kTitleY, Truncate(d.title, kTitleW, c.Measurer(type::kTitle)),
               type::kTitle, pal::ink);
  auto body = Wrap(d.body, kBodyW, c.Measurer(type::kLead));
  for (size_t i = 0; i < body.size(); ++i) {
    c.TextCenter(kCenterX, kBodyY + kBodyLineH * static_cast<int>(i), body[i], type::kLead,
                 pal::inkDim);
  }
  struct Btn {
    Rect r;
    Color fill;
    std::string label, key;
    Color capBg;
  } buttons[2] = {
      {kYes, d.kind == confirmDelete ? Hex("#c0392b") : pal::accent, d.yes, "A", pal::ink},
      {kNo, pal::raised, d.no, "B", pal::inkDim},
  };
  for (const Btn& b : buttons) {
    c.RoundRect(b.r, kButtonRadius, b.fill);
    // The key cap and the label centred together.
    int s = c.Measure(type::kButton, b.label);
    int kx = b.r.x0 + (b.r.W() - s - kKeyRoom) / 2;
    int kw = keycap(c, kx, b.r.y0 + b.r.H() / 2, b.key, b.capBg, b.fill);
    c.Text(kx + kw + kKeyGap, b.r.y0 + kLabelY, b.label, type::kButton, pal::ink);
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
