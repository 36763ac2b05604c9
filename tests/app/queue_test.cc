// The queue and update all: what a delete or a cancel does to what waits and what runs, and what
// the summary counts.
#include <gtest/gtest.h>

#include "apptest.h"

namespace pn {
namespace {

using pn::testing::AppFixture;
using pn::testing::MakeCatalog;
using pn::testing::MakeRelease;
using pn::testing::TestStore;
using pn::testing::WithRom;

// Version 1 of slug installed from "<slug> v1", version 2 in the store.
Game Updated(AppFixture& f, TestStore& store, const std::string& slug) {
  f.Installed(MakeRelease(slug, slug + ".gba", "1"), slug + " v1");
  Game g = WithRom(MakeRelease(slug, slug + ".gba", "2"), slug + " v2");
  g.Title = "Game " + slug;
  store.SetRom(slug, slug + " v2");
  return g;
}

// A delete of a game whose update waits in the queue, and of one whose update runs in the
// background: neither download brings the game back.
TEST(Queue, ADeleteIsNeverUndoneByADownload) {
  TestStore store;
  AppFixture f;
  Game a = Updated(f, store, "a"), b = Updated(f, store, "b");
  App& app = f.Browse(store, MakeCatalog({a, b}));
  store.Hold();
  f.Press("start");
  f.Press("a");  // a runs in the background, b waits
  ASSERT_TRUE(app.install().Running("a"));
  ASSERT_EQ(app.install().Place("b"), 1);
  for (const char* slug : {"b", "a"}) {
    f.Open(slug);
    f.Press("y");
    ASSERT_EQ(app.Screen(), "confirm");
    f.Press("a");
    f.Press("b");
  }
  store.Release();
  f.Drain();
  EXPECT_EQ(app.toast().text, "Deleted Game a");
  EXPECT_EQ(app.install().Count(), 0);
  for (const char* slug : {"a", "b"}) {
    SCOPED_TRACE(slug);
    EXPECT_FALSE(pn::testing::Exists(f.cfg.RomsDir + "/" + slug + ".gba"));
    EXPECT_FALSE(app.inst().Get(slug));
  }
  // What the next start reads agrees.
  auto m = Manager::Open(f.cfg.RomsDir, f.cfg.BoxartDir, f.cfg.DataDir, false, nullptr);
  ASSERT_TRUE(m);
  EXPECT_FALSE((*m)->Get("a"));
  EXPECT_FALSE((*m)->Get("b"));
}

// Update all's summary counts its own games only, and names those cancelled.
TEST(Queue, UpdateAllCountsOnlyItsOwnGames) {
  {
    SCOPED_TRACE("an install already running");
    TestStore store;
    AppFixture f;
    Game other = WithRom(MakeRelease("other", "other.gba", "1"), "OTHER");
    store.SetRom("other", "OTHER");
    Game u1 = Updated(f, store, "u1"), u2 = Updated(f, store, "u2");
    App& app = f.Browse(store, MakeCatalog({other, u1, u2}));
    store.Hold();
    f.Open("other");
    f.Press("a");
    f.Press("y");  // on in the background
    f.Press("b");
    f.Press("start");
    f.Press("a");
    ASSERT_EQ(app.install().Count(), 3);
    store.Release();
    f.Drain();
    EXPECT_EQ(app.toast().text, "2 updated");
  }
  {
    SCOPED_TRACE("cancel all");
    TestStore store;
    AppFixture f;
    Game u1 = Updated(f, store, "u1"), u2 = Updated(f, store, "u2"), u3 = Updated(f, store, "u3");
    App& app = f.Browse(store, MakeCatalog({u1, u2, u3}));
    store.Hold();
    f.Press("start");
    f.Press("a");
    f.Press("y");  // the running update on screen, with its place in the batch
    ASSERT_EQ(app.Screen(), "download");
    EXPECT_TRUE(f.Drew("1 of 3"));
    f.Press("x");  // cancel all
    store.Release();
    f.Drain();
    EXPECT_EQ(app.toast().text, "0 updated, 3 cancelled");
    EXPECT_EQ(app.toast().kind, ToastKind::Neutral);
    EXPECT_EQ(app.inst().Get("u1")->Version, "1");
  }
}

// A delete that waits for its game's download starts nothing on the card once PlayNook leaves:
// the game stays as it was, and no delete is left counted as running.
TEST(Queue, ADeleteWaitingForItsDownloadIsDroppedWhenPlayNookLeaves) {
  TestStore store;
  AppFixture f;
  Game a = Updated(f, store, "a");
  App& app = f.Browse(store, MakeCatalog({a}));
  store.Hold();
  f.Open("a");
  f.Press("a");
  ASSERT_TRUE(app.install().Running("a"));
  f.Press("y");  // on in the background, back on its details
  f.Press("y");
  ASSERT_EQ(app.Screen(), "confirm");
  f.Press("a");
  EXPECT_EQ(app.deletesRunning(), 1);  // after the download it cancelled
  f.Press("menu");
  ASSERT_TRUE(app.Quit());
  store.Release();
  f.Drain();
  EXPECT_EQ(app.deletesRunning(), 0);
  ASSERT_TRUE(app.inst().Get("a"));
  EXPECT_EQ(app.inst().Get("a")->Version, "1");
  EXPECT_TRUE(pn::testing::Exists(f.cfg.RomsDir + "/a.gba"));
}

// Each hint names what its button does to the game shown; a row without an author has no "by".
TEST(Queue, HintsNameWhatTheButtonsDo) {
  TestStore store;
  AppFixture f;
  Game a = WithRom(pn::testing::MakeGame(0), "ROM A"), b = WithRom(pn::testing::MakeGame(1), "B");
  a.Author = "Ana";
  store.SetRom("g0", "ROM A");
  store.SetRom("g1", "B");
  App& app = f.Browse(store, MakeCatalog({a, b}));
  EXPECT_TRUE(f.Drew("by Ana \xc2\xb7 v1"));
  EXPECT_TRUE(f.Shown("v1"));  // Game B's row
  EXPECT_FALSE(f.Shown("by  \xc2\xb7 v1"));

  store.Hold();
  f.Open("g0");
  f.Press("a");
  f.Press("y");  // on in the background, back on its details
  ASSERT_EQ(app.Screen(), "details");
  EXPECT_TRUE(f.Drew("Show"));
  EXPECT_FALSE(f.Shown("Install"));
  f.Press("b");
  EXPECT_TRUE(f.Drew("Details"));
  EXPECT_FALSE(f.Shown("Install")) << "X does nothing to the game that installs";
  f.Press("down");
  f.Press("x");  // queued behind it
  f.Open("g1");
  EXPECT_TRUE(f.Drew("Unqueue"));
  EXPECT_FALSE(f.Shown("Install"));
  store.Release();
  f.Drain();
}

// START's hint shows whenever updates wait, after the others, which give way to it first.
TEST(Queue, UpdateAllIsOfferedWhileUpdatesWait) {
  TestStore store;
  AppFixture f;
  Game other = WithRom(MakeRelease("other", "other.gba", "1"), "OTHER");
  store.SetRom("other", "OTHER");
  Game u = Updated(f, store, "u");
  App& app = f.Browse(store, MakeCatalog({other, u}));
  // Drawn, and after the hints that come before it.
  auto offered = [&] {
    if (!f.Drew("START")) return false;
    const auto& t = app.frame().texts;
    auto at = [&](const char* s) { return std::find(t.begin(), t.end(), s) - t.begin(); };
    return at("Details") < at("Exit") && at("Exit") < at("START") && at("START") < at("Update all");
  };
  EXPECT_TRUE(offered()) << "the position in the footer";
  store.Hold();
  f.Open("other");
  f.Press("a");
  f.Press("y");  // on in the background
  f.Press("b");
  ASSERT_TRUE(app.install().InBackground());
  EXPECT_TRUE(offered()) << "a download in the footer";
  store.Release();
  f.Drain();
  EXPECT_FALSE(app.toast().empty());
  EXPECT_TRUE(offered()) << "a toast in the footer: " << app.toast().text;
  f.Press("start");
  f.Press("a");
  f.Drain();
  ASSERT_EQ(app.inst().Get("u")->Version, "2");
  EXPECT_FALSE(f.Drew("START")) << "none waits";
}

}  // namespace
}  // namespace pn
