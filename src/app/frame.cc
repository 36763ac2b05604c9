#include "app/frame.h"

#include "app/app.h"
#include "app/render.h"
#include "app/screens/screens.h"

namespace pn {

void render(const App& a, FrameCache& fc) {
  fc.shownRefs.clear();
  Canvas c(&fc.canvas, a.fonts());
  c.SetTypeScale(a.layout().typeScale);
  fc.boxes.clear();
  if (fc.recordBoxes) c.Boxes = &fc.boxes;
  drawBackground(a.layout(), fc, c);
  ScreenOf(a.screen()).draw(a, fc, c);
  if (a.confirm()) drawConfirm(a, c);
  fc.texts = std::move(c.Texts);
}

}  // namespace pn
