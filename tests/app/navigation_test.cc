// Moving through the catalog, its tabs, the details and the dialogs.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "apptest.h"

namespace pn {
namespace {

using pn::testing::AppFixture;
using pn::testing::MakeCatalog;
using pn::testing::MakeGame;
using pn::testing::TestStore;

// The list stops at both ends: a page or a step past the last or first row lands on that row, and
// the scroll offset follows only as far as the selection needs.
TEST(Navigation, PagingClampsSelectionAndScroll) {
  TestStore store;
  AppFixture f;
  App& a = f.Browse(store, MakeCatalog(12));
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < 3; ++i) {
    f.Press("right");
    seen.emplace_back(a.catalog().sel[0], a.catalog().scroll[0]);
  }
  // A page is five rows. From 0 the selection goes to 5, then 10, and the third page would reach
  // 15 but stops at 11, the last of 12. The scroll keeps the selected row as the fifth one shown:
  // 5 - 4 = 1, 10 - 4 = 6, 11 - 4 = 7.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{5, 1}, {10, 6}, {11, 7}}));
  f.Press("down");
  EXPECT_EQ(a.catalog().sel[0], 11);  // no wrap at the bottom
  f.Press("left");
  f.Press("left");
  f.Press("left");
  EXPECT_EQ(a.catalog().sel[0], 0);
  EXPECT_EQ(a.catalog().scroll[0], 0);
  f.Press("up");
  EXPECT_EQ(a.catalog().sel[0], 0);

  App& b = f.Browse(store, MakeCatalog(3));
  // Three games fit without scrolling, so the offset must stay 0 after each key, even when the
  // page and the last step ask for rows beyond 2.
  for (const char* k : {"down", "down", "right", "down"}) {
    f.Press(k);
    EXPECT_EQ(b.catalog().scroll[0], 0);
  }
  EXPECT_EQ(b.catalog().sel[0], 2);
}

TEST(Navigation, TabsKeepTheirOwnSelectionAndEmptyTabsIgnoreKeys) {
  TestStore store;
  AppFixture f;
  App& a = f.Browse(store, MakeCatalog(4));
  // Puts the All tab on row 1. Coming back from the empty tab must find it there, which is why A
  // then opens g1 and not g0.
  f.Press("down");
  f.Press("l1");
  EXPECT_EQ(a.catalog().tab, TabInstalled);
  for (const char* b : {"a", "x", "up", "down"}) f.Press(b);
  EXPECT_EQ(a.Screen(), "catalog");
  EXPECT_EQ(a.catalog().sel[TabInstalled], 0);
  EXPECT_EQ(a.catalog().scroll[TabInstalled], 0);
  EXPECT_TRUE(f.Drew("No games installed yet"));
  f.Press("r1");
  EXPECT_EQ(a.catalog().tab, TabAll);
  EXPECT_EQ(a.catalog().sel[TabAll], 1);
  f.Press("a");
  EXPECT_EQ(a.Screen(), "details");
  EXPECT_EQ(a.details().game->Slug, "g1");
  f.Press("b");
  EXPECT_EQ(a.Screen(), "catalog");
}

TEST(Navigation, LeaveDialogAndQuitChord) {
  TestStore store;
  AppFixture f;
  App& a = f.Browse(store, MakeCatalog(2));
  f.Press("b");
  EXPECT_EQ(a.Screen(), "confirm");
  EXPECT_TRUE(f.Drew("Leave PlayNook?"));
  f.Press("x");  // other buttons leave the dialog open
  EXPECT_EQ(a.Screen(), "confirm");
  f.Press("b");
  EXPECT_EQ(a.Screen(), "catalog");
  f.Press("b");
  f.Press("a");
  EXPECT_TRUE(a.Quit());

  // The chord leaves from any screen, the controller set-up too.
  AppFixture g("", "muos");
  g.cfg.Calibrate = true;
  App& b = g.Make();
  b.Start();
  ASSERT_EQ(b.Screen(), "calibrate");
  // Select is still down when Start goes down; the two held together make the chord, with no
  // dialog to confirm.
  b.Handle(ButtonEvent{Button::Select, true});
  b.Handle(ButtonEvent{Button::Start, true});
  EXPECT_TRUE(b.Quit());
}

// What the screens show of installs was looked up on the card by background jobs: browsing
// with an installed game takes no look at the card from the loop thread.
std::atomic<std::thread::id> loopThread;
std::atomic<int> loopLooks{0};
void CountLoopLook(const char*, const std::string&) {
  if (std::this_thread::get_id() == loopThread.load()) ++loopLooks;
}

TEST(Navigation, BrowsingTakesNoLookAtTheCard) {
  TestStore store;
  AppFixture f;
  Catalog c = MakeCatalog(3);
  f.Installed(c.Games[1]);
  loopThread = std::this_thread::get_id();
  loopLooks = 0;
  CardHook.look = CountLoopLook;
  App& a = f.Browse(store, c);
  loopLooks = 0;  // from here on the loop only browses
  for (const char* b : {"down", "down", "up", "r1", "r1", "l1", "l1", "l1"}) {
    f.Press(b);
    a.ForceFrame();
  }
  ASSERT_EQ(a.catalog().tab, TabInstalled);
  f.Open("g1");
  f.Press("b");
  a.ForceFrame();
  EXPECT_EQ(a.inst().Status(c.Games[1]), Installed);
  CardHook.look = nullptr;
  EXPECT_EQ(a.catalog().Shown().size(), 1u);  // the Installed tab lists it
  EXPECT_EQ(loopLooks.load(), 0);
}

// Presses and frames take the lists computed already: each list is computed at its first
// showing, and again only when the catalog, what is installed or the search's text changes.
TEST(Navigation, PressesAndFramesReuseTheLists) {
  TestStore store;
  AppFixture f;
  Catalog c = MakeCatalog(12);
  f.Installed(c.Games[1]);
  App& a = f.Browse(store, c);
  a.ForceFrame();
  struct {
    const char* press;
    uint64_t computed;
  } steps[] = {
      {"down", 0},   // All, shown at start
      {"right", 0},  //
      {"up", 0},     //
      {"r1", 0},     // Featured, first shown: made with the catalog
      {"r1", 0},     // New
      {"l1", 0},     // Featured again
      {"l1", 0},     // All
      {"l1", 1},     // Installed
      {"r1", 0},     // All
      {"l1", 0},     // Installed again
      {"y", 0},      // the search begins with the whole Installed list
      {"a", 1},      // a letter typed
      {"up", 0},     // the keyboard's cursor
  };
  for (const auto& s : steps) {
    uint64_t before = a.catalog().Computed();
    f.Press(s.press);
    a.ForceFrame();
    a.ForceFrame();
    EXPECT_EQ(a.catalog().Computed() - before, s.computed) << s.press;
  }
  EXPECT_EQ(a.screen(), ScreenId::Search);
  EXPECT_EQ(a.search().text, "a");
}

// A ROM removed outside PlayNook while it runs shows as gone once the store's catalog arrives
// again.
TEST(Navigation, ARomRemovedByHandIsGoneWhenTheCatalogArrives) {
  TestStore store;
  AppFixture f;
  Catalog c = MakeCatalog(2);
  f.Installed(c.Games[1]);
  f.Browse(store, c);  // kept on the card
  store.SetCatalogBody("", 500);
  App& a = f.Make();
  a.Start();
  f.Drain();
  ASSERT_TRUE(a.link().offline);
  f.Press("l1");
  a.ForceFrame();
  ASSERT_EQ(a.catalog().tab, TabInstalled);
  ASSERT_EQ(a.catalog().Shown().size(), 1u);

  std::filesystem::remove(std::filesystem::path(a.inst().RomsDir) / a.inst().Get("g1")->Filename);
  store.SetCatalog(c);
  f.Press("select");  // try the store again
  f.Drain();
  a.ForceFrame();
  EXPECT_FALSE(a.link().offline);
  EXPECT_EQ(a.inst().Status(c.Games[1]), NotInstalled);
  EXPECT_TRUE(a.catalog().Shown().empty());
  EXPECT_TRUE(a.inst().Get("g1"));  // the ledger forgets it at the next start
}

TEST(Navigation, DeleteThroughTheDialogAndToasts) {
  TestStore store;
  AppFixture f;
  Catalog c = MakeCatalog(2);
  f.Installed(c.Games[1]);
  App& a = f.Browse(store, c);
  f.Press("l1");
  ASSERT_EQ(a.catalog().tab, TabInstalled);
  f.Open("g1");
  f.Press("y");
  ASSERT_EQ(a.Screen(), "confirm");
  EXPECT_EQ(a.confirm()->title, "Delete Game B?");
  f.Press("a");
  EXPECT_EQ(a.Screen(), "details");
  EXPECT_EQ(a.deletesRunning(), 1);  // on the card in the background
  f.Drain();
  EXPECT_EQ(a.deletesRunning(), 0);
  EXPECT_EQ(a.toast().text, "Deleted Game B");
  EXPECT_FALSE(a.inst().Get("g1"));
  EXPECT_NE(f.Log().find("uninstalled g1"), std::string::npos);
  f.Press("y");  // not installed any more: nothing
  EXPECT_EQ(a.Screen(), "details");
  EXPECT_EQ(a.toast().text, "");  // a press clears the toast
  f.Press("b");
  // The deleted game was the tab's only row, so the selection must rest at 0 with nothing under
  // it.
  EXPECT_EQ(a.catalog().sel[TabInstalled], 0);
}

// Y on a download's screen goes back to where that screen was last shown from, also when it
// was shown again for a download that ran in the background.
TEST(Navigation, ADownloadSentBackReturnsWhereItWasShownFrom) {
  struct Case {
    const char* name;
    std::vector<const char*> steps;  // "open": the details of g0 from the catalog
    const char* back;
  };
  for (const Case& c : {
           Case{"X on the catalog", {"x"}, "catalog"},
           Case{"A on the details", {"open", "a"}, "details"},
           Case{"shown again from the catalog", {"open", "a", "y", "b", "y"}, "catalog"},
           Case{"shown again from the details", {"x", "y", "open", "a"}, "details"},
       }) {
    SCOPED_TRACE(c.name);
    TestStore store;
    store.SetRom("g0", "ROM");
    AppFixture f;
    App& a = f.Browse(store, MakeCatalog(2));
    store.Hold();
    for (const char* step : c.steps) {
      if (std::string(step) == "open")
        f.Open("g0");
      else
        f.Press(step);
    }
    ASSERT_EQ(a.Screen(), "download");
    f.Press("y");
    EXPECT_EQ(a.Screen(), c.back);
    EXPECT_TRUE(a.install().InBackground());
    store.Release();
    f.Drain();
  }
}

// The error is gone once its retry runs: the download's screen left goes to the game's details,
// not to an empty error screen without buttons.
TEST(Navigation, ADownloadRetriedFromItsErrorGoesBackToItsDetails) {
  TestStore store;  // without g0's ROM: its first download fails
  AppFixture f;
  App& a = f.Browse(store, MakeCatalog(2));
  f.Open("g0");
  f.Press("a");
  f.Drain();
  ASSERT_EQ(a.Screen(), "error");
  store.SetRom("g0", "ROM");
  store.Hold();
  f.Press("a");
  ASSERT_EQ(a.Screen(), "download");
  f.Press("y");
  EXPECT_EQ(a.Screen(), "details");
  store.Release();
  f.Drain();
}

// Unlike the list, screenshots wrap at both ends: with three, 2 goes on to 0 and 0 back to 2. With
// one, the next is the same picture, 0.
TEST(Navigation, Screenshots) {
  TestStore store;
  AppFixture f;
  Game three = MakeGame(0), one = MakeGame(1);
  three.Screenshots = {"/1.png", "/2.png", "/3.png"};
  one.Screenshots = {"/1.png"};
  App& a = f.Browse(store, MakeCatalog({three, one}));
  f.Open("g0");
  f.Press("r1");
  f.Press("r1");
  EXPECT_EQ(a.details().shot, 2);
  f.Press("right");
  EXPECT_EQ(a.details().shot, 0);
  f.Press("l1");
  EXPECT_EQ(a.details().shot, 2);
  f.Press("b");
  f.Open("g1");
  f.Press("r1");
  EXPECT_EQ(a.details().shot, 0);
}

}  // namespace
}  // namespace pn
