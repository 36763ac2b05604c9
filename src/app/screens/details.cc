#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.h"
#include "app/render.h"

namespace pn {

std::vector<chip> gameChips(const Game& g);
std::string downloadsLine(int64_t n);

namespace {
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
std::string DayForm(const Time& t) {
  Civil c = ToCivil(t);
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}
std::string MonthYear(const Time& t) {
  Civil c = ToCivil(t);
  return fmt::format("{} {:04d}", kMonths[c.month - 1], c.year);
}
}  // namespace

std::string metaLine(const Game& g) {
  // fmt rather than "literal" + string: GCC 12 warns wrongly about the latter (-Wrestrict).
  std::vector<std::string> parts = {fmt::format("v{}", withoutV(g.Release.Version)),
                                    humanSize(g.Release.Size)};
  if (g.Release.SHA256.size() >= 8)
    parts.push_back(fmt::format("sha {}", g.Release.SHA256.substr(0, 8)));
  if (!g.License.empty()) parts.push_back(g.License);
  if (!g.Release.CreatedAt.IsZero())
    parts.push_back(fmt::format("released {}", DayForm(g.Release.CreatedAt)));
  else if (!g.PublishedAt.IsZero())
    parts.push_back(fmt::format("released {}", DayForm(g.PublishedAt)));
  if (!g.AITools.empty()) parts.push_back(fmt::format("made with {}", g.AITools));
  return fmt::format("{}", fmt::join(parts, " \xc2\xb7 "));
}

std::vector<descLine> descLines(App& a, const Game& g) {
  std::string installed;
  if (a.inst->Status(g) == UpdateAvailable) {
    if (auto e = a.inst->Get(g.Slug); e && !e->Version.empty()) installed = e->Version;
  }
  std::string key = g.Slug + "@" + g.Release.Version + "@" + installed;
  if (key == a.descMemo.slug) return a.descMemo.lines;
  Canvas m(nullptr, a.fonts.get());
  auto reg = m.Measurer(StyleRegular, 16), bold = m.Measurer(StyleBold, 16);
  std::vector<descLine> lines;
  auto add = [&](const std::string& text, const MeasureFunc& f, int style) {
    for (auto& l : Wrap(text, 572, f)) lines.push_back({l, style});
  };
  auto changelog = [&] {
    add("What's new in v" + withoutV(g.Release.Version), bold, 2);
    add(g.Release.Changelog, reg, 0);
  };
  if (!installed.empty()) {
    // Same version, another file: the release was rebuilt, not a newer one.
    if (withoutV(installed) == withoutV(g.Release.Version)) {
      add("Rebuilt: the store has a new file for v" + withoutV(installed) + ".", bold, 3);
    } else {
      add("Update available: you have v" + withoutV(installed) + ", the store has v" +
              withoutV(g.Release.Version) + ".",
          bold, 3);
    }
    if (!g.Release.Changelog.empty()) changelog();
    lines.push_back({"", 0});
  }
  add(metaLine(g), reg, 1);
  if (!g.Description.empty()) {
    lines.push_back({"", 0});
    add(g.Description, reg, 0);
  }
  if (!g.Release.Changelog.empty() && installed.empty()) {
    lines.push_back({"", 0});
    changelog();
  }
  if (!g.SourceURL.empty()) {
    lines.push_back({"", 0});
    add("Source: " + g.SourceURL, reg, 1);
  }
  a.descMemo = {key, lines};
  return lines;
}

int App::maxDescTop() {
  if (!detail) return 0;
  return std::max(0, static_cast<int>(descLines(*this, *detail).size()) - 5);
}

void drawDetails(App& a, Canvas& c) {
  if (!a.detail) return drawHeader(c);
  const Game g = *a.detail;
  int st = a.inst->Status(g);
  bool installed = st != NotInstalled;
  drawHeader(c);
  if (st == Installed) badge(c, 622, 28, "INSTALLED", pal::success);
  if (st == UpdateAvailable) badge(c, 622, 28, "UPDATE", pal::warning);

  int k = static_cast<int>(g.Screenshots.size());
  std::string pic = k ? g.Screenshots[static_cast<size_t>(a.shot % k)] : g.CoverURL;
  c.RoundRect(shotRect, 12, pal::shadow);
  drawPicture(a, c, pic, shotRect, 12, "No screenshot");
  if (k >= 2) {
    std::string counter = fmt::format("\xe2\x80\xb9  {}/{}  \xe2\x80\xba", a.shot % k + 1, k);
    int cw = c.Measure(StyleBold, 15, counter);
    c.RoundRect({350 - cw, 272, 368, 298}, 13, WithAlpha(pal::shadow, 170));
    c.Text(359 - cw, 290, counter, StyleBold, 15, pal::ink);
  }

  auto b22 = c.Measurer(StyleBold, 22);
  auto title = Wrap(g.Title, 232, b22);
  if (title.size() > 3) {
    title.resize(3);
    title[2] = Truncate(title[2] + "\xe2\x80\xa6", 232, b22);
  }
  for (size_t i = 0; i < title.size(); ++i)
    c.Text(392, 88 + 26 * static_cast<int>(i), title[i], StyleBold, 22, pal::ink);
  int b = 88 + 26 * static_cast<int>(title.size());
  auto reg = c.Measurer(StyleRegular, 16);
  c.Text(392, b, Truncate("by " + g.Author, 232, reg), StyleRegular, 16, pal::inkDim);
  int y = b + 12;
  if (!g.Tagline.empty() && title.size() < 3) {
    auto tag = Wrap(g.Tagline, 232, reg);
    size_t room = 3 - title.size();
    if (tag.size() > room) {
      tag.resize(room);
      tag.back() = Truncate(tag.back() + "\xe2\x80\xa6", 232, reg);
    }
    for (size_t i = 0; i < tag.size(); ++i)
      c.Text(392, b + 32 + 20 * static_cast<int>(i), tag[i], StyleRegular, 16, pal::inkMuted);
    y = b + 24 + 20 * static_cast<int>(tag.size());
  }
  // Chips never reach under the main button.
  int B = drawChips(c, 392, y + 6, 232, gameChips(g), 2, (installed ? 222 : 268) - 6);
  std::string stats = downloadsLine(g.Downloads);
  if (!g.UpdatedAt.IsZero()) stats += " \xc2\xb7 " + MonthYear(g.UpdatedAt);
  if (B + 24 <= (installed ? 212 : 258)) {
    c.Text(392, B + 24, Truncate(stats, 232, reg), StyleRegular, 16, pal::inkMuted);
  }

  int top = 268;
  if (installed) {
    Rect del{392, 268, 624, 306};
    c.RoundRect(del, 12, pal::surface);
    c.RoundBorder(del, 12, 1, WithAlpha(pal::danger, 120));
    int kw = keycap(c, 404, 287, "Y", WithAlpha(pal::danger, 70), pal::ink);
    c.Text(404 + kw + 10, 293, "Delete", StyleBold, 17, pal::danger);
    top = 222;
  }
  c.RoundRect({392, top, 624, top + 38}, 12, pal::accent);
  int kw = keycap(c, 404, top + 19, "A", pal::ink, pal::accent);
  std::string word = st == Installed ? "Reinstall" : st == UpdateAvailable ? "Update" : "Install";
  std::string label = word + "  \xc2\xb7  " + humanSize(g.Release.Size);
  if (st == UpdateAvailable) {
    auto e = a.inst->Get(g.Slug);
    bool rebuilt = e && withoutV(e->Version) == withoutV(g.Release.Version);
    label = Truncate(rebuilt ? "Get the rebuilt file" : "Update to v" + withoutV(g.Release.Version),
                     202 - kw, c.Measurer(StyleBold, 17));
  }
  c.Text(404 + kw + 10, top + 25, label, StyleBold, 17, pal::ink);

  c.RoundRect(descRect, 12, pal::surface);
  auto lines = descLines(a, g);
  int n = static_cast<int>(lines.size()), V = 5;
  int first = std::min(a.descTop, std::max(0, n - V));
  for (int i = 0; i < V && first + i < n; ++i) {
    const descLine& l = lines[static_cast<size_t>(first + i)];
    Style s = l.style >= 2 ? StyleBold : StyleRegular;
    Color col = l.style == 0   ? Lerp(pal::ink, pal::inkDim, 0.2)
                : l.style == 1 ? pal::accentSoft
                : l.style == 2 ? pal::ink
                               : pal::warning;
    c.Text(30, 337 + 20 * i, l.text, s, 16, col);
  }
  if (n > V) {
    c.RoundRect({614, 324, 618, 426}, 2, pal::raised);
    int P = std::max(102 * V / n, 16);
    int T = 324 + (102 - P) * first / std::max(n - V, 1);
    c.RoundRect({614, T, 618, T + P}, 2, pal::accentSoft);
  }
  std::vector<hint> hints = {{"A", word}};
  if (installed) hints.push_back({"Y", "Delete"});
  hints.push_back({"B", "Back"});
  if (k >= 2) hints.push_back({"\xe2\x86\x90\xe2\x86\x92", "Shots"});
  std::string status =
      !a.toast.empty() ? a.toast : (n > V ? "\xe2\x86\x91\xe2\x86\x93 Scroll" : "");
  drawFooter(a, c, hints, status);
}

}  // namespace pn
