#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"
#include "base/text.h"

namespace pn {

void drawDownload(const App& a, FrameCache& fc, Canvas& c) {
  drawHeader(c);
  drawCard(c, {48, 96, 592, 396});
  if (!a.install().Current()) return drawFooter(c, {{"B", "Cancel"}}, "");
  const dlState& d = *a.install().Current();
  drawPicture(a, fc, c, d.game.CoverURL, {72, 120, 200, 248}, 12, "");
  c.Text(222, 142, ToUpperASCII(installWords(d.from).doing), type::kKeycap, pal::accentSoft);
  auto title = wrapLines(d.game.Title, 346, c.Measurer(type::kTitle), 2);
  for (size_t i = 0; i < title.size(); ++i)
    c.Text(222, 172 + 28 * static_cast<int>(i), title[i], type::kTitle, pal::ink);
  std::string by =
      "by " + d.game.Author + " " + kMiddleDot + " v" + withoutV(d.game.Release.Version);
  c.Text(222, 172 + 28 * static_cast<int>(title.size()), Truncate(by, 346, c.Measurer(type::kBody)),
         type::kBody, pal::inkDim);
  c.Text(222, 246, Truncate("\xe2\x86\x92 " + RomFilename(d.game), 346, c.Measurer(type::kMono)),
         type::kMono, pal::inkMuted);
  double f = d.total > 0 ? static_cast<double>(d.done) / static_cast<double>(d.total) : 0;
  f = std::clamp(f, 0.0, 1.0);
  c.RoundRect({72, 288, 568, 306}, 9, pal::raised);
  int w = static_cast<int>(496 * f);
  if (w > 0) c.RoundRect({72, 288, 72 + std::max(w, 18), 306}, 9, pal::accent);
  c.Text(72, 336, phaseName(d.phase) + std::string(kEllipsis), type::kButton, pal::ink);
  c.TextRight(568, 336, fmt::format("{}%", static_cast<int>(100 * f)), type::kButton, pal::ink);
  std::string detailLine = megabytes(d.done) + " of " + megabytes(d.total);
  if (d.speed > 0 && d.phase == DownloadPhase::Downloading) {
    detailLine +=
        std::string("  ") + kMiddleDot + "  " + humanSize(static_cast<int64_t>(d.speed)) + "/s";
    double r = static_cast<double>(d.total - d.done) / d.speed;
    if (r >= 1 && r < 3600) {
      int s = static_cast<int>(r);
      std::string left = s >= 60 ? fmt::format("{}m{}s", s / 60, s % 60) : fmt::format("{}s", s);
      detailLine += std::string("  ") + kMiddleDot + "  " + left + " left";
    }
  }
  c.Text(72, 362, detailLine, type::kBody, pal::inkDim);
  std::vector<hint> hints = {{"B", "Cancel"}, {"Y", "Browse"}};
  std::string status;
  if (a.install().Waiting() > 0) {
    hints.push_back({"X", "Cancel all"});
    status = fmt::format("{} queued", a.install().Waiting());
  }
  drawFooter(c, hints, status);
}

void Press::download(App& a, Button b) {
  if (b == Button::B) a.install_.Cancel();
  if (b == Button::X && a.install_.Waiting() > 0) a.install_.CancelAll();
  // Back to where the download was started from, while it goes on.
  if (b == Button::Y && a.install_.Current()) a.screen_ = a.install_.ToBackground();
}

void drawDone(const App& a, FrameCache&, Canvas& c) {
  drawHeader(c);
  drawCard(c, {70, 92, 570, 404});
  c.Circle(320, 156, 40, WithAlpha(pal::success, 45));
  c.Circle(320, 156, 31, pal::success);
  Line(c, 306, 157, 316, 167, 6, pal::bgBottom);
  Line(c, 316, 167, 335, 146, 6, pal::bgBottom);
  c.TextCenter(320, 236, a.install().DoneMsg(), type::kDisplay, pal::ink);
  if (const auto& g = a.details().game) {
    std::string t = g->Title + " v" + withoutV(g->Release.Version);
    c.TextCenter(320, 270, Truncate(t, 460, c.Measurer(type::kSubtitle)), type::kSubtitle,
                 pal::accentSoft);
  }
  c.TextCenter(320, 312, "Find it under " + std::string(a.platform().systemName), type::kLarge,
               pal::ink);
  c.TextCenter(320, 340, "in your games list.", type::kLarge, pal::inkDim);
  if (!a.install().DoneNote().empty()) {
    c.TextCenter(320, 378, Truncate(a.install().DoneNote(), 460, c.Measurer(type::kBody)),
                 type::kBody, pal::warning);
  }
  auto [status, col, brief] = footerStatus(a, "");
  drawFooter(c, {{"A", "OK", true}}, status, col, brief);
}

void Press::done(App& a, Button b) {
  if (b == Button::A || b == Button::B) a.screen_ = ScreenId::Details;
}

}  // namespace pn
