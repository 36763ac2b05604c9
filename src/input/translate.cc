/*
 * Turns raw events into button changes by testing each one against every bound button, and times
 * the repeats of a held button from the instants the caller passes in.
 */
#include "input/translate.h"

namespace pn {

Translator NewTranslator(const Keymap& k) {
  Translator t;
  t.Map = k;
  return t;
}

std::vector<ButtonEvent> Translator::Feed(const RawEvent& ev) {
  std::vector<ButtonEvent> out;
  for (Button b : AllButtons) {
    const Binding* binding = Map.Find(b);
    if (!binding) continue;
    Activity a = binding->active(ev);
    if (!a.applies) continue;
    bool& held = held_[static_cast<size_t>(b)];
    if (held == a.down) continue;
    held = a.down;
    out.push_back(ButtonEvent{b, a.down});
  }
  return out;
}

Repeater NewRepeater(Duration delay, Duration rate, std::set<Button> buttons) {
  Repeater r;
  r.Delay = delay;
  r.Rate = rate;
  r.Buttons = std::move(buttons);
  return r;
}

void Repeater::Handle(Button b, bool down, Instant now) {
  if (down) {
    if (Buttons.count(b)) {
      // The latest repeating button takes over with a full delay; releasing an earlier one then
      // changes nothing.
      btn_ = b;
      active_ = true;
      next_ = now + Delay;
    } else {
      active_ = false;  // pressing anything else stops the repeat
    }
  } else if (b == btn_) {
    active_ = false;
  }
}

std::optional<Button> Repeater::Due(Instant now) {
  if (!active_ || now < next_) return std::nullopt;
  // Counted from the due time, not from now, to keep the rhythm. With Rate 100 and a repeat due at
  // 400, a call at 430 sets 500, but one at 650 sets 750.
  next_ += Rate;
  if (next_ < now) next_ = now + Rate;  // fell behind: missed repeats are not made up
  return btn_;
}

std::optional<Instant> Repeater::Next() const {
  if (!active_) return std::nullopt;
  return next_;
}

}  // namespace pn
