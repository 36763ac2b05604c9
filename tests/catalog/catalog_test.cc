#include <gtest/gtest.h>

#include "catalog/catalog.h"

namespace pn {
namespace {

Game G(std::string title, bool featured = false, std::string published = "") {
  Game g;
  g.Title = g.Slug = std::move(title);
  g.Featured = featured;
  if (!published.empty()) g.PublishedAt = *ParseRFC3339(published);
  return g;
}

std::vector<std::string> Titles(const std::vector<Game>& gs) {
  std::vector<std::string> out;
  for (auto& g : gs) out.push_back(g.Title);
  return out;
}

using V = std::vector<std::string>;

TEST(FilterGames, TabsAndOrders) {
  std::vector<Game> games = {
      G("Zeta", false, "2026-01-01T12:00:00Z"),
      G("alpha", true, "2026-01-01T13:00:00+01:00"),  // same instant as Zeta
      G("Beta", true),                                // never published
      G("ALPHA", false, "2026-03-01T00:00:00Z"),
      G("gamma", false, "2025-06-01T00:00:00Z"),
  };
  auto none = [](const Game&) { return 0; };
  EXPECT_EQ(Titles(FilterGames(games, TabAll, none)),
            (V{"alpha", "Beta", "ALPHA", "gamma", "Zeta"}));
  EXPECT_EQ(Titles(FilterGames(games, TabFeatured, none)), (V{"alpha", "Beta"}));
  EXPECT_EQ(Titles(FilterGames(games, TabNew, none)),
            (V{"ALPHA", "alpha", "Zeta", "gamma", "Beta"}));
  auto installed = [](const Game& g) { return g.Title == "Zeta" ? 2 : g.Title == "gamma" ? 1 : 0; };
  EXPECT_EQ(Titles(FilterGames(games, TabInstalled, installed)), (V{"gamma", "Zeta"}));

  // Titles equal but for letter case keep store order.
  std::vector<Game> twins = {G("abc"), G("ABC"), G("Abc")};
  EXPECT_EQ(Titles(FilterGames(twins, TabAll, none)), (V{"abc", "ABC", "Abc"}));
  EXPECT_EQ(Titles(FilterGames({}, TabNew, none)), V{});
  EXPECT_EQ(Titles(FilterGames({G("x"), G("b")}, TabFeatured, none)), V{});
}

TEST(FilterGames, StatusAskedOnlyForInstalledTab) {
  int calls = 0;
  auto count = [&](const Game&) { return ++calls, 0; };
  std::vector<Game> games = {G("a"), G("b"), G("c")};
  FilterGames(games, TabAll, count);
  FilterGames(games, TabNew, count);
  EXPECT_EQ(calls, 0);
  FilterGames(games, TabInstalled, count);
  EXPECT_EQ(calls, 3);
}

TEST(Catalog, Decode) {
  auto j = ParseJson(R"({"store": "Shelf", "generated_at": "2026-10-01T00:00:00Z", "extra": [1],
    "games": [{"id": 7, "slug": "s", "title": "T", "vibe_coded": true, "downloads": 12345,
      "screenshots": ["a.png", "b.png"], "unknown": {"x": 1}, "published_at": null,
      "updated_at": "0001-01-01T00:00:00Z",
      "release": {"version": "v1.2", "size": 131072, "sha256": "AB", "created_at": "2026-09-30T10:00:00.25+02:00"}}]})");
  ASSERT_TRUE(j);
  auto c = DecodeCatalog(*j);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Store, "Shelf");
  ASSERT_EQ(c->Games.size(), 1u);
  const Game& g = c->Games[0];
  EXPECT_EQ(g.ID, 7);
  EXPECT_TRUE(g.VibeCoded);
  EXPECT_EQ(g.Downloads, 12345);
  EXPECT_EQ(g.Screenshots, (V{"a.png", "b.png"}));
  EXPECT_TRUE(g.PublishedAt.IsZero());
  EXPECT_TRUE(g.UpdatedAt.IsZero());  // the zero time of many stores means unset
  EXPECT_EQ(g.Release.Size, 131072);
  EXPECT_EQ(FormatRFC3339(g.Release.CreatedAt), "2026-09-30T10:00:00.25+02:00");

  for (const char* bad : {R"({"games": [{"published_at": "yesterday"}]})",
                          R"({"games": [{"downloads": "many"}]})", R"({"games": {}})", "[1]"}) {
    auto jb = ParseJson(bad);
    ASSERT_TRUE(jb);
    EXPECT_FALSE(DecodeCatalog(*jb)) << bad;
  }
}

}  // namespace
}  // namespace pn
