#include "app/app.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <utility>

#include "app/layout.h"
#include "app/render.h"
#include "app/type.h"
#include "base/fs.h"
#include "base/text.h"
#include "store/cache.h"
#include "store/signing.h"
#include "store/summary.h"

namespace pn {

using namespace std::chrono_literals;

Result<std::unique_ptr<App>> App::New(const Config& cfg, Logger* logger) {
  std::unique_ptr<App> a(new App());
  a->cfg = cfg;
  a->platform = &ProfileFor(cfg.Platform);
  if (!logger) {
    a->ownLog_ = std::make_unique<Logger>(std::cerr);
    logger = a->ownLog_.get();
  }
  a->log = logger;
  auto fonts = LoadFonts(cfg.FontFallbacks, PrerenderedGlyphs());
  if (!fonts) return Fail(fonts.error());
  a->fonts = *fonts;
  for (const std::string& note : a->fonts->Notes()) a->logf("{}", note);
  if (Error e = MkdirAll(cfg.DataDir, 0755)) return Fail(Error::Wrap("data dir", e));
  auto inst =
      Manager::Open(cfg.RomsDir, cfg.BoxartDir, cfg.DataDir, a->platform->clearFrontendCache,
                    [lg = a->log](const std::string& t) { lg->Printf("{}", t); });
  if (!inst) return Fail(Error::Wrap("installed.json", inst.error()));
  a->inst = *inst;
  // Only in the firmware's own catalogue layout: a folder chosen by hand gets box art alone.
  if (BaseName(cfg.BoxartDir) == "box") {
    std::string shelf = DirName(cfg.BoxartDir);
    const PlatformProfile& p = *a->platform;
    if (!p.previewFolder.empty()) a->inst->PreviewDir = JoinPath(shelf, p.previewFolder);
    if (!p.textFolder.empty()) a->inst->TextDir = JoinPath(shelf, p.textFolder);
  }
  a->msgs = std::make_shared<MessageQueue>(512);
  a->rep = NewRepeater(400ms, 80ms, {Button::Up, Button::Down});
  std::string ua = "PlayNook/" + cfg.Version + " (" + cfg.Platform + ")";
  NetOptions netOpts;
  netOpts.caFile = cfg.CAFile;
  netOpts.storeKeys = cfg.StoreKeys;
  for (std::string m : cfg.Mirrors) {
    while (!m.empty() && m.back() == '/') m.pop_back();  // as the server's address
    netOpts.mirrors.push_back(m);
  }
  netOpts.log = [lg = a->log](const std::string& t) { lg->Printf("store: {}", t); };
  auto net = Net::New(cfg.Server, ua, cfg.BuildDate, netOpts);
  if (net)
    a->net = *net;
  else
    a->netErr = net.error();
  a->jobs = std::make_unique<JobRunner>(get_underlying(a->msgs), a->log);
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
  a->awake = std::make_unique<StayAwake>(ProfileFor(cfg.Platform), cfg.FirmwareRoot, a->log);
  a->imgs = std::make_unique<Images>(a->jobs.get(), a->net, a->log, 40, size_t{16} << 20,
                                     std::move(kept));
  return a;
}

App::~App() {
  // The jobs end first: they post into the queue the rest of the application owns.
  get_underlying(jobs).reset();
}

void App::Start() {
  std::vector<Error> skipped;
  auto [k, e] = initialKeymap(&skipped);
  if (e) logf("keymap: {}", e.text());
  for (auto& s : skipped) logf("keymap: {} (left out)", s.text());
  keymap = k;
  trans = NewTranslator(keymap);
  bool calibrate = needCalibration();
  // Where no keymap is built in, one that cannot move and leave counts as none.
  if (!calibrate && platform->setupWithoutKeymap) {
    std::vector<Button> missing = MissingNavigation(keymap);
    if (!missing.empty()) {
      std::vector<std::string> names;
      for (Button b : missing) names.emplace_back(ButtonName(b));
      logf("keymap: no usable binding for {} (starting the controller set-up)", PlainList(names));
      calibrate = true;
    }
  }
  if (calibrate) {
    calib = NewCalibrator(now());
    screen = ScreenId::Calibrate;
    dirty = true;
    return;
  }
  begin();
}

void App::begin() {
  // Without its records the store can be browsed, but nothing may change on the card.
  if (Error e = inst->LoadError()) {
    logf("installed.json: {}", e.text());
    showError(errLedger, "Can't read the install records", e);
    return;
  }
  browse();
}

void App::browse() {
  err.reset();
  showKeptCatalog();
  loadCatalog();
}

bool App::showKeptCatalog() {
  if (!net || !cfg.Cache) return false;
  std::string path = KeptCatalogPath(cfg.DataDir);
  auto k = ReadKept(path, kCatalogLimit);
  if (!k) {
    if (!IsNotExist(k.error())) logf("kept catalog: {}: ignored", k.error().text());
    return false;
  }
  if (k->url != net->Resolve(kCatalogPath)) {
    logf("kept catalog: from {}, not this store: ignored", Quote(k->url));
    return false;
  }
  // Kept bytes are no more trusted than the wire's.
  if (!cfg.StoreKeys.empty()) {
    if (Error e = VerifySignature(cfg.StoreKeys, k->body, k->signature)) {
      logf("kept catalog: {}: ignored", e.text());
      return false;
    }
  }
  auto c = DecodeCatalog(k->body);
  if (!c) {
    logf("kept catalog: {}: ignored", c.error().text());
    return false;
  }
  SetCatalog(std::move(*c));
  link = StoreLink{true, k->savedAt, k->validators};
  logf("catalog: {} games from {} (kept on the card {})", catalog.cat->Games.size(),
       Quote(catalog.cat->Store), keptTime(k->savedAt));
  screen = ScreenId::Catalog;
  clampSel();
  dirty = true;
  findOnCard();
  return true;
}

void App::loadCatalog() {
  // A kept catalog stays on screen while the store is asked whether it changed.
  if (!link.kept) {
    screen = ScreenId::Loading;
    err.reset();
    dirty = true;
  }
  if (!net) {
    showError(errConfig, "Not configured", netErr);
    return;
  }
  link.checking = true;
  std::string keepAt = cfg.Cache ? KeptCatalogPath(cfg.DataDir) : "";
  Validators have = link.kept ? link.validators : Validators{};
  jobs->Start([n = net, keepAt, have](const Context& parent) -> Message {
    Context::CancelFunc release;
    Context ctx = parent.WithTimeout(15s, &release);
    auto c = n->CatalogIfChanged(ctx, have);
    release();
    msgCatalog m;
    if (!c) {
      m.err = c.error();
      return m;
    }
    m.validators = c->validators;
    if (c->notModified) {
      m.notModified = true;
      return m;
    }
    if (!keepAt.empty()) {
      Kept k{n->Resolve(kCatalogPath), static_cast<int64_t>(std::time(nullptr)), c->validators,
             std::move(c->body), std::move(c->signature)};
      if (Error e = WriteKept(keepAt, k))
        m.keepErr = e;
      else
        m.keptAt = k.savedAt;
    }
    m.cat = std::make_shared<Catalog>(std::move(c->catalog));
    return m;
  });
}

void App::retryStore() {
  if (link.checking || !net) return;
  link.retried = true;
  setToast(ToastKind::Neutral, "Asking the store" + std::string(kEllipsis));
  loadCatalog();
  dirty = true;
}

void App::findOnCard() {
  // Only what could be recorded: a release with a hash, not already the installed one.
  std::vector<Game> games;
  for (const Game& g : catalog.cat->Games) {
    if (g.Release.SHA256.empty()) continue;
    auto e = inst->Get(g.Slug);
    if (e && e->Version == g.Release.Version && e->SHA256 == ToLower(g.Release.SHA256)) continue;
    Game lean;
    lean.Slug = g.Slug;
    lean.Title = g.Title;
    lean.Release = g.Release;
    games.push_back(std::move(lean));
  }
  if (games.empty() || inst->LoadError()) return;
  jobs->Start([m = get_underlying(inst), games = std::move(games)](const Context&) -> Message {
    auto found = m->Adopt(games);
    if (!found) return msgAdopted{{}, found.error()};
    return msgAdopted{std::move(*found), Error()};
  });
}

void App::showError(errKind kind, const std::string& title, const Error& e) {
  errState s{kind, title, ShortError(e), ShortError(e, true), {}};
  auto h = ErrorHints(e);
  s.hints = {h[0], h[1]};
  if (kind == errLedger) {
    s.hints = {"Check installed.json in the data folder",
               "A browses the store; installs and deletes stay off"};
  }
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
  screen = ScreenId::Error;
  dirty = true;
}

void App::catalogArrived(const msgCatalog& c) {
  link.checking = false;
  bool retried = std::exchange(link.retried, false);
  if (c.err) {
    logf("catalog: {}", c.err.text());
    // The store answered with something that is no catalog: not a network problem.
    bool damaged = c.err.Is(ErrBadCatalog);
    bool forged = c.err.Is(ErrNotSigned);
    if (!link.kept) {
      showError(errCatalog,
                forged    ? "The catalog is not signed by this store's key"
                : damaged ? "The catalog is damaged"
                          : "Can't reach the store",
                c.err);
      return;
    }
    // The kept catalog stays: browsing, deleting and trying again still work.
    link.offline = true;
    // The footer has room for what happened, not why: the log has the cause.
    // The kept catalog passed its own check at start: it stays.
    if (forged)
      setToast(ToastKind::Failure, "The store's catalog is not signed by its key");
    else if (damaged)
      setToast(ToastKind::Failure, "The store's catalog is damaged");
    else if (retried)
      setToast(ToastKind::Failure, "Still offline");
    dirty = true;
    return;
  }
  if (c.notModified) {
    logf("catalog: unchanged since {}", keptTime(link.keptAt));
    link.offline = false;
    if (retried) setToast(ToastKind::Success, "Back online: the catalog is up to date");
    dirty = true;
    return;
  }
  if (c.keepErr) logf("catalog: not kept on the card: {}", c.keepErr.text());
  if (catalog.cat)
    catalog.Replace(std::move(*c.cat), *inst);
  else
    SetCatalog(std::move(*c.cat));
  link = StoreLink{c.keptAt != 0, c.keptAt, c.validators};
  logf("catalog: {} games from {}", catalog.cat->Games.size(), Quote(catalog.cat->Store));
  if (retried) setToast(ToastKind::Success, "Back online: the catalog is new");
  findOnCard();
  if (screen == ScreenId::Loading) screen = ScreenId::Catalog;
  clampSel();
  dirty = true;
}

void App::Handle(const Message& m) {
  if (auto* c = std::get_if<msgCatalog>(&m)) {
    catalogArrived(*c);
  } else if (auto* im = std::get_if<msgImage>(&m)) {
    imgs->done(*im);
    // A newer picture replaces what was scaled from the kept one.
    if (im->img && !im->fromCard) {
      std::erase_if(frame.scaled, [&](const auto& kv) { return kv.first.ref == im->ref; });
    }
    // A picture for something off screen waits for the frame that shows it.
    if (frame.shownRefs.count(im->ref)) dirty = true;
  } else if (auto* sc = std::get_if<msgScaled>(&m)) {
    frame.scaled[scaledKey{sc->ref, sc->w, sc->h}] = sc->img;
    if (!sc->img) imgs->done(sc->ref, nullptr, Error("picture too large to scale"));
    if (frame.shownRefs.count(sc->ref)) dirty = true;
  } else if (auto* ad = std::get_if<msgAdopted>(&m)) {
    for (const std::string& slug : ad->slugs)
      logf("{} is on the card: recorded as installed", slug);
    if (ad->err) logf("games on the card: {}", ad->err.text());
    if (!ad->slugs.empty()) {
      clampSel();
      dirty = true;
    }
  } else if (auto* del = std::get_if<msgDeleted>(&m)) {
    deleteFinished(*del);
  } else if (auto* d = std::get_if<msgDownloadDone>(&m)) {
    downloadFinished(d->slug, d->err, d->found);
  } else if (auto* p = std::get_if<msgProgress>(&m)) {
    if (install.dl) {
      // Off screen only the footer's phase and whole percent show: a frame only when they move.
      std::string before = install.background ? backgroundStatus(*this).text : "";
      install.dl->phase = p->phase;
      install.dl->done = p->done;
      install.dl->total = p->total;
      install.dl->speed = p->speed;
      if (!install.background || backgroundStatus(*this).text != before) dirty = true;
    }
  } else if (std::holds_alternative<msgTick>(m)) {
    tick();
  } else if (auto* r = std::get_if<RawEvent>(&m)) {
    handleRaw(*r);
  } else if (auto* b = std::get_if<ButtonEvent>(&m)) {
    handleButton(b->button, b->Down);
  }
  if (IsJobResult(m)) jobs->ResultHandled();
  awake->Set(install.Count() > 0);
}

void App::startDelete(const std::string& slug) {
  ++deleting_;
  jobs->Start([m = get_underlying(inst), slug](const Context&) -> Message {
    return msgDeleted{slug, m->Uninstall(slug)};
  });
}

void App::deleteFinished(const msgDeleted& d) {
  --deleting_;
  const Error& e = d.err;
  if (e && !e.FindTag(Error::kApplied)) {
    // Where the whole text does not fit the footer, the cause alone.
    int code = e.FindErrno();
    setToast(ToastKind::Failure, "Delete failed: " + e.text(),
             "Delete failed: " + (code ? ErrnoText(code) : e.Brief()));
    logf("uninstall {}: {}", d.slug, e.text());
  } else {
    auto g = catalog.BySlug(d.slug);
    std::string deleted = "Deleted " + (g ? g->Title : std::string());
    logf("uninstalled {}", d.slug);
    if (e) {
      // Gone from the card; only the ledger lags behind, and the next start mends it.
      logf("uninstall {}: {}", d.slug, e.text());
      deleted += " (its record is repaired at the next start)";
    }
    setToast(ToastKind::Success, deleted);
  }
  clampSel();
  dirty = true;
}

bool App::Animating() const {
  return screen == ScreenId::Loading || (screen == ScreenId::Calibrate && calib);
}

void App::tick() {
  Instant t = now();
  if (screen == ScreenId::Loading && loadingDot(t) != frame.loadingLit) dirty = true;
  if (screen == ScreenId::Calibrate && calib) {
    bool changed = calib->Tick(t);
    // Redrawn when the countdown it shows moves, not at every tick.
    if (changed || skipSeconds(*calib, t) != frame.calibSecs) dirty = true;
    if (changed) afterCalib();
  }
  if (auto b = rep.Due(t)) press(*b);
}

void App::Shutdown() {
  install.Cancel();
  install.waiting.clear();
  if (!install.dl) return awake->Set(false);
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (auto m = msgs->PopUntil(deadline)) {
    if (std::holds_alternative<msgDownloadDone>(*m)) {
      jobs->ResultHandled();
      install.dl.reset();
      return awake->Set(false);
    }
  }
  awake->Set(false);
}

std::string App::Screen() const {
  return std::string(confirm ? kConfirmName : ScreenName(screen));
}

InstallInfo ReadInstallInfo(const Manager& m, const Game& g) {
  InstallInfo info{m.Status(g), ""};
  if (info.status == UpdateAvailable) {
    if (auto e = m.Get(g.Slug)) info.version = e->Version;
  }
  return info;
}

InstallInfo App::installInfo(const Game& g) const {
  for (const auto& [shown, info] : shownInstalls_) {
    if (shown == &g) return info;
  }
  return InstallInfo{};
}

void App::prepareFrame() {
  shownInstalls_.clear();
  auto take = [&](const Game& g) {
    for (auto& [shown, info] : shownInstalls_) {
      if (shown == &g) return;
    }
    shownInstalls_.emplace_back(&g, ReadInstallInfo(*inst, g));
  };
  if (screen == ScreenId::Catalog && catalog.cat) {
    catalog.Updates(*inst);
    const auto& v = catalog.Visible(*inst);
    int t = catalog.tab, n = static_cast<int>(v.size());
    for (int i = catalog.scroll[t]; i < catalog.scroll[t] + layout::kRowsPerPage && i < n; ++i) {
      take(catalog.cat->Games[v[static_cast<size_t>(i)]]);
    }
    if (const Game* g = catalog.SelectedShown()) take(*g);
  }
  if (screen == ScreenId::Search && catalog.cat) {
    const auto& r = searchResults();
    int n = static_cast<int>(r.size());
    for (int i = search.scroll; i < search.scroll + layout::kRowsPerPage && i < n; ++i)
      take(catalog.cat->Games[r[static_cast<size_t>(i)]]);
  }
  if (screen == ScreenId::Details && details.game) take(*details.game);
}

void App::afterFrame() {
  for (const std::string& ref : frame.shownRefs) imgs->Want(ref);
  for (auto& [key, img] : frame.toScale) {
    bool queued = jobs->Start(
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
    if (!queued) frame.scaled.erase(key);  // asked for again by the next frame that shows it
  }
  frame.toScale.clear();
}

void App::draw() {
  prepareFrame();
  render(*this, frame);
  afterFrame();
}

const Image* App::Frame() {
  if (!dirty) return nullptr;
  dirty = false;
  draw();
  return &frame.canvas;
}

const Image& App::ForceFrame() {
  dirty = false;
  draw();
  return frame.canvas;
}

}  // namespace pn
