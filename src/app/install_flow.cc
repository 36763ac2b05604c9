#include "app/install_flow.h"

#include <algorithm>

#include "base/text.h"
#include "gfx/picture.h"
#include "install/partial.h"
#include "store/summary.h"
#include "words/words.h"

namespace pn {

using namespace std::chrono_literals;

namespace {

// The front end shows previews as PNG: other formats are converted.
std::string PreviewPNG(std::string bytes, Logger* lg, std::string_view slug) {
  if (bytes.empty() || IsPNG(bytes)) return bytes;
  auto img = DecodeImage(bytes);
  auto png = img ? EncodePNG(*img) : Result<std::string>(Fail(img.error()));
  if (png) return std::move(*png);
  lg->Printf("preview for {}: {} (continuing without)", slug, png.error().text());
  return "";
}

}  // namespace

std::string GameText(const Game& g) {
  std::string out = g.Title + "\n";
  if (!g.Author.empty()) out += "by " + g.Author + "\n";
  if (!g.Release.Version.empty()) out += "Version " + withoutV(g.Release.Version) + "\n";
  std::string about = TrimSpace(g.Description.empty() ? g.Tagline : g.Description);
  // The first paragraph: up to the first blank line.
  for (size_t at = about.find('\n'); at != std::string::npos; at = about.find('\n', at + 1)) {
    // Spaces, tabs and carriage returns are skipped, so a line holding only those counts as blank.
    // In "One.\n \nTwo." the newline at 4 is followed by a space at 5 and a newline at 6, and the
    // text is cut to "One.".
    size_t next = about.find_first_not_of(" \t\r", at + 1);
    if (next == std::string::npos || about[next] == '\n') {
      about = TrimSpace(about.substr(0, at));
      break;
    }
  }
  if (!about.empty()) out += "\n" + about + "\n";
  return out;
}

namespace {

// The record of a partial file of g's release, before any of its bytes.
PartRecord releaseRecord(const Net& n, const Game& g) {
  return PartRecord{n.Resolve(RomRef(g)),
                    "",
                    "",
                    g.Release.Version.str(),
                    ToLower(g.Release.SHA256),
                    std::max<int64_t>(g.Release.Size, 0),
                    0};
}

}  // namespace

bool PartIsOf(const PartRecord& r, const Net& n, const Game& g) {
  return SameRelease(r, releaseRecord(n, g));
}

namespace {

// Streams the ROM into its partial file, verifies it, fetches the box art and commits; posts
// progress on the way.
msgDownloadDone RunDownload(const std::shared_ptr<const Net>& n, const std::shared_ptr<Manager>& m,
                            const std::shared_ptr<MessageQueue>& q,
                            const std::function<Instant()>& clock, Logger* lg, const Context& ctx,
                            const Context& ending,
                            const std::shared_ptr<const std::atomic<bool>>& quitting,
                            const Game& g) {
  std::unique_ptr<PartialFile> part = m->Partial(
      g, n ? releaseRecord(*n, g) : PartRecord{},
      [lg, slug = g.Slug](const Error& e) { lg->Printf("download of {}: {}", slug, e.text()); });
  DownloadSpeed meter;
  double speed = 0;
  std::optional<Instant> lastSent;
  int64_t sentDone = -1, sentTotal = 0;
  auto progress = [&](int64_t done, int64_t total) {
    Instant t = clock();
    sentTotal = total;
    speed = meter.Report(t, done);
    // At most every 100 ms, and the last state of a burst once the stall lets it through.
    if (done == sentDone && lastSent) return;
    if (!lastSent || t - *lastSent >= 100ms || done == total) {
      lastSent = t;
      sentDone = done;
      q->TryPush(msgProgress{DownloadPhase::Downloading, done, total, speed});
    }
  };
  Error result;
  bool found = false;
  bool kept = false;  // a partial file stays for a later try
  DownloadOptions opts;
  if (!n) {
    result = Error("no server configured (set \"server\" in playnook.json)");
  } else if (m->LoadError()) {
    result = Error::Wrap("installed.json", m->LoadError());  // fetched for nothing otherwise
  } else if (m->RomsDir.empty()) {
    // Otherwise the ROM would land in the working folder.
    result = Error(ErrorKind::kNoRomFolder,
                   "no ROM folder configured (set \"roms_dir\" in playnook.json)");
  } else if (auto adopted = m->Adopt({g}); adopted && !adopted->empty()) {
    // A copy with the release's bytes under the name it would get: no second copy.
    found = true;
  } else {
    int loggedTry = 0;
    opts.retrying = [&](int next, int tries, int left, const Error& why) {
      if (std::exchange(loggedTry, next) != next)
        lg->Printf("download of {}: {}: try {} of {} in {} s", g.Slug, why.text(), next, tries,
                   left);
      msgProgress p{DownloadPhase::Downloading, std::max<int64_t>(sentDone, 0), sentTotal, 0};
      p.retryIn = left, p.retryNext = next, p.retryTries = tries;
      q->TryPush(p);
      lastSent.reset();  // the next progress shows at once
    };
    bool loggedWait = false;
    opts.waitingForNetwork = [&](int left) {
      if (!std::exchange(loggedWait, true))
        lg->Printf("download of {}: woken without a network, waiting up to {} s", g.Slug, left);
      msgProgress p{DownloadPhase::Downloading, std::max<int64_t>(sentDone, 0), sentTotal, 0};
      p.networkWait = left;
      q->TryPush(p);
      lastSent.reset();
    };
    opts.resumed = [&](int64_t done, int64_t total) {
      lg->Printf("download of {} resumed at {} of {} bytes", g.Slug, done, total);
      msgProgress p{DownloadPhase::Downloading, done, total, 0};
      p.resumedAt = done;
      q->TryPush(p);
    };
    // A download that may outlive this run: a partial file an earlier run left for the same
    // release is continued; one of another release starts again.
    if (n->Resumes()) {
      switch (part->Carry()) {
        case PartialFile::Earlier::kContinued:
          lg->Printf("download of {}: continuing the partial file an earlier run left at {} bytes",
                     g.Slug, part->Held(nullptr));
          break;
        case PartialFile::Earlier::kOtherRelease:
          lg->Printf("download of {}: the partial file an earlier run left is of another release",
                     g.Slug);
          break;
        case PartialFile::Earlier::kNone:
          break;
      }
    }
    // Only a user's cancel and a store whose file changed end the partial file: a network or a
    // card that fails, or the program ending, leave it to a later try.
    if (part->Records()) {
      opts.keepOnFailure = [&ending, &quitting](const Error& e) {
        if (e.Is(ErrCanceled)) return quitting->load() || ending.Done();
        return !FileChanged(e);
      };
    }
    // What the partial file holds is room already taken.
    if (Error room = m->CheckSpace(g, part->Held(nullptr))) {
      result = room;  // nothing fetched for a game that cannot fit
      kept = part->Held(nullptr) > 0;
    } else {
      result = n->Download(ctx, RomRef(g), *part, g.Release.SHA256.str(), g.Release.Size, progress,
                           opts);
      kept = result && opts.keepOnFailure && opts.keepOnFailure(result) && part->OnCard();
      // Whole and verified: nothing is left to continue.
      if (!result && part->Records()) part->DropRecord();
    }
  }
  if (!result && !found) {
    q->TryPush(msgProgress{DownloadPhase::Installing, g.Release.Size, g.Release.Size, speed});
    auto picture = [&](const std::string& what, const std::string& ref) -> std::string {
      Context::CancelFunc release;
      auto bytes = n->Bytes(ctx.WithTimeout(20s, &release), ref, kPictureLimit);
      release();
      if (bytes) return std::move(*bytes);
      lg->Printf("{} for {}: {} (continuing without)", what, g.Slug, bytes.error().text());
      return "";
    };
    std::string boxart, preview, text;
    if (m->BoxartDir.empty()) {
      lg->Printf("box art for {}: no box-art folder configured (skipped)", g.Slug);
    } else if (!g.CoverURL.empty()) {
      boxart = picture("box art", g.CoverURL.str());
    }
    if (!m->PreviewDir.empty() && !g.Screenshots.empty()) {
      preview = PreviewPNG(picture("preview", g.Screenshots.front().str()), lg, g.Slug);
    }
    if (!m->TextDir.empty()) text = GameText(g);
    if (Error c = ctx.Err())
      result = c;
    else
      result = m->Commit(g, part->Path(), Artwork{boxart, preview, text});
  }
  // A partial file the download left for a later try keeps its record.
  if (result && !kept) part->Remove();
  return msgDownloadDone{g.Slug.str(), result, found};
}

}  // namespace

double DownloadSpeed::Report(Instant t, int64_t done) {
  if (!at_ || done < from_) {
    at_ = t;
    from_ = done;
    speed_ = 0;
    return speed_;
  }
  double dt = std::chrono::duration<double>(t - *at_).count();
  if (dt >= 0.25) {
    double rate = static_cast<double>(done - from_) / dt;
    speed_ = speed_ == 0 ? rate : 0.6 * speed_ + 0.4 * rate;
    at_ = t;
    from_ = done;
  }
  return speed_;
}

int InstallFlow::Place(std::string_view slug) const {
  for (size_t i = 0; i < waiting_.size(); ++i) {
    if (waiting_[i].Slug == slug) return static_cast<int>(i) + 1;
  }
  return 0;
}

const std::string* InstallFlow::Failed(std::string_view slug) const {
  auto f = failed_.find(slug);
  return f == failed_.end() ? nullptr : &f->second;
}

BackgroundLine InstallFlow::BackgroundStatus() const {
  if (!dl_) return {};
  const dlState& d = *dl_;
  std::string tail;
  if (d.total > 0 && d.phase != DownloadPhase::Connecting) {
    double f = std::clamp(static_cast<double>(d.done) / static_cast<double>(d.total), 0.0, 1.0);
    tail = fmt::format(" {} {}", kMiddleDot, Say(Word::kPercent, static_cast<int>(100 * f)));
  }
  if (!waiting_.empty())
    tail += fmt::format(" {} {}", kMiddleDot, Say(Word::kQueuedCount, waiting_.size()));
  std::string doing = installWords(d.from).doing;
  return {doing + " " + d.game.Title + tail, doing + tail};
}

std::pair<int, int> InstallFlow::BatchPlace() const {
  if (!dl_ || !batch_ || !batch_->slugs.count(dl_->game.Slug)) return {0, 0};
  // slugs loses a game when it ends, so finished plus what is left stays at the batch's full size.
  // With five queued and one updated, four remain, the running one among them: {2, 5}.
  int finished = batch_->updated + batch_->failed + batch_->skipped + batch_->cancelled;
  return {finished + 1, finished + static_cast<int>(batch_->slugs.size())};
}

InstallFlow::Begun InstallFlow::Install(const Game& g) {
  // One download at a time: while one runs, the game waits its turn.
  if (dl_) return Enqueue(g) ? Begun::kQueued : Begun::kAlreadyQueued;
  begin(g, false);
  return Begun::kShown;
}

bool InstallFlow::Enqueue(const Game& g) {
  if (Running(g.Slug) || Place(g.Slug)) return false;
  waiting_.push_back(g);
  failed_.erase(g.Slug.str());
  logf("queued {}", g.Slug);
  return true;
}

int InstallFlow::UpdateAll(const std::vector<const Game*>& games) {
  int n = 0;
  for (const Game* g : games) {
    if (Running(g->Slug) || Place(g->Slug)) continue;
    waiting_.push_back(*g);
    failed_.erase(g->Slug.str());
    if (!batch_) batch_ = UpdateBatch{};
    batch_->slugs.insert(g->Slug.str());
    ++n;
  }
  if (n == 0) return 0;
  logf("update all: {} games queued", n);
  if (!dl_) {
    FlowOutcome none;
    startNext(none);
  }
  return n;
}

void InstallFlow::dropFromBatch(std::string_view slug) {
  if (!batch_) return;
  if (auto it = batch_->slugs.find(slug); it != batch_->slugs.end()) {
    batch_->slugs.erase(it);
    ++batch_->cancelled;
  }
}

bool InstallFlow::Unqueue(std::string_view slug) {
  int p = Place(slug);
  if (p == 0) return false;
  dropFromBatch(slug);
  waiting_.erase(waiting_.begin() + (p - 1));
  logf("unqueued {}", slug);
  return true;
}

void InstallFlow::Cancel() {
  // This only asks the worker to stop. dl_ stays set, and the next game waits, until the worker's
  // result reaches Finished.
  if (cancel_) cancel_();
}

void InstallFlow::CancelAll() {
  if (!waiting_.empty()) logf("queue cleared ({} waiting)", waiting_.size());
  // The running game stays in the batch; Finished counts it when its result arrives.
  for (const Game& g : waiting_) dropFromBatch(g.Slug);
  waiting_.clear();
  Cancel();
}

bool InstallFlow::Progress(const msgProgress& p) {
  if (!dl_) return false;
  // Off screen only the footer's phase and whole percent show: a frame only when they move.
  std::string before = background_ ? BackgroundStatus().text : "";
  dl_->phase = p.phase;
  dl_->done = p.done;
  dl_->total = p.total;
  dl_->speed = p.speed;
  dl_->retryIn = p.retryIn;
  dl_->retryNext = p.retryNext;
  dl_->retryTries = p.retryTries;
  dl_->networkWait = p.networkWait;
  if (p.resumedAt >= 0) dl_->resumedAt = p.resumedAt;
  return !background_ || BackgroundStatus().text != before;
}

void InstallFlow::begin(const Game& g, bool background) {
  InstallStatus status = env_.inst->Status(g);
  background_ = background;
  dl_ = dlState{g, status, DownloadPhase::Connecting, 0, g.Release.Size, 0, env_.now()};
  Context::CancelFunc cancel;
  Context ctx = env_.jobs->context().WithCancel(&cancel);
  cancel_ = cancel;
  logf("{} {} v{}", ToLower(installWords(status).doing), g.Slug, withoutV(g.Release.Version));
  // The job captures shared pointers and a copy of g, not this, so it reads no field of the flow
  // while it runs. The log is a raw pointer and has to outlive the job.
  env_.jobs->Start([n = env_.net, m = env_.inst, q = env_.msgs, clock = env_.now, lg = env_.log,
                    ctx, quitting = std::shared_ptr<const std::atomic<bool>>(quitting_),
                    g](const Context& ending) -> Message {
    return RunDownload(n, m, q, clock, lg, ctx, ending, quitting, g);
  });
}

void InstallFlow::startNext(FlowOutcome& out) {
  if (!waiting_.empty()) {
    Game g = std::move(waiting_.front());
    waiting_.pop_front();
    begin(g, true);
    return;
  }
  if (batch_) {
    std::string sum = Say(Word::kBatchUpdated, batch_->updated);
    if (batch_->failed) sum += Say(Word::kBatchFailed, batch_->failed);
    if (batch_->skipped) sum += Say(Word::kBatchSkipped, batch_->skipped);
    if (batch_->cancelled) sum += Say(Word::kBatchCancelled, batch_->cancelled);
    logf("update all: {}", sum);
    ToastKind kind = batch_->failed || batch_->skipped ? ToastKind::Failure
                     : batch_->cancelled               ? ToastKind::Neutral
                                                       : ToastKind::Success;
    out.toast = Toast{kind, sum, ""};
    batch_.reset();
  }
}

FlowOutcome InstallFlow::Finished(const msgDownloadDone& d, bool quitting) {
  FlowOutcome out;
  const std::string& slug = d.slug;
  const Error& e = d.err;
  cancel_ = nullptr;
  std::optional<dlState> was = std::move(dl_);
  std::string word = installWords(was ? was->from : NotInstalled).done;
  bool background = background_;
  dl_.reset();
  background_ = false;
  doneNote_.clear();
  if (quitting) return out;
  bool done = !e || e.FindTag(Error::kApplied);
  // Only the update's own games count in its summary.
  if (batch_ && batch_->slugs.erase(slug)) {
    if (e.Is(ErrCanceled))
      ++batch_->cancelled;
    else if (e.Is(ErrNoRoom))
      ++batch_->skipped;
    else
      ++(done ? batch_->updated : batch_->failed);
  }
  if (done) failed_.erase(slug);
  if (d.found) logf("{} is on the card: recorded as installed", slug);
  if (background) {
    backgroundFinished(d, was ? was->game.Title.str() : slug,
                       d.found ? Text(Word::kAlreadyOnCardLead) : word, out);
  } else if (done) {
    if (!d.found) logf("installed {}", slug);
    doneMsg_ = d.found ? Say(Word::kAlreadyOnCard) : word + "!";
    if (e) {
      // On the card already: saying it failed would be untrue.
      logf("install {}: {}", slug, e.text());
      int code = e.FindErrno();
      doneNote_ = Say(Word::kRecordRepaired, code ? ErrnoText(code) : e.cause().Brief());
    }
    out.screen = ScreenId::Done;
  } else if (e.Is(ErrCanceled)) {
    logf("download of {} cancelled", slug);
    out.screen = ScreenId::Details;
    out.toast = Toast{ToastKind::Neutral, Say(Word::kDownloadCancelled), ""};
  } else {
    logf("install {}: {}", slug, e.text());
    out.failure = e;
  }
  startNext(out);
  return out;
}

// A download that ran off screen ends with a toast; a failure's reason waits on its details.
void InstallFlow::backgroundFinished(const msgDownloadDone& d, const std::string& title,
                                     const std::string& word, FlowOutcome& out) {
  const Error& e = d.err;
  if (!e || e.FindTag(Error::kApplied)) {
    logf("installed {}", d.slug);
    if (e) logf("install {}: {}", d.slug, e.text());
    out.toast = Toast{ToastKind::Success, word + " " + title, ""};
  } else if (e.Is(ErrCanceled)) {
    logf("download of {} cancelled", d.slug);
    out.toast = Toast{ToastKind::Neutral, Say(Word::kDownloadCancelled), ""};
  } else {
    logf("install {}: {}", d.slug, e.text());
    failed_[d.slug] = ShortError(e, true);
    out.toast = Toast{ToastKind::Failure, Say(Word::kInstallFailedFor, title), ""};
  }
}

void InstallFlow::FindPartials() {
  if (!env_.net || !env_.net->Resumes() || env_.inst->RomsDir.empty()) return;
  env_.jobs->Start([m = env_.inst](const Context&) -> Message {
    return msgPartials{m->Partials(), false};
  });
}

void InstallFlow::PartialsFound(const msgPartials& p, const Catalog& c) {
  if (p.removed || p.found.empty() || !env_.net) return;
  // Each partial file found, and whether a game of the catalog would continue it.
  std::map<std::string, std::pair<const PartRecord*, bool>, std::less<>> wanted;
  for (const PartFound& f : p.found) wanted[f.path] = {&f.record, false};
  for (const Game& g : c.Games) {
    auto it = wanted.find(env_.inst->PartPath(g));
    if (it != wanted.end() && PartIsOf(*it->second.first, *env_.net, g)) it->second.second = true;
  }
  std::string running = dl_ ? env_.inst->PartPath(dl_->game) : "";
  std::vector<PartFound> stale;
  for (const PartFound& f : p.found) {
    if (!wanted[f.path].second && f.path != running) stale.push_back(f);
  }
  if (stale.empty()) return;
  env_.jobs->Start([m = env_.inst, stale = std::move(stale)](const Context&) -> Message {
    m->RemovePartials(stale);
    return msgPartials{{}, true};
  });
}

void InstallFlow::Shutdown(MessageQueue& q, JobRunner& jobs) {
  waiting_.clear();
  // The flag has to be set before the cancel: a worker that noticed the cancel first could find
  // quitting false and remove the partial file meant for a later run.
  quitting_->store(true);
  Cancel();
  if (!dl_) return;
  auto deadline = std::chrono::steady_clock::now() + 2s;
  // Other messages popped on the way are dropped. The result is taken here and not by Finished, so
  // no further game starts, and ResultHandled keeps the runner's pending count right. If the
  // deadline passes first, dl_ stays set.
  while (auto m = q.PopUntil(deadline)) {
    if (std::holds_alternative<msgDownloadDone>(*m)) {
      jobs.ResultHandled();
      dl_.reset();
      return;
    }
  }
}

}  // namespace pn
