// PlayNook's update of itself as the application holds it: what the store offers, the download
// and the swap of the new build's files, and the launch script's way back told once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "app/messages.h"
#include "app/views.h"
#include "base/log.h"
#include "input/translate.h"
#include "store/net.h"
#include "update/selfupdate.h"

namespace pn {

// What the catalog and the update's screen say when builds cannot be verified.
inline const char* const kNeedsSigned = Text(Word::kNeedsSigned);

class SelfUpdate {
 public:
  struct Deps {
    std::shared_ptr<const Net> net;
    std::shared_ptr<MessageQueue> q;
    JobRunner* jobs = nullptr;
    Logger* log = nullptr;
    std::string appDir;      // empty: PlayNook does not update itself
    std::string executable;  // its name in appDir
    std::string version;     // running
    std::vector<std::string> keys;
    const char* keysName = "app_keys";  // the setting they come from
    std::string signedTimesAt;          // where app.json's signed time is recorded
    Time buildDate;                     // a device's clock before it cannot judge a signed time
    Error keysErr;                      // why that setting cannot be read: then no build verifies
  };
  enum class Phase : uint8_t {
    kIdle,        // not asked (yet)
    kAsking,      // app.json asked for
    kNothing,     // nothing newer for this build
    kUnsigned,    // builds published that cannot be verified
    kOffered,     // a newer verified build
    kNoted,       // the same, but it did not start here before: installed only when asked again
    kInstalling,  // its files downloading, then swapped in
    kCancelled,   // the user cancelled the download; still offered
    kFailed,      // the install failed; still offered
    kInstalled,   // swapped in: PlayNook ends for the launch script to start the new build
  };
  // How long a build on trial runs, once it has shown its store, before it counts as kept.
  static constexpr auto kProvenAfter = std::chrono::seconds(10);

  SelfUpdate() = default;
  explicit SelfUpdate(Deps d) : d_(std::move(d)) {}

  // At start: what an update cut short left staged goes, and whether this build is on trial.
  void Begin(Instant now);
  // Asks the store what it publishes, once a run; never while this build is on trial.
  void Ask();
  void Arrived(const msgAppIndex& m);
  // Starts downloading and swapping in the offered build; false when none is offered.
  bool Install();
  // Stops the download at once; nothing is swapped in.
  void Cancel();
  void Progress(const msgAppProgress& p);
  void Finished(const msgAppInstalled& m);
  // The health mark of a build on trial: written once its store was shown (the catalog, offline
  // or an error screen) and it has run kProvenAfter or been left by the user.
  bool AwaitingProof() const { return onTrial_ && !proven_; }
  void Shown(bool storeScreen, Instant now);
  void Tick(Instant now);
  void Left();
  // "PlayNook 0.2.0 did not start; you are back on 0.1.0", once, when the launch script went
  // back.
  std::optional<Toast> TakeRollbackNotice() const;

  Phase phase() const { return phase_; }
  // Whether the catalog tells of it: a build offered, or one that cannot be verified.
  bool Told() const {
    return phase_ == Phase::kOffered || phase_ == Phase::kNoted || phase_ == Phase::kCancelled ||
           phase_ == Phase::kFailed || phase_ == Phase::kUnsigned;
  }
  // The build offered (kOffered and after).
  const std::optional<AppRelease>& release() const { return release_; }
  const std::string& running() const { return d_.version; }
  int64_t done() const { return done_; }
  int64_t total() const { return total_; }
  // Why the install failed (kFailed), or why a build cannot be verified (kUnsigned).
  const Error& error() const { return err_; }

 private:
  void prove();

  Deps d_;
  Phase phase_ = Phase::kIdle;
  bool noted_ = false;    // the build offered did not start here before
  bool running_ = false;  // the install's job has not ended
  Context::CancelFunc cancel_;
  bool onTrial_ = false, proven_ = false, shown_ = false;
  Instant startedAt_{};
  std::optional<AppRelease> release_;
  int64_t done_ = 0, total_ = 0;
  Error err_;
};

}  // namespace pn
