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

#include "app/actions.h"
#include "app/awake.h"
#include "app/card_keeper.h"
#include "app/catalog_sync.h"
#include "app/config.h"
#include "app/images.h"
#include "app/install_flow.h"
#include "app/jobs.h"
#include "app/messages.h"
#include "app/navigator.h"
#include "app/platform.h"
#include "app/screen.h"
#include "app/search.h"
#include "app/self_update.h"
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

// The screens' button handlers act through Actions, which App alone implements.
class App : private Actions {
 public:
  ~App();
  // clock: the time the application goes by (the system's when empty).
  static Result<std::unique_ptr<App>> New(const Config& cfg, Logger* logger,
                                          std::function<Instant()> clock = {});

  // Driving it: start-up, the messages of the queue (buttons, input events, jobs' results,
  // ticks), frames.
  void Start();
  void Handle(const Message& m);
  int RunDevice(Panel& panel, BoundedQueue<RawEvent>& raw, BoundedQueue<int>& signals);
  // Ends the run; byUser when the user left (not a signal), which keeps a build on trial that
  // has shown its store.
  void Shutdown(bool byUser = true);
  // What jobs and input report to; the loop takes from it.
  MessageQueue& Queue() { return *msgs_; }
  int64_t Pending() const { return jobs_->Pending(); }
  bool Quit() const { return quit_; }
  // The process's exit status once it quits: kRestartStatus after PlayNook updated itself.
  int ExitStatus() const { return exitStatus_; }
  // A build on trial that has yet to earn its health mark: the loop wakes to give it.
  bool AwaitingProof() const { return self_.AwaitingProof(); }
  std::optional<Instant> NextRepeat() const { return rep_.Next(); }
  // Whether the screen changes with time alone (the loading dots, the set-up's countdown).
  bool Animating() const;
  // The next frame when something changed, else null; ForceFrame draws one anyway.
  const Image* Frame();
  const Image& ForceFrame();
  // The screen's name, or "confirm" while a dialog is open: for the simulator and the log.
  std::string Screen() const;
  // Deletes started whose result has not come back.
  int deletesRunning() const { return card_.Running(); }
  // The catalog kept on the card is being read at start.
  bool readingKept() const { return sync_.Reading(); }

  // What the screens draw and the simulator checks. Through a const App the ledger, the queue,
  // the jobs and the pictures are const too: drawing can neither change them nor start work.
  const Config& config() const { return cfg_; }
  const PlatformProfile& platform() const { return *platform_; }
  Fonts* fonts() const { return fonts_.get(); }  // their glyph cache fills as text is drawn
  const Manager& inst() const { return *inst_; }
  const Images& images() const { return *imgs_; }
  const Keymap& keymap() const { return keymap_; }
  // The controller set-up while it runs.
  const std::optional<Calibrator>& calibration() const { return calib_; }
  Instant now() const { return now_(); }
  // Where the user is: the screen, the dialog open over it, the error shown.
  const Navigator& nav() const { return nav_; }
  ScreenId screen() const { return nav_.screen(); }
  const std::optional<confirmState>& confirm() const { return nav_.confirm(); }
  const std::optional<errState>& err() const { return nav_.err(); }
  const Toast& toast() const { return toast_; }
  const CatalogView& catalog() const { return catalog_; }
  const SearchView& search() const { return search_; }
  const StoreLink& link() const { return sync_.Link(); }
  const DetailsView& details() const { return details_; }
  const InstallFlow& install() const { return install_; }
  const SelfUpdate& selfUpdate() const { return self_; }
  // What the last frame drew.
  const FrameCache& frame() const { return frame_; }
  // Frames keep where they drew each text, card and picture from now on (frame().boxes).
  void RecordBoxes() { frame_.recordBoxes = true; }
  // Where everything is on the panel drawn on.
  const Layout& layout() const { return layout_; }
  // Frames drawn at w by h from now on, when that size is laid out; else at 640x480, which the
  // panel fits.
  void SetPanel(int w, int h);
  // What the ledger said of g when the frame was prepared.
  InstallInfo installInfo(const Game& g) const;
  // Installed games whose release differs from the catalog's, as of the last frame.
  int updatesWaiting() const { return catalog_.UpdatesShown(); }

  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... a) const {
    log_->Printf(f, std::forward<A>(a)...);
  }

 private:
  App() = default;

  // The screens' buttons.
  CatalogView& catalogView() override { return catalog_; }
  DetailsView& detailsView() override { return details_; }
  SearchView& searchView() override { return search_; }
  void openSearch() override;
  void openSelfUpdate() override { nav_.Show(ScreenId::SelfUpdate); }
  void openConfirm(confirmState c) override { nav_.Open(std::move(c)); }
  std::optional<confirmState> closeConfirm() override { return nav_.Close(); }
  void back() override { nav_.Back(search_.open); }
  void toBackground() override;
  void tell(ToastKind kind, std::string text) override { setToast(kind, std::move(text)); }
  void quit() override { quit_ = true; }
  bool unqueue(std::string_view slug) override { return install_.Unqueue(slug); }
  void cancelDownload() override { install_.Cancel(); }
  void cancelAll() override { install_.CancelAll(); }
  void installSelf() override { self_.Install(); }
  void cancelSelf() override { self_.Cancel(); }

  // Asks the store for the catalog: with the loading screen, or behind the kept one shown.
  void loadCatalog() override;
  // Shows the catalog kept on the card for this store, when there is one that decodes, and
  // asks the store for a newer one.
  void browse() override;
  // The settings' notices, on the footer the first time the catalog shows.
  void tellNotices();
  // The catalog screen's "try again" while offline.
  void retryStore() override;
  // The first screen after start-up and controller set-up: the catalog, or what blocks it.
  void begin();
  const Catalog* shownCatalog() const { return catalog_.cat ? &*catalog_.cat : nullptr; }
  void showError(errKind kind, const Error& e);
  void setToast(ToastKind kind, std::string text, std::string brief = "") {
    toast_ = Toast{kind, std::move(text), std::move(brief)};
  }
  // Shows the running download's screen again, from the screen shown now.
  void showRunning() override;
  // Shows what the install flow did on its own, and what a job on the card ended with.
  void apply(FlowOutcome out);
  void apply(CardOutcome out);
  void tick();
  void handleButton(Button b, bool down);
  void press(Button b);
  void clampSel() override { catalog_.Clamp(*inst_); }
  // The search's results for what is typed now.
  const std::vector<uint32_t>& searchResults() override;
  void openDetails(const Game& g) override;
  // Opens the download screen for g, or queues g behind the download that runs.
  void startInstall(const Game& g) override;
  void enqueue(const Game& g) override;
  void deleteGame(const std::string& slug) override {
    card_.Delete(slug, install_, shownCatalog());
  }
  // Queues every game with an update, in the Installed tab's order.
  void updateAll() override;
  int maxDescTop() override;
  std::string keymapPath() const;
  // Bad bindings in keymap.json are left out and, with skipped, reported there.
  std::pair<Keymap, Error> initialKeymap(std::vector<Error>* skipped = nullptr) const;
  bool needCalibration() const;
  void handleRaw(const RawEvent& ev);
  void afterCalib();
  void catalogArrived(const msgCatalog& c);
  // The catalog kept on the card, read at start.
  void keptArrived(const msgCatalog& c);
  // Before a frame: the lists and install states it shows. After it: the work it asked for.
  void prepareFrame();
  void afterFrame();
  void draw();

  // What ties the parts together.
  Config cfg_;
  const PlatformProfile* platform_ = nullptr;
  Logger* log_ = nullptr;
  std::unique_ptr<Logger> ownLog_;
  std::shared_ptr<Fonts> fonts_;
  std::shared_ptr<const Net> net_;
  Error netErr_;
  deep<std::shared_ptr<Manager>> inst_;
  std::function<Instant()> now_ = [] { return Clock::now(); };
  deep<std::shared_ptr<MessageQueue>> msgs_;
  deep<std::unique_ptr<JobRunner>> jobs_;
  deep<std::unique_ptr<Images>> imgs_;
  // Held while downloads run or wait.
  std::unique_ptr<StayAwake> awake_;

  // Input: the keymap in use, its translation and auto-repeat, and the controller set-up.
  Keymap keymap_;
  Translator trans_;
  Repeater rep_;
  std::array<bool, AllButtons.size()> held_{};
  std::optional<Calibrator> calib_;

  // What is shown, and the parts that own it.
  Navigator nav_;
  Toast toast_;
  bool noticesTold_ = false;
  CatalogView catalog_;
  SearchView search_;
  CatalogSync sync_;
  DetailsView details_;
  InstallFlow install_;
  CardKeeper card_;
  SelfUpdate self_;
  FrameCache frame_;
  Layout layout_;
  bool dirty_ = true;
  bool quit_ = false;
  int exitStatus_ = 0;
  // The games the frame shows (they stay put while it is drawn) and their install states.
  std::vector<std::pair<const Game*, InstallInfo>> shownInstalls_;
};

}  // namespace pn
