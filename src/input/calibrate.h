// The guided learning of button bindings from raw events.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "input/buttons.h"
#include "input/translate.h"

namespace pn {

inline constexpr std::array<Button, 12> CalibrationOrder = {
    Button::Up, Button::Down, Button::Left, Button::Right, Button::A,     Button::B,
    Button::X,  Button::Y,    Button::L1,   Button::R1,    Button::Start, Button::Select};

class Calibrator {
 public:
  static constexpr int kRequired = 6;
  static constexpr Duration kSkipDelay = std::chrono::seconds(8);
  static constexpr Duration kNoInputLimit = std::chrono::seconds(30);

  Keymap Map;
  std::vector<Button> Skipped;

  // True when a new binding was learned.
  bool Feed(const RawEvent& ev, Instant now);
  // True when an optional step was skipped or the set-up was abandoned.
  bool Tick(Instant now);
  bool Done() const { return idx_ >= static_cast<int>(CalibrationOrder.size()); }
  bool Aborted() const { return aborted_; }
  std::optional<Button> Current() const;
  std::pair<int, int> Index() const { return {idx_, static_cast<int>(CalibrationOrder.size())}; }
  bool Skippable() const { return idx_ >= kRequired; }
  Duration SkipIn(Instant now) const;

 private:
  friend Calibrator NewCalibrator(Instant now);
  int idx_ = 0;
  std::optional<Binding> waitRelease_;
  Instant promptAt_{};
  Instant lastInput_{};
  bool aborted_ = false;
};

Calibrator NewCalibrator(Instant now);

}  // namespace pn
