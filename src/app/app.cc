#include "app/app.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <utility>

#include "app/frame.h"
#include "app/layout.h"
#include "app/screens/screens.h"
#include "app/type.h"
#include "base/fs.h"
#include "base/text.h"
#include "store/cache.h"
#include "store/freshness.h"
#include "store/signing.h"
#include "store/summary.h"

namespace pn {

using namespace std::chrono_literals;

Result<std::unique_ptr<App>> App::New(const Config& cfg, Logger* logger,
                                      std::function<Instant()> clock) {
  std::unique_ptr<App> a(new App());
  a->cfg_ = cfg;
  if (clock) a->now_ = std::move(clock);
  a->platform_ = &ProfileFor(cfg.Platform);
  if (!logger) {
    a->ownLog_ = std::make_unique<Logger>(std::cerr);
    logger = a->ownLog_.get();
  }
  a->log_ = logger;
  auto fonts = LoadFonts(cfg.FontFallbacks, PrerenderedGlyphs());
  if (!fonts) return Fail(fonts.error());
  a->fonts_ = *fonts;
  for (const std::string& note : a->fonts_->Notes()) a->logf("{}", note);
  if (Error e = MkdirAll(cfg.DataDir, 0755)) return Fail(Error::Wrap("data dir", e));
  auto inst = Manager::Open(
      cfg.RomsDir, cfg.BoxartDir, cfg.DataDir, a->platform_->clearFrontendCache,
      [lg = a->log_](const std::string& t) { lg->Printf("{}", t); }, cfg.Resume);
  if (!inst) return Fail(Error::Wrap("installed.json", inst.error()));
  a->inst_ = *inst;
  ArtworkDirs art = ArtworkBeside(*a->platform_, cfg.BoxartDir);
  a->inst_->PreviewDir = art.preview;
  a->inst_->TextDir = art.text;
  if (!a->platform_->gamelist.empty()) {
    a->inst_->Gamelist = JoinPath(cfg.RomsDir, a->platform_->gamelist);
  }
  a->inst_->ReloadPort = a->platform_->reloadPort;
  a->msgs_ = std::make_shared<MessageQueue>(512);
  a->rep_ = NewRepeater(400ms, 80ms, {Button::Up, Button::Down});
  std::string ua = "PlayNook/" + cfg.Version + " (" + cfg.Platform + ")";
  NetOptions netOpts;
  netOpts.caFile = cfg.CAFile;
  netOpts.storeKeys = cfg.StoreKeys;
  netOpts.resume = cfg.Resume;
  netOpts.retryWait = cfg.RetryWait;
  netOpts.mirrors = cfg.Mirrors;
  if (cfg.CatalogLimit > 0) netOpts.catalogLimit = cfg.CatalogLimit;
  netOpts.log = [lg = a->log_](const std::string& t) { lg->Printf("store: {}", t); };
  for (const SettingNotice& n : cfg.Notices) a->logf("playnook.json: {}", n.text);
  // Settings that do not read, or store keys that cannot be read, trust nothing: no store is
  // asked, nothing kept is shown.
  Error unusable;
  for (std::string_view key : {"", "server", "store_keys"}) {
    if (!unusable) unusable = cfg.Problem(key);
  }
  if (Error e = unusable) {
    a->logf("{} (no catalog is used)", e.text());
    a->netErr_ = e;
  } else if (auto net = Net::New(cfg.Server, ua, cfg.BuildDate, netOpts)) {
    a->net_ = *net;
  } else {
    a->netErr_ = net.error();
  }
  a->jobs_ = std::make_unique<JobRunner>(get_underlying(a->msgs_), a->log_);
  // Turning the cache off empties it; a budget of nothing keeps no pictures.
  std::string cacheDir = CacheDir(cfg.DataDir);
  std::string picDir = JoinPath(cacheDir, "pictures");
  if (!cfg.Cache || cfg.CacheMiB <= 0) {
    if (Error e = RemoveTree(cfg.Cache ? picDir : cacheDir)) a->logf("cache: {}", e.text());
  }
  std::shared_ptr<const PictureCache> kept;
  if (cfg.Cache && cfg.CacheMiB > 0) {
    kept = std::make_shared<PictureCache>(picDir, int64_t{cfg.CacheMiB} << 20, kPictureLimit);
  }
  a->awake_ = std::make_unique<StayAwake>(ProfileFor(cfg.Platform), cfg.FirmwareRoot, a->log_);
  a->imgs_ =
      std::make_unique<Images>(a->jobs_.get(), a->net_, a->log_, 40, size_t{16} << 20,
                               std::move(kept), PictureSizesFor(kStyle.panelW, kStyle.panelH));
  a->sync_ = CatalogSync({a->net_, cfg.Cache ? KeptCatalogPath(cfg.DataDir) : "",
                          cfg.StoreKeys.empty() ? "" : SignedTimesPath(cfg.DataDir), cfg.StoreKeys,
                          a->jobs_.get(), a->log_, cfg.BuildDate});
  a->install_ = InstallFlow({a->net_, get_underlying(a->inst_), get_underlying(a->msgs_),
                             a->jobs_.get(), a->now_, a->log_});
  a->card_ = CardKeeper({get_underlying(a->inst_), a->jobs_.get(), a->log_});
  // app_keys given, even unreadable, is what builds are checked with: never store_keys instead.
  Error appKeysErr = cfg.Problem("app_keys");
  bool ownKeys = !cfg.AppKeys.empty() || appKeysErr;
  a->self_ = SelfUpdate({a->net_, get_underlying(a->msgs_), a->jobs_.get(), a->log_, cfg.AppDir,
                         cfg.Executable, cfg.Version, ownKeys ? cfg.AppKeys : cfg.StoreKeys,
                         ownKeys ? "app_keys" : "store_keys", SignedTimesPath(cfg.DataDir),
                         cfg.BuildDate, ownKeys ? appKeysErr : cfg.Problem("store_keys")});
  a->self_.Begin(a->now_());
  return a;
}

App::~App() {
  // The jobs end first: they post into the queue the rest of the application owns.
  get_underlying(jobs_).reset();
}

void App::Start() {
  std::vector<Error> skipped;
  auto [k, e] = initialKeymap(&skipped);
  if (e) logf("keymap: {}", e.text());
  for (auto& s : skipped) logf("keymap: {} (left out)", s.text());
  keymap_ = k;
  trans_ = NewTranslator(keymap_);
  bool calibrate = needCalibration();
  // Where no keymap is built in, one that cannot move and leave counts as none.
  if (!calibrate && platform_->setupWithoutKeymap) {
    std::vector<Button> missing = MissingNavigation(keymap_);
    if (!missing.empty()) {
      std::vector<std::string> names;
      for (Button b : missing) names.emplace_back(ButtonName(b));
      logf("keymap: no usable binding for {} (starting the controller set-up)", PlainList(names));
      calibrate = true;
    }
  }
  if (calibrate) {
    calib_ = NewCalibrator(now_());
    nav_.Show(ScreenId::Calibrate);
    dirty_ = true;
    return;
  }
  begin();
}

void App::begin() {
  // Without its records the store can be browsed, but nothing may change on the card.
  if (Error e = inst_->LoadError()) {
    logf("installed.json: {}", e.text());
    showError(errLedger, e);
    return;
  }
  browse();
  // The launch script went back from a build that did not start.
  if (auto n = self_.TakeRollbackNotice()) {
    logf("{}", n->text);
    toast_ = std::move(*n);
  }
}

void App::browse() {
  nav_.ClearError();
  // The kept catalog is read in the background, the loading screen live meanwhile; the store
  // is asked once it is there, with what it was kept with.
  if (sync_.ReadKept()) {
    nav_.Show(ScreenId::Loading);
    dirty_ = true;
    return;
  }
  loadCatalog();
}

void App::keptArrived(const msgCatalog& c) {
  if (sync_.KeptArrived(c)) {
    // Moved in, lists and all: nothing is decoded or sorted here.
    catalog_.Set(std::move(*c.cat), c.lists);
    if (nav_.screen() == ScreenId::Loading) nav_.Show(ScreenId::Catalog);
    clampSel();
    dirty_ = true;
    card_.Find(*catalog_.cat, c.findable);
    if (nav_.screen() == ScreenId::Catalog) tellNotices();
  }
  loadCatalog();
}

void App::tellNotices() {
  if (std::exchange(noticesTold_, true) || cfg_.Notices.empty()) return;
  setToast(ToastKind::Failure, cfg_.Notices.front().text, cfg_.Notices.front().brief);
}

void App::loadCatalog() {
  // A kept catalog stays on screen while the store is asked whether it changed.
  if (!sync_.Link().kept) {
    nav_.Show(ScreenId::Loading);
    nav_.ClearError();
    dirty_ = true;
  }
  if (!net_) {
    showError(errConfig, netErr_);
    return;
  }
  sync_.Ask();
}

void App::retryStore() {
  if (!sync_.Retry()) return;
  setToast(ToastKind::Neutral, Say(Word::kAskingStore, kEllipsis));
  loadCatalog();
  dirty_ = true;
}

namespace {
ErrorPlace placeOf(errKind kind) {
  switch (kind) {
    case errCatalog:
      return ErrorPlace::kCatalog;
    case errDownload:
      return ErrorPlace::kDownload;
    case errConfig:
      return ErrorPlace::kConfig;
    case errLedger:
      return ErrorPlace::kLedger;
  }
  return ErrorPlace::kCatalog;
}
}  // namespace

void App::showError(errKind kind, const Error& e) {
  ErrorWords w = Explain(CauseOf(e), placeOf(kind));
  errState s{kind, std::string(Text(w.title)), ShortError(e), ShortError(e, true), {}};
  auto hints = HintsOf(e, placeOf(kind));
  s.hints = {hints[0], hints[1]};
  nav_.ShowError(std::move(s));
  dirty_ = true;
}

void App::catalogArrived(const msgCatalog& c) {
  if (c.fromCard) return keptArrived(c);
  SyncOutcome out = sync_.Arrived(c);
  dirty_ = true;
  // Pictures that failed while the store was away are asked for again.
  if (out.backOnline) imgs_->RetryFailed();
  switch (out.kind) {
    case SyncOutcome::Kind::kFailed:
      return showError(errCatalog, out.err);
    case SyncOutcome::Kind::kOffline:
    case SyncOutcome::Kind::kKept:
      if (out.toast) toast_ = std::move(*out.toast);
      return;
    case SyncOutcome::Kind::kUnchanged:
      if (out.toast) toast_ = std::move(*out.toast);
      // As when a catalog arrives: a ROM removed outside PlayNook shows as gone.
      if (out.sameBody && catalog_.cat) card_.Find(*catalog_.cat);
      self_.Ask();
      return;
    case SyncOutcome::Kind::kNew:
      break;
  }
  // With the store answering: whether it has a newer PlayNook.
  self_.Ask();
  if (catalog_.cat) {
    auto old = std::make_shared<Catalog>(
        catalog_.Replace(std::move(*out.cat), *inst_, std::move(out.lists)));
    // Its games are let go of in the background: one by one, they are many.
    jobs_->Start([old = std::move(old)](const Context&) mutable -> Message {
      old.reset();
      return msgDone{};
    });
  } else
    catalog_.Set(std::move(*out.cat), std::move(out.lists));
  if (out.toast) toast_ = std::move(*out.toast);
  card_.Find(*catalog_.cat, std::move(out.findable));
  install_.FindPartials();
  if (nav_.screen() == ScreenId::Loading) nav_.Show(ScreenId::Catalog);
  if (nav_.screen() == ScreenId::Catalog) tellNotices();
  clampSel();
}

namespace {

// The handlers of a std::visit: a message type without one of its own picks the deleted
// template, even one that would convert to another handler's type, and does not compile.
template <class... Fs>
struct Handlers : Fs... {
  using Fs::operator()...;
  template <class T>
  void operator()(const T&) const = delete;
};
template <class... Fs>
Handlers(Fs...) -> Handlers<Fs...>;

}  // namespace

void App::Handle(const Message& m) {
  std::visit(Handlers{
                 [](const std::monostate&) {},
                 [&](const msgCatalog& c) { catalogArrived(c); },
                 [&](const msgImage& im) {
                   imgs_->done(im);
                   // A newer picture replaces what was scaled from the kept one.
                   if (im.img && !im.fromCard) {
                     std::erase_if(frame_.scaled,
                                   [&](const auto& kv) { return kv.first.ref == im.ref; });
                   }
                   // A picture for something off screen waits for the frame that shows it.
                   if (frame_.shownRefs.count(im.ref)) dirty_ = true;
                 },
                 [&](const msgScaled& sc) {
                   frame_.scaled[scaledKey{sc.ref, sc.w, sc.h}] = sc.img;
                   if (!sc.img) imgs_->done(sc.ref, nullptr, Error("picture too large to scale"));
                   if (frame_.shownRefs.count(sc.ref)) dirty_ = true;
                 },
                 [&](const msgAdopted& ad) { apply(card_.Found(ad)); },
                 [](const msgDone&) {},
                 [&](const msgSearched& sr) {
                   // What was typed since makes it stale: dropped.
                   bool wanted = search_.open && search_.Typed() == sr.listing;
                   if (catalog_.Searched(sr, wanted)) dirty_ = true;
                 },
                 [&](const msgPartials& pf) {
                   if (catalog_.cat) install_.PartialsFound(pf, *catalog_.cat);
                 },
                 [&](const msgDeleted& del) { apply(card_.Deleted(del, catalog_)); },
                 [&](const msgDownloadDone& d) {
                   FlowOutcome out = install_.Finished(d, quit_);
                   if (!quit_) apply(std::move(out));
                   card_.DownloadEnded(d.slug, quit_, shownCatalog());
                   dirty_ = true;
                 },
                 [&](const msgProgress& p) {
                   if (install_.Progress(p)) dirty_ = true;
                 },
                 [&](const msgAppIndex& ai) {
                   self_.Arrived(ai);
                   dirty_ = true;
                 },
                 [&](const msgAppProgress& ap) {
                   self_.Progress(ap);
                   if (nav_.screen() == ScreenId::SelfUpdate) dirty_ = true;
                 },
                 [&](const msgAppInstalled& done) {
                   self_.Finished(done);
                   dirty_ = true;
                   // In place: the launch script starts the new build when this one ends.
                   if (self_.phase() == SelfUpdate::Phase::kInstalled) {
                     exitStatus_ = kRestartStatus;
                     quit_ = true;
                   }
                 },
                 [&](const msgTick&) { tick(); },
                 [&](const RawEvent& r) { handleRaw(r); },
                 [&](const ButtonEvent& b) { handleButton(b.button, b.Down); },
             },
             m);
  if (IsJobResult(m)) jobs_->ResultHandled();
  awake_->Set(install_.Count() > 0);
}

void App::apply(CardOutcome out) {
  if (out.toast) toast_ = std::move(*out.toast);
  if (out.changed) {
    clampSel();
    dirty_ = true;
  }
}

bool App::Animating() const {
  ScreenId s = nav_.screen();
  return s == ScreenId::Loading || (s == ScreenId::Calibrate && calib_);
}

void App::tick() {
  Instant t = now_();
  self_.Tick(t);
  if (nav_.screen() == ScreenId::Loading && loadingDot(t) != frame_.loadingLit) dirty_ = true;
  if (nav_.screen() == ScreenId::Calibrate && calib_) {
    bool changed = calib_->Tick(t);
    // Redrawn when the countdown it shows moves, not at every tick.
    if (changed || skipSeconds(*calib_, t) != frame_.calibSecs) dirty_ = true;
    if (changed) afterCalib();
  }
  if (auto b = rep_.Due(t)) press(*b);
}

void App::Shutdown(bool byUser) {
  if (byUser) self_.Left();
  install_.Shutdown(*msgs_, *jobs_);
  awake_->Set(false);
}

std::string App::Screen() const {
  return nav_.Name();
}

// The version is the installed one, not the catalog's, and is filled only when an update exists:
// with 1.0 on the card and 1.1 in the store it is "1.0".
InstallInfo ReadInstallInfo(const Manager& m, const Game& g) {
  InstallInfo info{m.Status(g), ""};
  if (info.status == UpdateAvailable) {
    if (auto e = m.Get(g.Slug)) info.version = e->Version;
  }
  return info;
}

// Answers from the list prepareFrame made and compares addresses, not slugs, so it knows only that
// frame's games. For any other game it returns an empty InstallInfo.
InstallInfo App::installInfo(const Game& g) const {
  for (const auto& [shown, info] : shownInstalls_) {
    if (shown == &g) return info;
  }
  return InstallInfo{};
}

void App::SetPanel(int w, int h) {
  if (!LaidOut(w, h)) w = kStyle.panelW, h = kStyle.panelH;
  if (w == layout_.kPanelW && h == layout_.kPanelH) return;
  layout_ = Layout::For(w, h);
  imgs_->SetSizes(PictureSizesFor(w, h));
  frame_.canvas = Image(w, h);
  frame_.bg.reset();
  frame_.descMemo = {};
  catalog_.page = search_.page = layout_.kRowsPerPage;
  catalog_.Clamp(*inst_);
  dirty_ = true;
}

void App::prepareFrame() {
  const Layout& L = layout_;
  shownInstalls_.clear();
  auto take = [&](const Game& g) {
    for (auto& [shown, info] : shownInstalls_) {
      if (shown == &g) return;
    }
    shownInstalls_.emplace_back(&g, ReadInstallInfo(*inst_, g));
  };
  if (nav_.screen() == ScreenId::Catalog && catalog_.cat) {
    catalog_.Updates(*inst_);
    const auto& v = catalog_.Visible(*inst_);
    int t = catalog_.tab, n = static_cast<int>(v.size());
    for (int i = catalog_.scroll[t]; i < catalog_.scroll[t] + L.kRowsPerPage && i < n; ++i) {
      take(catalog_.cat->Games[v[static_cast<size_t>(i)]]);
    }
    if (const Game* g = catalog_.SelectedShown()) take(*g);
  }
  if (nav_.screen() == ScreenId::Search && catalog_.cat) {
    const auto& r = searchResults();
    int n = static_cast<int>(r.size());
    for (int i = search_.scroll; i < search_.scroll + L.kRowsPerPage && i < n; ++i)
      take(catalog_.cat->Games[r[static_cast<size_t>(i)]]);
  }
  if (nav_.screen() == ScreenId::Details && details_.game) take(*details_.game);
}

void App::afterFrame() {
  for (const std::string& ref : frame_.shownRefs) imgs_->Want(ref);
  for (auto& [key, img] : frame_.toScale) {
    // The job gets its own copies of key and img, because toScale is cleared below while the job
    // may still be waiting.
    bool queued = jobs_->Start(
        [key, img](const Context&) -> Message {
          msgScaled m{key.ref, key.w, key.h, nullptr};
          try {
            m.img = std::make_shared<const Image>(Scale(*img, key.w, key.h));
          } catch (const std::bad_alloc&) {
            m.img = nullptr;  // stays a placeholder
          }
          return m;
        },
        JobKind::kPicture);
    if (!queued) frame_.scaled.erase(key);  // asked for again by the next frame that shows it
  }
  frame_.toScale.clear();
}

void App::draw() {
  prepareFrame();
  render(*this, frame_);
  afterFrame();
}

const Image* App::Frame() {
  if (!dirty_) return nullptr;
  return &ForceFrame();
}

const Image& App::ForceFrame() {
  dirty_ = false;
  draw();
  // A build on trial has shown its store once it drew the catalog (online or offline) or an
  // error screen.
  self_.Shown(nav_.screen() == ScreenId::Catalog || nav_.screen() == ScreenId::Error, now_());
  return frame_.canvas;
}

}  // namespace pn
