#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pn
