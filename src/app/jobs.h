// Background jobs: a few worker threads run them, each with copies of what it needs, and each
// ends with one result message. The runner counts the jobs whose result has not been handled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/messages.h"
#include "base/context.h"
#include "base/log.h"

namespace pn {

// What a job waits on. Fetches of pictures are many and may wait on a slow store: they never
// hold more than kFetchWorkers workers, so that a download, a catalog, a delete or a picture
// read from the card starts at once.
enum class JobKind : uint8_t {
  kWork,     // downloads, catalogs, the card's changes
  kPicture,  // a picture read from the card, decoded or scaled
  kFetch,    // a picture asked of the store
};

class JobRunner {
 public:
  using Job = std::function<Message(const Context&)>;
  static constexpr int kWorkers = 5;
  static constexpr int kFetchWorkers = 3;  // at most this many fetches of pictures at once
  static constexpr size_t kMaxWaitingPictures = 256;

  JobRunner(std::shared_ptr<MessageQueue> q, Logger* log);
  // Cancels every job and keeps the queue moving until they have all run and ended.
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Queues job for a worker; what it returns is posted as its result. A job may post progress
  // itself (without blocking) but nothing else. Work is always queued (the application starts
  // few such jobs); a picture is refused (false: it is not run and posts nothing) while
  // kMaxWaitingPictures pictures wait, or once the runner is ending.
  bool Start(Job job, JobKind kind = JobKind::kWork);
  // The loop thread has handled a job's result.
  void ResultHandled() { pending_->fetch_sub(1); }
  // Jobs started whose result has not been handled.
  int64_t Pending() const { return pending_->load(); }
  const Context& context() const { return ctx_; }
  // The worker threads started so far (all of them with the first job).
  int Workers() const;

 private:
  struct Queued {
    Job job;
    JobKind kind;
  };
  void work();
  // The next job a free worker may take, under mu_; false when none may run now.
  bool takeLocked(Queued& out);

  std::shared_ptr<MessageQueue> q_;
  Logger* log_;
  Context::CancelFunc cancelAll_;  // before ctx_: made with it
  Context ctx_;
  std::shared_ptr<std::atomic<int64_t>> pending_ = std::make_shared<std::atomic<int64_t>>(0);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Queued> waiting_;
  std::vector<std::thread> threads_;
  int idle_ = 0;                // workers waiting for a job
  int running_ = 0;             // jobs being run
  int fetchesRunning_ = 0;      // of them, fetches of pictures
  size_t picturesWaiting_ = 0;  // pictures and fetches
  bool stopping_ = false;
};

}  // namespace pn
