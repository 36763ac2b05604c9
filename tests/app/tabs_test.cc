#include <gtest/gtest.h>

#include "app/tabs.h"

namespace pn {
namespace {

using V = std::vector<std::string>;

Game G(std::string title, bool featured = false, std::string published = "") {
  Game g;
  g.Title = g.Slug = std::move(title);
  g.Featured = featured;
  if (!published.empty()) g.PublishedAt = *ParseRFC3339(published);
  return g;
}

// The titles of one tab, in order.
std::vector<std::string> FilterGames(const std::vector<Game>& games, Tab tab,
                                     const StatusFunc& status) {
  std::vector<std::string> out;
  for (uint32_t i : TabOrder(games, TitleKeys(games), tab, status))
    out.push_back(games[i].Title.str());
  return out;
}

TEST(FilterGames, TabsAndOrders) {
  std::vector<Game> games = {
      G("Zeta", false, "2026-01-01T12:00:00Z"),
      G("alpha", true, "2026-01-01T13:00:00+01:00"),  // same instant as Zeta
      G("Beta", true),                                // never published
      G("ALPHA", false, "2026-03-01T00:00:00Z"),
      G("gamma", false, "2025-06-01T00:00:00Z"),
  };
  auto none = [](const Game&) { return NotInstalled; };
  EXPECT_EQ(FilterGames(games, TabAll, none), (V{"alpha", "Beta", "ALPHA", "gamma", "Zeta"}));
  EXPECT_EQ(FilterGames(games, TabFeatured, none), (V{"alpha", "Beta"}));
  EXPECT_EQ(FilterGames(games, TabNew, none), (V{"ALPHA", "alpha", "Zeta", "gamma", "Beta"}));
  auto installed = [](const Game& g) {
    return g.Title == "Zeta" ? UpdateAvailable : g.Title == "gamma" ? Installed : NotInstalled;
  };
  EXPECT_EQ(FilterGames(games, TabInstalled, installed), (V{"gamma", "Zeta"}));

  // Titles equal but for letter case keep store order.
  std::vector<Game> twins = {G("abc"), G("ABC"), G("Abc")};
  EXPECT_EQ(FilterGames(twins, TabAll, none), (V{"abc", "ABC", "Abc"}));
  EXPECT_EQ(FilterGames({}, TabNew, none), V{});
  EXPECT_EQ(FilterGames({G("x"), G("b")}, TabFeatured, none), V{});
}

TEST(FilterGames, StatusAskedOnlyForInstalledTab) {
  int calls = 0;
  auto count = [&](const Game&) { return ++calls, NotInstalled; };
  std::vector<Game> games = {G("a"), G("b"), G("c")};
  FilterGames(games, TabAll, count);
  FilterGames(games, TabNew, count);
  EXPECT_EQ(calls, 0);
  FilterGames(games, TabInstalled, count);
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace pn
