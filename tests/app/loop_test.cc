// The device loop: its sources, its frames and its sleep.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <thread>

#include "apptest.h"
#include "base/fs.h"
#include "fb/device.h"

namespace pn {
namespace {

using namespace std::chrono_literals;
using pn::testing::AppFixture;
using pn::testing::TestStore;

TEST(Loop, OnePassHandlesAtMost65EventsAndDrawsOnce) {
  AppFixture f;  // no server: the error screen, where "down" changes nothing
  App& a = f.Make();
  BoundedQueue<RawEvent> raw(256);
  BoundedQueue<int> signals(2);
  for (int i = 0; i < 100; ++i) a.Queue().Push(ButtonEvent{Button::Up, i % 2 == 0});

  struct CountingPanel : Panel {
    int presents = 0;
    App* app;
    BoundedQueue<int>* sig;
    std::vector<size_t> queued;
    Error Close() override { return Error(); }
    std::pair<int, int> Size() const override { return {640, 480}; }
    Error Present(const Image&) override {
      ++presents;
      queued.push_back(app->Queue().Size());
      if (presents == 3) sig->Push(SIGTERM);
      return Error();
    }
  } panel;
  panel.app = &a;
  panel.sig = &signals;
  EXPECT_EQ(a.RunDevice(panel, raw, signals), 0);
  EXPECT_EQ(panel.presents, 3);
  ASSERT_EQ(panel.queued.size(), 3u);
  EXPECT_EQ(panel.queued[0], 100u);  // the first frame comes before any handling
  // A pass takes one source plus up to 64 queued records. When the first frame took longer than
  // the ticker's period, the tick is that one source and the pass empties one message fewer.
  EXPECT_TRUE(panel.queued[1] == 35 || panel.queued[1] == 36) << panel.queued[1];
  EXPECT_EQ(panel.queued[2], 0u);
  EXPECT_NE(f.Log().find("signal terminated: exiting"), std::string::npos);
}

// What the device loop runs with, against a store of one game.
struct LoopRig {
  TestStore store;
  AppFixture f;
  Mem panel = NewMem(640, 480, 0, XRGB8888);
  BoundedQueue<RawEvent> raw{256};
  BoundedQueue<int> signals{2};
  App& Make() {
    store.SetCatalogBody(R"({"store": "S", "games": [{"slug": "a", "title": "A"}]})");
    f.cfg.Server = store.url();
    return f.Make();
  }
};

TEST(Loop, RawInputReachesScreensAndFramesReachThePanel) {
  LoopRig r;
  App& a = r.Make();
  std::thread feeder([&] {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && a.Pending() != 0)
      std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    r.raw.Push(RawEvent{kEvKey, 29, 1});  // B opens the leave dialog
    r.raw.Push(RawEvent{kEvKey, 29, 0});
    r.raw.Push(RawEvent{kEvKey, 57, 1});  // A leaves
    r.raw.Push(RawEvent{kEvKey, 57, 0});
  });
  int status = a.RunDevice(r.panel, r.raw, r.signals);
  feeder.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(a.Quit());
  bool drawn = false;
  for (uint8_t b : r.panel.Buf) drawn |= b != 0;
  EXPECT_TRUE(drawn);
}

// The loop thread's voluntary context switches so far, from /proc.
long loopWakeups(pid_t tid) {
  auto st = pn::ReadFile("/proc/self/task/" + std::to_string(tid) + "/status");
  if (!st) return -1;
  auto at = st->find("voluntary_ctxt_switches:");
  return at == std::string::npos ? -1 : std::stol(st->substr(at + 24));
}

TEST(Loop, SleepsWhileNothingMoves) {
  LoopRig r;
  App& a = r.Make();
  pid_t loopTid = gettid();
  long before = -1, after = -1;
  std::thread watcher([&] {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && a.Pending() != 0)
      std::this_thread::sleep_for(5ms);
    // The catalog's frame and what it asked for settle: no wake-up for 300 ms (a ticker left
    // on never settles, and the measure below sees it).
    before = loopWakeups(loopTid);
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(300ms);
      long now = loopWakeups(loopTid);
      if (now == before) break;
      before = now;
    }
    std::this_thread::sleep_for(1200ms);
    after = loopWakeups(loopTid);
    r.signals.Push(SIGTERM);
  });
  EXPECT_EQ(a.RunDevice(r.panel, r.raw, r.signals), 0);
  watcher.join();
  ASSERT_GE(before, 0);
  // A still catalog has nothing to redraw: the ticker (four wake-ups a second) stays off.
  EXPECT_EQ(after - before, 0);
}

// The loading screen is drawn again when its lit dot moves (every 250 ms), not at every tick.
TEST(Loop, LoadingRedrawsWhenItsDotMoves) {
  AppFixture f;
  Instant t0{};
  f.clock = [&] { return t0; };
  App& a = f.Make();
  ASSERT_EQ(a.Screen(), "loading");  // the first screen, before the start
  ASSERT_NE(a.Frame(), nullptr);
  int frames = 0;
  for (int i = 0; i < 20; ++i) {  // one second of 50 ms ticks
    t0 += 50ms;
    a.Handle(msgTick{});
    if (a.Frame()) ++frames;
  }
  EXPECT_EQ(frames, 4);
}

}  // namespace
}  // namespace pn
