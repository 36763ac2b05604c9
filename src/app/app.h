// The application: all interactive state, owned by one loop thread. Background
// jobs get copies and report through the message queue.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/config.h"
#include "app/images.h"
#include "base/context.h"
#include "base/log.h"
#include "base/queue.h"
#include "catalog/catalog.h"
#include "fb/pixel.h"
#include "gfx/canvas.h"
#include "input/buttons.h"
#include "input/calibrate.h"
#include "input/translate.h"
#include "install/manager.h"
#include "store/net.h"

namespace pn {

struct msgCatalog {
  std::shared_ptr<Catalog> cat;  // moved into the application: one copy of a large catalog
  Error err;
};
struct msgImage {
  std::string ref;
  ImagePtr img;
  Error err;
};
struct msgDownloadDone {
  std::string slug;
  Error err;
};
struct msgProgress {
  std::string phase;
  int64_t done = 0;
  int64_t total = 0;
  double speed = 0;
};
struct msgTick {};
// A picture scaled in the background to the size a screen draws it at.
struct msgScaled {
  std::string ref;
  int w = 0, h = 0;
  ImagePtr img;
};

using Message = std::variant<std::monostate, msgCatalog, msgImage, msgDownloadDone, msgProgress,
                             msgTick, RawEvent, ButtonEvent, msgScaled>;
using MessageQueue = BoundedQueue<Message>;

enum errKind { errCatalog = 0, errDownload = 1, errConfig = 2 };
struct errState {
  errKind kind = errCatalog;
  std::string title;
  std::string msg;
  std::vector<std::string> hints;
};

enum confirmKind { confirmQuit = 0, confirmDelete = 1 };
struct confirmState {
  confirmKind kind = confirmQuit;
  std::string title, body, yes, no, slug;
};

struct dlState {
  Game game;
  std::string verb;
  std::string phase;
  int64_t done = 0;
  int64_t total = 0;
  double speed = 0;
  Instant started;
};

struct descLine {
  std::string text;
  int style = 0;  // 0 body, 1 meta, 2 heading, 3 notice
};
struct descMemoState {
  std::string slug;
  std::vector<descLine> lines;
};

struct scaledKey {
  std::string ref;
  int w = 0, h = 0;
  auto operator<=>(const scaledKey&) const = default;
};

class App {
 public:
  ~App();
  static Result<std::unique_ptr<App>> New(const Config& cfg, Logger* logger);

  void Start();
  void Handle(const Message& m);
  int RunDevice(Panel& panel, BoundedQueue<RawEvent>& raw, BoundedQueue<int>& signals);
  void Shutdown();
  void post(Message m) { msgs->Push(std::move(m)); }
  bool tryPost(Message m) { return msgs->TryPush(std::move(m)); }
  int64_t Pending() const { return pending->load(); }
  void RequestQuit() { quit = true; }
  bool Quit() const { return quit; }
  std::optional<Instant> NextRepeat() const { return rep.Next(); }
  const Image* Frame();
  const Image& ForceFrame();
  std::string Screen() const { return confirm ? "confirm" : screen; }

  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... a) {
    log->Printf(f, std::forward<A>(a)...);
  }

  // Application state; the loop thread owns all of it.
  Config cfg;
  Logger* log = nullptr;
  std::shared_ptr<Fonts> fonts;
  std::shared_ptr<const Net> net;
  Error netErr;
  std::shared_ptr<Manager> inst;
  std::unique_ptr<Images> imgs;
  std::function<Instant()> now = [] { return Clock::now(); };
  std::shared_ptr<MessageQueue> msgs;
  std::shared_ptr<std::atomic<int64_t>> pending = std::make_shared<std::atomic<int64_t>>(0);
  Keymap keymap;
  Translator trans;
  Repeater rep;
  std::map<Button, bool> held;
  std::optional<Calibrator> calib;
  int calibSecs = -1;   // the countdown the set-up screen last showed
  int loadingLit = -1;  // the dot the loading screen last lit
  std::string screen;
  std::optional<Catalog> cat;
  std::vector<std::string> titleKeys;
  struct tabList {
    bool valid = false;
    uint64_t installGen = 0;
    std::vector<uint32_t> idx;
  };
  std::array<tabList, 4> tabLists;
  Tab tab = TabAll;
  std::array<int, 4> sel{};
  std::array<int, 4> scroll{};
  std::optional<Game> detail;
  int shot = 0;
  int descTop = 0;
  std::optional<confirmState> confirm;
  std::optional<errState> err;
  std::optional<dlState> dl;
  Context::CancelFunc dlCancel;
  std::string doneMsg;
  std::string toast;
  bool dirty = true;
  Image canvas{640, 480};
  std::vector<std::string> texts;
  std::optional<Image> bg;
  std::map<scaledKey, ImagePtr> scaled;  // null: being scaled in the background
  std::set<std::string> shownRefs;       // pictures the last frame asked for
  descMemoState descMemo;
  bool quit = false;

  // Operations of the other parts of the application.
  void loadCatalog();
  void showError(errKind kind, const std::string& title, const Error& e);
  void tick();
  void handleButton(const Button& b, bool down);
  void press(const Button& b);
  void pressConfirm(const Button& b);
  void pressError(const Button& b);
  void pressCatalog(const Button& b);
  void pressDetails(const Button& b);
  // The current tab's games as indices into cat->Games, computed again only when the catalog,
  // the tab or the installed set changes.
  const std::vector<uint32_t>& visible();
  const Game* selected();
  void SetCatalog(Catalog c);
  void clampSel();
  void openDetails(const Game& g);
  std::optional<Game> gameBySlug(const std::string& slug) const;
  void cancelDownload();
  void startInstall(const Game& g);
  void downloadFinished(const std::string& slug, const Error& e);
  int maxDescTop();
  std::string keymapPath() const;
  // Bad bindings in keymap.json are left out and, with skipped, reported there.
  std::pair<Keymap, Error> initialKeymap(std::vector<Error>* skipped = nullptr) const;
  bool needCalibration() const;
  void handleRaw(const RawEvent& ev);
  void afterCalib();

  // Starts a background job; it may use only what it captured and post().
  void spawn(std::function<void(const Context&)> job);
  const Context& appContext() const { return appCtx_; }

 private:
  App() = default;
  Context appCtx_ = Context::Background();
  Context::CancelFunc cancelAll_;
  std::shared_ptr<std::atomic<int>> live_ = std::make_shared<std::atomic<int>>(0);
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Job> jobs_;
  std::unique_ptr<Logger> ownLog_;
};

}  // namespace pn
