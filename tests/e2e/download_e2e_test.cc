// Downloads across runs, through the built playnook --sim: a download the process did not live to
// finish is continued by the next run.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/hash.h"
#include "install/partial.h"
#include "run.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

using namespace std::chrono_literals;
using pn::testing::Exists;
using pn::testing::ReadText;
using pn::testing::TempDir;

// One game whose 2 MiB ROM the store sends 60 % of on the first request, then holds until it
// ends; later requests are answered from the byte their Range asks for. It keeps each ROM request's
// Range header and counts the ROM bytes it sent.
class HoldingStore {
 public:
  static constexpr size_t kSize = 2 << 20;
  static constexpr size_t kHeld = kSize * 6 / 10;

  HoldingStore() {
    for (size_t i = 0; i < kSize; ++i) rom_[i] = static_cast<char>(i * 7 + (i >> 11));
    catalog_ = R"({"store": "Held", "games": [{"slug": "maze", "title": "Maze", "release": )"
               R"({"version": "1", "filename": "maze.gba", "sha256": ")" +
               Sha256Hex(rom_) + R"(", "size": )" + std::to_string(kSize) + "}}]}";
    s_.srv().Get("/api/v1/catalog", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(catalog_, "application/json");
    });
    s_.srv().Get(
        "/api/v1/games/maze/rom", [this](const httplib::Request& req, httplib::Response& res) {
          bool first;
          {
            std::lock_guard<std::mutex> lk(mu_);
            first = ranges_.empty();
            ranges_.push_back(req.get_header_value("Range"));
          }
          res.set_header("ETag", "\"maze-1\"");
          // The server answers a Range itself (206 from the asked byte) for a body of known length.
          res.set_content_provider(kSize, "application/octet-stream",
                                   [this, first](size_t off, size_t, httplib::DataSink& sink) {
                                     size_t end = first ? kHeld : kSize;
                                     if (off >= end) {
                                       while (!stop_) std::this_thread::sleep_for(10ms);
                                       return false;
                                     }
                                     size_t n = std::min<size_t>(end - off, 64 << 10);
                                     sent_ += n;
                                     return sink.write(rom_.data() + off, n);
                                   });
        });
    s_.Start();
  }
  ~HoldingStore() { stop_ = true; }
  std::string url() const { return s_.url(); }
  const std::string& Rom() const { return rom_; }
  std::vector<std::string> Ranges() const {
    std::lock_guard<std::mutex> lk(mu_);
    return ranges_;
  }
  size_t Sent() const { return sent_; }
  void Let() { stop_ = true; }

 private:
  std::string rom_ = std::string(kSize, '\0');  // before the server: both outlive its threads
  std::string catalog_;
  mutable std::mutex mu_;
  std::vector<std::string> ranges_;
  std::atomic<size_t> sent_{0};
  std::atomic<bool> stop_{false};
  pn::testing::TestServer s_;
};

// Killed at 60 % of a download: the next run asks for the rest only, says where it resumed, and
// installs a ROM that verifies.
TEST(Download, AKilledDownloadIsContinuedByTheNextRun) {
  TempDir d;
  HoldingStore store;
  std::string part = d / "roms/maze.gba.part";
  pid_t pid = pn::testing::Spawn(pn::testing::kPlaynookBin,
                                 pn::testing::SimArgs{d.path(), store.url(), "idle x idle"}.Args(),
                                 {}, d / "log1");
  // The record says the held bytes are on the card once the transfer has waited a moment.
  bool held = pn::testing::Within(30s, [&] {
    auto r = ReadPartRecord(part);
    return r && r->bytes == static_cast<int64_t>(HoldingStore::kHeld);
  });
  kill(pid, SIGKILL);
  EXPECT_EQ(pn::testing::WaitExit(pid), 128 + SIGKILL);
  store.Let();
  ASSERT_TRUE(held) << ReadText(d / "log1");
  size_t sentBefore = store.Sent();
  EXPECT_EQ(sentBefore, HoldingStore::kHeld);

  auto r = pn::testing::RunSim({d.path(), store.url(), "idle x idle assert-installed:maze"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto ranges = store.Ranges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(HoldingStore::kHeld) + "-");
  EXPECT_EQ(store.Sent() - sentBefore, HoldingStore::kSize - HoldingStore::kHeld);
  std::string log = r.out + r.err;
  EXPECT_NE(log.find("download of maze resumed at " + std::to_string(HoldingStore::kHeld) + " of " +
                     std::to_string(HoldingStore::kSize) + " bytes"),
            std::string::npos)
      << log;
  EXPECT_TRUE(ReadText(d / "roms/maze.gba") == store.Rom());
  EXPECT_FALSE(Exists(part));
  EXPECT_FALSE(Exists(PartRecordPath(part)));
}

}  // namespace
}  // namespace pn
