// What every button does on every screen.
#include "app/app.h"

namespace pn {

void App::handleButton(const Button& b, bool down) {
  rep.Handle(b, down, now());
  held[b] = down;
  if (down) press(b);
}

void App::press(const Button& b) {
  dirty = true;
  toast.clear();
  bool chord = (b == "start" && held["select"]) || (b == "select" && held["start"]);
  if (b == "menu" || chord) {
    cancelDownload();
    quit = true;
    return;
  }
  if (confirm) return pressConfirm(b);
  if (screen == "loading") {
    if (b == "b") quit = true;
  } else if (screen == "error") {
    pressError(b);
  } else if (screen == "catalog") {
    pressCatalog(b);
  } else if (screen == "details") {
    pressDetails(b);
  } else if (screen == "download") {
    if (b == "b") cancelDownload();
  } else if (screen == "done") {
    if (b == "a" || b == "b") screen = "details";
  }
}

void App::pressConfirm(const Button& b) {
  if (b == "a") {
    confirmState c = *confirm;
    confirm.reset();
    if (c.kind == confirmQuit) {
      quit = true;
      return;
    }
    if (Error e = inst->Uninstall(c.slug)) {
      toast = "Delete failed: " + e.text();
      logf("uninstall {}: {}", c.slug, e.text());
    } else {
      auto g = gameBySlug(c.slug);
      toast = "Deleted " + (g ? g->Title : std::string());
      logf("uninstalled {}", c.slug);
    }
    clampSel();
  } else if (b == "b") {
    confirm.reset();
  }
}

void App::pressError(const Button& b) {
  if (!err) return;
  switch (err->kind) {
    case errCatalog:
      if (b == "a")
        loadCatalog();
      else if (b == "b")
        quit = true;
      break;
    case errDownload:
      if (b == "a" && detail) {
        startInstall(*detail);
      } else if (b == "b") {
        screen = "details";
        err.reset();
      }
      break;
    case errConfig:
      if (b == "a" || b == "b") quit = true;
      break;
  }
}

void App::pressCatalog(const Button& b) {
  int n = static_cast<int>(visible().size());
  int& s = sel[tab];
  if (b == "a") {
    if (auto g = selected()) openDetails(*g);
  } else if (b == "x") {
    if (auto g = selected()) {
      detail = *g;
      shot = 0;
      descTop = 0;
      startInstall(*g);
    }
  } else if (b == "b") {
    confirm = confirmState{confirmQuit,
                           "Leave PlayNook?",
                           "Your games stay on the SD card, ready to play.",
                           "Leave",
                           "Stay",
                           ""};
  } else if (b == "l1" || b == "l2") {
    tab = static_cast<Tab>((tab + 3) % 4);
  } else if (b == "r1" || b == "r2") {
    tab = static_cast<Tab>((tab + 1) % 4);
  } else if (b == "up") {
    if (s > 0) --s;
  } else if (b == "down") {
    if (s < n - 1) ++s;
  } else if (b == "left") {
    s -= 5;
  } else if (b == "right") {
    s += 5;
  }
  // Files may have come and gone behind the program's back: look again on entering the tab.
  if (tab == TabInstalled && (b == "l1" || b == "l2" || b == "r1" || b == "r2")) {
    tabLists[TabInstalled].valid = false;
  }
  clampSel();
}

void App::pressDetails(const Button& b) {
  if (!detail) return;
  int k = static_cast<int>(detail->Screenshots.size());
  if (b == "a" || b == "x") {
    startInstall(*detail);
  } else if (b == "b") {
    screen = "catalog";
    clampSel();
  } else if (b == "y") {
    if (inst->Status(*detail) != NotInstalled) {
      confirm = confirmState{confirmDelete,
                             "Delete " + detail->Title + "?",
                             "This removes the ROM and its box art from your SD card. Save files "
                             "are kept.",
                             "Delete",
                             "Keep",
                             detail->Slug};
    }
  } else if (b == "l1" || b == "left") {
    if (k >= 2) shot = (shot + k - 1) % k;
  } else if (b == "r1" || b == "right") {
    if (k >= 2) shot = (shot + 1) % k;
  } else if (b == "up") {
    if (descTop > 0) --descTop;
  } else if (b == "down") {
    if (descTop < maxDescTop()) ++descTop;
  }
}

void App::SetCatalog(Catalog c) {
  cat = std::move(c);
  titleKeys = TitleKeys(cat->Games);
  for (auto& t : tabLists) t.valid = false;
}

const std::vector<uint32_t>& App::visible() {
  static const std::vector<uint32_t> kNone;
  if (!cat) return kNone;
  tabList& t = tabLists[tab];
  // Only the Installed tab depends on what is installed.
  uint64_t gen = tab == TabInstalled ? inst->Generation() : 0;
  if (!t.valid || t.installGen != gen) {
    auto m = inst;
    t.idx = TabOrder(cat->Games, titleKeys, tab, [m](const Game& g) { return m->Status(g); });
    t.installGen = gen;
    t.valid = true;
  }
  return t.idx;
}

const Game* App::selected() {
  const auto& v = visible();
  int s = sel[tab];
  if (s < 0 || s >= static_cast<int>(v.size())) return nullptr;
  return &cat->Games[v[static_cast<size_t>(s)]];
}

void App::clampSel() {
  int n = static_cast<int>(visible().size());
  int& s = sel[tab];
  int& sc = scroll[tab];
  if (s >= n) s = n - 1;
  if (s < 0) s = 0;
  if (sc > s) sc = s;
  if (s >= sc + 5) sc = s - 4;
  if (sc > std::max(n - 5, 0)) sc = std::max(n - 5, 0);
  if (sc < 0) sc = 0;
}

void App::openDetails(const Game& g) {
  detail = g;
  shot = 0;
  descTop = 0;
  screen = "details";
}

std::optional<Game> App::gameBySlug(const std::string& slug) const {
  if (!cat) return std::nullopt;
  for (const Game& g : cat->Games) {
    if (g.Slug == slug) return g;
  }
  return std::nullopt;
}

void App::cancelDownload() {
  if (dlCancel) dlCancel();
}

}  // namespace pn
