// Installing from the store: downloads, the queue's card work, and what each ending shows.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "apptest.h"
#include "base/fs.h"
#include "base/hash.h"
#include "install/partial.h"
#include "pictures.h"

namespace pn {
namespace {

using namespace std::chrono_literals;
using pn::testing::AppFixture;
using pn::testing::Exists;
using pn::testing::MakeCatalog;
using pn::testing::MakeGame;
using pn::testing::ReadText;
using pn::testing::TestServer;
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

// The download screen says when the connection broke and the next try waits, when it waits for
// Wi-Fi after a wake, and where a try resumed.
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
  // Woken without Wi-Fi: waited for before any try.
  msgProgress waiting{DownloadPhase::Downloading, 450, 1000, 0};
  waiting.networkWait = 60;
  a.Handle(waiting);
  EXPECT_TRUE(f.Drew("Waiting for Wi-Fi\xe2\x80\xa6"));
  EXPECT_FALSE(f.Shown("Connection lost"));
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
  // nth 0: every one.
  return match && (g_failAt == 0 || ++g_seen == g_failAt) ? g_err : 0;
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

// The speed shown counts what arrives from the first report on: a download resumed at 90 % of
// its file shows the rate of the bytes this run received, not of those the card held.
TEST(DownloadSpeed, CountsOnlyTheBytesThisRunReceived) {
  struct Report {
    int ms;
    int64_t done;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    double want;
  } cases[] = {
      {"the first report is no speed", {{0, 0}}, 0},
      {"from the first byte: 1 MB in a second", {{0, 0}, {1000, 1000000}}, 1000000},
      {"resumed at 90 % of 10 MB: 100 KB in half a second", {{0, 9000000}, {500, 9100000}}, 200000},
      {"resumed, then nothing yet", {{0, 9000000}, {300, 9000000}}, 0},
      {"samples under 250 ms apart wait for the next", {{0, 9000000}, {200, 9100000}}, 0},
      {"a second sample is smoothed into the first",
       {{0, 0}, {1000, 1000000}, {2000, 1500000}},
       0.6 * 1000000 + 0.4 * 500000},
      {"a file started again counts anew from its first byte",
       {{0, 5000000}, {500, 6000000}, {600, 0}, {1100, 100000}},
       200000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadSpeed meter;
    Instant t0{};
    double got = -1;
    for (const Report& r : c.reports)
      got = meter.Report(t0 + std::chrono::milliseconds(r.ms), r.done);
    EXPECT_DOUBLE_EQ(got, c.want);
  }
}

// A store of one game, "maze". Its first ROM answer breaks off at kCut bytes, the store going
// down first when asked (nothing listens on its port until Up()). Every ROM answer names the file
// by its ETag and answers a Range whose If-Range names it from the byte asked, else sends the
// whole file; the store keeps each ROM request's Range header and counts the ROM bytes it sent.
class FlakyStore {
 public:
  static constexpr int64_t kSize = 320 << 10;
  static constexpr int64_t kCut = kSize * 9 / 10;

  explicit FlakyStore(bool breaks) : cutFirst_(breaks) {
    for (int64_t i = 0; i < kSize; ++i) rom_[i] = static_cast<char>(i * 13 + (i >> 10));
    game_ = WithRom(pn::testing::MakeRelease("maze", "Maze.gba", "1"), rom_);
    SetCatalog(MakeCatalog({game_}));
    Up();
  }
  ~FlakyStore() { cut_ = true; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const Game& game() const { return game_; }
  const std::string& Rom() const { return rom_; }
  std::string RomURL() const { return url() + "/api/v1/games/maze/rom"; }
  void SetCatalog(const Catalog& c) {
    std::lock_guard<std::mutex> lk(mu_);
    catalog_ = pn::testing::CatalogJson(c);
  }
  // Once the first answer has sent kCut bytes: nothing listens any more, then its connection
  // breaks.
  void GoDown() {
    for (int i = 0; i < 2000 && sent_ < kCut; ++i) std::this_thread::sleep_for(5ms);
    std::thread stop([this] { s_->Stop(); });
    for (int i = 0; i < 2000 && Listening(); ++i) std::this_thread::sleep_for(5ms);
    cut_ = true;
    stop.join();
  }
  void Up() {
    s_ = std::make_unique<TestServer>();
    s_->srv().Get("/api/v1/catalog", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lk(mu_);
      res.set_content(catalog_, "application/json");
    });
    s_->srv().Get(
        "/api/v1/games/maze/rom", [this](const httplib::Request& req, httplib::Response& res) {
          bool first = false;
          {
            std::lock_guard<std::mutex> lk(mu_);
            first = std::exchange(cutFirst_, false);
            ranges_.push_back(req.get_header_value("Range"));
          }
          res.set_header("ETag", "\"maze-1\"");
          auto send = [this, first](size_t off, httplib::DataSink& sink) {
            if (first && static_cast<int64_t>(off) >= kCut) {
              while (!cut_) std::this_thread::sleep_for(5ms);
              return false;
            }
            size_t n = std::min<size_t>(static_cast<size_t>(first ? kCut : kSize) - off, 32 << 10);
            sent_ += static_cast<int64_t>(n);
            return sink.write(rom_.data() + off, n);
          };
          if (req.has_header("Range") && req.get_header_value("If-Range") == "\"maze-1\"") {
            // The server answers the Range itself (206 from the asked byte).
            res.set_content_provider(
                static_cast<size_t>(kSize), "application/octet-stream",
                [send](size_t off, size_t, httplib::DataSink& sink) { return send(off, sink); });
            return;
          }
          res.status = 200;  // chunked, with its status set: the whole file
          res.set_chunked_content_provider("application/octet-stream",
                                           [send](size_t off, httplib::DataSink& sink) {
                                             if (static_cast<int64_t>(off) == kSize) {
                                               sink.done();
                                               return true;
                                             }
                                             return send(off, sink);
                                           });
        });
    s_->Start(port_);
    port_ = s_->port();
  }
  std::vector<std::string> Ranges() {
    std::lock_guard<std::mutex> lk(mu_);
    return ranges_;
  }
  int64_t Sent() const { return sent_; }

 private:
  bool Listening() const { return pn::testing::Accepts(port_); }

  std::string rom_ = std::string(kSize, '\0');  // before the server: both outlive its threads
  Game game_;
  std::mutex mu_;
  std::string catalog_;
  std::vector<std::string> ranges_;
  bool cutFirst_;
  std::atomic<int64_t> sent_{0};
  std::atomic<bool> cut_{false};
  int port_ = 0;
  std::unique_ptr<TestServer> s_;
};

// Room on the card for the rest of FlakyStore's ROM and the margin, not for the whole ROM.
int64_t RoomForTheRest(const std::string&) {
  return FlakyStore::kSize - FlakyStore::kCut + kInstallMargin + 1000;
}

// A store down for longer than the retries: the download fails with the network's error, its
// partial file and record stay. Once the store is back, trying again in the same run, or a new
// run's install (after one tried while the store was still down, which leaves both as they
// were), asks for the rest only, on a card with room for the rest alone, and installs the
// release's bytes.
TEST(Install, APartialOutlivesAStoreThatIsDown) {
  for (bool newRun : {false, true}) {
    SCOPED_TRACE(newRun ? "a new run" : "try again");
    FlakyStore store(true);
    AppFixture f(store.url());
    f.cfg.RetryWait = 10ms;
    App& a = f.Make();
    a.Start();
    f.Drain();
    ASSERT_EQ(a.Screen(), "catalog") << f.Log();
    f.Open("maze");
    f.Press("a");
    store.GoDown();
    f.Drain();
    ASSERT_EQ(a.Screen(), "error") << f.Log();
    EXPECT_EQ(a.err()->title, "Download failed");
    EXPECT_NE(a.err()->msg.find("refused"), std::string::npos) << a.err()->msg;
    EXPECT_NE(f.Log().find("try 5 of 5"), std::string::npos) << f.Log();
    std::string part = a.inst().PartPath(store.game());
    auto rec = ReadPartRecord(part);
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_EQ(rec->bytes, FlakyStore::kCut);
    EXPECT_EQ(rec->etag, "\"maze-1\"");
    const std::string held = ReadText(part), record = ReadText(PartRecordPath(part));
    EXPECT_TRUE(held == store.Rom().substr(0, FlakyStore::kCut));

    if (newRun) {
      App& b = f.Make();
      b.Start();
      f.Drain();
      ASSERT_EQ(b.Screen(), "catalog") << f.Log();  // the kept one, offline
      f.Open("maze");
      f.Press("a");
      f.Drain();
      ASSERT_EQ(b.Screen(), "error") << f.Log();
      EXPECT_TRUE(ReadText(part) == held);
      EXPECT_EQ(ReadText(PartRecordPath(part)), record);
    }
    store.Up();
    int64_t before = store.Sent();
    CardHook.freeSpace = RoomForTheRest;
    f.Press("a");  // the error screen's "try again"
    f.Drain();
    CardHook.freeSpace = nullptr;
    ASSERT_EQ(f.app->Screen(), "done") << f.Log();
    EXPECT_EQ(store.Ranges().back(), "bytes=" + std::to_string(FlakyStore::kCut) + "-");
    EXPECT_EQ(store.Sent() - before, FlakyStore::kSize - FlakyStore::kCut);
    auto sum = Sha256File(f.cfg.RomsDir + "/Maze.gba");
    ASSERT_TRUE(sum) << sum.error().text();
    EXPECT_EQ(*sum, store.game().Release.SHA256.str());
    EXPECT_FALSE(Exists(part));
    EXPECT_FALSE(Exists(PartRecordPath(part)));
  }
}

// The card failing under the ROM's own partial file ends like any other card fault: the install
// refused and told as the card's, no ROM and no entry. A card that fills keeps what reached it,
// with its record, and a later try asks for the rest only; a partial whose flush fails is never
// described by a record and goes, and a later try fetches it all. An earlier run's partial
// whose cut back to its record cannot be flushed is not trusted: the file starts again.
TEST(Install, CardFaultsOnThePartialFile) {
  struct Case {
    const char* name;
    const char* op;
    int nth;  // of the op on the partial file; 0: every one
    int err;
    bool earlier;  // an earlier run left kCut bytes, its record saying fewer
    bool refused;  // the install fails
    std::string msg;
    bool kept;  // the partial and its record stay
  } cases[] = {
      {"the card fills in the middle of the ROM", "write", 4, ENOSPC, false, true,
       "no space left on device", true},
      {"the partial's flush fails", "fsync", 0, EIO, false, true, "input/output error", false},
      {"the cut of an earlier run's partial cannot be flushed", "datasync", 0, EIO, true, false, "",
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlakyStore store(false);
    AppFixture f(store.url());
    const Game& g = store.game();
    std::string part = f.cfg.RomsDir + "/" + RomFilename(g) + ".part";
    constexpr int64_t kRecorded = FlakyStore::kCut / 2;
    if (c.earlier) {
      pn::testing::WriteText(part, store.Rom().substr(0, FlakyStore::kCut));
      const Release& r = g.Release;
      ASSERT_FALSE(
          WritePartRecord(part, PartRecord{store.RomURL(), "\"maze-1\"", "", r.Version.str(),
                                           r.SHA256.str(), r.Size, kRecorded}));
    }
    App& a = f.Make();
    a.Start();
    f.Drain();
    ASSERT_EQ(a.Screen(), "catalog") << f.Log();
    f.Open("maze");
    {
      InjectFault fault(c.op, "Maze.gba.part", c.nth, c.err);
      f.Press("a");
      f.Drain();
      EXPECT_TRUE(c.nth == 0 || g_seen >= c.nth) << "the fault was never reached";
    }
    if (!c.refused) {
      ASSERT_EQ(a.Screen(), "done") << f.Log();
      EXPECT_EQ(store.Ranges(), std::vector<std::string>{""});  // the whole file, from its start
      EXPECT_EQ(store.Sent(), FlakyStore::kSize);
      EXPECT_EQ(a.inst().Status(g), Installed);
      EXPECT_FALSE(Exists(part));
      EXPECT_FALSE(Exists(PartRecordPath(part)));
      continue;
    }
    ASSERT_EQ(a.Screen(), "error") << f.Log();
    EXPECT_EQ(a.err()->title, "Install failed");
    EXPECT_NE(a.err()->msg.find(c.msg), std::string::npos) << a.err()->msg;
    EXPECT_EQ(a.err()->hints[0], "Is the SD card full or write-protected?");
    EXPECT_EQ(a.inst().Status(g), NotInstalled);
    EXPECT_FALSE(Exists(f.cfg.RomsDir + "/Maze.gba"));
    EXPECT_EQ(Exists(part), c.kept);
    EXPECT_EQ(Exists(PartRecordPath(part)), c.kept);
    int64_t held = 0;
    if (c.kept) {
      auto rec = ReadPartRecord(part);
      ASSERT_TRUE(rec) << rec.error().text();
      const std::string bytes = ReadText(part);
      held = rec->bytes;
      EXPECT_GT(held, 0);
      EXPECT_LT(held, FlakyStore::kSize);
      EXPECT_EQ(static_cast<int64_t>(bytes.size()), held);
      EXPECT_TRUE(bytes == store.Rom().substr(0, static_cast<size_t>(held)));
    }
    int64_t before = store.Sent();
    f.Press("a");  // the error screen's "try again", the card well again
    f.Drain();
    ASSERT_EQ(a.Screen(), "done") << f.Log();
    EXPECT_EQ(store.Ranges().back(), c.kept ? "bytes=" + std::to_string(held) + "-" : "");
    EXPECT_EQ(store.Sent() - before, FlakyStore::kSize - held);
    auto sum = Sha256File(f.cfg.RomsDir + "/Maze.gba");
    ASSERT_TRUE(sum) << sum.error().text();
    EXPECT_EQ(*sum, g.Release.SHA256.str());
    EXPECT_FALSE(Exists(part));
    EXPECT_FALSE(Exists(PartRecordPath(part)));
  }
}

// A partial file an earlier run left goes when what it began is over: the catalog lists another
// release of its game, or not its game (once the catalog is shown), or the store's file is
// another (other validators: the whole file is sent again; more than the catalog's size; a
// checksum that differs at the end). A partial of the release the catalog lists stays until it
// is continued.
TEST(Install, APartialGoesOnlyWhenItsFileIsOver) {
  struct Case {
    const char* name;
    std::function<void(Catalog&)> catalog;  // from the store's
    std::string etag;                       // the partial's record's
    bool damaged;                           // a byte of the partial differs from the store's
    int64_t size;  // the release's in the catalog and the record; 0: the ROM's
    bool install;
    bool keptShown;      // the partial is there once the catalog is shown
    std::string screen;  // after the install
    int64_t sent;        // ROM bytes the install asked of the store
  } cases[] = {
      {"the same release", nullptr, "\"maze-1\"", false, 0, false, true, "", 0},
      {"another release", [](Catalog& c) { c.Games[0].Release.Version = "2"; }, "\"maze-1\"", false,
       0, false, false, "", 0},
      {"its game left the catalog",
       [](Catalog& c) { c.Games[0] = pn::testing::MakeRelease("other", "Other.gba", "1"); },
       "\"maze-1\"", false, 0, false, false, "", 0},
      {"the store names another file", nullptr, "\"maze-0\"", false, 0, true, true, "done",
       FlakyStore::kSize},
      {"more than the catalog's size", nullptr, "\"maze-1\"", false, FlakyStore::kCut + 1000, true,
       true, "error", -1},
      {"a checksum that differs at the end", nullptr, "\"maze-1\"", true, 0, true, true, "error",
       FlakyStore::kSize - FlakyStore::kCut},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlakyStore store(false);
    Game g = store.game();
    if (c.size) g.Release.Size = c.size;
    Catalog cat = MakeCatalog({g});
    if (c.catalog) c.catalog(cat);
    store.SetCatalog(cat);
    AppFixture f(store.url());
    std::string part = f.cfg.RomsDir + "/" + RomFilename(g) + ".part";
    std::string held = store.Rom().substr(0, FlakyStore::kCut);
    if (c.damaged) held[1000] ^= 1;
    pn::testing::WriteText(part, held);
    const Release& r = g.Release;
    ASSERT_FALSE(WritePartRecord(part, PartRecord{store.RomURL(), c.etag, "", r.Version.str(),
                                                  r.SHA256.str(), r.Size, FlakyStore::kCut}));
    App& a = f.Make();
    a.Start();
    f.Drain();
    ASSERT_EQ(a.Screen(), "catalog") << f.Log();
    EXPECT_EQ(Exists(part), c.keptShown);
    EXPECT_EQ(Exists(PartRecordPath(part)), c.keptShown);
    if (!c.install) continue;
    f.Open("maze");
    f.Press("a");
    f.Drain();
    EXPECT_EQ(a.Screen(), c.screen) << f.Log();
    ASSERT_EQ(store.Ranges().size(), 1u);
    EXPECT_EQ(store.Ranges()[0], "bytes=" + std::to_string(FlakyStore::kCut) + "-");
    if (c.sent >= 0) {
      EXPECT_EQ(store.Sent(), c.sent);
    }
    EXPECT_FALSE(Exists(part));
    EXPECT_FALSE(Exists(PartRecordPath(part)));
  }
}

// Deleting a game takes a partial download of its update with it.
TEST(Install, DeletingAGameTakesItsPartialDownload) {
  FlakyStore store(false);
  AppFixture f(store.url());
  f.Installed(pn::testing::MakeRelease("maze", "Maze.gba", "0"), "OLD MAZE");
  const Release& r = store.game().Release;
  std::string part = f.cfg.RomsDir + "/" + RomFilename(store.game()) + ".part";
  pn::testing::WriteText(part, store.Rom().substr(0, FlakyStore::kCut));
  ASSERT_FALSE(WritePartRecord(part, PartRecord{store.RomURL(), "\"maze-1\"", "", r.Version.str(),
                                                r.SHA256.str(), r.Size, FlakyStore::kCut}));
  App& a = f.Make();
  a.Start();
  f.Drain();
  ASSERT_EQ(a.Screen(), "catalog") << f.Log();
  EXPECT_TRUE(Exists(part));  // the catalog's release: kept
  f.Open("maze");
  f.Press("y");
  ASSERT_EQ(a.Screen(), "confirm");
  f.Press("a");
  f.Drain();
  EXPECT_EQ(a.inst().Status(store.game()), NotInstalled);
  EXPECT_FALSE(Exists(part));
  EXPECT_FALSE(Exists(PartRecordPath(part)));
  EXPECT_TRUE(store.Ranges().empty());
}

}  // namespace
}  // namespace pn
