// The normal run on the handheld: framebuffer, event devices, signals and the
// application loop, with a last-resort recovery that restores the screen.
#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "app/app.h"
#include "fb/device.h"
#include "input/evdev.h"
#include "main/cli.h"

namespace pn {

namespace {

std::string StackTrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; names && i < n; ++i) out += std::string(names[i]) + "\n";
  free(names);
  return out;
}

int runDevice(App& app, const Config& cfg, const std::string& fbPath, Logger& log) {
  // A small heap: fewer malloc arenas and memory returned to the system sooner.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024);

  auto dev = Device::Open(fbPath, cfg.Rotate);
  if (!dev) {
    log.Printf("fatal: framebuffer: {}", dev.error().text());
    return 1;
  }
  Device& fb = **dev;
  log.Line(fb.Describe());

  // Every thread started from here on inherits the blocked termination signals;
  // one thread waits for them and feeds the signal queue.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  int result = 0;
  try {
    BoundedQueue<RawEvent> raw(256);
    OpenedInputs in = OpenAll(raw);
    for (const std::string& line : in.report) log.Printf("input: {}", line);
    if (in.err) {
      log.Printf("fatal: input: {}", in.err.text());
      result = 1;
    } else {
      BoundedQueue<int> signals(2);
      // Sleeps in sigwait until a signal comes: no wake-ups on an idle device. At the end it is
      // woken by a signal of its own.
      struct SignalWaiter {
        std::atomic<bool> stop{false};
        std::thread t;
        ~SignalWaiter() {
          stop = true;
          if (t.joinable()) {
            pthread_kill(t.native_handle(), SIGHUP);
            t.join();
          }
        }
      } waiter;
      waiter.t = std::thread([&] {
        pthread_setname_np(pthread_self(), "signals");  // seen in /proc/PID/task/*/comm
        while (!waiter.stop) {
          int sig = 0;
          if (sigwait(&set, &sig) == 0 && !waiter.stop) signals.TryPush(sig);
        }
      });
      result = app.RunDevice(fb, raw, signals);
      log.Printf("exit {}", result);
      in.closeAll();
    }
  } catch (const std::exception& e) {
    log.Printf("panic: {}\n{}", e.what(), StackTrace());
    result = 1;
  } catch (...) {
    log.Printf("panic: unknown fault\n{}", StackTrace());
    result = 1;
  }
  fb.Clear();
  if (Error e = fb.Close()) log.Printf("framebuffer: {}", e.text());
  return result;
}

}  // namespace

int runDeviceMode(const Config& cfg, Logger& log, const std::string& fb) {
  auto app = App::New(cfg, &log);
  if (!app) {
    log.Printf("fatal: {}", app.error().text());
    return 1;
  }
  return runDevice(**app, cfg, fb, log);
}

}  // namespace pn
