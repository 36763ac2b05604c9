// The keymap the application starts with, and the controller set-up.
#include <gtest/gtest.h>

#include "apptest.h"

namespace pn {
namespace {

using namespace std::chrono_literals;
using pn::testing::AppFixture;
using pn::testing::WriteText;

TEST(Setup, InitialKeymapSources) {
  // keymap.json over the firmware's own; no set-up.
  AppFixture f;
  WriteText(f.cfg.DataDir + "/keymap.json", R"({"a": 99})");
  App& a = f.Make();
  a.Start();
  EXPECT_NE(a.Screen(), "calibrate");
  EXPECT_EQ(a.keymap().at("a").Code, 99);
  EXPECT_EQ(a.keymap().at("b").Code, 29);

  // A broken file is reported and does not force the set-up; the simulator falls back.
  AppFixture broken("", "muos");
  WriteText(broken.cfg.DataDir + "/keymap.json", "{oops");
  App& b = broken.Make();
  b.Start();
  EXPECT_NE(broken.Log().find("keymap: "), std::string::npos);
  EXPECT_NE(broken.Log().find("keymap.json: "), std::string::npos) << broken.Log();
  EXPECT_NE(b.Screen(), "calibrate");
  EXPECT_EQ(b.keymap(), OnionKeymap());

  // Asked for, the set-up runs and the file is not read at all.
  AppFixture forced("", "onion");
  forced.cfg.Calibrate = true;
  WriteText(forced.cfg.DataDir + "/keymap.json", "{oops");
  App& c = forced.Make();
  c.Start();
  EXPECT_EQ(c.Screen(), "calibrate");
  EXPECT_EQ(forced.Log().find("keymap:"), std::string::npos) << forced.Log();

  // A configured keymap that moves and leaves needs no set-up.
  AppFixture muos("", "muos");
  muos.cfg.Sim = false;
  muos.cfg.keymap = Keymap{{{"up", Binding{"key", 1}},
                            {"down", Binding{"key", 2}},
                            {"a", Binding{"key", 3}},
                            {"b", Binding{"key", 4}}}};
  App& d = muos.Make();
  d.Start();
  EXPECT_NE(d.Screen(), "calibrate");
}

TEST(Setup, CalibrationSavesTheLearnedKeymap) {
  AppFixture f("", "muos");
  f.cfg.keymap["a"] = Binding{"key", 57};
  f.cfg.Calibrate = true;  // a configured keymap alone would skip the set-up
  App& a = f.Make();
  a.Start();
  ASSERT_EQ(a.Screen(), "calibrate");
  EXPECT_TRUE(f.Drew("Step 1 of 12"));
  EXPECT_TRUE(f.Shown("Press UP"));
  uint16_t code = 300;
  for (size_t i = 0; i < CalibrationOrder.size(); ++i, ++code) {
    a.Handle(RawEvent{kEvKey, code, 1});
    a.Handle(RawEvent{kEvKey, code, 0});
  }
  EXPECT_EQ(a.Screen(), "error");  // no server: the catalog step fails
  auto saved = LoadKeymap(f.cfg.DataDir + "/keymap.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 12u);
  EXPECT_EQ(saved->at("a").Code, 57);  // the configuration wins
  EXPECT_EQ(saved->at("up").Code, 300);
  EXPECT_NE(f.Log().find("keymap saved to " + f.cfg.DataDir + "/keymap.json (skipped: [])"),
            std::string::npos);
  EXPECT_EQ(a.keymap().count("menu"), 0u);
}

// The set-up screen is drawn again when what it shows changes, not at every tick.
TEST(Setup, CalibrationRedrawsOnlyForChanges) {
  AppFixture f("", "muos");
  Instant t0 = Clock::now();
  f.clock = [&] { return t0; };
  App& a = f.Make();
  a.Start();
  ASSERT_EQ(a.Screen(), "calibrate");
  ASSERT_NE(a.Frame(), nullptr);
  for (int i = 0; i < 8; ++i) {
    t0 += 250ms;
    a.Handle(msgTick{});
  }
  EXPECT_EQ(a.Frame(), nullptr);
  uint16_t code = 300;
  for (int i = 0; i < 6; ++i, ++code) {  // the required buttons; the optional ones count down
    a.Handle(RawEvent{kEvKey, code, 1});
    a.Handle(RawEvent{kEvKey, code, 0});
  }
  ASSERT_NE(a.Frame(), nullptr);
  int frames = 0;
  for (int i = 0; i < 12; ++i) {  // three seconds of the countdown
    t0 += 250ms;
    a.Handle(msgTick{});
    if (a.Frame()) ++frames;
  }
  EXPECT_EQ(frames, 3);
}

TEST(Setup, AbandonedCalibrationQuits) {
  AppFixture f("", "muos");
  Instant t0 = Clock::now();
  f.clock = [&] { return t0; };
  App& a = f.Make();
  a.Start();
  t0 += 31s;
  a.Handle(msgTick{});
  EXPECT_TRUE(a.Quit());
  EXPECT_NE(f.Log().find("calibration: no input for 30s, exiting"), std::string::npos);
}

// On muos a keymap that cannot move and leave counts as none: the set-up runs, and the log says
// why. Bad bindings are left out, the good ones kept.
TEST(Setup, UnusableKeymapsStartTheSetup) {
  struct Case {
    std::string file;  // keymap.json
    Keymap configured;
    bool setup;
    std::string logged;
  } cases[] = {
      {"{}",
       {},
       true,
       "keymap: no usable binding for [up down a b] (starting the controller set-up)"},
      {"not json", {}, true, "no usable binding for [up down a b]"},
      {R"({"a": 30, "b": 0})", {}, true, "no usable binding for [up down b]"},
      {"", Keymap{{{"a", Binding{"key", 30}}}}, true, "no usable binding for [up down b]"},
      {R"({"up": 103, "down": 108, "a": 30, "b": 48, "x": "oops"})",
       {},
       false,
       "binding \"x\": json: cannot unmarshal string into a binding (left out)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    AppFixture f("", "muos");
    f.cfg.Sim = false;
    f.cfg.keymap = c.configured;
    if (!c.file.empty()) WriteText(f.cfg.DataDir + "/keymap.json", c.file);
    App& a = f.Make();
    a.Start();
    EXPECT_EQ(a.Screen() == "calibrate", c.setup) << a.Screen();
    EXPECT_NE(f.Log().find(c.logged), std::string::npos) << f.Log();
    if (!c.setup) {
      EXPECT_EQ(a.keymap().at("a"), (Binding{"key", 30}));
    }
  }
}

}  // namespace
}  // namespace pn
