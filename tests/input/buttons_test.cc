/*
 * Checks how buttons are named, how raw key and axis events are matched against a binding, and how
 * a keymap is read from and written to JSON. A binding is built by position as type, code, sign,
 * min and max: the sign picks a side of an axis, and the range turns a raw axis value into -1, 0
 * or 1. Tests that touch files each work in a temporary folder of their own.
 */
#include <gtest/gtest.h>

#include "input/buttons.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::ReadText;
using pn::testing::TempDir;
using pn::testing::WriteText;

// Parsing accepts "Start" although the printed name is "start"; the loop holds each button to the
// round trip from name to button.
TEST(Buttons, ParseButton) {
  EXPECT_EQ(ParseButton("Start"), Button::Start);
  EXPECT_EQ(ButtonName(Button::Start), "start");
  EXPECT_EQ(ParseButton("L1"), Button::L1);
  for (Button b : AllButtons) EXPECT_EQ(ParseButton(ButtonName(b)), b);
  EXPECT_FALSE(ParseButton("home"));
  EXPECT_FALSE(ParseButton(""));
}

// The expected values fit an integer midpoint and a dead zone of a quarter of the range: for
// 0..255 these are 127 and 63, so 127 + 63 = 190 is the first positive value and 127 - 63 = 64 the
// last negative one. With an empty range, 0..0, the sign of the value decides.
TEST(Buttons, AbsDirection) {
  struct {
    int32_t v, min, max;
    int want;
  } cases[] = {
      {64, 0, 255, -1},
      {65, 0, 255, 0},
      {189, 0, 255, 0},
      {190, 0, 255, 1},
      {16383, -32768, 32767, 1},
      {16382, -32768, 32767, 0},
      {-16383, -32768, 32767, -1},
      {-1, -1, 1, -1},
      {0, -1, 1, 0},
      {1, -1, 1, 1},
      {1, 0, 0, 1},
      {0, 0, 0, 0},
      {-1, 0, 0, -1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(absDirection(c.v, c.min, c.max), c.want) << c.v << " in " << c.min << ".." << c.max;
  }
}

TEST(Buttons, Active) {
  Binding key{"key", 57, 0, 0, 0};
  EXPECT_TRUE(key.active({kEvKey, 57, 1, 0, 0}).down);
  // A release applies to the binding without being down; an event that does not apply must leave
  // the button's state alone.
  EXPECT_TRUE(key.active({kEvKey, 57, 0, 0, 0}).applies);
  EXPECT_FALSE(key.active({kEvKey, 57, 0, 0, 0}).down);
  EXPECT_FALSE(key.active({kEvKey, 57, 2, 0, 0}).applies);  // kernel auto-repeat
  EXPECT_FALSE(key.active({kEvKey, 58, 1, 0, 0}).applies);
  EXPECT_FALSE(key.active({kEvAbs, 57, 1, 0, 0}).applies);

  Binding down{"abs", 1, 1, 0, 255};
  // The event carries no range: the learned one is used.
  EXPECT_TRUE(down.active({kEvAbs, 1, 255, 0, 0}).down);
  EXPECT_FALSE(down.active({kEvAbs, 1, 128, 0, 0}).down);
  // Sign 0 binds the middle of the axis: 128 in 0..255 has direction 0, which equals the sign.
  Binding neutral{"abs", 1, 0, 0, 255};
  EXPECT_TRUE(neutral.active({kEvAbs, 1, 128, 0, 255}).down);
  EXPECT_FALSE((Binding{"other", 1}.active({kEvKey, 1, 1, 0, 0}).applies));
}

TEST(Buttons, SameAndString) {
  // Only the side of an axis counts for sameness: 5 and 1 are both positive, and the differing
  // ranges are ignored. For keys even the sign is ignored.
  Binding up{"abs", 1, -1, 0, 255}, dn{"abs", 1, 5, 0, 0}, dn2{"abs", 1, 1, -9, 9};
  EXPECT_FALSE(up.Same(dn));
  EXPECT_TRUE(dn.Same(dn2));
  EXPECT_TRUE((Binding{"key", 5, 1}).Same(Binding{"key", 5, -1}));
  EXPECT_EQ(up.String(), "axis 1-");
  EXPECT_EQ(dn.String(), "axis 1+");
  EXPECT_EQ((Binding{"key", 57}).String(), "key 57");
}

TEST(Keymap, LoadBothBindingForms) {
  TempDir d;
  // A bare number or an object without a type means a key. The code is kept in 16 bits, so -1
  // becomes 65535; "TYPE" matches whatever its case, and the unknown name "zz" is kept.
  WriteText(
      d / "k.json",
      R"({"a": 57, "b": {"code": 29}, "x": -1, "down": {"TYPE":"abs","code":1,"sign":1,"max":255}, "zz": 3})");
  auto k = LoadKeymap(d / "k.json");
  ASSERT_TRUE(k) << k.error().text();
  EXPECT_EQ(k->at("a"), (Binding{"key", 57}));
  EXPECT_EQ(k->at("b"), (Binding{"key", 29}));
  EXPECT_EQ(k->at("x").Code, 65535);
  EXPECT_EQ(k->at("down"), (Binding{"abs", 1, 1, 0, 255}));
  EXPECT_EQ(k->count("zz"), 1u);
}

TEST(Keymap, LoadErrors) {
  TempDir d;
  auto missing = LoadKeymap(d / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));

  WriteText(d / "bad.json", "{not json");
  auto bad = LoadKeymap(d / "bad.json");
  ASSERT_FALSE(bad);
  // A result of 0 from rfind means the text starts with the file's path.
  EXPECT_EQ(bad.error().text().rfind(d / "bad.json: parse error", 0), 0u) << bad.error().text();

  WriteText(d / "str.json", R"({"a": "57"})");
  EXPECT_FALSE(LoadKeymap(d / "str.json"));
}

TEST(Keymap, SaveLayoutAndRoundTrip) {
  TempDir d;
  Keymap k;
  k["down"] = Binding{"abs", 1, 1, 0, 255};
  k["b"] = Binding{"key", 29};
  k["a"] = Binding{"key", 57};
  k["up"] = Binding{"abs", 1, -1, -5, 0};
  ASSERT_FALSE(k.Save(d / "keymap.json"));
  // Entries come in name order, and a sign, min or max of zero is left out: "down" has no min,
  // "up" no max.
  EXPECT_EQ(ReadText(d / "keymap.json"), R"({
  "a": {
    "type": "key",
    "code": 57
  },
  "b": {
    "type": "key",
    "code": 29
  },
  "down": {
    "type": "abs",
    "code": 1,
    "sign": 1,
    "max": 255
  },
  "up": {
    "type": "abs",
    "code": 1,
    "sign": -1,
    "min": -5
  }
}
)");
  EXPECT_FALSE(pn::testing::Exists(d / "keymap.json.tmp"));
  auto back = LoadKeymap(d / "keymap.json");
  ASSERT_TRUE(back);
  using Base = std::map<std::string, Binding>;
  EXPECT_TRUE(static_cast<const Base&>(*back) == static_cast<const Base&>(k));
  EXPECT_EQ(Keymap().Encode(), "{}\n");
}

TEST(Keymap, Onion) {
  Keymap k = OnionKeymap();
  EXPECT_EQ(k.size(), 15u);
  for (auto b : AllButtons) EXPECT_TRUE(k.Find(b)) << ButtonName(b);
  // The size is checked before these lookups because operator[] adds an entry for a missing name.
  EXPECT_EQ(k["start"].Code, 28);
  EXPECT_EQ(k["select"].Code, 97);
  EXPECT_EQ(k["menu"].Code, 1);
}

}  // namespace
}  // namespace pn
