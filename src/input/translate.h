// Raw events to logical button changes, and auto-repeat of held buttons.
// Time is always passed in by the caller.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <set>
#include <vector>

#include "input/buttons.h"

namespace pn {

// Durations (auto-repeat, calibration, download speed) on a clock that never jumps: a handheld
// sets its wall clock when it joins Wi-Fi.
using Clock = std::chrono::steady_clock;
static_assert(Clock::is_steady);
using Instant = Clock::time_point;
using Duration = Clock::duration;

class Translator {
 public:
  Keymap Map;
  // Only changes of each button's state are reported, in AllButtons order.
  std::vector<ButtonEvent> Feed(const RawEvent& ev);

 private:
  std::array<bool, AllButtons.size()> held_{};
};

Translator NewTranslator(const Keymap& k);

class Repeater {
 public:
  Duration Delay{};
  Duration Rate{};
  std::set<Button> Buttons;

  void Handle(Button b, bool down, Instant now);
  // The button to press again now, if a repeat is due.
  std::optional<Button> Due(Instant now);
  // When the next repeat is due, if one is pending.
  std::optional<Instant> Next() const;

 private:
  Button btn_ = Button::Up;
  bool active_ = false;
  Instant next_{};
};

Repeater NewRepeater(Duration delay, Duration rate, std::set<Button> buttons);

}  // namespace pn
