#include "app/jobs.h"

#include <chrono>

namespace pn {

using namespace std::chrono_literals;

JobRunner::JobRunner(std::shared_ptr<MessageQueue> q, Logger* log)
    : q_(std::move(q)), log_(log), ctx_(Context::Background().WithCancel(&cancelAll_)) {}

JobRunner::~JobRunner() {
  if (cancelAll_) cancelAll_();
  while (live_->load() > 0) {
    q_->TryPop();
    std::this_thread::sleep_for(1ms);
  }
  for (auto& j : jobs_) j.thread.join();
}

void JobRunner::Start(std::function<Message(const Context&)> job) {
  // Reap the jobs that have ended so their threads do not pile up.
  std::erase_if(jobs_, [](Job& j) {
    if (!j.finished->load()) return false;
    j.thread.join();
    return true;
  });
  pending_->fetch_add(1);
  live_->fetch_add(1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread t([job = std::move(job), q = q_, live = live_, pending = pending_, finished,
                 ctx = ctx_, lg = log_] {
    // Each job turns its own failures into its result; this is the last guard, so that nothing
    // a library throws ends the program. Without a result the job no longer counts as pending.
    bool posted = false;
    try {
      q->Push(job(ctx));
      posted = true;
    } catch (const std::exception& e) {
      lg->Printf("background job failed: {}", e.what());
    } catch (...) {
      lg->Printf("background job failed");
    }
    if (!posted) pending->fetch_sub(1);
    finished->store(true);
    live->fetch_sub(1);
  });
  jobs_.push_back(Job{std::move(t), finished});
}

}  // namespace pn
