// The download-and-install flow: one background job per install.
#include <unistd.h>
#include "app/app.h"
#include "app/render.h"

#include "base/text.h"
#include "store/summary.h"

namespace pn {

using namespace std::chrono_literals;

void App::startInstall(const Game& g) {
  int status = inst->Status(g);
  std::string verb = status == UpdateAvailable ? "Updating"
                     : status == Installed     ? "Reinstalling"
                                               : "Installing";
  detail = g;
  err.reset();
  dl = dlState{g, verb, "Connecting", 0, g.Release.Size, 0, now()};
  screen = "download";
  dirty = true;
  Context::CancelFunc cancel;
  Context ctx = appContext().WithCancel(&cancel);
  dlCancel = cancel;
  pending->fetch_add(1);
  logf("{} {} v{}", ToLower(verb), g.Slug, withoutV(g.Release.Version));

  auto n = net;
  auto m = inst;
  auto q = msgs;
  auto clock = now;
  Logger* lg = log;
  spawn([n, m, q, clock, lg, ctx, g](const Context&) {
    std::string part = m->PartPath(g);
    std::string ref =
        g.Release.ROMURL.empty() ? "/api/v1/games/" + g.Slug + "/rom" : g.Release.ROMURL;
    Instant sampleAt = clock();
    int64_t sampleBytes = 0;
    double speed = 0;
    std::optional<Instant> lastSent;
    int64_t sentDone = -1;
    auto progress = [&](int64_t done, int64_t total) {
      Instant t = clock();
      double dt = std::chrono::duration<double>(t - sampleAt).count();
      if (dt >= 0.25) {
        double rate = static_cast<double>(done - sampleBytes) / dt;
        speed = speed == 0 ? rate : 0.6 * speed + 0.4 * rate;
        sampleAt = t;
        sampleBytes = done;
      }
      // At most every 100 ms, and the last state of a burst once the stall lets it through.
      if (done == sentDone && lastSent) return;
      if (!lastSent || t - *lastSent >= 100ms || done == total) {
        lastSent = t;
        sentDone = done;
        q->TryPush(msgProgress{"Downloading", done, total, speed});
      }
    };
    Error result;
    if (!n) {
      result = Error("no server configured (set \"server\" in playnook.json)");
    } else if (m->RomsDir.empty()) {
      // Otherwise the ROM would land in the working folder.
      result = Error("no ROM folder configured (set \"roms_dir\" in playnook.json)");
    } else {
      result = n->Download(ctx, ref, part, g.Release.SHA256, g.Release.Size, progress);
    }
    if (!result) {
      q->TryPush(msgProgress{"Installing", g.Release.Size, g.Release.Size, speed});
      std::string boxart;
      if (m->BoxartDir.empty()) {
        lg->Printf("box art for {}: no box-art folder configured (skipped)", g.Slug);
      } else if (!g.CoverURL.empty()) {
        Context::CancelFunc release;
        auto art = n->Bytes(ctx.WithTimeout(20s, &release), g.CoverURL, 8388608);
        release();
        if (art)
          boxart = std::move(*art);
        else
          lg->Printf("box art for {}: {} (continuing without)", g.Slug, art.error().text());
      }
      if (Error c = ctx.Err())
        result = c;
      else
        result = m->Commit(g, part, boxart);
    }
    if (result) unlink(part.c_str());
    q->Push(msgDownloadDone{g.Slug, result});
  });
}

void App::downloadFinished(const std::string& slug, const Error& e) {
  dlCancel = nullptr;
  std::string word = dl && dl->verb == "Updating" ? "Updated" : "Installed";
  dl.reset();
  dirty = true;
  if (quit) return;
  if (!e) {
    logf("installed {}", slug);
    doneMsg = word + "!";
    screen = "done";
  } else if (e.Is(ErrCanceled)) {
    logf("download of {} cancelled", slug);
    screen = "details";
    toast = "Download cancelled";
  } else {
    logf("install {}: {}", slug, e.text());
    showError(errDownload, IsCardError(e) ? "Install failed" : "Download failed", e);
  }
}

}  // namespace pn
