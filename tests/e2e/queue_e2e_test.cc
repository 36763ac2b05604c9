// Update all and the download queue, through the built playnook --sim against a test store.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/hash.h"
#include "pictures.h"
#include "run.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

using namespace std::chrono_literals;
using pn::testing::Exists;
using pn::testing::ReadText;
using pn::testing::TempDir;
using pn::testing::WriteText;

// Three installed games have updates; the store serves each new ROM and a cover, the third
// under a hash that does not match; with another, a fourth game that is not installed ("d");
// with holdFirst, the first game's ROM never ends.
class UpdateStore {
 public:
  explicit UpdateStore(bool badThird, bool another = false, bool holdFirst = false) {
    std::string games;
    for (const char* slug : {"a", "b", "c", "d"}) {
      if (std::string(slug) == "d" && !another) break;
      std::string rom = NewRom(slug);
      std::string sha = Sha256Hex(badThird && std::string(slug) == "c" ? rom + "x" : rom);
      games += std::string(games.empty() ? "" : ",") + R"({"slug": ")" + slug +
               R"(", "title": "Game )" + slug + R"(", "cover_url": "/cover.png", )" +
               R"("release": {"version": "2", "filename": ")" + slug + R"(.gba", "sha256": ")" +
               sha + R"(", "size": )" + std::to_string(rom.size()) + "}}";
      bool held = holdFirst && std::string(slug) == "a";
      s_.srv().Get(std::string("/api/v1/games/") + slug + "/rom",
                   [this, rom, held](const httplib::Request&, httplib::Response& res) {
                     if (!held) return res.set_content(rom, "application/octet-stream");
                     res.set_chunked_content_provider("application/octet-stream",
                                                      [this, rom](size_t, httplib::DataSink& sink) {
                                                        sink.write(rom.data(), 1);
                                                        while (!stop_)
                                                          std::this_thread::sleep_for(10ms);
                                                        return false;
                                                      });
                   });
    }
    catalog_ = R"({"store": "Updates", "games": [)" + games + "]}";
    s_.srv().Get("/api/v1/catalog", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(catalog_, "application/json");
    });
    s_.srv().Get("/cover.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(pn::testing::PngBytes(8, 8), "image/png");
    });
    s_.Start();
  }
  ~UpdateStore() { stop_ = true; }
  std::string url() const { return s_.url(); }
  static std::string OldRom(const std::string& slug) { return "OLD ROM " + slug; }
  static std::string NewRom(const std::string& slug) { return "NEW ROM " + slug + " v2"; }

 private:
  std::string catalog_;  // before the server: both outlive the server's threads
  std::atomic<bool> stop_{false};
  pn::testing::TestServer s_;
};

// The card as version 1 of the three games left it.
void InstallVersionOne(const TempDir& d) {
  std::string ledger = "{";
  for (const char* slug : {"a", "b", "c"}) {
    std::string s = slug;
    WriteText(d / ("roms/" + s + ".gba"), UpdateStore::OldRom(s));
    ledger += std::string(s == "a" ? "" : ",") + "\"" + s + R"(": {"version": "1", "sha256": ")" +
              Sha256Hex(UpdateStore::OldRom(s)) + R"(", "filename": ")" + s +
              R"(.gba", "installed_at": "2026-12-01T10:00:00Z"})";
  }
  WriteText(d / "data/installed.json", ledger + "}\n");
}

pn::testing::RunResult Sim(const TempDir& d, const std::string& url, const std::string& script) {
  return pn::testing::RunSim({d.path(), url, script});
}

TEST(UpdateAll, QueuesEveryUpdateAndTellsHowItWent) {
  for (bool bad : {false, true}) {
    SCOPED_TRACE(bad ? "third with a wrong hash" : "all good");
    TempDir d;
    InstallVersionOne(d);
    UpdateStore store(bad);
    // The game that failed keeps its reason on its details, with a retry.
    std::string end = bad ? "assert-text:\"2 updated, 1 failed\" down down a assert-text:Retry "
                            "assert-text:\"Failed: checksum mismatch\" b"
                          : "assert-text:\"3 updated\"";
    auto r = Sim(d, store.url(),
                 "idle assert-screen:catalog r1 r1 r1 assert-text:\"Installed 3\" start "
                 "assert-screen:confirm assert-text:\"Update 3 games?\" a assert-screen:catalog "
                 "idle assert-queue:0 " +
                     end + " assert-installed:a assert-installed:b");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (std::string s : {"a", "b", "c"}) {
      bool updated = !(bad && s == "c");
      EXPECT_EQ(ReadText(d / ("roms/" + s + ".gba")),
                updated ? UpdateStore::NewRom(s) : UpdateStore::OldRom(s))
          << s;
    }
    std::string ledger = ReadText(d / "data/installed.json");
    EXPECT_EQ(ledger.find(Sha256Hex(UpdateStore::OldRom("a"))), std::string::npos);
    EXPECT_EQ(ledger.find(Sha256Hex(UpdateStore::OldRom("c"))) != std::string::npos, bad);
    EXPECT_NE(r.err.find(bad ? "update all: 2 updated, 1 failed" : "update all: 3 updated"),
              std::string::npos)
        << r.err;
  }
}

// A slow download goes to the background, the user browses, queues another game once (a second
// try does not queue it twice), takes it out again, and leaving cancels what runs: no partial
// file stays.
TEST(Queue, BrowseWhileItRunsAndLeaveCleanly) {
  std::atomic<bool> stop{false};
  std::string big(400000, 'B');  // both outlive the server's threads
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/catalog", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"store": "Slow", "games": [
          {"slug": "big", "title": "Big", "release": {"version": "1", "filename": "Big.gba"}},
          {"slug": "small", "title": "Small", "release": {"version": "1", "filename": "Small.gba"}}]})",
        "application/json");
  });
  s.srv().Get("/api/v1/games/big/rom", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t off, httplib::DataSink& sink) {
                                       if (off == 0) return sink.write(big.data(), 1000);
                                       while (!stop) std::this_thread::sleep_for(10ms);
                                       return false;
                                     });
  });
  s.Start();
  TempDir d;
  auto r = Sim(d, s.url(),
               "idle x assert-screen:download wait:200 y assert-screen:catalog "
               "assert-text:Installing assert-queue:1 down x assert-queue:2 "
               "assert-text:\"Queued: Small\" x assert-queue:2 assert-text:\"Already queued\" "
               "a assert-screen:details assert-text:\"Queued #1\" a assert-queue:1 "
               "assert-text:\"Removed from the queue: Small\" x assert-queue:2 b b "
               "assert-text:\"2 downloads will be cancelled\" a assert-exited");
  stop = true;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Exists(d / "roms/Big.gba.part"));
  EXPECT_FALSE(Exists(d / "roms/Big.gba"));
  EXPECT_NE(r.err.find("queued small"), std::string::npos) << r.err;
}

// Games deleted while their update waits in the queue or runs in the background (in that order:
// the next in the queue starts as soon as the running one is cancelled) stay deleted:
// no download brings back a ROM or a cover, the ledger and its backup agree, and the summary
// names them as cancelled.
TEST(UpdateAll, DeletedGamesLeaveTheQueue) {
  TempDir d;
  InstallVersionOne(d);
  UpdateStore store(false, false, true);
  auto r = Sim(d, store.url(),
               "idle start a assert-text:\"Updating Game a\" down a assert-screen:details y "
               "assert-screen:confirm a b up a assert-screen:details y a b idle "
               "assert-not-installed:a assert-not-installed:b assert-installed:c assert-queue:0");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("update all: 1 updated, 2 cancelled"), std::string::npos) << r.err;
  for (std::string s : {"a", "b"}) {
    EXPECT_FALSE(Exists(d / ("roms/" + s + ".gba"))) << s;
    EXPECT_FALSE(Exists(d / ("roms/" + s + ".gba.part"))) << s;
    EXPECT_FALSE(Exists(d / ("art/" + s + ".png"))) << s;
  }
  EXPECT_EQ(ReadText(d / "roms/c.gba"), UpdateStore::NewRom("c"));
  EXPECT_TRUE(Exists(d / "art/c.png"));
  std::string ledger = ReadText(d / "data/installed.json");
  EXPECT_EQ(ReadText(d / "data/installed.json.bak"), ledger);
  for (const char* gone : {"\"a\"", "\"b\""}) EXPECT_EQ(ledger.find(gone), std::string::npos);
  EXPECT_NE(ledger.find("\"c\""), std::string::npos);
}

// An install already running when update all starts is not one of its games: the summary
// counts the three updates only.
TEST(UpdateAll, CountsOnlyItsOwnGames) {
  TempDir d;
  InstallVersionOne(d);
  UpdateStore store(false, true);
  auto r = Sim(d, store.url(),
               "idle down down down x assert-screen:download y start a idle "
               "assert-installed:d assert-queue:0");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("update all: 3 updated\n"), std::string::npos) << r.err;
}

// What the screens say of games that run or wait: each hint names what its button does, and a
// row without an author has no "by".
TEST(UpdateAll, HintsSayWhatTheButtonsDo) {
  TempDir d;
  InstallVersionOne(d);
  UpdateStore store(false);
  auto r = Sim(d, store.url(),
               "idle assert-text:v2 start a down a assert-screen:details assert-text:Unqueue "
               "b up a assert-screen:details assert-text:Show b idle assert-queue:0");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A store that answers a 131,072-byte release with 5,000,000 bytes: the error blames the store,
// and nothing of it stays on the card.
TEST(Install, AStoreCannotFillTheCard) {
  const std::string huge(5000000, 'x');  // outlives the server's threads
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/catalog", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"store": "S", "games": [{"slug": "big", "title": "Big", "release":
        {"version": "1", "filename": "Big.gba", "size": 131072, "sha256": ")" +
                        Sha256Hex("the release") + R"("}}]})",
                    "application/json");
  });
  s.srv().Get("/api/v1/games/big/rom", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(huge, "application/octet-stream");
  });
  s.Start();
  TempDir d;
  auto r = Sim(d, s.url(),
               "idle x idle assert-screen:error assert-text:\"Download failed\" "
               "assert-text:\"The store's file is larger than its catalog says\" "
               "assert-not-installed:big");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Exists(d / "roms/Big.gba"));
  EXPECT_FALSE(Exists(d / "roms/Big.gba.part"));
}

}  // namespace
}  // namespace pn
