// Start-up: the catalog's arrival and what blocks it.
#include <gtest/gtest.h>

#include <filesystem>

#include "apptest.h"

namespace pn {
namespace {

using pn::testing::AppFixture;
using pn::testing::TestStore;

TEST(App, NoServerShowsNotConfigured) {
  AppFixture f;
  App& a = f.Make();
  a.Start();
  EXPECT_EQ(a.Screen(), "error");
  ASSERT_TRUE(a.err());
  EXPECT_EQ(a.err()->title, "Not configured");
  EXPECT_EQ(a.err()->msg, "no server configured (set \"server\" in playnook.json)");
  EXPECT_EQ(a.err()->hints,
            (std::vector<std::string>{"Edit playnook.json next to the app",
                                      "Example: \"server\": \"http://192.168.1.10:8080\""}));
  EXPECT_EQ(a.Pending(), 0);
  EXPECT_TRUE(f.Drew("Not configured"));
  f.Press("a");
  EXPECT_TRUE(a.Quit());
}

// The store answered, but what came is no catalog: the user is told so, with what its publisher
// can do, not sent to look at the Wi-Fi.
TEST(App, DamagedCatalogHasItsOwnScreen) {
  const std::string good = R"({"store": "Shelf", "games": [{"slug": "a", "title": "A"}]})";
  TestStore store;
  AppFixture f(store.url());
  App& a = f.Make();
  bool started = false;
  for (const std::string& bad : {good + "GARBAGE <html>", good.substr(0, 30)}) {
    store.SetCatalogBody(bad);
    if (started)
      f.Press("a");  // retry
    else
      a.Start();
    started = true;
    f.Drain();
    ASSERT_EQ(a.Screen(), "error") << bad;
    EXPECT_EQ(a.err()->title, "The catalog is damaged");
    EXPECT_EQ(a.err()->msg.rfind("bad catalog JSON: ", 0), 0u) << a.err()->msg;
    EXPECT_EQ(a.err()->hints, (std::vector<std::string>{
                                  "The store answered, but its catalog does not read",
                                  "Its publisher can find the fault with playnook-store check"}));
  }
  store.SetCatalogBody(good);
  f.Press("a");
  f.Drain();
  EXPECT_EQ(a.Screen(), "catalog");
}

TEST(App, CatalogArrivesAndRetryAfterFailure) {
  TestStore store;
  store.SetCatalogBody("", 500);
  AppFixture f(store.url());
  App& a = f.Make();
  a.Start();
  EXPECT_EQ(a.Screen(), "loading");
  EXPECT_EQ(a.Pending(), 1);
  f.Drain();
  EXPECT_EQ(a.Screen(), "error");
  EXPECT_EQ(a.err()->title, "Can't reach the store");
  EXPECT_EQ(a.err()->msg, "server said 500 Internal Server Error for /api/v1/catalog");
  store.SetCatalogBody(R"({"store": "Shelf", "games": [{"slug": "a", "title": "A"}]})");
  f.Press("a");
  EXPECT_EQ(a.Screen(), "loading");
  EXPECT_EQ(a.Pending(), 1);
  f.Drain();
  EXPECT_EQ(a.Screen(), "catalog");
  EXPECT_NE(f.Log().find("catalog: 1 games from \"Shelf\"\n"), std::string::npos);
}

// A ledger that cannot be read does not keep the program from starting: its own screen says
// what to check, A browses the store, B leaves.
TEST(App, UnreadableLedgerHasItsOwnScreen) {
  AppFixture f;
  std::filesystem::create_directories(f.dir / "data/installed.json");
  App& a = f.Make();
  a.Start();
  ASSERT_EQ(a.Screen(), "error");
  EXPECT_EQ(a.err()->title, "Can't read the install records");
  EXPECT_NE(a.err()->msg.find("is a directory"), std::string::npos) << a.err()->msg;
  EXPECT_EQ(a.err()->hints[0], "Check installed.json in the data folder");
  EXPECT_NE(f.Log().find("installed.json: read "), std::string::npos);
  f.Press("a");
  EXPECT_EQ(a.err()->title, "Not configured");  // the next step of the start: the catalog
  EXPECT_TRUE(std::filesystem::is_directory(f.dir / "data/installed.json"));
  AppFixture g;
  std::filesystem::create_directories(g.dir / "data/installed.json");
  g.Make().Start();
  g.Press("b");
  EXPECT_TRUE(g.app->Quit());
}

// A catalog game whose ROM is already on the card, byte for byte, is recorded once the catalog
// arrives.
TEST(App, GamesOnTheCardAreRecognised) {
  using pn::testing::MakeGame;
  using pn::testing::WithRom;
  TestStore store;
  AppFixture f;
  pn::testing::WriteText(f.cfg.RomsDir + "/Game A.gba", "ROM");
  pn::testing::WriteText(f.cfg.RomsDir + "/Game B.gba", "NOT THE RELEASE");
  App& a = f.Browse(store, pn::testing::MakeCatalog(
                               {WithRom(MakeGame(0), "ROM"), WithRom(MakeGame(1), "OTHER")}));
  EXPECT_EQ(a.inst().Status(*a.catalog().BySlug("g0")), Installed);
  EXPECT_EQ(a.inst().Status(*a.catalog().BySlug("g1")), NotInstalled);
  EXPECT_NE(f.Log().find("g0 is on the card: recorded as installed\n"), std::string::npos)
      << f.Log();
  EXPECT_EQ(f.Log().find("g1 is on the card"), std::string::npos);
}

}  // namespace
}  // namespace pn
