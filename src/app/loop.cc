#include <csignal>

#include "app/app.h"

namespace pn {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// How long the loop waits when nothing is due.
constexpr auto kAsleep = 1h;

namespace {

std::string SignalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "terminated";
    case SIGINT:
      return "interrupt";
    case SIGHUP:
      return "hangup";
    default:
      return "signal " + std::to_string(sig);
  }
}

void PresentFrame(App& a, Panel& panel) {
  if (const Image* f = a.Frame()) {
    if (Error e = panel.Present(*f)) a.logf("present: {}", e.text());
  }
}

}  // namespace

int App::RunDevice(Panel& panel, BoundedQueue<RawEvent>& raw, BoundedQueue<int>& signals) {
  auto notifier = std::make_shared<Notifier>();
  msgs_->SetNotifier(notifier);
  raw.SetNotifier(notifier);
  signals.SetNotifier(notifier);

  auto [w, h] = panel.DrawSize();
  SetPanel(w, h);
  Start();
  // The ticker runs only while something on screen moves with time; otherwise the loop sleeps
  // until input, a message or the next repeat.
  auto ticker = [this](Steady::time_point at) {
    if (!Animating() && !AwaitingProof()) return Steady::now() + kAsleep;
    return at - Steady::now() > 250ms ? Steady::now() + 250ms : at;
  };
  Steady::time_point tickAt = ticker(Steady::now() + 250ms);
  Steady::time_point repeatAt = Steady::now() + kAsleep;
  PresentFrame(*this, panel);
  bool signalled = false;

  enum Source { kSignal, kRepeat, kTicker, kMessage, kRaw, kSources };
  int first = 0;  // rotates so that no ready source is starved
  while (!quit_) {
    int picked = -1;
    for (;;) {
      uint64_t seen = notifier->Seq();
      auto t = Steady::now();
      bool ready[kSources] = {!signals.Empty(), t >= repeatAt, t >= tickAt, !msgs_->Empty(),
                              !raw.Empty()};
      for (int i = 0; i < kSources && picked < 0; ++i) {
        int s = (first + i) % kSources;
        if (ready[s]) picked = s;
      }
      if (picked >= 0) break;
      notifier->WaitUntil(seen, std::min(tickAt, repeatAt));
    }
    first = (picked + 1) % kSources;

    switch (picked) {
      case kSignal: {
        int sig = signals.TryPop().value_or(0);
        logf("signal {}: exiting", SignalName(sig));
        quit_ = true;
        signalled = true;
        continue;
      }
      case kRepeat:
        repeatAt = Steady::now() + kAsleep;
        Handle(msgTick{});
        break;
      case kTicker:
        tickAt += 250ms;
        if (tickAt < Steady::now()) tickAt = Steady::now() + 250ms;
        Handle(msgTick{});
        break;
      case kMessage:
        if (auto m = msgs_->TryPop()) Handle(*m);
        break;
      case kRaw:
        if (auto r = raw.TryPop()) Handle(*r);
        break;
    }

    // Apply what else is queued without waiting, alternating the two queues.
    for (int i = 0; i < 64; ++i) {
      bool msgFirst = i % 2 == 0;
      if (msgFirst) {
        if (auto m = msgs_->TryPop()) {
          Handle(*m);
        } else if (auto r = raw.TryPop()) {
          Handle(*r);
        } else {
          break;
        }
      } else {
        if (auto r = raw.TryPop()) {
          Handle(*r);
        } else if (auto m = msgs_->TryPop()) {
          Handle(*m);
        } else {
          break;
        }
      }
    }

    tickAt = ticker(tickAt);
    if (auto next = NextRepeat()) {
      auto wait = std::max<Clock::duration>(*next - now_(), 1ms);
      repeatAt = Steady::now() + std::chrono::duration_cast<Steady::duration>(wait);
    }
    if (quit_) continue;
    PresentFrame(*this, panel);
  }
  Shutdown(!signalled);
  msgs_->SetNotifier(nullptr);
  raw.SetNotifier(nullptr);
  signals.SetNotifier(nullptr);
  return exitStatus_;
}

}  // namespace pn
