#include "app/jobs.h"

#include <chrono>

namespace pn {

using namespace std::chrono_literals;

JobRunner::JobRunner(std::shared_ptr<MessageQueue> q, Logger* log)
    : q_(std::move(q)), log_(log), ctx_(Context::Background().WithCancel(&cancelAll_)) {}

JobRunner::~JobRunner() {
  if (cancelAll_) cancelAll_();
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // The jobs still waiting run too, with the cancelled context (a delete the user confirmed is
  // done). A running job may be blocked on a full queue with its result.
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (running_ == 0 && waiting_.empty()) break;
    }
    q_->TryPop();
    std::this_thread::sleep_for(1ms);
  }
  for (auto& t : threads_) t.join();
}

int JobRunner::Workers() const {
  std::lock_guard<std::mutex> lk(mu_);
  return static_cast<int>(threads_.size());
}

bool JobRunner::Start(Job job, JobKind kind) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    bool picture = kind != JobKind::kWork;
    if (stopping_ || (picture && picturesWaiting_ >= kMaxWaitingPictures)) return false;
    if (picture) ++picturesWaiting_;
    pending_->fetch_add(1);
    waiting_.push_back(Queued{std::move(job), kind});
    // The whole pool with the first job: a worker counted free may take a fetch that then waits
    // on the store, and a job that came meanwhile must still find one.
    while (static_cast<int>(threads_.size()) < kWorkers) threads_.emplace_back([this] { work(); });
  }
  cv_.notify_all();
  return true;
}

bool JobRunner::takeLocked(Queued& out) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->kind == JobKind::kFetch && fetchesRunning_ >= kFetchWorkers) continue;
    if (it->kind != JobKind::kWork) --picturesWaiting_;
    out = std::move(*it);
    waiting_.erase(it);
    return true;
  }
  return false;
}

void JobRunner::work() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    Queued next;
    ++idle_;
    cv_.wait(lk, [&] { return takeLocked(next) || stopping_; });
    --idle_;
    if (!next.job) return;  // ending, and nothing left that may run
    ++running_;
    bool fetch = next.kind == JobKind::kFetch;
    if (fetch) ++fetchesRunning_;
    lk.unlock();
    // Each job turns its own failures into its result; this is the last guard, so that nothing
    // a library throws ends the program. Without a result the job no longer counts as pending.
    bool posted = false;
    try {
      q_->Push(next.job(ctx_));
      posted = true;
    } catch (const std::exception& e) {
      log_->Printf("background job failed: {}", e.what());
    } catch (...) {
      log_->Printf("background job failed");
    }
    if (!posted) pending_->fetch_sub(1);
    next.job = nullptr;  // what it captured goes before the next job
    lk.lock();
    --running_;
    if (fetch) --fetchesRunning_;
    // A fetch's end may let a waiting fetch run on another worker.
    if (fetch) cv_.notify_all();
  }
}

}  // namespace pn
