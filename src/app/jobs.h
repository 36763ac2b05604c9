// Background jobs: each runs on its own thread with copies of what it needs and ends with one
// result message. The runner counts the jobs whose result has not been handled yet.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/messages.h"
#include "base/context.h"
#include "base/log.h"

namespace pn {

class JobRunner {
 public:
  JobRunner(std::shared_ptr<MessageQueue> q, Logger* log);
  // Cancels every job and keeps the queue moving until they have all ended.
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Runs job on a thread of its own; what it returns is posted as its result. A job may post
  // progress itself (without blocking) but nothing else.
  void Start(std::function<Message(const Context&)> job);
  // The loop thread has handled a job's result.
  void ResultHandled() { pending_->fetch_sub(1); }
  // Jobs started whose result has not been handled.
  int64_t Pending() const { return pending_->load(); }
  const Context& context() const { return ctx_; }

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::shared_ptr<MessageQueue> q_;
  Logger* log_;
  Context::CancelFunc cancelAll_;  // before ctx_: made with it
  Context ctx_;
  std::shared_ptr<std::atomic<int64_t>> pending_ = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<std::atomic<int>> live_ = std::make_shared<std::atomic<int>>(0);
  std::vector<Job> jobs_;
};

}  // namespace pn
