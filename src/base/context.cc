/*
 * Links each context to its parent through shared states. Err walks up that chain, so ending a
 * parent ends its descendants, while a child's end leaves the parent live.
 */
#include "base/context.h"

namespace pn {

const Error ErrCanceled("context canceled");
const Error ErrDeadlineExceeded(ErrorKind::kTimedOut, "context deadline exceeded");

Context Context::Background() {
  return Context(std::make_shared<State>());
}

Context Context::WithCancel(CancelFunc* cancel) const {
  auto s = std::make_shared<State>();
  s->parent = s_;
  if (cancel) {
    // Weak, so a cancel function kept for long does not hold the state; called late, it does
    // nothing.
    std::weak_ptr<State> w = s;
    *cancel = [w] {
      if (auto p = w.lock()) {
        int live = 0;
        // Only a live state changes: the first reason stays.
        p->reason.compare_exchange_strong(live, 1);
      }
    };
  }
  return Context(std::move(s));
}

Context Context::WithDeadline(Clock::time_point deadline, CancelFunc* cancel) const {
  Context c = WithCancel(cancel);
  c.s_->deadline = deadline;
  return c;
}

Error Context::Err() const {
  for (State* p = s_.get(); p; p = p->parent.get()) {
    int r = p->reason.load();
    if (r == 0 && p->deadline && Clock::now() >= *p->deadline) {
      p->reason.compare_exchange_strong(r, 2);
      // Read again because a cancel from another thread may have come first.
      r = p->reason.load();
    }
    if (r == 1) return ErrCanceled;
    if (r == 2) return ErrDeadlineExceeded;
  }
  return Error();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> best;
  for (State* p = s_.get(); p; p = p->parent.get()) {
    // The earliest deadline in the chain wins, so a child cannot extend its parent's.
    if (p->deadline && (!best || *p->deadline < *best)) best = p->deadline;
  }
  return best;
}

}  // namespace pn
