#include "sim/runner.h"

#include <deque>

#include <png.h>

#include <chrono>
#include <cstdio>

#include "base/fs.h"
#include "base/hash.h"
#include "base/text.h"
#include "sim/script.h"

namespace pn {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Lowercased first, so 640X480 splits at the same x as 640x480 and gives 640 and 480.
Result<std::pair<int, int>> parseSize(const std::string& text) {
  auto bad = [&] { return Fail(Error("want WxH, got " + Quote(text))); };
  std::string l = ToLower(text);
  auto x = l.find('x');
  if (x == std::string::npos) return bad();
  auto w = ParseInt(l.substr(0, x), 64, 4096), h = ParseInt(l.substr(x + 1), 64, 4096);
  if (!w || !h) return bad();
  return std::make_pair(static_cast<int>(*w), static_cast<int>(*h));
}

namespace {

// Empty unless the Error screen is up, so callers can append it to a message without checking
// first.
std::string errSuffix(const App& a) {
  if (a.screen() == ScreenId::Error && a.err())
    return " (error: " + a.err()->title + ": " + a.err()->msg + ")";
  return "";
}

// A download's reports that come while a press settles wait for the next wait or idle step, in
// their order: the screen right after a press does not depend on how soon the download began.
std::deque<Message> g_later;

// A message leaves g_later before it is handled, so it is delivered once and in order of arrival.
void handleLater(App& a) {
  while (!g_later.empty()) {
    Message m = std::move(g_later.front());
    g_later.pop_front();
    a.Handle(m);
  }
}

// Handles what has arrived; a delete that a press started, and the kept catalog's read at start,
// are waited for (30 s at most), so a script's next step sees their result. Downloads report only
// while the script waits, except while a delete waits: it may wait for a cancelled download to end.
void settle(App& a) {
  auto take = [&](Message m, bool waiting) {
    bool download =
        std::holds_alternative<msgProgress>(m) || std::holds_alternative<msgDownloadDone>(m);
    if (download && !waiting && (!g_later.empty() || std::holds_alternative<msgProgress>(m))) {
      g_later.push_back(std::move(m));
    } else {
      a.Handle(m);
    }
  };
  auto deadline = Steady::now() + 30s;
  while (auto m = a.Queue().TryPop()) take(std::move(*m), false);
  while ((a.deletesRunning() > 0 || a.readingKept()) && Steady::now() < deadline) {
    handleLater(a);
    if (auto m = a.Queue().PopUntil(std::min(deadline, Steady::now() + 100ms)))
      take(std::move(*m), true);
  }
  a.Frame();
}

// Lets real time pass while background work reports; true unless an idle
// wait timed out.
bool pump(App& a, Steady::duration d, bool untilIdle) {
  // Reports parked by settle are older than what is still in the queue, so they go first.
  handleLater(a);
  auto deadline = Steady::now() + d;
  auto tickAt = Steady::now() + 50ms;
  for (;;) {
    a.Frame();
    if (a.Quit()) return true;
    // Idle needs all three: no pending job, no unread message and no download running or waiting.
    if (untilIdle && a.Pending() == 0 && a.Queue().Empty() && a.install().Count() == 0) return true;
    auto until = std::min(deadline, tickAt);
    auto m = a.Queue().PopUntil(until);
    if (m) {
      a.Handle(*m);
      // Back to the top without looking at the clock, so messages already queued are handled
      // before a tick or the deadline counts.
      continue;
    }
    if (Steady::now() >= deadline) {
      a.Frame();
      // At the deadline a plain wait has done its job and gives true; an idle wait has run out and
      // gives false.
      return !untilIdle;
    }
    if (Steady::now() >= tickAt) {
      // Counted from the time the tick was due, not from now, so late ticks are made up: one due
      // at 50 ms but handled at 130 ms is followed at once by the one due at 100 ms.
      tickAt += 50ms;
      a.Handle(msgTick{});
    }
  }
}

RawEvent synth(App& a, Button b, bool down) {
  // The set-up learns the simulator's own (onion's) codes.
  const Binding* own = a.keymap().Find(b);
  // The fallback is used without a check, so OnionKeymap must bind every button a script can name.
  Binding bind = own && a.screen() != ScreenId::Calibrate ? *own : *OnionKeymap().Find(b);
  if (bind.Type == "abs") {
    int32_t lo = bind.Min, hi = bind.Max;
    // A binding without a range is played as -1 to 1, though the event still carries the binding's
    // own 0 and 0.
    if (lo == 0 && hi == 0) lo = -1, hi = 1;
    // A press goes to the end that Sign points to, a release to the middle: 0 to 255 rests at 127,
    // -1 to 1 at 0. The sum is taken in 64 bits so that wide ranges cannot overflow.
    int32_t v = down ? (bind.Sign >= 0 ? hi : lo) : static_cast<int32_t>((int64_t{lo} + hi) / 2);
    return RawEvent{kEvAbs, bind.Code, v, bind.Min, bind.Max};
  }
  return RawEvent{kEvKey, bind.Code, down ? 1 : 0, 0, 0};
}

// Gives a copy of the game; the result is empty both when no catalog is loaded and when the slug
// is not in it.
std::optional<Game> catalogGame(const App& a, const std::string& slug) {
  if (!a.catalog().cat) return std::nullopt;
  for (const Game& g : a.catalog().cat->Games) {
    if (g.Slug == slug) return g;
  }
  return std::nullopt;
}

Error checkInstalled(App& a, const std::string& slug) {
  auto e = a.inst().Get(slug);
  if (!e) return Error(slug + " is not in installed.json" + errSuffix(a));
  auto g = catalogGame(a, slug);
  if (!g) return Error(slug + " is not in the catalog");
  std::string path = JoinPath(a.config().RomsDir, e->Filename);
  // The recorded name is checked before the file is opened, so a name with a path in it cannot
  // lead out of the ROM folder.
  auto data = PlainFileName(e->Filename)
                  ? ReadFile(path)
                  : Result<std::string>(Fail(Error("open " + path + ": not a plain file name")));
  if (!data) return Error::Wrap("ROM file", data.error());
  std::string hex = Sha256Hex(*data);
  // A catalog entry without a checksum counts as a mismatch, not as a pass.
  if (g->Release.SHA256.empty() || ToLower(g->Release.SHA256) != hex) {
    return Error(path + " sha256 " + hex + " does not match catalog " + g->Release.SHA256);
  }
  if (e->Version != g->Release.Version) {
    return Error("installed version " + e->Version + ", catalog has " + g->Release.Version);
  }
  return Error();
}

Error runStep(App& a, const Step& st, Mem* panel, const std::string& shots, std::ostream* out) {
  if (st.Kind == "press") {
    // All buttons go down before the first comes up, so a step such as a+b reaches the app as a
    // chord.
    for (const Button& b : st.Buttons) a.Handle(synth(a, b, true));
    for (const Button& b : st.Buttons) a.Handle(synth(a, b, false));
    settle(a);
  } else if (st.Kind == "type") {
    if (a.screen() != ScreenId::Search || a.confirm() || a.search().onResults)
      return Error("type needs the search's keyboard; screen is " + Quote(a.Screen()));
    for (char ch : st.Arg) {
      // The way to a character starts from the key selected now, so it is worked out anew after
      // the presses for the previous one have settled.
      auto presses = keys::PressesFor(a.search().key, ch);
      if (!presses) return Error(Quote(std::string(1, ch)) + " is not on the keyboard");
      for (Button b : *presses) {
        a.Handle(synth(a, b, true));
        a.Handle(synth(a, b, false));
        settle(a);
      }
    }
  } else if (st.Kind == "wait") {
    pump(a, std::chrono::milliseconds(st.MS), false);
  } else if (st.Kind == "idle") {
    if (!pump(a, 30s, true)) {
      return Error(fmt::format("still busy after 30 s ({} jobs pending, screen {})", a.Pending(),
                               a.Screen()));
    }
  } else if (st.Kind == "shot") {
    const Image& frame = a.ForceFrame();
    if (!panel) return Error("no panel");
    if (Error e = panel->Present(frame)) return e;
    if (Error e = MkdirAll(shots, 0755)) return e;
    std::string path = JoinPath(shots, st.Arg + ".png");
    if (Error e = WritePNG(path, panel->Image())) return e;
    if (out) *out << "      wrote " << path << "\n";
  } else if (st.Kind == "assert-screen") {
    // The script names a screen, or the dialog over one.
    bool shown = st.Arg == kConfirmName
                     ? a.confirm().has_value()
                     : !a.confirm() && ParseScreenId(st.Arg) == std::optional(a.screen());
    // While a dialog is open only kConfirmName passes, not the name of the screen beneath it.
    if (!shown) {
      return Error("screen is " + Quote(a.Screen()) + ", want " + Quote(st.Arg) + errSuffix(a));
    }
  } else if (st.Kind == "assert-text") {
    // The texts are read after a new Frame call. The wanted text must lie within one drawn text;
    // one split over two is not found.
    a.Frame();
    for (const std::string& t : a.frame().texts) {
      if (t.find(st.Arg) != std::string::npos) return Error();
    }
    return Error("no drawn text contains " + Quote(st.Arg) + "; screen " + a.Screen() + " drew " +
                 QuoteList(a.frame().texts));
  } else if (st.Kind == "assert-installed") {
    return checkInstalled(a, st.Arg);
  } else if (st.Kind == "assert-not-installed") {
    if (auto e = a.inst().Get(st.Arg)) {
      return Error(st.Arg + " still in installed.json (" + e->Filename + ")");
    }
    // The file name is derived from the catalog, so for a game the catalog lacks only the
    // installed list is checked.
    if (auto g = catalogGame(a, st.Arg)) {
      std::string name = RomFilename(*g);
      if (FileExists(JoinPath(a.config().RomsDir, name)))
        return Error("ROM " + name + " still exists");
    }
  } else if (st.Kind == "assert-queue") {
    if (a.install().Count() != st.N) {
      return Error(fmt::format("{} downloads run or wait, want {}", a.install().Count(), st.N));
    }
  } else if (st.Kind == "assert-exited") {
    if (!a.Quit()) return Error("app is still running (screen " + a.Screen() + ")");
  }
  return Error();
}

}  // namespace

Error RunScript(App& a, const std::string& script, Mem* panel, const std::string& shots,
                std::ostream* out) {
  auto steps = ParseScript(script);
  if (!steps) return steps.error();
  g_later.clear();
  a.Start();
  settle(a);
  struct ShutdownGuard {
    App& a;
    ~ShutdownGuard() {
      handleLater(a);
      a.Shutdown();
    }
  } guard{a};
  int n = static_cast<int>(steps->size());
  for (int i = 0; i < n; ++i) {
    const Step& st = (*steps)[static_cast<size_t>(i)];
    if (out) *out << "[" << i + 1 << "/" << n << "] " << st.Raw << "\n" << std::flush;
    if (a.Quit() && st.Kind != "assert-exited") {
      return Error(fmt::format("step {} {}: the app has already exited", i + 1, Quote(st.Raw)));
    }
    if (Error e = runStep(a, st, panel, shots, out)) {
      return Error(fmt::format("step {} {} failed: {}", i + 1, Quote(st.Raw), e.text()), e);
    }
  }
  // A screen that drew a size off the type scale drew glyphs made on the device, not at build
  // time.
  if (auto off = a.fonts()->Unlisted(); !off.empty()) {
    return Error(fmt::format("a screen drew style {} at {} px, which the type scale lacks",
                             static_cast<int>(off[0].style), off[0].size));
  }
  return Error();
}

}  // namespace pn
