// PlayNook's update of itself: the build offered, what changed, and its download.
#include "app/app.h"
#include "app/layout.h"
#include "app/render.h"
#include "app/screens/screens.h"
#include "app/type.h"
#include "base/text.h"

namespace pn {

void drawSelfUpdate(const App& a, FrameCache&, Canvas& c) {
  using namespace layout::selfupdate;
  using Phase = SelfUpdate::Phase;
  const SelfUpdate& u = a.selfUpdate();
  drawHeader(c);
  drawCard(c, kCard);
  c.Text(kTextX, kVerbY, "UPDATE PLAYNOOK", type::kKeycap, pal::accentSoft);
  if (u.phase() == Phase::kUnsigned) {
    // Why nothing is offered, and what makes it work.
    c.Text(kTextX, kTitleY, Truncate(kNeedsSigned, kTextW, c.Measurer(type::kLarge)), type::kLarge,
           pal::ink);
    std::string why = u.error().Brief();
    auto lines = wrapLines(why +
                               "\n\nSet app_keys in playnook.json to the key its publisher signs "
                               "with (playnook-store index --key).",
                           kTextW, c.Measurer(type::kBody), kNewsLines);
    for (size_t i = 0; i < lines.size(); ++i) {
      c.Text(kTextX, kNewsY + kNewsLineH * static_cast<int>(i + 1), lines[i], type::kBody,
             i == 0 ? pal::warning : pal::inkDim);
    }
    return drawFooter(c, {{"B", "Back"}}, "");
  }
  if (!u.release()) return drawFooter(c, {{"B", "Back"}}, "");
  const AppRelease& r = *u.release();
  c.Text(kTextX, kTitleY,
         Truncate("PlayNook " + r.version + " is available", kTextW, c.Measurer(type::kTitle)),
         type::kTitle, pal::ink);
  c.Text(kTextX, kInfoY,
         Truncate(fmt::format("You have {} {} {}", u.running(), kMiddleDot, humanSize(r.size)),
                  kTextW, c.Measurer(type::kBody)),
         type::kBody, pal::inkDim);
  std::string news = r.changelog.empty() ? "No notes for this version." : r.changelog;
  auto lines = wrapLines(news, kTextW, c.Measurer(type::kBody), kNewsLines);
  for (size_t i = 0; i < lines.size(); ++i) {
    c.Text(kTextX, kNewsY + kNewsLineH * static_cast<int>(i), lines[i], type::kBody, pal::ink);
  }
  std::vector<hint> hints;
  std::string status, brief;
  Color col = pal::inkMuted;
  switch (u.phase()) {
    case Phase::kInstalling:
    case Phase::kInstalled: {
      double f = u.total() > 0 ? static_cast<double>(u.done()) / static_cast<double>(u.total()) : 0;
      f = std::clamp(f, 0.0, 1.0);
      c.RoundRect(kBar, kBar.H() / 2, pal::raised);
      if (int w = static_cast<int>(kBar.W() * f); w > 0)
        c.RoundRect({kBar.x0, kBar.y0, kBar.x0 + std::max(w, kBar.H()), kBar.y1}, kBar.H() / 2,
                    pal::accent);
      status = u.phase() == Phase::kInstalled
                   ? std::string("Starting PlayNook ") + r.version + kEllipsis
                   : fmt::format("Downloading{} {}%", kEllipsis, static_cast<int>(100 * f));
      if (u.phase() == Phase::kInstalling) hints = {{"B", "Cancel"}};
      break;
    }
    case Phase::kFailed:
      c.Text(kTextX, kStatusY, Truncate(u.error().Brief(), kTextW, c.Measurer(type::kBody)),
             type::kBody, pal::danger);
      status = "Nothing was changed. Check Wi-Fi and free space on the SD card";
      brief = "Nothing was changed";
      hints = {{"A", "Try again", true}, {"B", "Back"}};
      break;
    case Phase::kCancelled:
      status = "Cancelled. Nothing was changed";
      brief = "Cancelled";
      hints = {{"A", "Install", true}, {"B", "Back"}};
      break;
    case Phase::kNoted:
      c.Text(kTextX, kStatusY,
             Truncate("It did not start here before; you were sent back to " + u.running(), kTextW,
                      c.Measurer(type::kBody)),
             type::kBody, pal::warning);
      status = "PlayNook starts again when it is in place";
      hints = {{"A", "Try again anyway", true}, {"B", "Back"}};
      break;
    default:
      hints = {{"A", "Install", true}, {"B", "Back"}};
      status = "PlayNook starts again when it is in place";
      break;
  }
  drawFooter(c, hints, status, col, brief);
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
      act.tell(ToastKind::Neutral, "PlayNook updates itself once the downloads are done");
      act.back();
      return;
    }
    act.installSelf();
  }
}

}  // namespace pn
