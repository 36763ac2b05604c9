// What a button does: the chords that work everywhere, then the dialog or the screen's own.
#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"

namespace pn {

// held_ is updated before press runs, so a chord is found whichever of its two buttons went down
// first. A release only updates the state.
void App::handleButton(Button b, bool down) {
  rep_.Handle(b, down, now_());
  held_[static_cast<size_t>(b)] = down;
  if (down) press(b);
}

void App::press(Button b) {
  dirty_ = true;
  toast_.clear();
  auto isHeld = [&](Button o) { return held_[static_cast<size_t>(o)]; };
  bool chord = (b == Button::Start && isHeld(Button::Select)) ||
               (b == Button::Select && isHeld(Button::Start));
  if (b == Button::Menu || chord) {
    install_.Cancel();
    quit_ = true;
    return;
  }
  if (nav_.confirm()) return Press::confirm(*this, *this, b);
  ScreenOf(nav_.screen()).press(*this, *this, b);
}

void App::updateAll() {
  if (!catalog_.cat) return;
  // The pointers lead into the catalog's own Games and hold only as long as that catalog does.
  std::vector<const Game*> games;
  for (uint32_t i : catalog_.Updates(*inst_)) games.push_back(&catalog_.cat->Games[i]);
  if (install_.UpdateAll(games) > 0) dirty_ = true;
}

void App::startInstall(const Game& g) {
  switch (install_.Install(g)) {
    case InstallFlow::Begun::kShown:
      details_.game = g;
      nav_.ClearError();
      nav_.ToDownload();
      break;
    case InstallFlow::Begun::kQueued:
      setToast(ToastKind::Neutral, Say(Word::kQueuedGame, g.Title));
      break;
    case InstallFlow::Begun::kAlreadyQueued:
      setToast(ToastKind::Neutral, Say(Word::kAlreadyQueued, g.Title));
      break;
  }
  dirty_ = true;
}

void App::enqueue(const Game& g) {
  dirty_ = true;
  if (install_.Enqueue(g))
    setToast(ToastKind::Neutral, Say(Word::kQueuedGame, g.Title));
  else
    setToast(ToastKind::Neutral, Say(Word::kAlreadyQueued, g.Title));
}

void App::showRunning() {
  install_.ToForeground();
  // What the done screen names.
  if (nav_.screen() != ScreenId::Details) details_.Open(install_.Current()->game);
  nav_.ToDownload();
}

void App::toBackground() {
  install_.ToBackground();
  nav_.FromDownload();
}

void App::openSearch() {
  search_.Open(catalog_.tab);
  nav_.Show(ScreenId::Search);
}

void App::apply(FlowOutcome out) {
  dirty_ = true;
  if (out.screen) nav_.Show(*out.screen);
  if (out.failure) showError(errDownload, *out.failure);
  if (out.toast) toast_ = std::move(*out.toast);
}

const std::vector<uint32_t>& App::searchResults() {
  static const std::vector<uint32_t> kNone;
  if (!catalog_.cat) return kNone;
  std::optional<Narrowing> job;
  const std::vector<uint32_t>* now = catalog_.Search(search_.Typed(), *inst_, &job);
  if (job) {
    bool started = jobs_->Start([n = std::move(*job)](const Context&) -> Message {
      return msgSearched{n.listing, n.gen, n.installGen,
                         std::make_shared<const std::vector<uint32_t>>(
                             Narrowed(*n.base, *n.keys, n.listing.query))};
    });
    // A runner that stops takes no job.
    if (!started) now = &catalog_.List(search_.Typed(), *inst_);
  }
  // Until a job's results come, those of the text before stay on screen.
  if (now) search_.shown = search_.text;
  const auto& found = now ? *now : catalog_.List(search_.ShownListing(), *inst_);
  catalog_.List(TabListing(search_.tab), *inst_);  // the count searched is shown
  // The results may have changed since the last press (a new catalog, an install).
  search_.Clamp(static_cast<int>(found.size()));
  return found;
}

void App::openDetails(const Game& g) {
  details_.Open(g);
  nav_.Show(ScreenId::Details);
}

int App::maxDescTop() {
  const Layout& L = layout_;
  if (!details_.game) return 0;
  const Game& g = *details_.game;
  int n = static_cast<int>(
      descLines(fonts_.get(), frame_, g, ReadInstallInfo(*inst_, g), layout_).size());
  return std::max(0, n - L.kDescLines);
}

}  // namespace pn
