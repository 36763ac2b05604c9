// Cancellation contexts: a cancel flag and an optional deadline, inherited
// from a parent. Work that honours one polls Err().
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace pn {

// Sentinels returned by Context::Err.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CancelFunc = std::function<void()>;

  static Context Background();
  Context WithCancel(CancelFunc* cancel) const;
  Context WithDeadline(Clock::time_point deadline, CancelFunc* cancel) const;
  Context WithTimeout(Clock::duration d, CancelFunc* cancel) const {
    return WithDeadline(Clock::now() + d, cancel);
  }

  // Empty while the context is live; ErrCanceled or ErrDeadlineExceeded after.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<Clock::time_point> Deadline() const;

 private:
  struct State {
    std::atomic<int> reason{0};  // 0 live, 1 canceled, 2 deadline
    std::optional<Clock::time_point> deadline;
    std::shared_ptr<State> parent;
  };
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace pn
