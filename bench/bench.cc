// Timings of the per-frame drawing and presenting paths, of whole frames of the application,
// and of the network start-up over HTTP and HTTPS.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "app/app.h"
#include "catalog/snapshot.h"
#include "catalogdata.h"
#include "fb/pixel.h"
#include "games.h"
#include "gfx/canvas.h"
#include "gfx/picture.h"
#include "pattern.h"
#include "sim/runner.h"
#include "store/cache.h"
#include "testserver.h"

namespace {

// Arguments: the frame's width and height.
void BM_PlainCopy(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  pn::Image a = bench::PatternFrame(w, h), b = bench::PatternFrame(w, h);
  for (auto _ : st) {
    std::memcpy(b.Pix.data(), a.Pix.data(), a.Pix.size());
    benchmark::DoNotOptimize(b.Pix.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainCopy)->Apply([](benchmark::internal::Benchmark* b) {
  for (auto& s : bench::kPanelSizes) b->Args({s[0], s[1]});
});

// Arguments: bits per pixel, rotation, the panel's width and height (before the rotation) and
// the frame's: a frame of the panel's size is packed directly, a smaller one fitted first.
void BM_Present(benchmark::State& st) {
  const pn::Format& f = st.range(0) == 32 ? pn::XRGB8888 : pn::RGB565;
  int rot = static_cast<int>(st.range(1));
  int w = static_cast<int>(st.range(2)), h = static_cast<int>(st.range(3));
  pn::Mem m = pn::Rotated(rot) ? pn::NewMem(h, w, rot, f) : pn::NewMem(w, h, rot, f);
  pn::Image frame =
      bench::PatternFrame(static_cast<int>(st.range(4)), static_cast<int>(st.range(5)));
  for (auto _ : st) {
    static_cast<void>(m.Present(frame));  // a memory panel does not fail
    benchmark::DoNotOptimize(m.Buf.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Present)->Apply([](benchmark::internal::Benchmark* b) {
  for (int bits : {32, 16}) {
    for (int rot : {0, 90, 180, 270}) {
      for (auto& s : bench::kPanelSizes) {
        b->Args({bits, rot, s[0], s[1], s[0], s[1]});
        // The 640x480 layout fitted onto a larger panel.
        if (s[0] != 640 || s[1] != 480) b->Args({bits, rot, s[0], s[1], 640, 480});
      }
    }
  }
});

void BM_RoundRect(benchmark::State& st) {
  pn::Image img(640, 480);
  pn::Canvas c(&img, nullptr);
  for (auto _ : st) c.RoundRect({12, 64, 374, 136}, 12, pn::Hex("#2c2454"));
}
BENCHMARK(BM_RoundRect);

// The static keeps the load result, so the faces are read on the first call and shared by later
// ones. Callers fetch them ahead of their timed loop.
std::shared_ptr<pn::Fonts> TheFonts() {
  static auto f = pn::LoadFonts();
  return *f;
}

void BM_TextLine(benchmark::State& st) {
  auto fonts = TheFonts();
  pn::Image img(640, 480);
  pn::Canvas c(&img, fonts.get());
  const std::string line = "The quick brown fox jumps over the lazy dog, then naps on the warm";
  for (auto _ : st) {
    // Emptied each time, so that the list cannot grow from one iteration to the next.
    c.Texts.clear();
    c.Text(8, 40, line, pn::StyleRegular, 16, pn::Hex("#f5efe6"));
  }
}
BENCHMARK(BM_TextLine);

void BM_WrapDescription(benchmark::State& st) {
  auto fonts = TheFonts();
  // Nothing is drawn here; the canvas serves to hand out the measurer, so one pixel is enough.
  pn::Image img(1, 1);
  pn::Canvas c(&img, fonts.get());
  std::string text;
  while (text.size() < 2000) text += "A homebrew platformer with tight controls and secret rooms. ";
  // The sentence has 60 characters, so the loop stops at 34 copies, 2040 characters, and the cut
  // leaves exactly 2000.
  text.resize(2000);
  auto m = c.Measurer(pn::StyleRegular, 16);
  for (auto _ : st) benchmark::DoNotOptimize(pn::Wrap(text, 572, m));
}
BENCHMARK(BM_WrapDescription);

void BM_ScalePicture(benchmark::State& st) {
  pn::Image src = bench::PatternFrame();
  for (auto _ : st) benchmark::DoNotOptimize(pn::Scale(src, 222, 148));
}
BENCHMARK(BM_ScalePicture);

// The application showing a store's catalog of n games, each with a screenshot.
struct Shelf {
  std::ostringstream logText;
  pn::Logger log{logText};
  std::string dir;
  pn::testing::TestServer store;
  std::string catalog;
  std::string shot;
  std::unique_ptr<pn::App> app;
  explicit Shelf(int n, size_t titleLen = 16) {
    dir = std::filesystem::temp_directory_path() / ("pn-bench-" + std::to_string(getpid()));
    pn::Catalog c;
    for (int i = 0; i < n; ++i) {
      pn::Game g;
      g.Slug = "g" + std::to_string(i);
      std::string title = "Game " + std::to_string(i * 7919 % n) + " of the shelf";
      while (title.size() < titleLen) title += " and the long road home";
      title.resize(std::max(titleLen, size_t{8}));
      g.Title = title;
      g.Tagline = "A short homebrew adventure with tight controls.";
      g.Genre = "Platformer";
      g.Featured = i % 11 == 0;
      g.Release.Version = "1.0";
      g.Release.Size = 131072;
      g.Screenshots = {"/shot.png"};
      c.Games.push_back(std::move(g));
    }
    catalog = pn::testing::CatalogJson(c);
    shot = *pn::EncodePNG(pn::Scale(bench::PatternFrame(), 640, 360));
    store.srv().Get("/api/v1/catalog", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(catalog, "application/json");
    });
    store.srv().Get("/shot.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(shot, "image/png");
    });
    store.Start();
    pn::Config cfg;
    cfg.Server = store.url();
    cfg.Platform = "onion";
    cfg.DataDir = dir + "/data";
    cfg.RomsDir = dir + "/roms";
    cfg.BoxartDir = dir + "/art";
    cfg.Cache = false;
    cfg.Sim = true;
    app = std::move(*pn::App::New(cfg, &log));
    app->Start();
    settle();
  }
  ~Shelf() {
    app.reset();
    std::filesystem::remove_all(dir);
  }
  // Handles what jobs report until none is pending.
  void settle() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (app->Pending() > 0) {
      if (auto m = app->Queue().PopUntil(until))
        app->Handle(*m);
      else
        break;
    }
  }
  void press(pn::Button b) {
    app->Handle(pn::ButtonEvent{b, true});
    app->Handle(pn::ButtonEvent{b, false});
  }
};

// One press and the frame it draws, as on the catalog screen; the presses go down the list and
// back up.
void BM_CatalogPress(benchmark::State& st) {
  Shelf s(static_cast<int>(st.range(0)), static_cast<size_t>(st.range(1)));
  pn::App& a = *s.app;
  a.ForceFrame();
  int n = static_cast<int>(a.catalog().Shown().size());
  pn::Button dir = pn::Button::Down;
  for (auto _ : st) {
    const auto& v = a.catalog();
    // Turns round at the ends: with 12 games the selection runs from 0 to 11 and back. The test
    // for 0 comes second, so a list of one game settles on Down.
    if (v.sel[v.tab] >= n - 1) dir = pn::Button::Up;
    if (v.sel[v.tab] == 0) dir = pn::Button::Down;
    s.press(dir);
    benchmark::DoNotOptimize(a.ForceFrame().Pix.data());
  }
}
BENCHMARK(BM_CatalogPress)->ArgsProduct({{12, 500, 5000}, {20}})->Args({12, 10000});

void BM_CatalogFrame(benchmark::State& st) {
  Shelf s(500);
  // ForceFrame draws even when nothing changed; Frame would return null from the second iteration
  // on.
  for (auto _ : st) benchmark::DoNotOptimize(s.app->ForceFrame().Pix.data());
}
BENCHMARK(BM_CatalogFrame);

// The details page with an opaque 640x360 screenshot already fetched.
void BM_DetailsFrame(benchmark::State& st) {
  Shelf s(12);
  pn::App& a = *s.app;
  s.press(pn::Button::A);
  a.ForceFrame();  // asks for the screenshot
  // A frame merely queues its requests and settle takes in the answers, so two rounds are needed:
  // one for the picture as sent, one for its scaled copy.
  s.settle();
  a.ForceFrame();  // asks for it at its size, scaled in the background
  s.settle();
  for (auto _ : st) benchmark::DoNotOptimize(a.ForceFrame().Pix.data());
}
BENCHMARK(BM_DetailsFrame);

void BM_Truncate(benchmark::State& st) {
  auto fonts = TheFonts();
  pn::Image img(1, 1);
  pn::Canvas c(&img, fonts.get());
  std::string title;
  while (title.size() < static_cast<size_t>(st.range(0))) title += "The long road home ";
  title.resize(static_cast<size_t>(st.range(0)));
  auto m = c.Measurer(pn::StyleBold, 18);
  for (auto _ : st) benchmark::DoNotOptimize(pn::Truncate(title, 280, m));
}
BENCHMARK(BM_Truncate)->Arg(20)->Arg(100)->Arg(10000);

// What the application's start asks of the store: the catalog, then six pictures, from a new
// client (so the roots are read as at a start). Range 1 is HTTPS.
void BM_NetStartup(benchmark::State& st) {
  bool tls = st.range(0) == 1;
  // Static, so the keys are made once for both cases. The CA has to exist before the leaf, which
  // it signs.
  static auto ca = pn::testing::MakeCert("Bench CA", nullptr, true, -1, 30);
  static auto leaf = pn::testing::MakeCert("127.0.0.1", &ca, false, -1, 30);
  std::string dir =
      std::filesystem::temp_directory_path() / ("pn-bench-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  pn::testing::WritePem(ca, dir + "/ca.pem", "");
  pn::testing::WritePem(leaf, dir + "/leaf.pem", dir + "/leaf.key");
  std::unique_ptr<httplib::Server> srv;
  if (tls)
    srv = std::make_unique<httplib::SSLServer>((dir + "/leaf.pem").c_str(),
                                               (dir + "/leaf.key").c_str());
  else
    srv = std::make_unique<httplib::Server>();
  srv->set_tcp_nodelay(true);  // as playnook-store serve: no delayed-ACK waits between requests
  std::string catalog = R"({"store": "Bench", "games": [)";
  for (int i = 0; i < 12; ++i) {
    catalog += (i ? "," : "") + std::string(R"({"slug": "g)") + std::to_string(i) +
               R"(", "title": "Game", "cover_thumb_url": "/thumb.png"})";
  }
  catalog += "]}";
  // Not a real PNG, which is enough here: the bytes are fetched and never decoded.
  std::string pic(6000, 'p');
  // The handlers hold references to catalog and pic; server is declared after both and so is
  // destroyed before them.
  srv->Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(catalog, "application/json");
  });
  srv->Get(R"(/pic/\d+)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(pic, "image/png");
  });
  pn::testing::TestServer server(std::move(srv));
  server.Start();
  pn::NetOptions opts;
  // Makes the client trust the CA made above; without it the leaf's chain would end at an unknown
  // root.
  opts.caFile = dir + "/ca.pem";
  for (auto _ : st) {
    // A new client in each iteration, so connecting, and over HTTPS the handshake, is paid every
    // time.
    auto net = pn::Net::New(server.url(tls), "bench", {}, opts);
    auto c = (*net)->CatalogIfChanged(pn::Context::Background(), {});
    if (!c) st.SkipWithError(c.error().text().c_str());
    for (int i = 0; i < 6; ++i) {
      benchmark::DoNotOptimize(
          (*net)->Bytes(pn::Context::Background(), "/pic/" + std::to_string(i), 1 << 20));
    }
  }
  std::filesystem::remove_all(dir);
}
// Measured by the wall clock, since much of the time goes into waiting for the server, which this
// thread's CPU time would miss.
BENCHMARK(BM_NetStartup)->Arg(0)->Arg(1)->UseRealTime();

// The kept catalog of n games read at a start, as the kept JSON (its CRC, the parse, the dates)
// and as a snapshot with a title order and search keys beside it; both files in the page cache.
struct KeptFiles {
  std::string dir, json, snapshot;
  explicit KeptFiles(int n) {
    dir = std::filesystem::temp_directory_path() / ("pn-bench-kept-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    json = dir + "/catalog.kept";
    snapshot = dir + "/catalog.snap";
    pn::Kept k;
    k.url = "http://127.0.0.1/api/v1/catalog";
    k.body = bench::CatalogText(n);
    auto c = pn::DecodeCatalog(k.body);
    pn::SnapshotExtras x;
    std::vector<uint32_t> order(c->Games.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    x.orders = {{"title", order}};
    for (const pn::Game& g : c->Games) x.keys.push_back(g.Title.view());
    if (pn::Error e = pn::WriteKept(json, k)) abort();
    if (pn::Error e = pn::WriteSnapshot(snapshot, *c, x)) abort();
  }
  ~KeptFiles() { std::filesystem::remove_all(dir); }
};

void BM_KeptCatalog(benchmark::State& st) {
  KeptFiles f(static_cast<int>(st.range(0)));
  const bool snapshot = st.range(1) != 0;
  for (auto _ : st) {
    if (snapshot) {
      auto r = pn::SnapshotReader::Open(f.snapshot);
      if (!r) st.SkipWithError(r.error().text().c_str());
      auto c = r->All();
      auto x = r->Extras();
      if (!c || !x) st.SkipWithError("snapshot");
      benchmark::DoNotOptimize(c);
      benchmark::DoNotOptimize(x);
      st.PauseTiming();
      c = pn::Catalog();  // freeing it is not the start's
      st.ResumeTiming();
    } else {
      auto k = pn::ReadKept(f.json, int64_t{1} << 30);
      if (!k) st.SkipWithError(k.error().text().c_str());
      auto c = pn::DecodeCatalog(k->body);
      if (!c) st.SkipWithError(c.error().text().c_str());
      benchmark::DoNotOptimize(c);
      st.PauseTiming();
      c = pn::Catalog();
      st.ResumeTiming();
    }
  }
  st.SetLabel(snapshot ? "snapshot" : "kept JSON");
  st.counters["file_MiB"] =
      static_cast<double>(std::filesystem::file_size(snapshot ? f.snapshot : f.json)) / (1 << 20);
}
BENCHMARK(BM_KeptCatalog)->ArgsProduct({{5000, 50000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
