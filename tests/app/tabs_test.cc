#include <gtest/gtest.h>

#include <map>

#include "app/tabs.h"
#include "app/views.h"
#include "games.h"
#include "testutil.h"

namespace pn {
namespace {

using V = std::vector<std::string>;
using pn::testing::TempDir;
using pn::testing::WriteText;

// Title and slug get the same text. A date must parse, since the result is dereferenced unchecked;
// without one PublishedAt keeps its default.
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
  for (uint32_t i : ListOrder(games, TitleKeys(games), TabListing(tab), status))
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
  // Featured games lead, then titles ignoring case: ALPHA follows Beta here because it is not
  // featured.
  EXPECT_EQ(FilterGames(games, TabAll, none), (V{"alpha", "Beta", "ALPHA", "gamma", "Zeta"}));
  EXPECT_EQ(FilterGames(games, TabFeatured, none), (V{"alpha", "Beta"}));
  // Newest first. Zeta precedes alpha in the store, so their equal instants do not fall back to
  // store order.
  EXPECT_EQ(FilterGames(games, TabNew, none), (V{"ALPHA", "alpha", "Zeta", "gamma", "Beta"}));
  auto installed = [](const Game& g) {
    return g.Title == "Zeta" ? UpdateAvailable : g.Title == "gamma" ? Installed : NotInstalled;
  };
  // A game with an update waiting counts as installed.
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

// A list is computed once per listing, catalog and, for the lists by installs, install generation.
TEST(CatalogLists, CachedByListingAndGenerations) {
  std::vector<Game> games = {G("b", true, "2026-01-01T00:00:00Z"), G("c", false),
                             G("a", false, "2026-02-01T00:00:00Z")};
  std::map<std::string, InstallStatus> installed;
  auto status = [&](const Game& g) {
    auto it = installed.find(g.Slug.str());
    return it == installed.end() ? NotInstalled : it->second;
  };
  uint64_t installGen = 7;
  enum Change { kNothing, kInstallC, kNewCatalog };
  const Listing byTitle{Filter::Everything, Order::Title, {}};
  const Listing installedA{Filter::Installed, Order::Title, "a"};
  struct {
    Change change;
    Listing listing;
    uint64_t computed;  // lists computed for it
    V want;
  } steps[] = {
      {kNothing, TabListing(TabAll), 1, {"b", "a", "c"}},
      {kNothing, TabListing(TabAll), 0, {"b", "a", "c"}},
      {kNothing, TabListing(TabNew), 1, {"a", "b", "c"}},  // the same filter, another order
      {kNothing, byTitle, 1, {"a", "b", "c"}},
      {kNothing, TabListing(TabInstalled), 1, {"a"}},
      {kNothing, kUpdatesListing, 1, {}},
      {kInstallC, TabListing(TabAll), 0, {"b", "a", "c"}},
      {kNothing, TabListing(TabNew), 0, {"a", "b", "c"}},
      {kNothing, TabListing(TabInstalled), 1, {"a", "c"}},
      {kNothing, kUpdatesListing, 1, {"c"}},
      {kNothing, TabListing(TabInstalled), 0, {"a", "c"}},
      {kNothing, installedA, 1, {"a"}},  // narrows the Installed list computed already
      {kNewCatalog, TabListing(TabAll), 1, {"b", "a", "c"}},
      {kNothing, installedA, 2, {"a"}},
      {kInstallC, installedA, 2, {"a"}},
      {kNothing, TabListing(TabInstalled), 0, {"a", "c"}},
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
    for (uint32_t i : v.List(s.listing, installGen, status)) got.push_back(games[i].Title.str());
    EXPECT_EQ(got, s.want) << "step " << n;
    EXPECT_EQ(v.Computed() - before, s.computed) << "step " << n;
    EXPECT_EQ(&v.Shown(s.listing), &v.List(s.listing, installGen, status)) << "step " << n;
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

// Titles that tie but for case or accents, tie in time, and are featured or not: what the lists
// made with a catalog must order exactly as the loop thread did.
std::vector<Game> Ties() {
  std::vector<Game> g = {
      G("\xc3\x89mile", true, "2026-01-01T12:00:00Z"),   // Émile
      G("\xc3\xa9mile", false, "2026-01-01T12:00:00Z"),  // émile
      G("Emile", true, "2026-01-01T13:00:00+01:00"),     // the same instant
      G("zo\xc3\xab", false, "2026-02-01T00:00:00Z"),    // zoë
      G("ZO\xc3\x8b", true),                             // ZOË, never published
      G("\xc3\x86on"),                                   // Æon
      G("aeon", true, "2025-06-01T00:00:00Z"),
      G("Aeon", false, "2025-06-01T00:00:00Z"),
      G("\xef\xbc\xa1 wide", false, "2026-02-01T00:00:00Z"),  // Ａ wide
      G("b"),
      G("B", true),
  };
  for (size_t i = 0; i < g.size(); ++i) g[i].Slug = "s" + std::to_string(i);
  return g;
}

TEST(ListsMadeAhead, AreTheListsTheLoopMade) {
  auto none = [](const Game&) { return NotInstalled; };
  for (const auto& games : {Ties(), std::vector<Game>{}}) {
    PreparedLists p = PrepareLists(games);
    TextTable keys = TitleKeys(games), search = SearchKeys(games);
    ASSERT_EQ(p.titleKeys.size(), games.size());
    ASSERT_EQ(p.searchKeys->size(), games.size());
    for (size_t i = 0; i < games.size(); ++i) {
      EXPECT_EQ(p.titleKeys[i], keys[i]);
      EXPECT_EQ((*p.searchKeys)[i], search[i]);
    }
    std::map<Listing, std::vector<uint32_t>> made(p.lists.begin(), p.lists.end());
    for (Tab t : {TabAll, TabFeatured, TabNew}) {
      ASSERT_TRUE(made.count(TabListing(t))) << t;
      EXPECT_EQ(made[TabListing(t)], ListOrder(games, keys, TabListing(t), none)) << t;
    }
    EXPECT_EQ(made.size(), 3u);  // none by installs: they change while the catalog stays
  }
  // What the tabs show, through the view, with the lists adopted or computed.
  Catalog cat;
  cat.Games = Ties();
  CatalogView fresh, adopted;
  fresh.Set(cat);
  adopted.Set(cat, std::make_shared<PreparedLists>(PrepareLists(cat.Games)));
  for (Tab t : {TabAll, TabFeatured, TabNew})
    EXPECT_EQ(adopted.List(TabListing(t), 0, none), fresh.List(TabListing(t), 0, none)) << t;
  EXPECT_EQ(adopted.Computed(), 0u);
  for (Tab t : {TabAll, TabFeatured, TabNew}) {
    Listing narrowed = TabListing(t);
    narrowed.query = "emi";
    EXPECT_EQ(adopted.List(narrowed, 0, none), fresh.List(narrowed, 0, none)) << t;
  }
}

// A catalog of slugs that repeat: every game of a slug is found.
TEST(ListsMadeAhead, WithSlugFindsEveryGameOfTheSlug) {
  std::vector<Game> games = {G("c"), G("a"), G("b"), G("a"), G("d"), G("a")};
  PreparedLists p = PrepareLists(games);
  auto of = [&](std::string_view slug) {
    auto s = WithSlug(games, p.bySlug, slug);
    return std::vector<uint32_t>(s.begin(), s.end());
  };
  EXPECT_EQ(of("a"), (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_EQ(of("d"), (std::vector<uint32_t>{4}));
  EXPECT_EQ(of("bb"), std::vector<uint32_t>{});
  EXPECT_EQ(of(""), std::vector<uint32_t>{});
}

// The Installed tab and the updates of a prepared catalog look at the ledger's games only, and
// list what a look at every game lists.
TEST(ListsMadeAhead, InstalledListsLookAtTheLedgersGamesOnly) {
  TempDir dir;
  auto m = Manager::Open(dir / "roms", dir / "art", dir / "data", false, nullptr);
  ASSERT_TRUE(m) << m.error().text();
  Catalog cat;
  for (int i = 0; i < 300; ++i) {
    Game g = pn::testing::MakeGame(i);
    g.Title = std::string(i % 2 ? "Tie " : "tie ") + std::to_string(i % 7);
    g.Release.Filename = "rom" + std::to_string(i) + ".gba";
    cat.Games.push_back(g);
  }
  for (int i : {250, 3, 17, 100, 4}) {
    Game& g = cat.Games[static_cast<size_t>(i)];
    WriteText((*m)->PartPath(g), "ROM");
    ASSERT_FALSE((*m)->Commit(g, (*m)->PartPath(g), Artwork{}));
  }
  cat.Games[17].Release.Version = "2";  // an update
  cat.Games[100].Release.Version = "2";
  CatalogView v;
  v.Set(cat, std::make_shared<PreparedLists>(PrepareLists(cat.Games)));
  auto status = [&](const Game& g) { return (*m)->Status(g); };
  TextTable keys = TitleKeys(cat.Games);
  for (const Listing& listing : {TabListing(TabInstalled), kUpdatesListing}) {
    ListWork before = ThisThreadsListWork();
    const auto& got = v.List(listing, **m);
    EXPECT_EQ(ThisThreadsListWork().looked - before.looked, 5u);
    EXPECT_EQ(got, ListOrder(cat.Games, keys, listing, status));
  }
  EXPECT_EQ(v.List(kUpdatesListing, **m).size(), 2u);
  EXPECT_EQ(v.List(TabListing(TabInstalled), **m).size(), 5u);
}

// A text that grows narrows the list of the text before it, not the whole list again.
TEST(CatalogLists, ATextTypedOnNarrowsTheListBefore) {
  Catalog cat;
  for (int i = 0; i < 1000; ++i)
    cat.Games.push_back(G(i % 10 ? "Star " + std::to_string(i) : "Moss"));
  CatalogView v;
  v.Set(cat, std::make_shared<PreparedLists>(PrepareLists(cat.Games)));
  auto none = [](const Game&) { return NotInstalled; };
  struct {
    const char* text;
    uint64_t looked;  // games the search looked at
    size_t found;
  } steps[] = {
      {"s", 1000, 1000},  // the whole list: every title has an s
      {"st", 1000, 900},  // "s" held them all
      {"sta", 900, 900},    {"star 1", 900, 100}, {"star 12", 100, 10},
      {"moss", 1000, 100},   // starts with none of the texts before: the whole list
      {"star 5", 900, 100},  // "sta" is still kept
  };
  for (const auto& s : steps) {
    ListWork before = ThisThreadsListWork();
    const auto& got = v.List({Filter::Everything, Order::FeaturedFirst, s.text}, 0, none);
    EXPECT_EQ(ThisThreadsListWork().looked - before.looked, s.looked) << s.text;
    EXPECT_EQ(got.size(), s.found) << s.text;
  }
}

}  // namespace
}  // namespace pn
