#include "app/app.h"

#include <chrono>
#include <iostream>

#include "app/render.h"
#include "base/fs.h"
#include "base/text.h"
#include "store/summary.h"

namespace pn {

using namespace std::chrono_literals;

Result<std::unique_ptr<App>> App::New(const Config& cfg, Logger* logger) {
  std::unique_ptr<App> a(new App());
  a->cfg = cfg;
  if (!logger) {
    a->ownLog_ = std::make_unique<Logger>(std::cerr);
    logger = a->ownLog_.get();
  }
  a->log = logger;
  auto fonts = LoadFonts();
  if (!fonts) return Fail(fonts.error());
  a->fonts = *fonts;
  if (Error e = MkdirAll(cfg.DataDir, 0755)) return Fail(Error::Wrap("data dir", e));
  auto inst = Manager::Open(cfg.RomsDir, cfg.BoxartDir, cfg.DataDir, cfg.Platform == "onion");
  if (!inst) return Fail(Error::Wrap("installed.json", inst.error()));
  a->inst = *inst;
  a->msgs = std::make_shared<MessageQueue>(512);
  a->rep = NewRepeater(400ms, 80ms, {"up", "down"});
  a->appCtx_ = Context::Background().WithCancel(&a->cancelAll_);
  std::string ua = "PlayNook/" + cfg.Version + " (" + cfg.Platform + ")";
  NetOptions netOpts;
  netOpts.caFile = cfg.CAFile;
  auto net = Net::New(cfg.Server, ua, cfg.BuildDate, netOpts);
  if (net)
    a->net = *net;
  else
    a->netErr = net.error();
  a->imgs = std::make_unique<Images>(a.get());
  return a;
}

App::~App() {
  // Stop every job and keep their queue moving until they have all ended.
  if (cancelAll_) cancelAll_();
  while (live_->load() > 0) {
    if (msgs) msgs->TryPop();
    std::this_thread::sleep_for(1ms);
  }
  for (auto& j : jobs_) j.thread.join();
}

void App::spawn(std::function<void(const Context&)> job) {
  // Reap the jobs that have ended so their threads do not pile up.
  std::erase_if(jobs_, [](Job& j) {
    if (!j.finished->load()) return false;
    j.thread.join();
    return true;
  });
  live_->fetch_add(1);
  auto live = live_;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  Context ctx = appCtx_;
  Logger* lg = log;
  std::thread t([job = std::move(job), live, finished, ctx, lg] {
    // Each job turns its own failures into its result; this is the last guard, so that nothing
    // a library throws ends the program.
    try {
      job(ctx);
    } catch (const std::exception& e) {
      lg->Printf("background job failed: {}", e.what());
    } catch (...) {
      lg->Printf("background job failed");
    }
    finished->store(true);
    live->fetch_sub(1);
  });
  jobs_.push_back(Job{std::move(t), finished});
}

void App::Start() {
  std::vector<Error> skipped;
  auto [k, e] = initialKeymap(&skipped);
  if (e) logf("keymap: {}", e.text());
  for (auto& s : skipped) logf("keymap: {} (left out)", s.text());
  keymap = k;
  trans = NewTranslator(keymap);
  bool calibrate = needCalibration();
  // On muos no keymap is built in: one that cannot move and leave counts as none.
  if (!calibrate && cfg.Platform == "muos") {
    std::vector<std::string> missing = MissingNavigation(keymap);
    if (!missing.empty()) {
      logf("keymap: no usable binding for {} (starting the controller set-up)", PlainList(missing));
      calibrate = true;
    }
  }
  if (calibrate) {
    calib = NewCalibrator(now());
    screen = "calibrate";
    dirty = true;
    return;
  }
  loadCatalog();
}

void App::loadCatalog() {
  screen = "loading";
  err.reset();
  dirty = true;
  if (!net) {
    showError(errConfig, "Not configured", netErr);
    return;
  }
  pending->fetch_add(1);
  auto n = net;
  auto q = msgs;
  spawn([n, q](const Context& parent) {
    Context::CancelFunc release;
    Context ctx = parent.WithTimeout(15s, &release);
    auto c = n->Catalog(ctx);
    msgCatalog m;
    if (c)
      m.cat = std::make_shared<Catalog>(std::move(*c));
    else
      m.err = c.error();
    q->Push(std::move(m));
    release();
  });
}

void App::showError(errKind kind, const std::string& title, const Error& e) {
  errState s{kind, title, ShortError(e), {}};
  auto h = ErrorHints(e);
  s.hints = {h[0], h[1]};
  if (kind == errDownload) {
    s.hints = {"Check Wi-Fi and free space on the SD card", "A retries the download"};
    if (e.Is(ErrChecksum)) {
      s.hints = {"The file was damaged on the way or changed on the server",
                 "Nothing was installed. A retries the download"};
    } else if (IsCardError(e)) {
      s.hints = {h[0], h[1]};
    }
  }
  err = std::move(s);
  screen = "error";
  dirty = true;
}

void App::Handle(const Message& m) {
  if (auto* c = std::get_if<msgCatalog>(&m)) {
    pending->fetch_sub(1);
    if (c->err) {
      logf("catalog: {}", c->err.text());
      showError(errCatalog, "Can't reach the store", c->err);
      return;
    }
    SetCatalog(std::move(*c->cat));
    logf("catalog: {} games from {}", cat->Games.size(), Quote(cat->Store));
    if (screen == "loading") screen = "catalog";
    clampSel();
    dirty = true;
  } else if (auto* im = std::get_if<msgImage>(&m)) {
    pending->fetch_sub(1);
    imgs->done(im->ref, im->img, im->err);
    // A picture for something off screen waits for the frame that shows it.
    if (shownRefs.count(im->ref)) dirty = true;
  } else if (auto* sc = std::get_if<msgScaled>(&m)) {
    pending->fetch_sub(1);
    scaled[scaledKey{sc->ref, sc->w, sc->h}] = sc->img;
    if (!sc->img) imgs->done(sc->ref, nullptr, Error("picture too large to scale"));
    if (shownRefs.count(sc->ref)) dirty = true;
  } else if (auto* d = std::get_if<msgDownloadDone>(&m)) {
    pending->fetch_sub(1);
    downloadFinished(d->slug, d->err);
  } else if (auto* p = std::get_if<msgProgress>(&m)) {
    if (!dl) return;
    dl->phase = p->phase;
    dl->done = p->done;
    dl->total = p->total;
    dl->speed = p->speed;
    dirty = true;
  } else if (std::holds_alternative<msgTick>(m)) {
    tick();
  } else if (auto* r = std::get_if<RawEvent>(&m)) {
    handleRaw(*r);
  } else if (auto* b = std::get_if<ButtonEvent>(&m)) {
    handleButton(b->button, b->Down);
  }
}

void App::tick() {
  Instant t = now();
  if (screen == "loading" && loadingDot(t) != loadingLit) dirty = true;
  if (screen == "calibrate" && calib) {
    bool changed = calib->Tick(t);
    // Redrawn when the countdown it shows moves, not at every tick.
    if (changed || skipSeconds(*calib, t) != calibSecs) dirty = true;
    if (changed) afterCalib();
  }
  if (auto b = rep.Due(t)) press(*b);
}

void App::Shutdown() {
  cancelDownload();
  if (!dl) return;
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (auto m = msgs->PopUntil(deadline)) {
    if (std::holds_alternative<msgDownloadDone>(*m)) {
      pending->fetch_sub(1);
      dl.reset();
      return;
    }
  }
}

const Image* App::Frame() {
  if (!dirty) return nullptr;
  dirty = false;
  render(*this);
  return &canvas;
}

const Image& App::ForceFrame() {
  dirty = false;
  render(*this);
  return canvas;
}

}  // namespace pn
