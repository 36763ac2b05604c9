// The application under test: a store it talks to, and the application driven the way the loop
// drives it (start, messages, presses, frames).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "app/app.h"
#include "games.h"
#include "install/manager.h"
#include "testserver.h"
#include "testutil.h"

namespace pn::testing {

// A store on 127.0.0.1: its catalog, each game's ROM by slug and other files by path. While
// held, requests for ROMs and files wait until Release().
class TestStore {
 public:
  TestStore() {
    s_.srv().Get("/api/v1/catalog", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lk(mu_);
      if (catalogStatus_ != 200) {
        res.status = catalogStatus_;
        return;
      }
      res.set_content(catalog_, catalogType_);
    });
    s_.srv().Get("/api/v1/games/([^/]+)/rom",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   std::unique_lock<std::mutex> lk(mu_);
                   std::string slug = req.matches[1];
                   ++asked_[slug];
                   cv_.wait_for(lk, std::chrono::seconds(10), [&] { return !held_; });
                   auto r = roms_.find(slug);
                   if (r == roms_.end()) {
                     res.status = 404;
                     return;
                   }
                   res.set_content(r->second, "application/octet-stream");
                 });
    s_.srv().Get("/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait_for(lk, std::chrono::seconds(10), [&] { return !held_; });
      auto f = files_.find(req.path);
      if (f == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(f->second, "application/octet-stream");
    });
  }
  ~TestStore() {
    Release();
    s_.Stop();
  }
  // The address, with the store started on first use.
  std::string url() {
    if (!started_) {
      s_.Start();
      started_ = true;
    }
    return s_.url();
  }
  void SetCatalog(const Catalog& c) { SetCatalogBody(CatalogJson(c)); }
  // A type the server does not compress ("application/octet-stream") keeps the body's length
  // in the answer.
  void SetCatalogBody(std::string body, int status = 200, std::string type = "application/json") {
    std::lock_guard<std::mutex> lk(mu_);
    catalog_ = std::move(body);
    catalogStatus_ = status;
    catalogType_ = std::move(type);
  }
  void SetRom(std::string_view slug, std::string bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    roms_[std::string(slug)] = std::move(bytes);
  }
  void SetFile(const std::string& path, std::string bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    files_[path] = std::move(bytes);
  }
  void Hold() {
    std::lock_guard<std::mutex> lk(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lk(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Requests for slug's ROM so far.
  int Asked(const std::string& slug) {
    std::lock_guard<std::mutex> lk(mu_);
    return asked_[slug];
  }

 private:
  TestServer s_;
  bool started_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string catalog_ = R"({"store": "S", "games": []})";
  int catalogStatus_ = 200;
  std::string catalogType_ = "application/json";
  std::map<std::string, std::string> roms_, files_;
  std::map<std::string, int> asked_;
  bool held_ = false;
};

// One application on a temporary card: configured through cfg, then made.
struct AppFixture {
  TempDir dir;
  std::ostringstream logText;
  Logger log{logText};
  Config cfg;
  std::function<Instant()> clock;  // the application's clock when set before Make
  int panelW = 0, panelH = 0;      // the panel drawn on, when set before Make
  std::unique_ptr<App> app;

  explicit AppFixture(std::string server = "", std::string platform = "onion") {
    cfg.Server = std::move(server);
    cfg.Platform = std::move(platform);
    cfg.DataDir = dir / "data";
    cfg.RomsDir = dir / "roms";
    cfg.BoxartDir = dir / "art";
    cfg.Version = "0.1.0";
    cfg.Sim = true;
  }
  ~AppFixture() { CheckType(); }
  // Every size the screens drew is on the type scale.
  void CheckType() {
    if (!app) return;
    for (const Fonts::Size& t : app->fonts()->Unlisted())
      ADD_FAILURE() << "drew style " << t.style << " at " << t.size << ", off the type scale";
  }
  App& Make() {
    CheckType();
    app.reset();
    auto a = App::New(cfg, &log, clock);
    EXPECT_TRUE(a) << a.error().text();
    app = std::move(*a);
    if (panelW > 0) {
      app->SetPanel(panelW, panelH);
      app->RecordBoxes();
    }
    return *app;
  }
  // Makes the application against store's catalog c and waits until the catalog shows.
  App& Browse(TestStore& store, const Catalog& c) {
    store.SetCatalog(c);
    cfg.Server = store.url();
    App& a = Make();
    a.Start();
    Drain();
    EXPECT_EQ(a.Screen(), "catalog") << logText.str();
    return a;
  }
  // Records g as installed from a ROM of rom's bytes, as an earlier run would have (before Make).
  void Installed(const Game& g, const std::string& rom = "ROM") {
    auto m = Manager::Open(cfg.RomsDir, cfg.BoxartDir, cfg.DataDir, false, nullptr);
    ASSERT_TRUE(m) << m.error().text();
    WriteText((*m)->PartPath(g), rom);
    ASSERT_FALSE((*m)->Commit(g, (*m)->PartPath(g), Artwork{}));
  }
  // Handles messages until the kept catalog read at start has arrived.
  void KeptRead() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (app->readingKept() && std::chrono::steady_clock::now() < deadline) {
      auto m =
          app->Queue().PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
      if (m) app->Handle(*m);
    }
  }
  // Handles queued messages until no job is pending.
  void Drain() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (app->Pending() > 0 && std::chrono::steady_clock::now() < deadline) {
      auto m =
          app->Queue().PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
      if (m) app->Handle(*m);
    }
  }
  void Press(const std::string& name) {
    Button b = ParseButton(name).value();
    app->Handle(ButtonEvent{b, true});
    app->Handle(ButtonEvent{b, false});
  }
  // Moves the catalog's selection to slug on the tab shown (from the top), then opens its
  // details.
  void Open(std::string_view slug) {
    for (int i = 0; i < 200 && app->catalog().sel[app->catalog().tab] > 0; ++i) Press("up");
    for (int i = 0; i < 200; ++i) {
      app->ForceFrame();
      const Game* g = app->catalog().SelectedShown();
      ASSERT_TRUE(g) << "no game selected";
      if (g->Slug == slug) break;
      Press("down");
    }
    Press("a");
    ASSERT_EQ(app->Screen(), "details");
    ASSERT_EQ(app->details().game->Slug, slug);
  }
  // Whether the last frame drew text.
  bool Shown(const std::string& text) const {
    const auto& t = app->frame().texts;
    return std::find(t.begin(), t.end(), text) != t.end();
  }
  // Whether a frame drawn now draws text.
  bool Drew(const std::string& text) {
    app->ForceFrame();
    return Shown(text);
  }
  std::string Log() const { return logText.str(); }
};

}  // namespace pn::testing
