// The application: the parts that make up the interactive state, owned by one loop thread.
// Background jobs get copies and report through the message queue.
#pragma once

#include <array>
#include <experimental/propagate_const>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/awake.h"
#include "app/config.h"
#include "app/images.h"
#include "app/jobs.h"
#include "app/messages.h"
#include "app/platform.h"
#include "app/screen.h"
#include "app/search.h"
#include "app/views.h"
#include "base/log.h"
#include "fb/pixel.h"
#include "gfx/fonts.h"
#include "input/calibrate.h"
#include "input/translate.h"
#include "install/manager.h"
#include "store/net.h"

namespace pn {

// A pointer whose pointee is const wherever the pointer is.
template <class P>
using deep = std::experimental::propagate_const<P>;
using std::experimental::get_underlying;

// What the ledger says of g now (it looks at the card).
InstallInfo ReadInstallInfo(const Manager& m, const Game& g);
// The description a front end shows beside a game: title, author, version, first paragraph.
std::string GameText(const Game& g);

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
  int64_t Pending() const { return jobs->Pending(); }
  void RequestQuit() { quit = true; }
  bool Quit() const { return quit; }
  std::optional<Instant> NextRepeat() const { return rep.Next(); }
  // Whether the screen changes with time alone (the loading dots, the set-up's countdown).
  bool Animating() const;
  // The next frame when something changed, else null; ForceFrame draws one anyway.
  const Image* Frame();
  const Image& ForceFrame();
  // The screen's name, or "confirm" while a dialog is open: for the simulator and the log.
  std::string Screen() const;
  // What the ledger said of g when the frame was prepared.
  InstallInfo installInfo(const Game& g) const;

  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... a) const {
    log->Printf(f, std::forward<A>(a)...);
  }

  // What ties the parts together. Through a const App (what drawing gets) the ledger, the queue,
  // the jobs and the pictures are const too: drawing can neither change them nor start work.
  Config cfg;
  const PlatformProfile* platform = nullptr;
  Logger* log = nullptr;
  std::shared_ptr<Fonts> fonts;  // their glyph cache fills as text is drawn
  std::shared_ptr<const Net> net;
  Error netErr;
  deep<std::shared_ptr<Manager>> inst;
  std::function<Instant()> now = [] { return Clock::now(); };
  deep<std::shared_ptr<MessageQueue>> msgs;
  deep<std::unique_ptr<JobRunner>> jobs;
  deep<std::unique_ptr<Images>> imgs;
  // Held while downloads run or wait.
  std::unique_ptr<StayAwake> awake;

  // Input: the keymap in use, its translation and auto-repeat, and the controller set-up.
  Keymap keymap;
  Translator trans;
  Repeater rep;
  std::array<bool, AllButtons.size()> held{};
  std::optional<Calibrator> calib;

  // What is shown.
  ScreenId screen = ScreenId::Loading;
  std::optional<confirmState> confirm;
  std::optional<errState> err;
  Toast toast;
  CatalogView catalog;
  SearchView search;
  StoreLink link;
  DetailsView details;
  InstallFlow install;
  FrameCache frame;
  bool dirty = true;
  bool quit = false;

  // Operations of the parts of the application.
  // Asks the store for the catalog: with the loading screen, or behind the kept one shown.
  void loadCatalog();
  // Shows the catalog kept on the card for this store, when there is one that decodes, and
  // asks the store for a newer one.
  void browse();
  bool showKeptCatalog();
  // The catalog screen's "try again" while offline.
  void retryStore();
  // The first screen after start-up and controller set-up: the catalog, or what blocks it.
  void begin();
  // Records catalog games whose ROM is on the card but not in the ledger (in the background).
  void findOnCard();
  void showError(errKind kind, const std::string& title, const Error& e);
  void setToast(ToastKind kind, std::string text, std::string brief = "") {
    toast = Toast{kind, std::move(text), std::move(brief)};
  }
  void tick();
  void handleButton(Button b, bool down);
  void press(Button b);
  void SetCatalog(Catalog c);
  void clampSel() { catalog.Clamp(*inst); }
  // The search's results for what is typed now.
  const std::vector<uint32_t>& searchResults();
  void openDetails(const Game& g);
  // Opens the download screen for g, or queues g behind the download that runs.
  void startInstall(const Game& g);
  void enqueue(const Game& g);
  void beginDownload(const Game& g, bool background);
  // Starts the next queued download in the background; at the end of an update of several
  // games, tells how it went.
  void startNext();
  void cancelAll();
  // Deletes a game in the background: the card and the ledger's lock are no work for the loop.
  void startDelete(const std::string& slug);
  void deleteFinished(const msgDeleted& d);
  // Deletes started whose result has not come back.
  int deletesRunning() const { return deleting_; }
  void downloadFinished(const std::string& slug, const Error& e, bool found = false);
  void backgroundFinished(const std::string& slug, const std::string& title,
                          const std::string& word, const Error& e);
  // Queues every game with an update, in the Installed tab's order.
  void updateAll();
  // Installed games whose release differs from the catalog's, as of the last frame.
  int updatesWaiting() const { return catalog.UpdatesShown(); }
  void openConfirm(confirmState c) { confirm = std::move(c); }
  int maxDescTop();
  std::string keymapPath() const;
  // Bad bindings in keymap.json are left out and, with skipped, reported there.
  std::pair<Keymap, Error> initialKeymap(std::vector<Error>* skipped = nullptr) const;
  bool needCalibration() const;
  void handleRaw(const RawEvent& ev);
  void afterCalib();

 private:
  App() = default;
  // Before a frame: the lists and install states it shows. After it: the work it asked for.
  void prepareFrame();
  void catalogArrived(const msgCatalog& c);
  void afterFrame();
  void draw();
  // The games the frame shows (they stay put while it is drawn) and their install states.
  std::vector<std::pair<const Game*, InstallInfo>> shownInstalls_;
  int deleting_ = 0;
  std::unique_ptr<Logger> ownLog_;
};

}  // namespace pn
