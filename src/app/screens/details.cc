#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"

namespace pn {

namespace {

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
  const Layout& L = a.layout();
  if (!a.details().game) return drawHeader(L, c);
  const DetailsView& d = a.details();
  const Game& g = *d.game;
  const InstallInfo info = a.installInfo(g);
  InstallStatus st = info.status;
  bool installed = st != NotInstalled;
  drawHeader(L, c);
  if (st == Installed)
    badge(L, c, L.details.kBadgeRight, L.details.kBadgeY, Text(Word::kBadgeInstalled),
          pal::success);
  if (st == UpdateAvailable)
    badge(L, c, L.details.kBadgeRight, L.details.kBadgeY, Text(Word::kBadgeUpdate), pal::warning);

  int k = static_cast<int>(g.Screenshots.size());
  std::string_view pic = k ? g.Screenshots[static_cast<size_t>(d.shot % k)] : g.CoverURL;
  c.RoundRect(L.kShot, L.kShotRadius, pal::shadow);
  drawPicture(a, fc, c, pic, L.kShot, L.kShotRadius, Say(Word::kNoScreenshot));
  if (k >= 2) {
    std::string counter = fmt::format("\xe2\x80\xb9  {}/{}  \xe2\x80\xba", d.shot % k + 1, k);
    int cw = c.Measure(type::kLabel, counter);
    int x0 = L.details.kCounterRight - L.details.kCounterPad - cw;
    c.RoundRect({x0, L.details.kCounterTop, L.details.kCounterRight, L.details.kCounterBottom},
                L.details.kCounterRadius, WithAlpha(pal::shadow, 170));
    c.Text(x0 + L.details.kCounterPad / 2, L.details.kCounterTextY, counter, type::kLabel,
           pal::ink);
  }

  auto title = wrapLines(g.Title, L.kInfoW, c.Measurer(type::kHeading), 3);
  for (size_t i = 0; i < title.size(); ++i)
    c.Text(L.kInfoX0, L.details.kTitleY + L.details.kTitleLineH * static_cast<int>(i), title[i],
           type::kHeading, pal::ink);
  int b = L.details.kTitleY + L.details.kTitleLineH * static_cast<int>(title.size());
  auto reg = c.Measurer(type::kBody);
  c.Text(L.kInfoX0, b, Truncate(creditLine(g, false), L.kInfoW, reg), type::kBody, pal::inkDim);
  int y = b + L.details.kCreditToChips;
  if (!g.Tagline.empty() && title.size() < 3) {
    auto tag = wrapLines(g.Tagline, L.kInfoW, reg, 3 - title.size());
    for (size_t i = 0; i < tag.size(); ++i)
      c.Text(L.kInfoX0, b + L.details.kTagGap + L.kDescLineH * static_cast<int>(i), tag[i],
             type::kBody, pal::inkMuted);
    y = b + L.details.kTagToChips + L.kDescLineH * static_cast<int>(tag.size());
  }
  // Chips never reach under the main button.
  int buttonTop = installed ? L.details.kButtonTopAbove : L.details.kButtonTop;
  int B = drawChips(L, c, L.kInfoX0, y + L.details.kChipsGap, L.kInfoW, gameChips(g), 2,
                    buttonTop - L.details.kChipsGap);
  std::string stats = downloadsLine(g.Downloads);
  if (!g.UpdatedAt.IsZero()) stats += std::string(" ") + kMiddleDot + " " + MonthYear(g.UpdatedAt);
  if (B + L.details.kStatsGap <= buttonTop - L.details.kStatsClear) {
    c.Text(L.kInfoX0, B + L.details.kStatsGap, Truncate(stats, L.kInfoW, reg), type::kBody,
           pal::inkMuted);
  }

  int top = buttonTop;
  if (installed) {
    Rect del{L.kInfoX0, L.details.kButtonTop, L.kInfoX1, L.details.kDeleteBottom};
    c.RoundRect(del, L.details.kButtonRadius, pal::surface);
    c.RoundBorder(del, L.details.kButtonRadius, 1, WithAlpha(pal::danger, 120));
    int kw = keycap(L, c, L.details.kButtonKeyX, del.y0 + del.H() / 2, "Y",
                    WithAlpha(pal::danger, 70), pal::ink);
    c.Text(L.details.kButtonKeyX + kw + L.details.kButtonTextGap, del.y0 + L.details.kButtonTextY,
           Text(Word::kDelete), type::kButton, pal::danger);
  }
  c.RoundRect({L.kInfoX0, top, L.kInfoX1, top + L.details.kButtonH}, L.details.kButtonRadius,
              pal::accent);
  int kw =
      keycap(L, c, L.details.kButtonKeyX, top + L.details.kButtonH / 2, "A", pal::ink, pal::accent);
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
        L.kInfoX1 - (L.details.kButtonKeyX + kw + L.details.kButtonTextGap) - L.details.kLabelRoom,
        c.Measurer(type::kButton));
  }
  c.Text(L.details.kButtonKeyX + kw + L.details.kButtonTextGap, top + L.details.kButtonTextY, label,
         type::kButton, pal::ink);

  c.RoundRect(L.kDesc, L.kDescRadius, pal::surface);
  const auto& lines = descLines(a.fonts(), fc, g, info, L);
  int n = static_cast<int>(lines.size()), V = L.kDescLines;
  int first = std::min(d.descTop, std::max(0, n - V));
  for (int i = 0; i < V && first + i < n; ++i) {
    const descLine& l = lines[static_cast<size_t>(first + i)];
    bool bold = l.style == LineStyle::Heading || l.style == LineStyle::Notice;
    c.Text(L.details.kDescTextX, L.details.kDescTextY + L.kDescLineH * i, l.text,
           bold ? type::kBodyBold : type::kBody, lineColor(l.style));
  }
  if (n > V) {
    const Rect& track = L.details.kDescTrack;
    c.RoundRect(track, L.cat.kScrollRadius, pal::raised);
    int P = std::max(track.H() * V / n, L.details.kDescThumbMinLen);
    int T = track.y0 + (track.H() - P) * first / std::max(n - V, 1);
    c.RoundRect({track.x0, T, track.x1, T + P}, L.cat.kScrollRadius, pal::accentSoft);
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
  drawFooter(L, c, hints, status, col, brief);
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
