#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/str.h"

namespace pn {
namespace {

// The strings of one block stay whole while any of them is held, on any thread, and the block
// goes with the last (LeakSanitizer and ThreadSanitizer watch the counts).
TEST(Str, StringsOfABlockOutliveOneAnother) {
  StrBlock b;
  b.Add("Moss Knight");
  size_t none = b.Add(""), url = b.Add("/media/moss-knight/cover.png");
  EXPECT_EQ(b.Count(), 3u);
  std::vector<Str> made = b.Seal();
  EXPECT_EQ(b.Count(), 0u);  // ready for the next record
  Str kept = made[url];
  EXPECT_TRUE(made[none].empty());
  made.clear();
  EXPECT_EQ(kept, "/media/moss-knight/cover.png");

  constexpr std::string_view kA = "a title", kB = "and another beside it in the same block";
  StrBlock again;
  again.Add(kA);
  again.Add(kB);
  std::vector<Str> both = again.Seal();
  std::vector<std::thread> threads;
  std::vector<std::string> seen(4);
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([copy = both[t % 2], &seen, t]() mutable {
      for (int i = 0; i < 1000; ++i) {
        Str c = copy;
        copy = std::move(c);
      }
      seen[t] = copy.str();
    });
  }
  both.clear();
  for (auto& th : threads) th.join();
  EXPECT_EQ(seen, (std::vector<std::string>{std::string(kA), std::string(kB), std::string(kA),
                                            std::string(kB)}));
}

TEST(Str, StandsWhereAStringStood) {
  Str s = "Moss Knight";
  Str empty;
  EXPECT_EQ(s.size(), 11u);
  EXPECT_STREQ(s.c_str(), "Moss Knight");
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_EQ(s, std::string("Moss Knight"));
  EXPECT_EQ("Moss Knight", s);
  EXPECT_NE(s, Str("Moss"));
  EXPECT_LT(Str("Alpha"), Str("Beta"));
  EXPECT_EQ(s + ".gba", "Moss Knight.gba");
  EXPECT_EQ("the " + s, "the Moss Knight");
  EXPECT_EQ(fmt::format("[{:>12}]", s), "[ Moss Knight]");
  EXPECT_EQ(nlohmann::json(s).dump(), "\"Moss Knight\"");
  EXPECT_EQ(nlohmann::json("x").get<Str>(), "x");
  Str copy = s;
  s = "other";
  EXPECT_EQ(copy, "Moss Knight");
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s, "");
  EXPECT_EQ(Str(std::string_view()).HeapBytes(), 0u);
}

}  // namespace
}  // namespace pn
