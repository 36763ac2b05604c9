/*
 * Builds a keymap by asking for one button after another in CalibrationOrder. Feed turns a raw
 * event into a candidate binding and stores a press under the current button; Tick handles time,
 * giving up during the required prompts and skipping the later ones. Both advance idx_, and return
 * true when a prompt was settled or the calibration aborted.
 */
#include "input/calibrate.h"

namespace pn {

Calibrator NewCalibrator(Instant now) {
  Calibrator c;
  c.promptAt_ = c.lastInput_ = now;
  return c;
}

namespace {

enum class Kind { kNone, kPress, kRelease };

Kind Candidate(const RawEvent& ev, Binding* b) {
  if (ev.Type == kEvKey) {
    if (ev.Value == 2) return Kind::kNone;
    *b = Binding{"key", ev.Code, 0, 0, 0};
    return ev.Value == 1 ? Kind::kPress : ev.Value == 0 ? Kind::kRelease : Kind::kNone;
  }
  if (ev.Type == kEvAbs) {
    int d = absDirection(ev.Value, ev.AbsMin, ev.AbsMax);
    *b = Binding{"abs", ev.Code, d, ev.AbsMin, ev.AbsMax};
    // An axis back near its centre counts as the release.
    return d != 0 ? Kind::kPress : Kind::kRelease;
  }
  return Kind::kNone;
}

}  // namespace

bool Calibrator::Feed(const RawEvent& ev, Instant now) {
  if (Done() || aborted_) return false;
  Binding cand;
  Kind kind = Candidate(ev, &cand);
  if (kind == Kind::kNone) return false;
  // Until the bound input is let go nothing else is taken, so one press cannot fill two prompts.
  // Sign is not compared, as a centred axis yields 0.
  if (waitRelease_) {
    if (kind == Kind::kRelease && cand.Type == waitRelease_->Type &&
        cand.Code == waitRelease_->Code) {
      waitRelease_.reset();
      lastInput_ = promptAt_ = now;
    }
    return false;
  }
  if (kind != Kind::kPress) return false;
  // A press that is already taken still postpones the abort, but leaves the skip countdown
  // running.
  lastInput_ = now;
  for (auto& [name, b] : Map) {
    if (b.Same(cand)) return false;  // already taken: the prompt stays
  }
  Map.Set(CalibrationOrder[static_cast<size_t>(idx_)], cand);
  ++idx_;
  promptAt_ = now;
  waitRelease_ = cand;
  return true;
}

bool Calibrator::Tick(Instant now) {
  if (Done() || aborted_) return false;
  bool required = idx_ < kRequired;
  if (required && now - lastInput_ >= kNoInputLimit) {
    aborted_ = true;
    return true;
  }
  // Nothing is skipped while the last bound input is held; its release restarts the countdown.
  if (required || waitRelease_) return false;
  if (now - promptAt_ >= kSkipDelay) {
    Skipped.push_back(CalibrationOrder[static_cast<size_t>(idx_)]);
    ++idx_;
    promptAt_ = now;
    return true;
  }
  return false;
}

std::optional<Button> Calibrator::Current() const {
  if (Done() || aborted_) return std::nullopt;
  return CalibrationOrder[static_cast<size_t>(idx_)];
}

Duration Calibrator::SkipIn(Instant now) const {
  if (!Skippable() || Done()) return Duration::zero();
  Duration left = kSkipDelay - (now - promptAt_);
  return left < Duration::zero() ? Duration::zero() : left;
}

}  // namespace pn
