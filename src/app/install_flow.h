// The install flow: the download under way, the downloads waiting behind it, an update of several
// games, and how each ended. One download runs at a time; the others wait in memory only.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "app/messages.h"
#include "app/screen.h"
#include "app/views.h"
#include "base/context.h"
#include "base/log.h"
#include "install/manager.h"
#include "store/net.h"

namespace pn {

// A running download as its screen shows it.
struct dlState {
  Game game;
  InstallStatus from = NotInstalled;  // what installing it does: install, reinstall or update
  DownloadPhase phase = DownloadPhase::Connecting;
  int64_t done = 0;
  int64_t total = 0;
  double speed = 0;
  Instant started;
  int retryIn = 0, retryNext = 0, retryTries = 0;  // waiting to try again (retryIn > 0)
  int64_t resumedAt = -1;                          // resumed from this byte
  int networkWait = 0;  // woken without a network: waiting for it this many more seconds
};

// The speed a download shows, in bytes per second: from samples at least 250 ms apart, smoothed.
// It counts from the first report on, so the bytes a resumed download found on the card are no
// speed; a report of fewer bytes (a file started again) counts anew from there.
class DownloadSpeed {
 public:
  // Told that done bytes are on the card at t: the speed to show.
  double Report(Instant t, int64_t done);

 private:
  std::optional<Instant> at_;
  int64_t from_ = 0;
  double speed_ = 0;
};

// An update of several games at once: its games, and how it has gone so far.
struct UpdateBatch {
  std::set<std::string, std::less<>> slugs;
  int updated = 0;
  int failed = 0;
  int skipped = 0;    // did not fit on the card: never downloaded
  int cancelled = 0;  // cancelled, or taken out of the queue, before they were done
};

// What the application shows after the flow moved on its own: the screen it goes to, a toast, or
// an error screen.
struct FlowOutcome {
  std::optional<ScreenId> screen;
  std::optional<Toast> toast;
  std::optional<Error> failure;
};

// "Installing Night Train · 42% · 2 queued", and the same without the title.
struct BackgroundLine {
  std::string text, brief;
};

class InstallFlow {
 public:
  // What downloads need: the store, the card, the queue they report to, the workers, the clock.
  struct Env {
    std::shared_ptr<const Net> net;
    std::shared_ptr<Manager> inst;
    std::shared_ptr<MessageQueue> msgs;
    JobRunner* jobs = nullptr;
    std::function<Instant()> now;
    Logger* log = nullptr;
  };
  InstallFlow() = default;
  explicit InstallFlow(Env env) : env_(std::move(env)) {}

  // The running download, or null.
  const dlState* Current() const { return dl_ ? &*dl_ : nullptr; }
  // A download runs and its screen is not shown: the footers tell how it goes.
  bool InBackground() const { return dl_ && background_; }
  bool Running(std::string_view slug) const { return dl_ && dl_->game.Slug == slug; }
  // The running download's place in update all and the batch's size ("2 of 5"); {0, 0} when it
  // is not one of its games.
  std::pair<int, int> BatchPlace() const;
  // Its place in the queue from 1, or 0 when it does not wait.
  int Place(std::string_view slug) const;
  size_t Waiting() const { return waiting_.size(); }
  // The downloads that leaving would cancel: the running one and those waiting.
  int Count() const { return (dl_ ? 1 : 0) + static_cast<int>(waiting_.size()); }
  // Why the last background install of slug failed, or null.
  const std::string* Failed(std::string_view slug) const;
  // What the done screen says, and what it adds (a record that is repaired later).
  const std::string& DoneMsg() const { return doneMsg_; }
  const std::string& DoneNote() const { return doneNote_; }
  BackgroundLine BackgroundStatus() const;

  // What starting g did.
  enum class Begun { kShown, kQueued, kAlreadyQueued };
  // Starts g on its own screen when nothing runs, else queues it behind the download that runs.
  Begun Install(const Game& g);
  // Queues g; false when it runs or waits already.
  bool Enqueue(const Game& g);
  // Queues each game that neither runs nor waits as one update; how many were queued.
  int UpdateAll(const std::vector<const Game*>& games);
  bool Unqueue(std::string_view slug);
  void Cancel();
  // Cancels the running download and empties the queue.
  void CancelAll();
  // Leaves the download's screen while it goes on.
  void ToBackground() { background_ = true; }
  // Shows the running download's screen again.
  void ToForeground() { background_ = false; }
  // Takes a report of the running download; true when what is shown of it changed.
  bool Progress(const msgProgress& p);
  // The running download ended; the next queued one starts in the background. quitting: the
  // program is leaving and nothing is shown.
  FlowOutcome Finished(const msgDownloadDone& d, bool quitting);
  // Cancels everything and waits up to two seconds for the running download to end.
  void Shutdown(MessageQueue& q, JobRunner& jobs);
  // Looks for partial downloads on the card (in the background) once a catalog is shown.
  void FindPartials();
  // Removes, in the background, the partial files found whose release the catalog no longer
  // lists, but not the running download's.
  void PartialsFound(const msgPartials& p, const Catalog& c);

 private:
  void begin(const Game& g, bool background);
  // Starts the next queued download; at the end of an update of several games, tells how it
  // went.
  void startNext(FlowOutcome& out);
  void backgroundFinished(const msgDownloadDone& d, const std::string& title,
                          const std::string& word, FlowOutcome& out);
  // A game of the update under way will not be done.
  void dropFromBatch(std::string_view slug);
  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... a) const {
    env_.log->Printf(f, std::forward<A>(a)...);
  }

  Env env_;
  std::optional<dlState> dl_;
  Context::CancelFunc cancel_;
  // Set when the program ends: a download it cancels leaves its partial file to a later run.
  std::shared_ptr<std::atomic<bool>> quitting_ = std::make_shared<std::atomic<bool>>(false);
  std::string doneMsg_;
  std::string doneNote_;
  std::deque<Game> waiting_;
  bool background_ = false;
  // slug: why its last background install failed
  std::map<std::string, std::string, std::less<>> failed_;
  std::optional<UpdateBatch> batch_;
};

// Whether a partial file's record was left by a download of g's release from the address it is
// fetched from now.
bool PartIsOf(const PartRecord& r, const Net& n, const Game& g);

// The description a front end shows beside a game: title, author, version, first paragraph.
std::string GameText(const Game& g);

}  // namespace pn
