#include "app/app.h"
#include "app/render.h"

namespace pn {

std::string withoutV(const std::string& version) {
  return !version.empty() && version[0] == 'v' ? version.substr(1) : version;
}

ImagePtr image(App& a, const std::string& ref, int w, int h) {
  ImagePtr img = a.imgs->Get(ref);
  if (!img) return nullptr;
  if (img->W == w && img->H == h) return img;
  scaledKey key{ref, w, h};
  if (auto it = a.scaled.find(key); it != a.scaled.end()) return it->second;
  if (a.scaled.size() > 24) {
    // Forget the ready copies; those still being scaled arrive later.
    std::erase_if(a.scaled, [](const auto& kv) { return kv.second != nullptr; });
  }
  // A picture about the panel's size scales within a frame's work; a larger one is scaled in
  // the background, and the placeholder shows until it is ready.
  constexpr int64_t kInline = 640 * 480;
  if (int64_t{img->W} * img->H <= kInline) {
    auto copy = std::make_shared<const Image>(Scale(*img, w, h));
    a.scaled[key] = copy;
    return copy;
  }
  a.scaled[key] = nullptr;
  a.pending->fetch_add(1);
  auto q = a.msgs;
  a.spawn([q, img, key](const Context&) {
    msgScaled m{key.ref, key.w, key.h, nullptr};
    try {
      m.img = std::make_shared<const Image>(Scale(*img, key.w, key.h));
    } catch (const std::bad_alloc&) {
      m.img = nullptr;  // stays a placeholder
    }
    q->Push(std::move(m));
  });
  return nullptr;
}

void drawPicture(App& a, Canvas& c, const std::string& ref, Rect r, int radius,
                 const std::string& failText) {
  if (!ref.empty()) a.shownRefs.insert(ref);
  ImagePtr img = a.imgs->Get(ref);
  ImagePtr scaledImg;
  Rect f = r;
  if (img) {
    f = FitRect(img->W, img->H, r);
    if (f.W() > 0 && f.H() > 0) scaledImg = image(a, ref, f.W(), f.H());
  }
  if (img && (scaledImg || f.W() <= 0 || f.H() <= 0)) {
    if (f.W() != r.W() || f.H() != r.H()) c.RoundRect(r, radius, pal::shadow);
    if (scaledImg) c.DrawImage(*scaledImg, f, radius);
    return;
  }
  c.RoundRect(r, radius, pal::raised);
  std::string text = ref.empty() || a.imgs->Failed(ref) ? failText : "Loading\xe2\x80\xa6";
  // A text only where it fits; small slots show the emblem.
  if (r.H() >= 60 && !text.empty() && c.Measure(StyleRegular, 16, text) <= r.W() - 8) {
    c.TextCenter(r.x0 + r.W() / 2, r.y0 + r.H() / 2 + 6, text, StyleRegular, 16, pal::inkMuted);
  } else {
    int in = r.W() / 5;
    DrawCartridge(c, {r.x0 + in, r.y0 + in, r.x1 - in, r.y1 - in}, pal::hairline, pal::surface);
  }
}

namespace {

void drawTabs(App& a, Canvas& c) {
  int S = 0;
  for (const char* name : kTabLabels) S += c.Measure(StyleBold, 16, name) + 30;
  int x = 558 - S;
  x += keycap(c, x, 28, "L1", pal::raised, pal::inkDim) + 6;
  for (int t = 0; t < 4; ++t) {
    int w = c.Measure(StyleBold, 16, kTabLabels[t]);
    bool current = t == a.tab;
    if (current) c.RoundRect({x, 13, x + w + 26, 43}, 15, pal::accent);
    c.Text(x + 13, 34, kTabLabels[t], StyleBold, 16, current ? pal::ink : pal::inkDim);
    x += w + 30;
  }
  keycap(c, x + 2, 28, "R1", pal::raised, pal::inkDim);
}

void drawRow(App& a, Canvas& c, const Game& g, Rect r, bool selected) {
  if (selected) {
    c.RoundRect(r, 12, pal::rowSelBg);
    c.RoundBorder(r, 12, 2, pal::accent);
  } else {
    c.RoundRect(r, 12, pal::rowBg);
  }
  drawPicture(a, c, g.CoverThumbURL, {r.x0 + 4, r.y0 + 4, r.x0 + 68, r.y0 + 68}, 9, "");
  int st = a.inst->Status(g);
  int R = r.x1 - 12;
  if (st == Installed) R = r.x1 - badge(c, r.x1 - 12, r.y0 + 24, "INSTALLED", pal::success) - 20;
  if (st == UpdateAvailable) R = r.x1 - badge(c, r.x1 - 12, r.y0 + 24, "UPDATE", pal::warning) - 20;
  Color titleCol = selected ? pal::ink : Lerp(pal::ink, pal::inkDim, 0.25);
  std::string title = Truncate(g.Title, R - (r.x0 + 68) - 12, c.Measurer(StyleBold, 18));
  c.Text(r.x0 + 80, r.y0 + 31, title, StyleBold, 18, titleCol);
  std::string sub = "by " + g.Author;
  if (!g.Release.Version.empty()) sub += " \xc2\xb7 v" + withoutV(g.Release.Version);
  c.Text(r.x0 + 80, r.y0 + 55, Truncate(sub, r.W() - 92, c.Measurer(StyleRegular, 16)),
         StyleRegular, 16, pal::inkDim);
}

std::string downloadsText(int64_t n) {
  return n == 1 ? "1 download" : humanCount(n) + " downloads";
}

}  // namespace

std::vector<chip> gameChips(const Game& g) {
  std::vector<chip> chips;
  if (!g.Genre.empty()) chips.push_back({g.Genre, pal::genreTint});
  if (g.VibeCoded) chips.push_back({"VIBE CODED", pal::aiMade});
  if (!g.CloneOf.empty()) chips.push_back({"Clone of " + g.CloneOf, pal::accentSoft});
  return chips;
}

std::string downloadsLine(int64_t n) {
  return "\xe2\x86\x93 " + downloadsText(n);
}

namespace {

void drawPane(App& a, Canvas& c, const Game& g) {
  c.RoundRect({386, 64, 628, 436}, 14, pal::surface);
  std::string pic = !g.Screenshots.empty() ? g.Screenshots[0] : g.CoverURL;
  drawPicture(a, c, pic, {396, 74, 618, 74 + 2 * 222 / 3}, 9, "No screenshot");
  auto bold = c.Measurer(StyleBold, 20);
  auto title = Wrap(g.Title, 218, bold, 3);
  if (title.size() > 2) {
    title.resize(2);
    title[1] = Truncate(title[1] + "\xe2\x80\xa6", 218, bold);
  }
  int y = 250;
  for (size_t i = 0; i < title.size(); ++i)
    c.Text(398, 250 + 24 * static_cast<int>(i), title[i], StyleBold, 20, pal::ink);
  y = 250 + 24 * (static_cast<int>(title.size()) - 1) + 22;
  if (title.empty()) y = 250 - 24 + 22;
  if (!g.Tagline.empty()) {
    auto reg = c.Measurer(StyleRegular, 16);
    size_t room = 4 - title.size();
    auto tag = Wrap(g.Tagline, 218, reg, room + 1);
    if (tag.size() > room) {
      tag.resize(room);
      if (!tag.empty()) tag.back() = Truncate(tag.back() + "\xe2\x80\xa6", 218, reg);
    }
    for (size_t i = 0; i < tag.size(); ++i)
      c.Text(398, y + 20 * static_cast<int>(i), tag[i], StyleRegular, 16, pal::inkDim);
    if (!tag.empty()) y = y + 20 * (static_cast<int>(tag.size()) - 1) + 20;
  }
  // The chips end clear of the size line, which stays within the pane.
  drawChips(c, 398, y + 2, 218, gameChips(g), 2, 402 - c.CapHeight(StyleRegular, 16) - 6);
  c.Text(398, 402,
         Truncate(humanSize(g.Release.Size) + " \xc2\xb7 v" + withoutV(g.Release.Version), 218,
                  c.Measurer(StyleRegular, 16)),
         StyleRegular, 16, pal::inkDim);
  c.Text(398, 423, downloadsLine(g.Downloads), StyleRegular, 16, pal::inkMuted);
}

}  // namespace

void drawCatalog(App& a, Canvas& c) {
  drawHeader(c);
  drawTabs(a, c);
  const auto& games = a.visible();
  int n = static_cast<int>(games.size());
  int t = a.tab;
  if (n > 0) {
    const auto& all = a.cat->Games;
    for (int i = 0; i < 5 && a.scroll[t] + i < n; ++i) {
      int idx = a.scroll[t] + i;
      drawRow(a, c, all[games[static_cast<size_t>(idx)]], {12, 64 + 75 * i, 374, 136 + 75 * i},
              idx == a.sel[t]);
    }
    if (n > 5) {
      c.RoundRect({377, 68, 380, 432}, 2, pal::surface);
      int L = std::max(1820 / n, 24);
      int T = 68 + a.scroll[t] * (364 - L) / std::max(n - 5, 1);
      c.RoundRect({377, T, 380, T + L}, 2, pal::accent);
    }
    const Game* g = nullptr;
    if (a.sel[t] >= 0 && a.sel[t] < n) g = &all[games[static_cast<size_t>(a.sel[t])]];
    if (g) drawPane(a, c, *g);
    int st = g ? a.inst->Status(*g) : NotInstalled;
    std::string action = st == Installed         ? "Reinstall"
                         : st == UpdateAvailable ? "Update"
                                                 : "Install";
    std::string status = !a.toast.empty() ? a.toast : fmt::format("{}/{}", a.sel[t] + 1, n);
    drawFooter(a, c, {{"A", "Details"}, {"X", action}, {"B", "Exit"}, {"L1/R1", "Tabs"}}, status);
    return;
  }
  drawCard(c, {80, 150, 560, 330});
  DrawCartridge(c, {300, 172, 340, 222}, pal::hairline, pal::raised);
  const char *title = "Nothing here yet", *line = "Check back soon for new homebrew.";
  if (a.tab == TabFeatured)
    title = "No featured games right now", line = "Browse All or New instead.";
  if (a.tab == TabInstalled) {
    title = "No games installed yet";
    line = "Pick one under All and press X to install.";
  }
  c.TextCenter(320, 266, title, StyleBold, 22, pal::ink);
  c.TextCenter(320, 296, line, StyleRegular, 17, pal::inkDim);
  drawFooter(a, c, {{"L1/R1", "Tabs"}, {"B", "Exit"}}, "");
}

}  // namespace pn
