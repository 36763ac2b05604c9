/*
 * Checks what happens to raw events after they are read: the translator turns them into button
 * presses and releases, the repeater times the repeats of a held button, and the calibrator learns
 * a keymap by prompting for one button after another. Time is passed in as an argument, so delays
 * of many seconds are tested without waiting. The objects keep state between calls, so the order
 * of the calls within a test matters.
 */
#include <gtest/gtest.h>

#include "input/calibrate.h"
#include "input/translate.h"

namespace pn {
namespace {

using namespace std::chrono_literals;

// A made-up moment, counted from the clock's zero point.
Instant At(Duration d) {
  return Instant{} + d;
}
RawEvent Key(uint16_t code, int32_t v) {
  return RawEvent{kEvKey, code, v, 0, 0};
}
RawEvent Axis(uint16_t code, int32_t v, int32_t lo = 0, int32_t hi = 255) {
  return RawEvent{kEvAbs, code, v, lo, hi};
}

// Writes events as text in their order, "+" for down and "-" for up, each followed by a space.
std::string Str(const std::vector<ButtonEvent>& evs) {
  std::string s;
  for (auto& e : evs) s += std::string(ButtonName(e.button)) + (e.Down ? "+ " : "- ");
  return s;
}

TEST(Translator, AxisAndKeys) {
  Keymap k;
  k["up"] = Binding{"abs", 1, -1, 0, 255};
  k["down"] = Binding{"abs", 1, 1, 0, 255};
  k["a"] = Binding{"key", 57};
  k["x"] = Binding{"key", 57};  // one code bound to two buttons
  Translator t = NewTranslator(k);
  EXPECT_EQ(Str(t.Feed(Axis(1, 128))), "");
  EXPECT_EQ(Str(t.Feed(Axis(1, 0))), "up+ ");
  EXPECT_EQ(Str(t.Feed(Axis(1, 10))), "");  // further out: no change
  // A jump from one end to the other, with no neutral event between, releases the old direction
  // before it presses the new one.
  EXPECT_EQ(Str(t.Feed(Axis(1, 255))), "up- down+ ");
  EXPECT_EQ(Str(t.Feed(Axis(1, 128))), "down- ");
  EXPECT_EQ(Str(t.Feed(Key(57, 1))), "a+ x+ ");
  EXPECT_EQ(Str(t.Feed(Key(57, 2))), "");
  EXPECT_EQ(Str(t.Feed(Key(57, 0))), "a- x- ");
  EXPECT_EQ(Str(t.Feed(Key(57, 0))), "");  // release of a button not held
  EXPECT_EQ(Str(t.Feed(Key(99, 1))), "");
}

TEST(Repeater, DelayRateAndStops) {
  Repeater r = NewRepeater(400ms, 80ms, {Button::Up, Button::Down});
  r.Handle(Button::Down, true, At(0ms));
  EXPECT_FALSE(r.Due(At(399ms)));
  EXPECT_EQ(r.Due(At(400ms)), Button::Down);
  EXPECT_EQ(r.Due(At(480ms)), Button::Down);
  EXPECT_FALSE(r.Due(At(500ms)));
  EXPECT_EQ(r.Due(At(560ms)), Button::Down);
  EXPECT_EQ(*r.Next(), At(640ms));

  // A late poll gives one repeat, not one for each missed interval, and the next counts from that
  // poll: 700 + 80 = 780 ms.
  Repeater late = NewRepeater(400ms, 80ms, {Button::Up, Button::Down});
  late.Handle(Button::Down, true, At(0ms));
  EXPECT_EQ(late.Due(At(700ms)), Button::Down);
  EXPECT_FALSE(late.Due(At(779ms)));
  EXPECT_EQ(*late.Next(), At(780ms));

  // Pressing a button that does not repeat stops the repeat of Down, and letting it go does not
  // bring it back.
  r.Handle(Button::A, true, At(600ms));
  EXPECT_FALSE(r.Next());
  r.Handle(Button::A, false, At(700ms));
  EXPECT_FALSE(r.Due(At(2s)));

  // Only the most recently pressed repeatable button repeats.
  r.Handle(Button::Up, true, At(3s));
  r.Handle(Button::Down, true, At(3100ms));
  r.Handle(Button::Up, false, At(3200ms));
  // Counted from the press of Down: 3100 + 400 = 3500 ms. The release of Up in between changes
  // nothing.
  EXPECT_EQ(r.Due(At(3500ms)), Button::Down);
  r.Handle(Button::Down, false, At(3600ms));
  EXPECT_FALSE(r.Next());
}

// Learns the six required buttons, one second apart, and leaves the time of the last release in t.
// Feed returns true only for the presses, which are learned; each key is released before the next,
// since a held key blocks learning.
Calibrator LearnRequired(Instant* t) {
  Calibrator c = NewCalibrator(*t);
  for (uint16_t code : {103, 108, 105, 106, 57, 29}) {
    *t += 1s;
    EXPECT_TRUE(c.Feed(Key(code, 1), *t));
    EXPECT_FALSE(c.Feed(Key(code, 0), *t));
  }
  return c;
}

TEST(Calibrator, HeldKeyBlocksUntilRelease) {
  Calibrator c = NewCalibrator(At(0s));
  EXPECT_EQ(c.Current(), Button::Up);
  EXPECT_TRUE(c.Feed(Key(103, 1), At(1s)));
  EXPECT_EQ(c.Index().first, 1);
  EXPECT_FALSE(c.Feed(Key(108, 1), At(2s)));  // 103 still held
  // Neither this release nor that of key 99 lifts the block; only the release of 103 does.
  EXPECT_FALSE(c.Feed(Key(108, 0), At(2s)));
  EXPECT_FALSE(c.Feed(Key(99, 0), At(2s)));  // a key never learned
  EXPECT_FALSE(c.Feed(Key(103, 0), At(3s)));
  EXPECT_TRUE(c.Feed(Key(108, 1), At(4s)));
  EXPECT_EQ(c.Map["down"], (Binding{"key", 108}));
}

TEST(Calibrator, RefusedPressRestartsTimeLimitButKeepsPrompt) {
  Calibrator c = NewCalibrator(At(0s));
  c.Feed(Key(103, 1), At(0s));
  c.Feed(Key(103, 0), At(0s));
  EXPECT_FALSE(c.Feed(Key(103, 1), At(20s)));  // already "up"
  EXPECT_EQ(c.Current(), Button::Down);
  // The refused press at 20 s moved the 30 s limit to 50 s; without it the limit would have passed
  // at 30 s.
  EXPECT_FALSE(c.Tick(At(49s)));
  EXPECT_TRUE(c.Tick(At(50s)));
  EXPECT_TRUE(c.Aborted());
  EXPECT_FALSE(c.Current());
}

TEST(Calibrator, StickDirectionsAreDistinct) {
  Calibrator c = NewCalibrator(At(0s));
  EXPECT_TRUE(c.Feed(Axis(1, 0), At(1s)));
  // Back at the middle, the stick counts as released, so its other end can be learned next.
  c.Feed(Axis(1, 128), At(1s));
  EXPECT_TRUE(c.Feed(Axis(1, 255), At(2s)));
  c.Feed(Axis(1, 128), At(2s));
  EXPECT_FALSE(c.Feed(Axis(1, 255), At(3s)));  // "down" again for "left"
  EXPECT_EQ(c.Map["up"], (Binding{"abs", 1, -1, 0, 255}));
  EXPECT_EQ(c.Map["down"], (Binding{"abs", 1, 1, 0, 255}));
  EXPECT_EQ(c.Current(), Button::Left);
}

TEST(Calibrator, NoInputAborts) {
  Calibrator c = NewCalibrator(At(0s));
  EXPECT_FALSE(c.Tick(At(29900ms)));
  EXPECT_TRUE(c.Tick(At(30s)));
  EXPECT_TRUE(c.Aborted());
  // Once aborted, it learns nothing more.
  EXPECT_FALSE(c.Feed(Key(103, 1), At(31s)));
}

TEST(Calibrator, OptionalStepsSkipEightSecondsApart) {
  Instant t = At(0s);
  Calibrator c = LearnRequired(&t);
  // The seventh step is the first optional one, and its 8 s run from the last release.
  Instant step7 = t;
  EXPECT_EQ(c.SkipIn(step7 + 3s), 5s);
  EXPECT_FALSE(c.Tick(step7 + 7999ms));
  // Each skip starts the next step's 8 s, so six skips take 48 s and a tick 1 ms after a skip does
  // nothing.
  for (int i = 1; i <= 6; ++i) {
    EXPECT_TRUE(c.Tick(step7 + i * 8s)) << i;
    EXPECT_FALSE(c.Tick(step7 + i * 8s + 1ms));
  }
  EXPECT_TRUE(c.Done());
  EXPECT_EQ(c.Skipped, (std::vector<Button>{Button::X, Button::Y, Button::L1, Button::R1,
                                            Button::Start, Button::Select}));
  EXPECT_FALSE(c.Tick(step7 + 300s));  // no time-out once the required steps are done
  EXPECT_FALSE(c.Aborted());
}

TEST(Calibrator, SkipIn) {
  Calibrator req = NewCalibrator(At(0s));
  // A required step is never skipped, so there is no time to count down.
  EXPECT_EQ(req.SkipIn(At(3s)), Duration::zero());
  Instant t = At(0s);
  Calibrator c = LearnRequired(&t);
  EXPECT_TRUE(c.Skippable());
  // Past the 8 s the answer stays at zero instead of going negative. Asking does not skip: the
  // step is still open for the press at t + 1s.
  EXPECT_EQ(c.SkipIn(t + 9s), Duration::zero());
  // A held key postpones the next skip.
  EXPECT_TRUE(c.Feed(Key(42, 1), t + 1s));
  EXPECT_FALSE(c.Tick(t + 20s));
  EXPECT_FALSE(c.Feed(Key(42, 0), t + 20s));
  // The 8 s count from the release at 20 s, so the skip comes at 28 s. Key 42 was learned for X,
  // which leaves Y as the step skipped.
  EXPECT_FALSE(c.Tick(t + 27s));
  EXPECT_TRUE(c.Tick(t + 28s));
  EXPECT_EQ(c.Skipped, (std::vector<Button>{Button::Y}));
}

}  // namespace
}  // namespace pn
