// Bounded thread-safe queues. Several queues may share one Notifier so that a
// single consumer can wait for whichever of them gets an item first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace pn {

class Notifier {
 public:
  void Notify() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      ++seq_;
    }
    cv_.notify_all();
  }
  uint64_t Seq() {
    std::lock_guard<std::mutex> lk(mu_);
    return seq_;
  }
  // Waits until the sequence moves past seen or the time passes.
  template <class TP>
  void WaitUntil(uint64_t seen, TP tp) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_until(lk, tp, [&] { return seq_ != seen; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t seq_ = 0;
};

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t cap, std::shared_ptr<Notifier> n = nullptr)
      : cap_(cap), notifier_(std::move(n)) {}

  void SetNotifier(std::shared_ptr<Notifier> n) {
    std::lock_guard<std::mutex> lk(mu_);
    notifier_ = std::move(n);
  }

  // Waits for room.
  void Push(T v) {
    std::shared_ptr<Notifier> n;
    {
      std::unique_lock<std::mutex> lk(mu_);
      not_full_.wait(lk, [&] { return q_.size() < cap_; });
      q_.push_back(std::move(v));
      n = notifier_;
    }
    not_empty_.notify_one();
    if (n) n->Notify();
  }

  // Drops the item when the queue is full.
  bool TryPush(T v) {
    std::shared_ptr<Notifier> n;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (q_.size() >= cap_) return false;
      q_.push_back(std::move(v));
      n = notifier_;
    }
    not_empty_.notify_one();
    if (n) n->Notify();
    return true;
  }

  std::optional<T> TryPop() {
    std::optional<T> v;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (q_.empty()) return std::nullopt;
      v.emplace(std::move(q_.front()));
      q_.pop_front();
    }
    not_full_.notify_one();
    return v;
  }

  template <class TP>
  std::optional<T> PopUntil(TP tp) {
    std::optional<T> v;
    {
      std::unique_lock<std::mutex> lk(mu_);
      if (!not_empty_.wait_until(lk, tp, [&] { return !q_.empty(); })) return std::nullopt;
      v.emplace(std::move(q_.front()));
      q_.pop_front();
    }
    not_full_.notify_one();
    return v;
  }

  size_t Size() {
    std::lock_guard<std::mutex> lk(mu_);
    return q_.size();
  }
  bool Empty() { return Size() == 0; }
  size_t Capacity() const { return cap_; }

 private:
  std::mutex mu_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> q_;
  size_t cap_;
  std::shared_ptr<Notifier> notifier_;
};

}  // namespace pn
