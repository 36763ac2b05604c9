#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"

namespace pn {

void drawConfirm(const App& a, Canvas& c) {
  const confirmState& d = *a.confirm();
  c.Fill({0, 0, layout::kPanelW, layout::kPanelH}, WithAlpha(pal::shadow, 170));
  drawCard(c, {90, 140, 550, 340});
  c.TextCenter(320, 190, Truncate(d.title, 420, c.Measurer(type::kTitle)), type::kTitle, pal::ink);
  auto body = Wrap(d.body, 404, c.Measurer(type::kLead));
  for (size_t i = 0; i < body.size(); ++i) {
    c.TextCenter(320, 224 + 23 * static_cast<int>(i), body[i], type::kLead, pal::inkDim);
  }
  struct Btn {
    Rect r;
    Color fill;
    std::string label, key;
    Color capBg;
  } buttons[2] = {
      {{162, 280, 312, 320},
       d.kind == confirmDelete ? Hex("#c0392b") : pal::accent,
       d.yes,
       "A",
       pal::ink},
      {{328, 280, 478, 320}, pal::raised, d.no, "B", pal::inkDim},
  };
  for (const Btn& b : buttons) {
    c.RoundRect(b.r, 12, b.fill);
    int s = c.Measure(type::kButton, b.label);
    int kx = b.r.x0 + (150 - s - 32) / 2;
    int kw = keycap(c, kx, b.r.y0 + 20, b.key, b.capBg, b.fill);
    c.Text(kx + kw + 10, b.r.y0 + 26, b.label, type::kButton, pal::ink);
  }
}

void Press::confirm(App& a, Button b) {
  if (b == Button::A) {
    confirmState c = *a.confirm_;
    a.confirm_.reset();
    if (c.kind == confirmQuit) {
      a.install_.CancelAll();  // nothing is left half-downloaded
      a.quit_ = true;
      return;
    }
    if (c.kind == confirmUpdateAll) return a.updateAll();
    a.startDelete(c.slug);
  } else if (b == Button::B) {
    a.confirm_.reset();
  }
}

}  // namespace pn
