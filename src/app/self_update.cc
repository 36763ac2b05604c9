#include "app/self_update.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/fs.h"
#include "store/freshness.h"
#include "store/signing.h"

namespace pn {

namespace {

using Kind = msgAppIndex::Kind;

// What the store publishes for this build, verified and not older than the app.json accepted
// before (its signed time recorded in timesAt), and whether it is newer than the one running and
// has not failed to start here.
msgAppIndex ReadIndex(const Net& net, const Context& ctx, const std::vector<std::string>& keys,
                      std::string_view keysName, const std::string& running, const std::string& exe,
                      const std::vector<std::string>& failed, const std::string& timesAt,
                      const Time& buildDate) {
  long status = 0;
  // A store that stopped publishing builds is not overruled by a mirror's stale copy.
  auto text = net.Bytes(ctx, kAppIndexPath, kAppIndexLimit, &status, FromMirrors::kUnlessWithdrawn);
  if (!text) {
    // A store that publishes no builds says so; anything else is only logged.
    if (status == 404) return {};
    return {Kind::kNone, std::nullopt, Error::Wrap("app.json", text.error())};
  }
  auto rel = ParseAppIndex(*text, BuildTarget(), exe);
  if (!rel) return {Kind::kNone, std::nullopt, rel.error()};
  if (!*rel) return {};
  if (CompareVersions((*rel)->version, running) <= 0) {
    return {Kind::kNone, std::nullopt,
            Error(fmt::format("app.json offers {}, not newer than {}", (*rel)->version, running))};
  }
  // Only a build its publisher signed replaces the program.
  if (keys.empty()) {
    return {Kind::kUnsigned, std::nullopt, Error("app.json: no key in app_keys or store_keys")};
  }
  auto sig = net.Bytes(ctx, std::string(kAppIndexPath) + kSignatureSuffix, kSignatureLimit, &status,
                       FromMirrors::kUnlessWithdrawn);
  if (!sig) return {Kind::kUnsigned, std::nullopt, Error::Wrap("app.json", sig.error())};
  auto v = VerifySignature(keys, *text, *sig, kAppIndexDocument, keysName);
  if (!v) return {Kind::kUnsigned, std::nullopt, Error::Wrap("app.json", v.error())};
  // No going back: an older app.json, replayed or a mirror's stale copy, offers nothing.
  std::vector<std::string> notes;
  Error older = AcceptSigned(timesAt, {net.Resolve(kAppIndexPath), v->timestamp, v->key, *sig},
                             {KeyNames(keys), JudgingClock(buildDate), ""}, &notes);
  std::string told;
  for (const std::string& n : notes) told += "; " + n;
  if (older) return {Kind::kNone, std::nullopt, Error("app.json: " + older.text() + told, older)};
  // One that did not start here before is installed only when the user asks again.
  if (std::find(failed.begin(), failed.end(), (*rel)->version) != failed.end()) {
    std::string ver = (*rel)->version;
    return {Kind::kNoted, std::move(*rel), Error(ver + " did not start here before" + told)};
  }
  return {Kind::kOffer, std::move(*rel), told.empty() ? Error() : Error("app.json" + told)};
}

// Downloads each file of r beside the program (NAME.new), each checked against its size and
// SHA-256 and flushed, then swaps them in.
Error InstallBuild(const Net& net, const Context& ctx, MessageQueue& q, const std::string& dir,
                   const std::string& exe, const std::string& running, const AppRelease& r) {
  if (OnTrial(dir)) return Error("the version running is on trial");
  // A swap of this run that failed part-way is undone first: until then a ".prev" may be the
  // only copy of the build that runs.
  if (Error e = UndoSwap(dir)) return Error::Wrap("undo the unfinished update", e);
  // Beside the new files, a copy of each old one (NAME.prev): room for both and a margin.
  int64_t kept = 0;
  for (const AppFile& f : r.files) {
    struct stat st {};
    if (stat(JoinPath(dir, LocalName(f.name, exe)).c_str(), &st) == 0) kept += st.st_size;
  }
  int64_t need = r.size + kept + (int64_t{1} << 20);  // at most 16 files of 64 MiB each, twice
  if (auto free = FreeSpace(dir); free && *free < need) {
    return Error(ErrorKind::kCardFull,
                 fmt::format("{} bytes free on the card, {} needed", *free, need));
  }
  std::vector<SwapFile> names;
  std::vector<std::string> locals;
  for (const AppFile& f : r.files) locals.push_back(LocalName(f.name, exe));
  // Told first, so that a start after a kill or a power cut knows what to clear.
  if (Error e = NoteStaging(dir, locals)) return Error::Wrap("note the update's files", e);
  auto dropStaged = [&] {
    for (const std::string& n : locals) static_cast<void>(RemoveFile(JoinPath(dir, n + ".new")));
    static_cast<void>(RemoveFile(JoinPath(dir, kStagingList)));
  };
  int64_t before = 0;
  auto lastSent = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  for (const AppFile& f : r.files) {
    std::string local = LocalName(f.name, exe);
    names.push_back({local, f.size, f.sha256});
    std::string dest = JoinPath(dir, local + ".new");
    auto progress = [&](int64_t done, int64_t) {
      auto now = std::chrono::steady_clock::now();
      if (now - lastSent < std::chrono::milliseconds(100) && done < f.size) return;
      lastSent = now;
      q.TryPush(msgAppProgress{before + done, r.size});
    };
    if (Error e = net.Download(ctx, r.Ref(f, BuildTarget()), dest, f.sha256, f.size, progress)) {
      dropStaged();
      return Error::Wrap(f.name, e);
    }
    before += f.size;
    if (local == exe && chmod(dest.c_str(), 0755) != 0) {
      Error e = Error::Sys("chmod", dest, errno);
      dropStaged();
      return e;
    }
  }
  if (Error c = ctx.Err()) {
    dropStaged();
    return c;
  }
  Error swapped = SwapIn(dir, names, r.version, running);
  // In place, or left to the journal's undo: nothing staged is left to clear.
  static_cast<void>(RemoveFile(JoinPath(dir, kStagingList)));
  return swapped;
}

}  // namespace

void SelfUpdate::Begin(Instant now) {
  if (d_.appDir.empty()) return;
  startedAt_ = now;
  onTrial_ = OnTrial(d_.appDir);
  for (const std::string& n : SweepStaged(d_.appDir))
    d_.log->Printf("PlayNook's own updates: {} left by an update cut short: removed", n);
}

void SelfUpdate::Ask() {
  if (phase_ != Phase::kIdle || d_.appDir.empty() || !d_.net) return;
  if (d_.keysErr) {
    d_.log->Printf("PlayNook's own updates: {}", d_.keysErr.text());
    phase_ = Phase::kUnsigned;
    err_ = d_.keysErr;
    return;
  }
  // The build kept before this one is the way back: no second update until this one is kept.
  if (onTrial_) {
    d_.log->Printf("PlayNook's own updates: {} is on trial: none asked for until it is kept",
                   d_.version);
    phase_ = Phase::kNothing;
    return;
  }
  phase_ = Phase::kAsking;
  d_.jobs->Start([net = d_.net, keys = d_.keys, keysName = d_.keysName, running = d_.version,
                  exe = d_.executable, appDir = d_.appDir, timesAt = d_.signedTimesAt,
                  buildDate = d_.buildDate](const Context& ctx) -> Message {
    // Read here, not on the loop thread: the app's folder is on the card.
    std::vector<std::string> failed = FailedVersions(appDir);
    Context::CancelFunc release;
    Context c = ctx.WithTimeout(std::chrono::seconds(20), &release);
    msgAppIndex m = ReadIndex(*net, c, keys, keysName, running, exe, failed, timesAt, buildDate);
    if (release) release();
    return m;
  });
}

void SelfUpdate::Arrived(const msgAppIndex& m) {
  if (m.err) d_.log->Printf("PlayNook's own updates: {}", m.err.text());
  switch (m.kind) {
    case Kind::kNone:
      phase_ = Phase::kNothing;
      return;
    case Kind::kUnsigned:
      phase_ = Phase::kUnsigned;
      err_ = m.err;
      return;
    case Kind::kOffer:
    case Kind::kNoted:
      noted_ = m.kind == Kind::kNoted;
      phase_ = noted_ ? Phase::kNoted : Phase::kOffered;
      release_ = m.release;
      d_.log->Printf("PlayNook {} is available ({} bytes)", release_->version, release_->size);
      return;
  }
}

bool SelfUpdate::Install() {
  bool offered = phase_ == Phase::kOffered || phase_ == Phase::kNoted ||
                 phase_ == Phase::kCancelled || phase_ == Phase::kFailed;
  if (!offered || running_ || !release_) return false;
  phase_ = Phase::kInstalling;
  done_ = 0;
  total_ = release_->size;
  err_ = Error();
  running_ = true;
  d_.log->Printf("installing PlayNook {}", release_->version);
  Context ctx = d_.jobs->context().WithCancel(&cancel_);
  d_.jobs->Start([net = d_.net, q = d_.q, dir = d_.appDir, exe = d_.executable,
                  running = d_.version, r = *release_, ctx](const Context&) -> Message {
    return msgAppInstalled{r.version, InstallBuild(*net, ctx, *q, dir, exe, running, r)};
  });
  return true;
}

void SelfUpdate::Cancel() {
  if (phase_ != Phase::kInstalling) return;
  if (cancel_) cancel_();
  phase_ = Phase::kCancelled;
  d_.log->Printf("PlayNook {}: cancelled", release_ ? release_->version : "");
}

void SelfUpdate::Progress(const msgAppProgress& p) {
  // A report handled after the install has ended must not change the totals.
  if (phase_ != Phase::kInstalling) return;
  done_ = p.done;
  total_ = p.total;
}

void SelfUpdate::Finished(const msgAppInstalled& m) {
  running_ = false;
  cancel_ = nullptr;
  // Cancelled: whatever the job got to, nothing was swapped in unless it says so.
  if (phase_ == Phase::kCancelled && m.err) return;
  if (m.err) {
    phase_ = Phase::kFailed;
    err_ = m.err;
    d_.log->Printf("PlayNook {}: {}", m.version, m.err.text());
    return;
  }
  phase_ = Phase::kInstalled;
  d_.log->Printf(
      "PlayNook {} is in place of {}: ending with status {} for the launch script to "
      "start it",
      m.version, d_.version, kRestartStatus);
}

void SelfUpdate::Shown(bool storeScreen, Instant now) {
  if (!AwaitingProof() || !storeScreen) return;
  shown_ = true;
  Tick(now);
}

void SelfUpdate::Tick(Instant now) {
  if (AwaitingProof() && shown_ && now - startedAt_ >= kProvenAfter) prove();
}

void SelfUpdate::Left() {
  if (AwaitingProof() && shown_) prove();
}

void SelfUpdate::prove() {
  proven_ = true;
  MarkStarted(d_.appDir);
  d_.log->Printf("PlayNook {} showed its store: kept", d_.version);
}

std::optional<Toast> SelfUpdate::TakeRollbackNotice() const {
  if (d_.appDir.empty()) return std::nullopt;
  auto note = TakeRollbackNote(d_.appDir);
  if (!note) return std::nullopt;
  return Toast{ToastKind::Failure, Say(Word::kRolledBack, note->first, note->second),
               Say(Word::kRolledBackBrief, note->first, note->second)};
}

}  // namespace pn
