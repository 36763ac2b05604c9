// Installing from the store: downloads, the queue's card work, and what each ending shows.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "apptest.h"
#include "base/fs.h"
#include "pictures.h"

namespace pn {
namespace {

using namespace std::chrono_literals;
using pn::testing::AppFixture;
using pn::testing::MakeCatalog;
using pn::testing::MakeGame;
using pn::testing::TestStore;
using pn::testing::WithRom;

TEST(GameText, TitleAuthorVersionAndFirstParagraph) {
  struct Case {
    const char* name;
    Game g;
    const char* want;
  } cases[] = {
      {"all parts",
       {.Title = "Moss Knight",
        .Author = "Ana Ruiz",
        .Description = "A knight of moss.\nStill the first.\n  \nThe second paragraph.",
        .Release = {.Version = "v1.2"}},
       "Moss Knight\nby Ana Ruiz\nVersion 1.2\n\nA knight of moss.\nStill the first.\n"},
      {"tagline when no description",
       {.Title = "T", .Tagline = "Short.", .Release = {.Version = "2"}},
       "T\nVersion 2\n\nShort.\n"},
      {"title alone", {.Title = "T", .Description = "\n\n  "}, "T\n"},
  };
  for (auto& c : cases) EXPECT_EQ(GameText(c.g), c.want) << c.name;
}

TEST(Download, ProgressWithoutDownloadIsIgnored) {
  AppFixture f;
  App& a = f.Make();
  a.Frame();
  a.Handle(msgProgress{DownloadPhase::Downloading, 1, 2, 3});
  EXPECT_EQ(a.Frame(), nullptr);
  EXPECT_FALSE(a.install().Current());
}

// The download screen says when the connection broke and the next try waits, and where a try
// resumed.
TEST(Download, TheScreenSaysWhenItRetriesAndWhereItResumed) {
  TestStore store;
  AppFixture f;
  Game g = WithRom(MakeGame(0), "ROM");
  store.SetRom("g0", "ROM");
  App& a = f.Browse(store, MakeCatalog({g}));
  store.Hold();
  f.Press("x");
  ASSERT_EQ(a.Screen(), "download");
  msgProgress retry{DownloadPhase::Downloading, 450, 1000, 0};
  retry.retryIn = 4, retry.retryNext = 2, retry.retryTries = 5;
  a.Handle(retry);
  EXPECT_TRUE(f.Drew("Connection lost \xc2\xb7 retrying in 4 s (2 of 5)"));
  msgProgress resumed{DownloadPhase::Downloading, 450, 1000, 0};
  resumed.resumedAt = 450;
  a.Handle(resumed);
  a.Handle(msgProgress{DownloadPhase::Downloading, 600, 1000, 0});
  EXPECT_TRUE(f.Drew("Resuming at 45 %"));
  EXPECT_FALSE(f.Shown("Connection lost"));
  store.Release();
  f.Drain();
}

// The download screen's first frame shows the cover the catalog showed, not "Loading…" while a
// copy at its size is made.
TEST(Download, TheFirstFrameShowsTheCoverTheCatalogShowed) {
  TestStore store;
  AppFixture f;
  Game g = WithRom(MakeGame(0), "ROM");
  g.CoverThumbURL = "/thumb.png";
  g.CoverURL = "/cover.png";
  store.SetRom("g0", "ROM");
  store.SetFile("/thumb.png", pn::testing::PngBytes(8, 8));
  store.SetFile("/cover.png", pn::testing::PngBytes(16, 16));
  App& a = f.Browse(store, MakeCatalog({g}));
  a.ForceFrame();
  f.Drain();
  ASSERT_TRUE(a.images().Peek("/thumb.png"));
  store.Hold();
  f.Press("x");
  ASSERT_EQ(a.Screen(), "download");
  EXPECT_FALSE(f.Drew("Loading\xe2\x80\xa6"));
  store.Release();
  f.Drain();
  a.ForceFrame();
  f.Drain();
  EXPECT_TRUE(a.images().Peek("/cover.png"));
}

// A delete pressed while an install commits (the ledger's lock held through the card's
// flushes): the press and the next frame return at once, and the delete is done after the
// commit.
std::atomic<int> g_commit{0};  // 1: held at the record, 2: let go, 3: went on after 5 s
void HoldCommit(const char* step) {
  if (std::string(step) != "install recorded") return;
  g_commit = 1;
  for (int i = 0; i < 500 && g_commit == 1; ++i) std::this_thread::sleep_for(10ms);
  int held = 1;
  g_commit.compare_exchange_strong(held, 3);
}

TEST(Download, ADeleteNeverWaitsForACommit) {
  const std::string rom(1000, 'r');
  TestStore store;
  store.SetRom("g0", rom);
  AppFixture f;
  Game g0 = WithRom(MakeGame(0), rom), g1 = MakeGame(1);
  f.Installed(g1);
  App& a = f.Browse(store, MakeCatalog({g0, g1}));

  g_commit = 0;
  CardHook.step = HoldCommit;
  f.Open("g0");
  f.Press("a");
  for (int i = 0; i < 1000 && g_commit == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(g_commit, 1) << "the install never reached its commit";
  f.Press("y");  // on with it in the background
  f.Press("b");
  f.Open("g1");
  f.Press("y");
  ASSERT_EQ(a.Screen(), "confirm");
  f.Press("a");
  a.Frame();
  EXPECT_EQ(g_commit, 1) << "a press or a frame waited for the commit to be let go";
  g_commit = 2;
  f.Drain();
  CardHook.step = nullptr;
  EXPECT_EQ(a.toast().text, "Deleted Game B");
  EXPECT_EQ(a.inst().Status(g1), NotInstalled);
  EXPECT_EQ(a.inst().Status(g0), Installed);
}

TEST(Download, InstallCancelAndShutdown) {
  const std::string rom(3000, 'r');
  TestStore store;
  store.SetRom("g0", rom);
  AppFixture f;
  Game g = WithRom(MakeGame(0), rom);
  g.Release.Version = "v3.1";
  App& a = f.Browse(store, MakeCatalog({g}));
  f.Open("g0");
  f.Press("a");
  EXPECT_EQ(a.Screen(), "download");
  EXPECT_EQ(a.install().Current()->from, NotInstalled);
  EXPECT_NE(f.Log().find("installing g0 v3.1\n"), std::string::npos) << f.Log();
  f.Drain();
  EXPECT_EQ(a.Screen(), "done");
  EXPECT_EQ(a.install().DoneMsg(), "Installed!");
  EXPECT_EQ(a.inst().Status(g), Installed);
  f.Press("b");
  EXPECT_EQ(a.Screen(), "details");

  store.Hold();
  f.Press("x");
  EXPECT_EQ(a.install().Current()->from, Installed);
  std::this_thread::sleep_for(100ms);
  f.Press("b");
  EXPECT_EQ(a.Screen(), "download");  // until the job reports back
  f.Drain();
  EXPECT_EQ(a.Screen(), "details");
  EXPECT_EQ(a.toast().text, "Download cancelled");
  EXPECT_FALSE(pn::testing::Exists(a.inst().PartPath(g)));

  f.Press("a");
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  a.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(a.install().Current());
  EXPECT_EQ(a.Pending(), 0);
}

// Installs that fail on the card say so, with hints about the card, not the network.
TEST(Download, CardProblemsAreToldAsSuch) {
  TestStore store;
  store.SetRom("g0", "ROM");
  struct Case {
    const char* name;
    std::function<void(AppFixture&)> setup;
    std::string msg, hint;
  } cases[] = {
      {"no ROM folder", [](AppFixture& f) { f.cfg.RomsDir = ""; },
       "no ROM folder configured (set \"roms_dir\" in playnook.json)",
       "Edit playnook.json next to the app"},
      {"ledger cannot be saved",
       [](AppFixture& f) {
         std::filesystem::create_directories(f.dir / "data/installed.json.tmp");
       },
       "record the install", "Is the SD card full or write-protected?"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    c.setup(f);
    Game g = MakeGame(0);
    App& a = f.Browse(store, MakeCatalog({g}));
    f.Open("g0");
    f.Press("a");
    f.Drain();
    ASSERT_EQ(a.Screen(), "error");
    EXPECT_EQ(a.err()->title, "Install failed");
    EXPECT_NE(a.err()->msg.find(c.msg), std::string::npos) << a.err()->msg;
    EXPECT_EQ(a.err()->hints[0], c.hint);
    EXPECT_EQ(a.inst().Status(g), NotInstalled);
    EXPECT_FALSE(pn::testing::Exists(f.dir / "Game A.gba"));  // nothing in the working folder
    EXPECT_FALSE(pn::testing::Exists("Game A.gba"));
  }
}

int g_failAt = 0, g_seen = 0, g_err = 0;
std::string g_op, g_suffix;
int FailNth(const char* op, const std::string& path) {
  bool match = op == g_op && path.size() >= g_suffix.size() &&
               path.compare(path.size() - g_suffix.size(), g_suffix.size(), g_suffix) == 0;
  return match && ++g_seen == g_failAt ? g_err : 0;
}
struct InjectFault {
  InjectFault(const char* op, const char* suffix, int nth, int err) {
    g_op = op;
    g_suffix = suffix;
    g_failAt = nth;
    g_err = err;
    g_seen = 0;
    CardHook.fail = FailNth;
  }
  ~InjectFault() { CardHook.fail = nullptr; }
};

// When a later step of a change fails on the card, the screen says what is true: installed (or
// deleted) with its record repaired later, or not done at all, with the cause still readable.
TEST(Download, CardFailuresAreToldAsTheyAre) {
  TestStore store;
  store.SetRom("g0", "ROM");
  AppFixture f;
  Game g = MakeGame(0);
  App& a = f.Browse(store, MakeCatalog({g}));
  f.Open("g0");
  {
    InjectFault fault("fsync", "installed.json.tmp", 2, ENOSPC);  // the final record
    f.Press("a");
    f.Drain();
  }
  ASSERT_EQ(a.Screen(), "done");
  EXPECT_EQ(a.install().DoneMsg(), "Installed!");
  EXPECT_EQ(a.install().DoneNote(),
            "Its record is repaired at the next start: no space left on device");
  EXPECT_EQ(a.inst().Status(g), Installed);
  EXPECT_NE(f.Log().find("installed g0\n"), std::string::npos);
  EXPECT_NE(f.Log().find("install g0: installed, but its record was not saved"), std::string::npos)
      << f.Log();
  f.Press("a");
  ASSERT_EQ(a.Screen(), "details");

  auto deleteIt = [&] {
    f.Press("y");
    ASSERT_EQ(a.Screen(), "confirm");
    f.Press("a");
    f.Drain();
  };
  {
    InjectFault fault("unlink", "Game A.gba", 1, EROFS);
    deleteIt();
  }
  std::string rom = f.cfg.RomsDir + "/Game A.gba";
  EXPECT_EQ(a.toast().text, "Delete failed: remove " + rom + ": read-only file system");
  EXPECT_EQ(a.toast().brief, "Delete failed: read-only file system");
  EXPECT_EQ(a.inst().Status(g), Installed);

  {
    InjectFault fault("fsync", "installed.json.tmp", 2, EIO);  // the record after the delete
    deleteIt();
  }
  EXPECT_EQ(a.toast().text, "Deleted Game A (its record is repaired at the next start)");
  EXPECT_EQ(a.inst().Status(g), NotInstalled);
  EXPECT_FALSE(pn::testing::Exists(rom));
}

// A release that does not fit on the card is never fetched: its install ends on the error with
// both figures, and update all skips it and says so. When the room cannot be told, the install
// goes ahead and the card's writes speak for it.
TEST(Install, NoDownloadWithoutRoomForIt) {
  const std::string smallRom = "SMALL ROM v2";
  TestStore store;
  store.SetRom("big", "BIG");
  store.SetRom("small", smallRom);
  AppFixture f;
  for (const char* slug : {"big", "small"}) {
    Game v1 = pn::testing::MakeRelease(slug, std::string(slug) + ".gba", "1");
    f.Installed(v1, std::string("OLD ") + slug);
  }
  Game big = pn::testing::MakeRelease("big", "big.gba", "2");
  big.Title = "Big Quest";
  big.Release.Size = 104857600;
  Game small = WithRom(pn::testing::MakeRelease("small", "small.gba", "2"), smallRom);
  small.Title = "Small Quest";
  CardHook.freeSpace = [](const std::string&) -> int64_t { return int64_t{50} << 20; };
  App& a = f.Browse(store, MakeCatalog({big, small}, "Shelf"));
  const std::string bigOld = a.config().RomsDir + "/" + a.inst().Get("big")->Filename;

  f.Press("start");
  ASSERT_EQ(a.Screen(), "confirm");
  f.Press("a");
  f.Drain();
  EXPECT_EQ(a.toast().text, "1 updated, 1 skipped: no space");
  EXPECT_EQ(a.inst().Get("small")->Version, "2");
  EXPECT_EQ(a.inst().Get("big")->Version, "1");
  EXPECT_EQ(pn::testing::ReadText(bigOld), "OLD big") << "nothing lost";

  f.Open("big");
  f.Press("a");
  f.Drain();
  ASSERT_EQ(a.Screen(), "error");
  EXPECT_EQ(a.err()->title, "Install failed");
  EXPECT_EQ(a.err()->msg,
            "Not enough space on the SD card: Big Quest needs 102.0 MB, 50.0 MB free");
  EXPECT_EQ(a.err()->hints[0], "Is the SD card full or write-protected?");
  EXPECT_EQ(store.Asked("big"), 0);
  EXPECT_FALSE(pn::testing::Exists(a.inst().PartPath(big)));

  CardHook.freeSpace = [](const std::string&) -> int64_t { return -1; };
  f.Press("a");  // retry
  f.Drain();
  CardHook.freeSpace = nullptr;
  EXPECT_EQ(store.Asked("big"), 1);
}

// A store that sends far more than the catalog's size: the download stops, the error blames
// the store, and the card is as it was.
TEST(Install, AStoreThatSendsTooMuchIsToldAsSuch) {
  TestStore store;
  store.SetRom("big", std::string(5000000, 'x'));
  Game big = pn::testing::MakeRelease("big", "Big.gba", "1", Sha256Hex("the release"));
  big.Release.Size = 131072;
  AppFixture f;
  App& a = f.Browse(store, MakeCatalog({big}));
  f.Open("big");
  f.Press("a");
  f.Drain();
  ASSERT_EQ(a.Screen(), "error");
  EXPECT_EQ(a.err()->title, "Download failed");
  EXPECT_NE(a.err()->msg.find("the store sent more than the catalog's size"), std::string::npos)
      << a.err()->msg;
  EXPECT_EQ(a.err()->hints[0], "The store's file is larger than its catalog says");
  EXPECT_FALSE(pn::testing::Exists(f.cfg.RomsDir + "/Big.gba"));
  EXPECT_FALSE(pn::testing::Exists(a.inst().PartPath(big)));
  EXPECT_FALSE(a.inst().Get("big"));
}

// A ROM put on the card by hand after the catalog arrived, with the release's bytes under the
// name it would get, is recorded instead of downloaded; other bytes under that name are kept and
// the download gets a name of its own.
TEST(Install, AlreadyOnTheCardIsRecordedNotDownloaded) {
  const std::string rom = "THE RELEASE";
  TestStore store;
  store.SetRom("moss", rom);
  Game moss = WithRom(pn::testing::MakeRelease("moss", "", "1"), rom);
  moss.Title = "Moss Knight";
  for (bool same : {true, false}) {
    SCOPED_TRACE(same ? "the release's bytes" : "other bytes");
    AppFixture f;
    App& a = f.Browse(store, MakeCatalog({moss}));
    int before = store.Asked("moss");
    pn::testing::WriteText(a.config().RomsDir + "/Moss Knight.gba", same ? rom : "MY OWN HACK");
    f.Open("moss");
    f.Press("a");
    f.Drain();
    ASSERT_EQ(a.Screen(), "done");
    EXPECT_EQ(a.install().DoneMsg(), same ? "Already on the card" : "Installed!");
    EXPECT_EQ(store.Asked("moss") - before, same ? 0 : 1);
    EXPECT_EQ(a.inst().Get("moss")->Filename, same ? "Moss Knight.gba" : "Moss Knight (moss).gba");
    EXPECT_EQ(pn::testing::ReadText(a.config().RomsDir + "/Moss Knight.gba"),
              same ? rom : "MY OWN HACK");
  }
}

// The device stays awake while a download runs, and not after it ends or is cancelled.
TEST(Install, StaysAwakeWhileDownloading) {
  const std::string rom = "ROM BYTES";
  TestStore store;
  store.SetRom("m", rom);
  AppFixture f;
  f.cfg.FirmwareRoot = f.dir / "fw";
  std::filesystem::create_directories(f.dir / "fw/tmp");
  const std::string awake = f.dir / "fw/tmp/stay_awake";
  App& a = f.Browse(store, MakeCatalog({WithRom(pn::testing::MakeRelease("m", "", "1"), rom)}));
  f.Open("m");
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "finished");
    store.Hold();
    f.Press("a");
    EXPECT_TRUE(pn::testing::Exists(awake));
    if (cancel)
      f.Press("b");
    else
      store.Release();
    f.Drain();
    EXPECT_EQ(a.Screen(), cancel ? "details" : "done");
    EXPECT_FALSE(pn::testing::Exists(awake));
  }
}

}  // namespace
}  // namespace pn
