#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"

namespace pn {

namespace {

using namespace layout;

std::string MonthYear(const Time& t) {
  Civil c = ToCivil(t);
  return Say(Word::kMonthYear, Text(kMonthNames[static_cast<size_t>(c.month - 1)]), c.year);
}

Color lineColor(LineStyle s) {
  switch (s) {
    case LineStyle::Body:
      return Lerp(pal::ink, pal::inkDim, 0.2);
    case LineStyle::Meta:
      return pal::accentSoft;
    case LineStyle::Heading:
      return pal::ink;
    case LineStyle::Notice:
      break;
  }
  return pal::warning;
}

}  // namespace

void drawDetails(const App& a, FrameCache& fc, Canvas& c) {
  if (!a.details().game) return drawHeader(c);
  const DetailsView& d = a.details();
  const Game& g = *d.game;
  const InstallInfo info = a.installInfo(g);
  InstallStatus st = info.status;
  bool installed = st != NotInstalled;
  drawHeader(c);
  if (st == Installed)
    badge(c, details::kBadgeRight, details::kBadgeY, Text(Word::kBadgeInstalled), pal::success);
  if (st == UpdateAvailable)
    badge(c, details::kBadgeRight, details::kBadgeY, Text(Word::kBadgeUpdate), pal::warning);

  int k = static_cast<int>(g.Screenshots.size());
  std::string_view pic = k ? g.Screenshots[static_cast<size_t>(d.shot % k)] : g.CoverURL;
  c.RoundRect(kShot, kShotRadius, pal::shadow);
  drawPicture(a, fc, c, pic, kShot, kShotRadius, Say(Word::kNoScreenshot));
  if (k >= 2) {
    std::string counter = fmt::format("\xe2\x80\xb9  {}/{}  \xe2\x80\xba", d.shot % k + 1, k);
    int cw = c.Measure(type::kLabel, counter);
    using namespace details;
    int x0 = kCounterRight - kCounterPad - cw;
    c.RoundRect({x0, kCounterTop, kCounterRight, kCounterBottom}, kCounterRadius,
                WithAlpha(pal::shadow, 170));
    c.Text(x0 + kCounterPad / 2, kCounterTextY, counter, type::kLabel, pal::ink);
  }

  auto title = wrapLines(g.Title, kInfoW, c.Measurer(type::kHeading), 3);
  for (size_t i = 0; i < title.size(); ++i)
    c.Text(kInfoX0, details::kTitleY + details::kTitleLineH * static_cast<int>(i), title[i],
           type::kHeading, pal::ink);
  int b = details::kTitleY + details::kTitleLineH * static_cast<int>(title.size());
  auto reg = c.Measurer(type::kBody);
  c.Text(kInfoX0, b, Truncate(creditLine(g, false), kInfoW, reg), type::kBody, pal::inkDim);
  int y = b + details::kCreditToChips;
  if (!g.Tagline.empty() && title.size() < 3) {
    auto tag = wrapLines(g.Tagline, kInfoW, reg, 3 - title.size());
    for (size_t i = 0; i < tag.size(); ++i)
      c.Text(kInfoX0, b + details::kTagGap + kDescLineH * static_cast<int>(i), tag[i], type::kBody,
             pal::inkMuted);
    y = b + details::kTagToChips + kDescLineH * static_cast<int>(tag.size());
  }
  // Chips never reach under the main button.
  int buttonTop = installed ? details::kButtonTopAbove : details::kButtonTop;
  int B = drawChips(c, kInfoX0, y + details::kChipsGap, kInfoW, gameChips(g), 2,
                    buttonTop - details::kChipsGap);
  std::string stats = downloadsLine(g.Downloads);
  if (!g.UpdatedAt.IsZero()) stats += std::string(" ") + kMiddleDot + " " + MonthYear(g.UpdatedAt);
  if (B + details::kStatsGap <= buttonTop - details::kStatsClear) {
    c.Text(kInfoX0, B + details::kStatsGap, Truncate(stats, kInfoW, reg), type::kBody,
           pal::inkMuted);
  }

  using details::kButtonKeyX, details::kButtonTextGap, details::kButtonH, details::kButtonRadius,
      details::kButtonTextY;
  int top = buttonTop;
  if (installed) {
    Rect del{kInfoX0, details::kButtonTop, kInfoX1, details::kDeleteBottom};
    c.RoundRect(del, kButtonRadius, pal::surface);
    c.RoundBorder(del, kButtonRadius, 1, WithAlpha(pal::danger, 120));
    int kw =
        keycap(c, kButtonKeyX, del.y0 + del.H() / 2, "Y", WithAlpha(pal::danger, 70), pal::ink);
    c.Text(kButtonKeyX + kw + kButtonTextGap, del.y0 + kButtonTextY, Text(Word::kDelete),
           type::kButton, pal::danger);
  }
  c.RoundRect({kInfoX0, top, kInfoX1, top + kButtonH}, kButtonRadius, pal::accent);
  int kw = keycap(c, kButtonKeyX, top + kButtonH / 2, "A", pal::ink, pal::accent);
  std::string word = installWords(st).action;
  std::string label = word + "  " + kMiddleDot + "  " + humanSize(g.Release.Size);
  int place = a.install().Place(g.Slug);
  // The footer's hint names what A does to this game, as the button does.
  std::string aWord = word;
  if (a.install().Running(g.Slug)) {
    aWord = Say(Word::kShow);
    label = std::string(installWords(a.install().Current()->from).doing) + "  " + kMiddleDot +
            "  " + aWord;
  } else if (place > 0) {
    aWord = Say(Word::kUnqueue);
    label = Say(Word::kQueuedUnqueue, place, kMiddleDot);
  } else if (a.install().Failed(g.Slug)) {
    aWord = Say(Word::kRetry);
    label = aWord + "  " + kMiddleDot + "  " + humanSize(g.Release.Size);
  } else if (st == UpdateAvailable) {
    bool rebuilt = withoutV(info.version) == withoutV(g.Release.Version);
    label = Truncate(
        rebuilt ? Say(Word::kGetRebuilt) : Say(Word::kUpdateToV, withoutV(g.Release.Version)),
        kInfoX1 - (kButtonKeyX + kw + kButtonTextGap) - details::kLabelRoom,
        c.Measurer(type::kButton));
  }
  c.Text(kButtonKeyX + kw + kButtonTextGap, top + kButtonTextY, label, type::kButton, pal::ink);

  c.RoundRect(kDesc, kDescRadius, pal::surface);
  const auto& lines = descLines(a.fonts(), fc, g, info);
  int n = static_cast<int>(lines.size()), V = kDescLines;
  int first = std::min(d.descTop, std::max(0, n - V));
  for (int i = 0; i < V && first + i < n; ++i) {
    const descLine& l = lines[static_cast<size_t>(first + i)];
    bool bold = l.style == LineStyle::Heading || l.style == LineStyle::Notice;
    c.Text(details::kDescTextX, details::kDescTextY + kDescLineH * i, l.text,
           bold ? type::kBodyBold : type::kBody, lineColor(l.style));
  }
  if (n > V) {
    const Rect& track = details::kDescTrack;
    c.RoundRect(track, cat::kScrollRadius, pal::raised);
    int P = std::max(track.H() * V / n, details::kDescThumbMinLen);
    int T = track.y0 + (track.H() - P) * first / std::max(n - V, 1);
    c.RoundRect({track.x0, T, track.x1, T + P}, cat::kScrollRadius, pal::accentSoft);
  }
  std::vector<hint> hints = {{"A", aWord, true}};
  if (installed) hints.push_back({"Y", Say(Word::kDelete)});
  hints.push_back({"B", Say(Word::kBack)});
  if (k >= 2) hints.push_back({"\xe2\x86\x90\xe2\x86\x92", Say(Word::kShots)});
  auto [status, col, brief] = footerStatus(a, n > V ? Say(Word::kScroll) : "");
  // Why the last background install of this game failed, until it is tried again.
  if (const std::string* why = a.install().Failed(g.Slug);
      why && a.toast().empty() && !a.install().InBackground()) {
    status = Say(Word::kFailedWhy, *why);
    col = pal::danger;
    brief = "";
  }
  drawFooter(c, hints, status, col, brief);
}

void Press::details(const App& a, Actions& act, Button b) {
  if (!a.details().game) return;
  DetailsView& d = act.detailsView();
  int k = static_cast<int>(d.game->Screenshots.size());
  switch (b) {
    case Button::A:
    case Button::X:
      if (a.install().Running(d.game->Slug)) {
        act.showRunning();
      } else if (act.unqueue(d.game->Slug)) {
        act.tell(ToastKind::Neutral, Say(Word::kRemovedFromQueue, d.game->Title));
      } else {
        act.startInstall(*d.game);
      }
      break;
    case Button::B:
      // Back to the search it was opened from, else to the catalog.
      act.back();
      act.clampSel();
      break;
    case Button::Y:
      if (a.inst().Status(*d.game) != NotInstalled) {
        act.openConfirm({confirmDelete, Say(Word::kDeleteTitle, d.game->Title),
                         Say(Word::kDeleteBody), Say(Word::kDelete), Say(Word::kKeep),
                         d.game->Slug.str()});
      }
      break;
    case Button::L1:
    case Button::Left:
      if (k >= 2) d.shot = (d.shot + k - 1) % k;
      break;
    case Button::R1:
    case Button::Right:
      if (k >= 2) d.shot = (d.shot + 1) % k;
      break;
    case Button::Up:
      if (d.descTop > 0) --d.descTop;
      break;
    case Button::Down:
      if (d.descTop < act.maxDescTop()) ++d.descTop;
      break;
    default:
      break;
  }
}

}  // namespace pn
