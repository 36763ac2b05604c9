#include "app/render.h"

#include <cstring>

#include <fmt/format.h>

#include "app/app.h"

namespace pn {

namespace pal {
const Color bgTop = Hex("#17132b"), bgBottom = Hex("#0b0915"), barBg = Hex("#120f22"),
            surface = Hex("#1e1936"), raised = Hex("#272047"), rowBg = Hex("#1a1630"),
            rowSelBg = Hex("#2c2454"), hairline = Hex("#2f2950"), accent = Hex("#6c5ce7"),
            accentSoft = Hex("#a99ffb"), ink = Hex("#f5efe6"), inkDim = Hex("#aaa2c6"),
            inkMuted = Hex("#726a94"), success = Hex("#46d39a"), warning = Hex("#ffb547"),
            aiMade = Hex("#ff7eb6"), danger = Hex("#ff6b6b"), genreTint = Hex("#5fd4c8"),
            shadow = Hex("#000000");
}  // namespace pal

const Rect shotRect{16, 66, 376, 306};
const Rect descRect{16, 314, 624, 436};

void render(App& a) {
  a.shownRefs.clear();
  Canvas c(&a.canvas, a.fonts.get());
  drawBackground(a, c);
  const std::string& s = a.screen;
  if (s == "loading")
    drawLoading(a, c);
  else if (s == "error")
    drawError(a, c);
  else if (s == "catalog")
    drawCatalog(a, c);
  else if (s == "details")
    drawDetails(a, c);
  else if (s == "download")
    drawDownload(a, c);
  else if (s == "done")
    drawDone(a, c);
  else if (s == "calibrate")
    drawCalibrate(a, c);
  if (a.confirm) drawConfirm(a, c);
  a.texts = std::move(c.Texts);
}

void drawBackground(App& a, Canvas& c) {
  if (!a.bg) {
    a.bg.emplace(640, 480);
    Canvas bc(&*a.bg, a.fonts.get());
    bc.VGradient({0, 0, 640, 480}, pal::bgTop, pal::bgBottom);
    std::vector<double> radii;
    for (int r = 260; r >= 20; r -= 20) radii.push_back(r);
    bc.Rings(60, 20, radii, WithAlpha(pal::accent, 5));
  }
  std::memcpy(c.Img->Pix.data(), a.bg->Pix.data(), std::min(c.Img->Pix.size(), a.bg->Pix.size()));
}

void drawHeader(Canvas& c) {
  c.Fill({0, 0, 640, 56}, pal::barBg);
  c.Fill({0, 55, 640, 56}, pal::hairline);
  drawLogo(c, 18, 36, 24);
}

int drawLogo(Canvas& c, int x, int baseline, double size) {
  int cap = c.CapHeight(StyleBold, size);
  int h = static_cast<int>(cap * 1.35), w = 4 * h / 5;
  int top = baseline - cap - (h - cap) / 2;
  DrawCartridge(c, {x, top, x + w, top + h}, pal::accent, pal::accentSoft);
  int start = x + w + static_cast<int>(0.35 * size);
  int pw = c.Text(start, baseline, "Play", StyleBold, size, pal::ink);
  int nw = c.Text(start + pw, baseline, "Nook", StyleBold, size, pal::accentSoft);
  return start + pw + nw;
}

void drawFooter(App& a, Canvas& c, const std::vector<hint>& hints, const std::string& status) {
  c.Fill({0, 442, 640, 480}, pal::barBg);
  c.Fill({0, 442, 640, 443}, pal::hairline);
  int x = 16;
  for (const hint& h : hints) {
    Color bg = h.key == "A" ? pal::accent : pal::raised;
    size_t start = 0;
    bool firstPart = true;
    for (;;) {
      size_t slash = h.key.find('/', start);
      std::string part =
          h.key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (!firstPart) x += 4;
      x += keycap(c, x, 461, part, bg, pal::ink);
      firstPart = false;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    int lw = c.Text(x + 7, 467, h.label, StyleRegular, 16, pal::inkDim);
    x += lw + 25;
  }
  if (!status.empty()) {
    Color col = pal::inkMuted;
    if (status == a.toast) {
      // A failure in red, a success in green; a cancellation is neither.
      if (status.find("failed") != std::string::npos)
        col = pal::danger;
      else if (status.find("cancelled") == std::string::npos)
        col = pal::success;
    }
    // The status takes what the hints leave, 16 px clear of the last one.
    int hintsEnd = hints.empty() ? 0 : x - 18;  // x is where a next hint would start
    int room = std::min(320, 624 - hintsEnd - 16);
    std::string s = room > 0 ? Truncate(status, room, c.Measurer(StyleRegular, 16)) : "";
    c.TextRight(624, 467, s, StyleRegular, 16, col);
  }
}

int keycap(Canvas& c, int x, int cy, const std::string& text, Color bg, Color fg) {
  int t = c.Measure(StyleBold, 14, text);
  int w = std::max(t + 12, 22);
  c.RoundRect({x, cy - 11, x + w, cy + 11}, 11, bg);
  c.Text(x + (w - t) / 2, cy + c.CapHeight(StyleBold, 14) / 2, text, StyleBold, 14, fg);
  return w;
}

int badge(Canvas& c, int xr, int cy, const std::string& text, Color col) {
  int t = c.Measure(StyleBold, 13, text);
  Rect r{xr - t - 16, cy - 11, xr, cy + 11};
  c.RoundRect(r, 11, WithAlpha(col, 46));
  c.RoundBorder(r, 11, 1, WithAlpha(col, 160));
  c.Text(r.x0 + 8, cy + c.CapHeight(StyleBold, 13) / 2, text, StyleBold, 13, col);
  return t + 16;
}

int drawChips(Canvas& c, int x, int y, int maxW, const std::vector<chip>& chips, int maxLines,
              int maxBottom) {
  // Lines of 24 px, 30 apart, only as many as end above maxBottom.
  maxLines = std::min(maxLines, maxBottom >= y + 24 ? (maxBottom - y - 24) / 30 + 1 : 0);
  if (maxLines <= 0 || chips.empty()) return y + 24;
  struct placed {
    std::string label;
    Color col;
    int x, y, w;
  };
  // Lays out the chips; false when they need more lines than allowed.
  auto layout = [&](const std::vector<chip>& list, std::vector<placed>* out) {
    out->clear();
    int cx = x, cy = y, lines = 1;
    for (const chip& ch : list) {
      std::string label = ch.label;
      int w = c.Measure(StyleBold, 14, label) + 18;
      if (w > maxW) {
        label = Truncate(label, maxW - 18, c.Measurer(StyleBold, 14));
        w = c.Measure(StyleBold, 14, label) + 18;
      }
      if (cx > x && x + maxW < cx + w) {
        if (lines >= maxLines) return false;
        cx = x;
        cy += 30;
        ++lines;
      }
      out->push_back({label, ch.c, cx, cy, w});
      cx += w + 6;
    }
    return true;
  };
  std::vector<placed> shown;
  if (!layout(chips, &shown)) {
    // What does not fit is counted in a last "+N" chip.
    for (size_t k = chips.size(); k-- > 0;) {
      std::vector<chip> some(chips.begin(), chips.begin() + static_cast<std::ptrdiff_t>(k));
      some.push_back({fmt::format("+{}", chips.size() - k), pal::inkDim});
      if (layout(some, &shown)) break;
    }
  }
  int lastLine = y;
  for (const placed& p : shown) {
    c.RoundRect({p.x, p.y, p.x + p.w, p.y + 24}, 7, WithAlpha(p.col, 40));
    c.Text(p.x + 9, p.y + 12 + c.CapHeight(StyleBold, 14) / 2, p.label, StyleBold, 14, p.col);
    lastLine = p.y;
  }
  return lastLine + 24;
}

void drawCard(Canvas& c, Rect r) {
  c.RoundRect(r.Add(0, 4), 18, WithAlpha(pal::shadow, 90));
  c.RoundRect(r, 18, pal::surface);
  c.RoundBorder(r, 18, 1, pal::hairline);
}

std::string humanSize(int64_t n) {
  if (n >= 1048576) return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576);
  if (n >= 1024) return fmt::format("{} KB", n / 1024);
  if (n <= 0) return "? MB";
  return fmt::format("{} B", n);
}

std::string humanCount(int64_t n) {
  if (n >= 1000000) return fmt::format("{:.1f}M", static_cast<double>(n) / 1000000);
  if (n >= 10000) return fmt::format("{}k", n / 1000);
  if (n >= 1000) return fmt::format("{:.1f}k", static_cast<double>(n) / 1000);
  return fmt::format("{}", n);
}

}  // namespace pn
