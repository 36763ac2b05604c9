#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/jobs.h"

namespace pn {
namespace {

using namespace std::chrono_literals;

// Each job's return value is its one result; it counts as pending until that is handled, and a
// job that throws stops counting at once (no result will come).
TEST(Jobs, PendingUntilTheResultIsHandled) {
  auto q = std::make_shared<MessageQueue>(8);
  std::ostringstream logText;
  Logger log(logText);
  JobRunner jobs(q, &log);
  auto go = std::make_shared<std::atomic<bool>>(false);
  jobs.Start([](const Context&) -> Message { return msgDownloadDone{"a", Error()}; });
  jobs.Start([go](const Context&) -> Message {
    while (!go->load()) std::this_thread::sleep_for(1ms);
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(jobs.Pending(), 2);
  go->store(true);
  auto m = q->PopUntil(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(m);
  ASSERT_TRUE(std::holds_alternative<msgDownloadDone>(*m));
  EXPECT_EQ(std::get<msgDownloadDone>(*m).slug, "a");
  for (int i = 0; i < 1000 && jobs.Pending() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(jobs.Pending(), 1);
  jobs.ResultHandled();
  EXPECT_EQ(jobs.Pending(), 0);
  EXPECT_NE(logText.str().find("background job failed: boom"), std::string::npos);
  EXPECT_FALSE(q->PopUntil(std::chrono::steady_clock::now() + 50ms));
}

// Ending the runner cancels what runs and waits for it, even with the queue full.
TEST(Jobs, EndingCancelsAndWaits) {
  auto q = std::make_shared<MessageQueue>(1);
  std::ostringstream logText;
  Logger log(logText);
  auto ended = std::make_shared<std::atomic<int>>(0);
  {
    JobRunner jobs(q, &log);
    for (int i = 0; i < 3; ++i) {
      jobs.Start([ended](const Context& ctx) -> Message {
        while (!ctx.Err()) std::this_thread::sleep_for(1ms);
        ended->fetch_add(1);
        return msgTick{};
      });
    }
  }
  EXPECT_EQ(ended->load(), 3);
}

// A worker that was free when a fetch came takes it and waits on the store: a picture queued
// just after still finds a worker at once.
TEST(Jobs, AJobFindsAWorkerWhileAFetchWaits) {
  auto q = std::make_shared<MessageQueue>(8);
  std::ostringstream logText;
  Logger log(logText);
  JobRunner jobs(q, &log);
  jobs.Start([](const Context&) -> Message { return msgTick{}; });
  ASSERT_TRUE(q->PopUntil(std::chrono::steady_clock::now() + 10s));
  jobs.ResultHandled();
  // The whole pool is there from the first job: none is started on a guess of who is free.
  EXPECT_EQ(jobs.Workers(), JobRunner::kWorkers);
  auto release = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(jobs.Start(
      [release](const Context&) -> Message {
        while (!release->load()) std::this_thread::sleep_for(1ms);
        return msgImage{"fetched", nullptr, Error()};
      },
      JobKind::kFetch));
  ASSERT_TRUE(jobs.Start(
      [](const Context&) -> Message {
        return msgScaled{"scaled", 1, 1, nullptr};
      },
      JobKind::kPicture));
  auto m = q->PopUntil(std::chrono::steady_clock::now() + 5s);
  release->store(true);
  ASSERT_TRUE(m) << "the picture waited for the fetch";
  EXPECT_TRUE(std::holds_alternative<msgScaled>(*m));
  ASSERT_TRUE(q->PopUntil(std::chrono::steady_clock::now() + 10s));
  jobs.ResultHandled();
  jobs.ResultHandled();
}

// The threads of this process, from /proc.
int threadCount() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists();
  return n;
}

// However many pictures are wanted, a few workers run everything; fetches never take them all,
// so other work starts at once; pictures beyond the waiting bound are refused, not queued.
TEST(Jobs, AFewWorkersRunEverythingAndFetchesNeverTakeThemAll) {
  auto q = std::make_shared<MessageQueue>(1024);
  std::ostringstream logText;
  Logger log(logText);
  std::thread([] {}).join();  // a sanitizer's own thread, if any, starts with the first one
  const int before = threadCount();
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto running = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  {
    JobRunner jobs(q, &log);
    auto fetch = [=](const Context&) -> Message {
      int now = running->fetch_add(1) + 1;
      for (int m = most->load(); now > m && !most->compare_exchange_weak(m, now);) {
      }
      while (!release->load()) std::this_thread::sleep_for(1ms);
      running->fetch_sub(1);
      return msgImage{"f", nullptr, Error()};
    };
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(jobs.Start(fetch, JobKind::kFetch));
    jobs.Start([](const Context&) -> Message { return msgDownloadDone{"work", Error()}; });
    auto m = q->PopUntil(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(m) << "other work waits behind the fetches";
    EXPECT_TRUE(std::holds_alternative<msgDownloadDone>(*m));
    jobs.ResultHandled();
    for (int i = 0; i < 1000 && running->load() < JobRunner::kFetchWorkers; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(running->load(), JobRunner::kFetchWorkers);
    EXPECT_LE(jobs.Workers(), JobRunner::kWorkers);
    EXPECT_LE(threadCount(), before + JobRunner::kWorkers);

    int accepted = 50;
    while (accepted < 1000 && jobs.Start(fetch, JobKind::kFetch)) ++accepted;
    EXPECT_EQ(accepted - JobRunner::kFetchWorkers,
              static_cast<int>(JobRunner::kMaxWaitingPictures));
    EXPECT_EQ(jobs.Pending(), accepted);

    release->store(true);
    for (int i = 0; i < accepted; ++i) {
      ASSERT_TRUE(q->PopUntil(std::chrono::steady_clock::now() + 10s)) << i;
      jobs.ResultHandled();
    }
    EXPECT_EQ(jobs.Pending(), 0);
    EXPECT_EQ(most->load(), JobRunner::kFetchWorkers);
  }
  // A joined thread may still be listed for a moment while the kernel (or the emulator) ends it,
  // the warm-up thread above too: none of the pool's is left.
  for (int i = 0; i < 500 && threadCount() > before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_LE(threadCount(), before);
}

}  // namespace
}  // namespace pn
