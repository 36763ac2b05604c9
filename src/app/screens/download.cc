#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"
#include "base/text.h"

namespace pn {

void drawDownload(const App& a, FrameCache& fc, Canvas& c) {
  const Layout& L = a.layout();
  drawHeader(L, c);
  drawCard(L, c, L.dl.kCard);
  if (!a.install().Current()) return drawFooter(L, c, {{"B", Say(Word::kCancel)}}, "");
  const dlState& d = *a.install().Current();
  // No "Loading…" for a cover already on screen a moment before: it is scaled to this size at
  // once (one picture, once), and the catalog's thumbnail stands in while the cover loads.
  std::string_view cover = d.game.CoverURL;
  if (!a.images().Peek(cover) && a.images().Peek(d.game.CoverThumbURL)) {
    if (!cover.empty()) fc.shownRefs.emplace(cover);
    cover = d.game.CoverThumbURL;
  }
  drawPicture(a, fc, c, cover, L.dl.kCover, L.dl.kCoverRadius, "", true);
  c.Text(L.dl.kTextX, L.dl.kVerbY, ToUpperASCII(installWords(d.from).doing), type::kKeycap,
         pal::accentSoft);
  if (auto [place, of] = a.install().BatchPlace(); of > 0) {
    c.TextRight(L.dl.kTextX + L.dl.kTextW, L.dl.kVerbY, Say(Word::kPlaceOf, place, of),
                type::kKeycap, pal::inkMuted);
  }
  auto title = wrapLines(d.game.Title, L.dl.kTextW, c.Measurer(type::kTitle), 2);
  for (size_t i = 0; i < title.size(); ++i)
    c.Text(L.dl.kTextX, L.dl.kTitleY + L.dl.kTitleLineH * static_cast<int>(i), title[i],
           type::kTitle, pal::ink);
  std::string by = creditLine(d.game, true);
  c.Text(L.dl.kTextX, L.dl.kTitleY + L.dl.kTitleLineH * static_cast<int>(title.size()),
         Truncate(by, L.dl.kTextW, c.Measurer(type::kBody)), type::kBody, pal::inkDim);
  c.Text(L.dl.kTextX, L.dl.kFileY,
         Truncate("\xe2\x86\x92 " + RomFilename(d.game), L.dl.kTextW, c.Measurer(type::kMono)),
         type::kMono, pal::inkMuted);
  double f = d.total > 0 ? static_cast<double>(d.done) / static_cast<double>(d.total) : 0;
  f = std::clamp(f, 0.0, 1.0);
  c.RoundRect(L.dl.kBar, L.dl.kBarRadius, pal::raised);
  int w = static_cast<int>(L.dl.kBar.W() * f);
  if (w > 0) {
    c.RoundRect(
        {L.dl.kBar.x0, L.dl.kBar.y0, L.dl.kBar.x0 + std::max(w, L.dl.kBarMinW), L.dl.kBar.y1},
        L.dl.kBarRadius, pal::accent);
  }
  c.Text(L.dl.kBar.x0, L.dl.kPhaseY, phaseName(d.phase) + std::string(kEllipsis), type::kButton,
         pal::ink);
  c.TextRight(L.dl.kBar.x1, L.dl.kPhaseY, Say(Word::kPercent, static_cast<int>(100 * f)),
              type::kButton, pal::ink);
  std::string detailLine = Say(Word::kPlaceOf, megabytes(d.done), megabytes(d.total));
  if (d.speed > 0 && d.phase == DownloadPhase::Downloading) {
    detailLine += std::string("  ") + kMiddleDot + "  " +
                  Say(Word::kPerSecond, humanSize(static_cast<int64_t>(d.speed)));
    double r = static_cast<double>(d.total - d.done) / d.speed;
    if (r >= 1 && r < 3600) {
      int s = static_cast<int>(r);
      std::string left = s >= 60 ? Say(Word::kMinSec, s / 60, s % 60) : Say(Word::kSec, s);
      detailLine += std::string("  ") + kMiddleDot + "  " + Say(Word::kTimeLeft, left);
    }
  }
  if (d.resumedAt >= 0 && d.total > 0 && d.retryIn == 0 && d.networkWait == 0) {
    c.TextRight(L.dl.kBar.x1, L.dl.kDetailY,
                Say(Word::kResumingAt, static_cast<int>(100 * d.resumedAt / d.total)), type::kBody,
                pal::accentSoft);
  }
  if (d.networkWait > 0) {
    c.Text(L.dl.kBar.x0, L.dl.kDetailY, Say(Word::kWaitingForWifi, kEllipsis), type::kBody,
           pal::warning);
  } else if (d.retryIn > 0) {
    c.Text(L.dl.kBar.x0, L.dl.kDetailY,
           Say(Word::kConnectionLost, kMiddleDot, d.retryIn, d.retryNext, d.retryTries),
           type::kBody, pal::warning);
  } else {
    c.Text(L.dl.kBar.x0, L.dl.kDetailY, detailLine, type::kBody, pal::inkDim);
  }
  std::vector<hint> hints = {{"B", Say(Word::kCancel)}, {"Y", Say(Word::kBrowse)}};
  std::string status;
  if (a.install().Waiting() > 0) {
    hints.push_back({"X", Say(Word::kCancelAll)});
    status = Say(Word::kQueued, a.install().Waiting());
  }
  drawFooter(L, c, hints, status);
}

void Press::download(const App& a, Actions& act, Button b) {
  if (b == Button::B) act.cancelDownload();
  if (b == Button::X && a.install().Waiting() > 0) act.cancelAll();
  // Back to where the download was started from, while it goes on.
  if (b == Button::Y && a.install().Current()) act.toBackground();
}

void drawDone(const App& a, FrameCache&, Canvas& c) {
  const Layout& L = a.layout();
  drawHeader(L, c);
  drawCard(L, c, L.done.kCard);
  c.Circle(L.kCenterX, L.done.kMarkY, L.done.kRingR, WithAlpha(pal::success, 45));
  c.Circle(L.kCenterX, L.done.kMarkY, L.done.kMarkR, pal::success);
  const Segment first = L.done.kTickFirst.Add(L.kCenterX, L.done.kMarkY),
                second = L.done.kTickSecond.Add(L.kCenterX, L.done.kMarkY);
  Line(c, first.x0, first.y0, first.x1, first.y1, L.done.kTickW, pal::bgBottom);
  Line(c, second.x0, second.y0, second.x1, second.y1, L.done.kTickW, pal::bgBottom);
  c.TextCenter(L.kCenterX, L.done.kMsgY, a.install().DoneMsg(), type::kDisplay, pal::ink);
  if (const auto& g = a.details().game) {
    std::string t = g->Title + " " + Say(Word::kVersionTag, withoutV(g->Release.Version));
    c.TextCenter(L.kCenterX, L.done.kGameY, Truncate(t, L.done.kTextW, c.Measurer(type::kSubtitle)),
                 type::kSubtitle, pal::accentSoft);
  }
  c.TextCenter(L.kCenterX, L.done.kWhereY, Say(Word::kFindItUnder, a.platform().systemName),
               type::kLarge, pal::ink);
  c.TextCenter(L.kCenterX, L.done.kListY, Text(Word::kInGamesList), type::kLarge, pal::inkDim);
  if (!a.install().DoneNote().empty()) {
    c.TextCenter(L.kCenterX, L.done.kNoteY,
                 Truncate(a.install().DoneNote(), L.done.kTextW, c.Measurer(type::kBody)),
                 type::kBody, pal::warning);
  }
  auto [status, col, brief] = footerStatus(a, "");
  drawFooter(L, c, {{"A", Say(Word::kOK), true}}, status, col, brief);
}

void Press::done(const App&, Actions& act, Button b) {
  if (b == Button::A || b == Button::B) act.back();
}

}  // namespace pn
