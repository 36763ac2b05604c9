// The download-and-install flow: one background job per install.
#include <unistd.h>

#include "app/app.h"
#include "app/render.h"
#include "base/text.h"
#include "gfx/picture.h"
#include "store/summary.h"

namespace pn {

using namespace std::chrono_literals;

namespace {

// The front end shows previews as PNG: other formats are converted.
std::string PreviewPNG(std::string bytes, Logger* lg, const std::string& slug) {
  // Empty bytes come from a fetch that failed and was already logged, so they pass through without
  // a second message.
  if (bytes.empty() || IsPNG(bytes)) return bytes;
  auto img = DecodeImage(bytes);
  // A decoding error is carried over into png, so the single log line below serves both a failed
  // decode and a failed encode.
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
  // The tagline stands in only when the description is empty.
  std::string about = TrimSpace(g.Description.empty() ? g.Tagline : g.Description);
  // The first paragraph: up to the first blank line.
  for (size_t at = about.find('\n'); at != std::string::npos; at = about.find('\n', at + 1)) {
    // Skips the blanks after a line break; meeting another break there means the line between was
    // empty. In "One\n \nTwo" the break at 3 is followed by one at 5, so "One" remains. Single
    // line breaks inside the paragraph are kept.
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

// Streams the ROM into its partial file, verifies it, fetches the box art and commits; posts
// progress on the way.
msgDownloadDone RunDownload(const std::shared_ptr<const Net>& n, const std::shared_ptr<Manager>& m,
                            const std::shared_ptr<MessageQueue>& q,
                            const std::function<Instant()>& clock, Logger* lg, const Context& ctx,
                            const Game& g) {
  // Runs as a background job on what it was handed and does not touch App: progress goes out
  // through the queue, the outcome through the returned message.
  std::string part = m->PartPath(g);
  Instant sampleAt = clock();
  int64_t sampleBytes = 0;
  double speed = 0;
  std::optional<Instant> lastSent;
  int64_t sentDone = -1;
  auto progress = [&](int64_t done, int64_t total) {
    Instant t = clock();
    double dt = std::chrono::duration<double>(t - sampleAt).count();
    // The speed is sampled over at least a quarter of a second, since shorter spans would make it
    // jump with each chunk.
    if (dt >= 0.25) {
      double rate = static_cast<double>(done - sampleBytes) / dt;
      // The first rate is taken as it is, later ones are smoothed: after 1000 bytes/s, a sample of
      // 2000 gives 0.6 * 1000 + 0.4 * 2000 = 1400.
      speed = speed == 0 ? rate : 0.6 * speed + 0.4 * rate;
      sampleAt = t;
      sampleBytes = done;
    }
    // At most every 100 ms, and the last state of a burst once the stall lets it through.
    if (done == sentDone && lastSent) return;
    // The first report and the one that reaches the total go out without waiting for the interval,
    // so the display does not stop short of the end.
    if (!lastSent || t - *lastSent >= 100ms || done == total) {
      lastSent = t;
      sentDone = done;
      q->TryPush(msgProgress{DownloadPhase::Downloading, done, total, speed});
    }
  };
  Error result;
  bool found = false;
  // The checks that need no transfer come first, and the first one that applies decides.
  // Afterwards an empty result means success so far, and found means there is nothing left to
  // fetch or commit.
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
  } else if (Error room = m->CheckSpace(g)) {
    result = room;  // nothing fetched for a game that cannot fit
  } else {
    result = n->Download(ctx, RomRef(g), part, g.Release.SHA256, g.Release.Size, progress);
  }
  if (!result && !found) {
    q->TryPush(msgProgress{DownloadPhase::Installing, g.Release.Size, g.Release.Size, speed});
    // Artwork is optional: a failed fetch becomes "" and a log line, and the install goes on. Each
    // picture has its own 20 seconds, and release ends that timer as soon as the fetch returns.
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
      boxart = picture("box art", g.CoverURL);
    }
    if (!m->PreviewDir.empty() && !g.Screenshots.empty()) {
      preview = PreviewPNG(picture("preview", g.Screenshots.front()), lg, g.Slug);
    }
    if (!m->TextDir.empty()) text = GameText(g);
    // The picture helper swallows errors, cancellation among them. Without this test a cancel
    // during the artwork would still end in a committed game.
    if (Error c = ctx.Err())
      result = c;
    else
      result = m->Commit(g, part, Artwork{boxart, preview, text});
  }
  // Any error removes the partial file, a cancelled download's included; the result of unlink is
  // ignored because the file may not exist.
  if (result) unlink(part.c_str());
  return msgDownloadDone{g.Slug, result, found};
}

}  // namespace

void App::startInstall(const Game& g) {
  // One download at a time: while one runs, the game waits its turn.
  if (install.dl) return enqueue(g);
  // Remembered before beginDownload switches to the download screen.
  install.returnTo = screen;
  beginDownload(g, false);
}

void App::enqueue(const Game& g) {
  dirty = true;
  // A game that is running or already waiting is not queued twice; it only gets a toast.
  if (install.Running(g.Slug) || install.Place(g.Slug)) {
    setToast(ToastKind::Neutral, "Already queued: " + g.Title);
    return;
  }
  install.waiting.push_back(g);
  // The reason of an earlier failure no longer applies once the game is to be tried again.
  install.failed.erase(g.Slug);
  setToast(ToastKind::Neutral, "Queued: " + g.Title);
  logf("queued {}", g.Slug);
}

void App::beginDownload(const Game& g, bool background) {
  // Read before anything is installed and kept with the download: downloadFinished picks its
  // wording from the state the game started in.
  InstallStatus status = inst->Status(g);
  install.background = background;
  // A background download leaves the details page, the shown error and the current screen as they
  // are.
  if (!background) {
    details.game = g;
    err.reset();
  }
  install.dl = dlState{g, status, DownloadPhase::Connecting, 0, g.Release.Size, 0, now()};
  if (!background) screen = ScreenId::Download;
  dirty = true;
  Context::CancelFunc cancel;
  // A child of the job runner's context: install.cancel stops this download alone, while
  // cancelling the runner's context stops it too.
  Context ctx = jobs->context().WithCancel(&cancel);
  install.cancel = cancel;
  logf("{} {} v{}", ToLower(installWords(status).doing), g.Slug, withoutV(g.Release.Version));
  // The job takes copies of the game and of the shared pointers, so later changes to App's fields
  // do not reach it. It uses ctx and ignores the context it is passed, since ctx is the one that
  // install.cancel ends.
  jobs->Start([n = net, m = get_underlying(inst), q = get_underlying(msgs), clock = now, lg = log,
               ctx,
               g](const Context&) -> Message { return RunDownload(n, m, q, clock, lg, ctx, g); });
}

void App::startNext() {
  // Waiting games go first, oldest first and in the background. The batch is summed up only once
  // the queue is empty, for example "3 updated, 1 failed".
  if (!install.waiting.empty()) {
    Game g = std::move(install.waiting.front());
    install.waiting.pop_front();
    beginDownload(g, true);
    return;
  }
  if (install.batch) {
    std::string sum = fmt::format("{} updated", install.batch->updated);
    if (install.batch->failed) sum += fmt::format(", {} failed", install.batch->failed);
    if (install.batch->skipped)
      sum += fmt::format(", {} skipped: no space", install.batch->skipped);
    logf("update all: {}", sum);
    setToast(
        install.batch->failed || install.batch->skipped ? ToastKind::Failure : ToastKind::Success,
        sum);
    install.batch.reset();
  }
}

void App::cancelAll() {
  if (!install.waiting.empty()) logf("queue cleared ({} waiting)", install.waiting.size());
  // With the queue emptied, the end of the cancelled download finds no further game to start.
  install.waiting.clear();
  install.Cancel();
}

void App::downloadFinished(const std::string& slug, const Error& e, bool found) {
  install.cancel = nullptr;
  std::optional<dlState> was = std::move(install.dl);
  std::string word = installWords(was ? was->from : NotInstalled).done;
  // Copied out before the reset below, as are the download's game and starting state; the rest of
  // the method depends on them.
  bool background = install.background;
  // Moving out of an optional leaves it engaged, so only this reset frees the slot that
  // startInstall tests.
  install.dl.reset();
  install.background = false;
  install.doneNote.clear();
  dirty = true;
  // When the application is closing, neither a screen nor the next download is started.
  if (quit) return;
  // An error tagged kApplied came after the game reached the card, so it counts as installed here
  // and in the batch.
  bool done = !e || e.FindTag(Error::kApplied);
  // A cancelled download appears in none of the batch's counts; one that lacked room counts as
  // skipped, not failed.
  if (install.batch && !e.Is(ErrCanceled)) {
    if (e.Is(ErrNoRoom))
      ++install.batch->skipped;
    else
      ++(done ? install.batch->updated : install.batch->failed);
  }
  if (done) install.failed.erase(slug);
  if (found) logf("{} is on the card: recorded as installed", slug);
  if (background) {
    backgroundFinished(slug, was ? was->game.Title : slug, found ? "Already on the card:" : word,
                       e);
  } else if (done) {
    if (!found) logf("installed {}", slug);
    install.doneMsg = found ? "Already on the card" : word + "!";
    if (e) {
      // On the card already: saying it failed would be untrue.
      logf("install {}: {}", slug, e.text());
      // The system's error text is preferred; without an errno the cause's short form is shown.
      int code = e.FindErrno();
      install.doneNote = "Its record is repaired at the next start: " +
                         (code ? ErrnoText(code) : e.cause().Brief());
    }
    screen = ScreenId::Done;
  } else if (e.Is(ErrCanceled)) {
    logf("download of {} cancelled", slug);
    screen = ScreenId::Details;
    setToast(ToastKind::Neutral, "Download cancelled");
  } else {
    logf("install {}: {}", slug, e.text());
    showError(errDownload, IsCardError(e) ? "Install failed" : "Download failed", e);
  }
  // Last, because it may fill install.dl again. The next game runs in the background, so the
  // screen chosen above stays.
  startNext();
}

// A download that ran off screen ends with a toast; a failure's reason waits on its details.
void App::backgroundFinished(const std::string& slug, const std::string& title,
                             const std::string& word, const Error& e) {
  if (!e || e.FindTag(Error::kApplied)) {
    logf("installed {}", slug);
    if (e) logf("install {}: {}", slug, e.text());
    setToast(ToastKind::Success, word + " " + title);
  } else if (e.Is(ErrCanceled)) {
    logf("download of {} cancelled", slug);
    setToast(ToastKind::Neutral, "Download cancelled");
  } else {
    logf("install {}: {}", slug, e.text());
    // Kept by slug until the game is queued again or a later download of it succeeds.
    install.failed[slug] = ShortError(e, true);
    setToast(ToastKind::Failure, "Install failed: " + title);
  }
}

}  // namespace pn
