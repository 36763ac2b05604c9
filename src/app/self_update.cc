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
                      std::string_view keysName, const std::string& running,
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
  auto rel = ParseAppIndex(*text, BuildTarget());
  if (!rel) return {Kind::kNone, std::nullopt, rel.error()};
  if (!*rel) return {};
  if (CompareVersions((*rel)->version, running) <= 0) {
    return {Kind::kNone, std::nullopt,
            Error(fmt::format("app.json offers {}, not newer than {}", (*rel)->version, running))};
  }
  if (std::find(failed.begin(), failed.end(), (*rel)->version) != failed.end()) {
    return {Kind::kNone, std::nullopt,
            Error(fmt::format("{} did not start here before: not offered", (*rel)->version))};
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
  return {Kind::kOffer, std::move(*rel), told.empty() ? Error() : Error("app.json" + told)};
}

// Downloads each file of r beside the program (NAME.new), each checked against its size and
// SHA-256 and flushed, then swaps them in.
Error InstallBuild(const Net& net, const Context& ctx, MessageQueue& q, const std::string& dir,
                   const std::string& exe, const std::string& running, const AppRelease& r) {
  // The old files stay as NAME.prev beside the new ones: room for the new ones and a margin.
  if (auto free = FreeSpace(dir); free && *free < r.size + (int64_t{1} << 20)) {
    return Error(ErrorKind::kCardFull,
                 fmt::format("{} bytes free on the card, {} needed", *free, r.size));
  }
  std::vector<std::string> names;
  auto dropStaged = [&] {
    for (const std::string& n : names) static_cast<void>(RemoveFile(JoinPath(dir, n + ".new")));
  };
  int64_t before = 0;
  auto lastSent = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  for (const AppFile& f : r.files) {
    std::string local = LocalName(f.name, exe);
    names.push_back(local);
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
  return SwapIn(dir, names, r.version, running);
}

}  // namespace

void SelfUpdate::Ask() {
  if (phase_ != Phase::kIdle || d_.appDir.empty() || !d_.net) return;
  phase_ = Phase::kAsking;
  d_.jobs->Start([net = d_.net, keys = d_.keys, keysName = d_.keysName, running = d_.version,
                  failed = FailedVersions(d_.appDir), timesAt = d_.signedTimesAt,
                  buildDate = d_.buildDate](const Context& ctx) -> Message {
    Context::CancelFunc release;
    Context c = ctx.WithTimeout(std::chrono::seconds(20), &release);
    msgAppIndex m = ReadIndex(*net, c, keys, keysName, running, failed, timesAt, buildDate);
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
      phase_ = Phase::kOffered;
      release_ = m.release;
      d_.log->Printf("PlayNook {} is available ({} bytes)", release_->version, release_->size);
      return;
  }
}

bool SelfUpdate::Install() {
  if ((phase_ != Phase::kOffered && phase_ != Phase::kFailed) || !release_) return false;
  phase_ = Phase::kInstalling;
  done_ = 0;
  total_ = release_->size;
  err_ = Error();
  d_.log->Printf("installing PlayNook {}", release_->version);
  d_.jobs->Start([net = d_.net, q = d_.q, dir = d_.appDir, exe = d_.executable,
                  running = d_.version, r = *release_](const Context& ctx) -> Message {
    return msgAppInstalled{r.version, InstallBuild(*net, ctx, *q, dir, exe, running, r)};
  });
  return true;
}

void SelfUpdate::Progress(const msgAppProgress& p) {
  if (phase_ != Phase::kInstalling) return;
  done_ = p.done;
  total_ = p.total;
}

void SelfUpdate::Finished(const msgAppInstalled& m) {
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

void SelfUpdate::FirstFrameShown() const {
  if (!d_.appDir.empty()) MarkStarted(d_.appDir);
}

std::optional<Toast> SelfUpdate::TakeRollbackNotice() const {
  if (d_.appDir.empty()) return std::nullopt;
  auto note = TakeRollbackNote(d_.appDir);
  if (!note) return std::nullopt;
  return Toast{
      ToastKind::Failure,
      fmt::format("PlayNook {} did not start; you are back on {}", note->first, note->second),
      fmt::format("{} did not start: back on {}", note->first, note->second)};
}

}  // namespace pn
