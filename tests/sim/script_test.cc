/*
 * Checks how script text becomes steps and how a size is read. Tokenize splits on blanks and drops
 * quotes, ParseScript turns tokens into steps holding a kind plus buttons, milliseconds or an
 * argument, and parseSize reads WxH. Failures are compared by their exact text, so rewording a
 * message breaks these tests.
 */
#include <gtest/gtest.h>

#include "sim/runner.h"
#include "sim/script.h"

namespace pn {
namespace {

TEST(Script, Tokenize) {
  using V = std::vector<std::string>;
  EXPECT_EQ(*Tokenize(""), V{});
  EXPECT_EQ(*Tokenize(" \n\t\r "), V{});
  EXPECT_EQ(*Tokenize("a\tb\rc\nd  e"), (V{"a", "b", "c", "d", "e"}));
  // A quote may open inside a token; blanks within it do not split.
  EXPECT_EQ(*Tokenize("assert-text:\"Leave PlayNook?\" b"),
            (V{"assert-text:Leave PlayNook?", "b"}));
  // Empty quotes give one empty token, where an empty script gives none.
  EXPECT_EQ(*Tokenize("\"\""), (V{""}));
  // 0xff is not valid UTF-8, so it becomes U+FFFD, three bytes long.
  EXPECT_EQ(*Tokenize("x\xffy"), (V{"x\xef\xbf\xbdy"}));
  EXPECT_EQ(Tokenize("\"").error().text(), "unterminated quote in script");
}

TEST(Script, ParseSteps) {
  // Kinds match in any case and are stored in lower case; a plus sign before the number is
  // accepted.
  auto s =
      ParseScript("A+Start WAIT:+20 idle:5 assert-exited:x shot:catalog-1 Assert-Screen:details");
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_EQ(s->size(), 6u);
  EXPECT_EQ((*s)[0].Kind, "press");
  EXPECT_EQ((*s)[0].Buttons, (std::vector<Button>{Button::A, Button::Start}));
  EXPECT_EQ((*s)[0].Raw, "A+Start");
  EXPECT_EQ((*s)[1].Kind, "wait");
  EXPECT_EQ((*s)[1].MS, 20);
  EXPECT_EQ((*s)[2].Kind, "idle");
  EXPECT_EQ((*s)[3].Kind, "assert-exited");
  EXPECT_EQ((*s)[4].Arg, "catalog-1");
  EXPECT_EQ((*s)[5].Kind, "assert-screen");
  EXPECT_EQ((*s)[5].Arg, "details");
  EXPECT_EQ((*ParseScript("wait:0"))[0].MS, 0);
}

TEST(Script, ParseErrors) {
  // Messages quote the token as typed, so "Shot:" keeps its capital. The help hint follows unknown
  // steps without a colon: "foo" gets it, "foo:1" does not.
  struct {
    const char* script;
    const char* err;
  } cases[] = {
      {"\"", "unterminated quote in script"},
      {"\"\"", "unknown step \"\" (see --help-script)"},
      {"a wait:x", "bad step \"wait:x\": wait:MS needs a number"},
      {"wait:-1", "bad step \"wait:-1\": wait:MS needs a number"},
      {"wait:", "bad step \"wait:\": wait:MS needs a number"},
      {"wait", "bad step \"wait\": wait:MS needs a number"},
      {"wait:99999999999", "bad step \"wait:99999999999\": wait:MS needs a number"},
      {"shot:", "bad step \"shot:\": shot needs an argument"},
      {"shot", "bad step \"shot\": shot needs an argument"},
      {"Shot:", "bad step \"Shot:\": Shot needs an argument"},
      {"foo:1", "unknown step \"foo:1\""},
      {"foo", "unknown step \"foo\" (see --help-script)"},
      {"a+foo", "unknown step \"a+foo\" (see --help-script)"},
      {"a+", "unknown step \"a+\" (see --help-script)"},
      {"a++b", "unknown step \"a++b\" (see --help-script)"},
  };
  for (auto& c : cases) {
    auto r = ParseScript(c.script);
    ASSERT_FALSE(r) << c.script;
    EXPECT_EQ(r.error().text(), c.err);
  }
}

TEST(Script, ParseSize) {
  EXPECT_EQ(*parseSize("640X480"), std::make_pair(640, 480));
  EXPECT_EQ(*parseSize("+64x4096"), std::make_pair(64, 4096));
  // Both limits are inclusive: 64 and 4096 pass above, 63 and 4097 fail here.
  for (const char* bad : {"63x480", "640x4097", "640", "640x480x2", " 640x480", "x", "640x-480"}) {
    auto r = parseSize(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), std::string("want WxH, got \"") + bad + "\"");
  }
}

}  // namespace
}  // namespace pn
