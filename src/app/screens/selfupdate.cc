// PlayNook's update of itself: the build offered, what changed, and its download.
#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"
#include "base/text.h"

namespace pn {

void drawSelfUpdate(const App& a, FrameCache&, Canvas& c) {
  const Layout& L = a.layout();
  using Phase = SelfUpdate::Phase;
  const SelfUpdate& u = a.selfUpdate();
  drawHeader(L, c);
  drawCard(L, c, L.selfupdate.kCard);
  c.Text(L.selfupdate.kTextX, L.selfupdate.kVerbY, Text(Word::kUpdatePlayNook), type::kKeycap,
         pal::accentSoft);
  if (u.phase() == Phase::kUnsigned) {
    // Why nothing is offered, and what makes it work.
    c.Text(L.selfupdate.kTextX, L.selfupdate.kTitleY,
           Truncate(Text(Word::kNeedsSigned), L.selfupdate.kTextW, c.Measurer(type::kLarge)),
           type::kLarge, pal::ink);
    std::string why = u.error().Brief();
    auto lines = wrapLines(why + Say(Word::kSetAppKeys), L.selfupdate.kTextW,
                           c.Measurer(type::kBody), L.selfupdate.kNewsLines);
    for (size_t i = 0; i < lines.size(); ++i) {
      c.Text(L.selfupdate.kTextX,
             L.selfupdate.kNewsY + L.selfupdate.kNewsLineH * static_cast<int>(i + 1), lines[i],
             type::kBody, i == 0 ? pal::warning : pal::inkDim);
    }
    return drawFooter(L, c, {{"B", Say(Word::kBack)}}, "");
  }
  if (!u.release()) return drawFooter(L, c, {{"B", Say(Word::kBack)}}, "");
  const AppRelease& r = *u.release();
  c.Text(L.selfupdate.kTextX, L.selfupdate.kTitleY,
         Truncate(Say(Word::kPlayNookAvailable, r.version), L.selfupdate.kTextW,
                  c.Measurer(type::kTitle)),
         type::kTitle, pal::ink);
  c.Text(L.selfupdate.kTextX, L.selfupdate.kInfoY,
         Truncate(Say(Word::kYouHave, u.running(), kMiddleDot, humanSize(r.size)),
                  L.selfupdate.kTextW, c.Measurer(type::kBody)),
         type::kBody, pal::inkDim);
  std::string news = r.changelog.empty() ? Say(Word::kNoNotes) : r.changelog;
  auto lines =
      wrapLines(news, L.selfupdate.kTextW, c.Measurer(type::kBody), L.selfupdate.kNewsLines);
  for (size_t i = 0; i < lines.size(); ++i) {
    c.Text(L.selfupdate.kTextX, L.selfupdate.kNewsY + L.selfupdate.kNewsLineH * static_cast<int>(i),
           lines[i], type::kBody, pal::ink);
  }
  std::vector<hint> hints;
  std::string status, brief;
  Color col = pal::inkMuted;
  switch (u.phase()) {
    case Phase::kInstalling:
    case Phase::kInstalled: {
      double f = u.total() > 0 ? static_cast<double>(u.done()) / static_cast<double>(u.total()) : 0;
      f = std::clamp(f, 0.0, 1.0);
      c.RoundRect(L.selfupdate.kBar, L.selfupdate.kBar.H() / 2, pal::raised);
      if (int w = static_cast<int>(L.selfupdate.kBar.W() * f); w > 0)
        c.RoundRect(
            {L.selfupdate.kBar.x0, L.selfupdate.kBar.y0,
             L.selfupdate.kBar.x0 + std::max(w, L.selfupdate.kBar.H()), L.selfupdate.kBar.y1},
            L.selfupdate.kBar.H() / 2, pal::accent);
      status = u.phase() == Phase::kInstalled
                   ? Say(Word::kStartingPlayNook, r.version, kEllipsis)
                   : Say(Word::kDownloadingPercent, kEllipsis, static_cast<int>(100 * f));
      if (u.phase() == Phase::kInstalling) hints = {{"B", Say(Word::kCancel)}};
      break;
    }
    case Phase::kFailed:
      c.Text(L.selfupdate.kTextX, L.selfupdate.kStatusY,
             Truncate(u.error().Brief(), L.selfupdate.kTextW, c.Measurer(type::kBody)), type::kBody,
             pal::danger);
      status = Say(Word::kNothingChangedWifi);
      brief = Say(Word::kNothingChanged);
      hints = {{"A", Say(Word::kTryAgain), true}, {"B", Say(Word::kBack)}};
      break;
    case Phase::kCancelled:
      status = Say(Word::kCancelledNothingChanged);
      brief = Say(Word::kCancelled);
      hints = {{"A", Say(Word::kInstall), true}, {"B", Say(Word::kBack)}};
      break;
    case Phase::kNoted:
      c.Text(
          L.selfupdate.kTextX, L.selfupdate.kStatusY,
          Truncate(Say(Word::kSentBack, u.running()), L.selfupdate.kTextW, c.Measurer(type::kBody)),
          type::kBody, pal::warning);
      status = Say(Word::kStartsAgain);
      hints = {{"A", Say(Word::kTryAgainAnyway), true}, {"B", Say(Word::kBack)}};
      break;
    default:
      hints = {{"A", Say(Word::kInstall), true}, {"B", Say(Word::kBack)}};
      status = Say(Word::kStartsAgain);
      break;
  }
  drawFooter(L, c, hints, status, col, brief);
}

void Press::selfUpdate(const App& a, Actions& act, Button b) {
  using Phase = SelfUpdate::Phase;
  Phase p = a.selfUpdate().phase();
  if (p == Phase::kInstalled) return;
  if (p == Phase::kInstalling) {
    if (b == Button::B) act.cancelSelf();
    return;
  }
  if (b == Button::B) {
    act.back();
  } else if (b == Button::A) {
    // Games first: the update ends PlayNook, which would cut a download short.
    if (a.install().Count() > 0) {
      act.tell(ToastKind::Neutral, Say(Word::kUpdatesOnceDone));
      act.back();
      return;
    }
    act.installSelf();
  }
}

}  // namespace pn
