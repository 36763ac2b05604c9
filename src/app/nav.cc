// What a button does: the chords that work everywhere, then the dialog or the screen's own.
#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"

namespace pn {

void App::handleButton(Button b, bool down) {
  rep.Handle(b, down, now());
  held[static_cast<size_t>(b)] = down;
  if (down) press(b);
}

void App::press(Button b) {
  dirty = true;
  toast.clear();
  auto isHeld = [&](Button o) { return held[static_cast<size_t>(o)]; };
  bool chord = (b == Button::Start && isHeld(Button::Select)) ||
               (b == Button::Select && isHeld(Button::Start));
  if (b == Button::Menu || chord) {
    install.Cancel();
    quit = true;
    return;
  }
  if (confirm) return pressConfirm(*this, b);
  ScreenOf(screen).press(*this, b);
}

void App::updateAll() {
  if (!catalog.cat) return;
  int n = 0;
  for (uint32_t i : catalog.Updates(*inst)) {
    const Game& g = catalog.cat->Games[i];
    if (install.Running(g.Slug) || install.Place(g.Slug)) continue;
    install.waiting.push_back(g);
    install.failed.erase(g.Slug);
    ++n;
  }
  if (n == 0) return;
  if (!install.batch) install.batch = UpdateBatch{};
  logf("update all: {} games queued", n);
  dirty = true;
  if (!install.dl) startNext();
}

const std::vector<uint32_t>& App::searchResults() {
  static const std::vector<uint32_t> kNone;
  if (!catalog.cat) return kNone;
  // The search keeps to the tab it was opened on, which stays the catalog's meanwhile.
  return search.Results(*catalog.cat, catalog.Generation(), catalog.Visible(*inst));
}

void App::SetCatalog(Catalog c) {
  catalog.Set(std::move(c));
}

void App::openDetails(const Game& g) {
  details.Open(g);
  screen = ScreenId::Details;
}

int App::maxDescTop() {
  if (!details.game) return 0;
  const Game& g = *details.game;
  int n = static_cast<int>(descLines(fonts.get(), frame, g, ReadInstallInfo(*inst, g)).size());
  return std::max(0, n - layout::kDescLines);
}

}  // namespace pn
