#include <gtest/gtest.h>

#include <map>

#include "app/tabs.h"
#include "app/views.h"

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
  for (uint32_t i : ListOrder(games, TitleKeys(games), TabSpec(tab), status))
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

// A list is computed once per spec, catalog and, for the lists by installs, install generation.
TEST(CatalogLists, CachedBySpecAndGenerations) {
  std::vector<Game> games = {G("b", true, "2026-01-01T00:00:00Z"), G("c", false),
                             G("a", false, "2026-02-01T00:00:00Z")};
  std::map<std::string, InstallStatus> installed;
  auto status = [&](const Game& g) {
    auto it = installed.find(g.Slug.str());
    return it == installed.end() ? NotInstalled : it->second;
  };
  uint64_t installGen = 7;
  enum Change { kNothing, kInstallC, kNewCatalog };
  const ListSpec byTitle{Filter::Everything, Order::Title, {}};
  const ListSpec installedA{Filter::Installed, Order::Title, "a"};
  struct {
    Change change;
    ListSpec spec;
    uint64_t computed;  // lists computed for it
    V want;
  } steps[] = {
      {kNothing, TabSpec(TabAll), 1, {"b", "a", "c"}},
      {kNothing, TabSpec(TabAll), 0, {"b", "a", "c"}},
      {kNothing, TabSpec(TabNew), 1, {"a", "b", "c"}},  // the same filter, another order
      {kNothing, byTitle, 1, {"a", "b", "c"}},
      {kNothing, TabSpec(TabInstalled), 1, {"a"}},
      {kNothing, kUpdatesSpec, 1, {}},
      {kInstallC, TabSpec(TabAll), 0, {"b", "a", "c"}},
      {kNothing, TabSpec(TabNew), 0, {"a", "b", "c"}},
      {kNothing, TabSpec(TabInstalled), 1, {"a", "c"}},
      {kNothing, kUpdatesSpec, 1, {"c"}},
      {kNothing, TabSpec(TabInstalled), 0, {"a", "c"}},
      {kNothing, installedA, 1, {"a"}},  // narrows the Installed list computed already
      {kNewCatalog, TabSpec(TabAll), 1, {"b", "a", "c"}},
      {kNothing, installedA, 2, {"a"}},
      {kInstallC, installedA, 2, {"a"}},
      {kNothing, TabSpec(TabInstalled), 0, {"a", "c"}},
  };
  installed["a"] = Installed;
  CatalogView v;
  Catalog cat;
  cat.Games = games;
  v.Set(cat);
  int n = 0;
  for (const auto& s : steps) {
    ++n;
    if (s.change == kInstallC) {
      installed["c"] = installed.count("c") ? Installed : UpdateAvailable;
      ++installGen;
    }
    if (s.change == kNewCatalog) v.Set(cat);
    uint64_t before = v.Computed();
    std::vector<std::string> got;
    for (uint32_t i : v.List(s.spec, installGen, status)) got.push_back(games[i].Title.str());
    EXPECT_EQ(got, s.want) << "step " << n;
    EXPECT_EQ(v.Computed() - before, s.computed) << "step " << n;
    EXPECT_EQ(&v.Shown(s.spec), &v.List(s.spec, installGen, status)) << "step " << n;
  }
}

// The lists of the texts typed last are kept, older ones are dropped: a long search does not
// hold a list per text.
TEST(CatalogLists, KeepsTheLastQueries) {
  Catalog cat;
  cat.Games = {G("ab"), G("ac"), G("bc")};
  CatalogView v;
  v.Set(cat);
  auto none = [](const Game&) { return NotInstalled; };
  auto ask = [&](const char* text) {
    uint64_t before = v.Computed();
    v.List({Filter::Everything, Order::Title, text}, 0, none);
    return v.Computed() - before;
  };
  EXPECT_EQ(ask("a"), 2u);  // the whole list, then the narrowed one
  for (const char* t : {"b", "c", "ab"}) EXPECT_EQ(ask(t), 1u) << t;
  EXPECT_EQ(ask("a"), 0u);   // the four kept; "a" asked last now
  EXPECT_EQ(ask("ac"), 1u);  // drops "b", the oldest asked
  EXPECT_EQ(ask("a"), 0u);
  EXPECT_EQ(ask("b"), 1u);
  EXPECT_EQ(v.List({Filter::Everything, Order::Title, "c"}, 0, none).size(), 2u);
}

}  // namespace
}  // namespace pn
