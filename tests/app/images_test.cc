#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

#include <jpeglib.h>
#include <zlib.h>

#include "app/app.h"
#include "app/render.h"
#include "apptest.h"
#include "pictures.h"

namespace pn {
namespace {

using namespace std::chrono_literals;

// Pictures with the workers they run on and the queue their results come back through, as the
// loop has them.
struct PictureRig {
  std::ostringstream logText;
  Logger log{logText};
  std::shared_ptr<MessageQueue> q = std::make_shared<MessageQueue>(512);
  JobRunner jobs{q, &log};
  Images im;
  explicit PictureRig(const std::string& server, PictureSizes sizes = {})
      : im(&jobs, server.empty() ? nullptr : *Net::New(server, "test", Time{}), &log, 40,
           size_t{16} << 20, nullptr, sizes) {}
  // Hands pictures their fetches' results until none is pending.
  void Drain() {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (jobs.Pending() > 0 && std::chrono::steady_clock::now() < deadline) {
      auto m = q->PopUntil(std::chrono::steady_clock::now() + 50ms);
      if (!m) continue;
      if (auto* i = std::get_if<msgImage>(&*m)) im.done(*i);
      jobs.ResultHandled();
    }
  }
  // Wants ref and says what is there now.
  ImagePtr Get(const std::string& ref) {
    im.Want(ref);
    return im.Peek(ref);
  }
};

using pn::testing::PngBytes;

TEST(Images, OneFetchPerReferenceAndFailuresAreFinal) {
  pn::testing::TestServer s;
  std::atomic<int> hits{0};
  std::string png = PngBytes(3, 2);
  s.srv().Get("/pic.png", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(png, "image/png");
  });
  s.srv().Get("/bad.png", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("not a picture", "image/png");
  });
  s.Start();
  PictureRig f(s.url());
  Images& im = f.im;
  EXPECT_FALSE(f.Get(""));
  EXPECT_EQ(f.jobs.Pending(), 0);
  EXPECT_FALSE(f.Get("/pic.png"));
  EXPECT_FALSE(f.Get("/pic.png"));
  EXPECT_EQ(f.jobs.Pending(), 1);
  f.Drain();
  ImagePtr got = f.Get("/pic.png");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->W, 3);
  EXPECT_EQ(got->Get(0, 0), (Color{255, 0, 0, 255}));

  EXPECT_FALSE(f.Get("/bad.png"));
  f.Drain();
  EXPECT_TRUE(im.Failed("/bad.png"));
  EXPECT_FALSE(f.Get("/bad.png"));
  EXPECT_EQ(f.jobs.Pending(), 0);
  EXPECT_EQ(hits.load(), 2);
  EXPECT_NE(f.logText.str().find("image /bad.png: image: unknown format"), std::string::npos);
}

// The picture kept on a large panel is scaled once from what the store sent, so a screen that
// draws it at the panel's size shows it sharp; on 640x480 it comes down to 720x480's box.
TEST(Images, OnALargePanelThePictureIsKeptScaledFromTheOriginal) {
  Image orig(1920, 1080);
  for (int y = 0; y < orig.H; ++y)
    for (int x = 0; x < orig.W; ++x)
      orig.Set(x, y,
               {static_cast<uint8_t>((x + y) % 2 * 255), static_cast<uint8_t>(x * 7),
                static_cast<uint8_t>(y * 5), 255});
  auto png = EncodePNG(orig);
  ASSERT_TRUE(png);
  pn::testing::TestServer s;
  s.srv().Get("/shot.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(*png, "image/png");
  });
  s.Start();
  struct {
    int panelW, panelH, keptW, keptH;
  } cases[] = {{1280, 720, 1280, 720}, {720, 720, 720, 405}, {640, 480, 720, 405}};
  for (auto& k : cases) {
    PictureRig f(s.url(), PictureSizesFor(k.panelW, k.panelH));
    f.Get("/shot.png");
    f.Drain();
    ImagePtr got = f.Get("/shot.png");
    ASSERT_TRUE(got) << k.panelW << "x" << k.panelH;
    EXPECT_EQ(got->W, k.keptW) << k.panelW << "x" << k.panelH;
    EXPECT_EQ(got->H, k.keptH) << k.panelW << "x" << k.panelH;
    EXPECT_EQ(got->Pix, Scale(orig, k.keptW, k.keptH).Pix) << k.panelW << "x" << k.panelH;
  }
}

TEST(Images, LeastRecentlyUsedPictureIsEvicted) {
  PictureRig f("");
  Images& im = f.im;
  auto pic = std::make_shared<const Image>(1, 1);
  for (int i = 0; i < 40; ++i) im.done("r" + std::to_string(i), pic, Error());
  f.Get("r0");  // r0 is in use, r1 is now the oldest
  im.done("r40", pic, Error());
  EXPECT_TRUE(im.Peek("r0"));
  EXPECT_TRUE(im.Peek("r40"));
  EXPECT_FALSE(im.Peek("r1"));
  EXPECT_TRUE(im.Peek("r2"));
  im.done("failed", nullptr, Error("boom"));  // failures are neither counted nor evicted
  EXPECT_TRUE(im.Peek("r2"));
  EXPECT_TRUE(im.Failed("failed"));

  // Pixels count too: 16 MiB at most, the newest picture kept whatever its size.
  auto big = std::make_shared<const Image>(1024, 1024);  // 4 MiB
  for (int i = 0; i < 5; ++i) im.done("big" + std::to_string(i), big, Error());
  EXPECT_FALSE(f.Get("big0"));
  EXPECT_TRUE(f.Get("big1"));
  EXPECT_TRUE(f.Get("big4"));
  auto huge = std::make_shared<const Image>(2100, 2100);  // 17 MiB
  im.done("huge", huge, Error());
  EXPECT_TRUE(f.Get("huge"));
  EXPECT_FALSE(f.Get("big4"));
  EXPECT_TRUE(im.Failed("failed"));
}

// A large picture is scaled by a background job; the frames meanwhile show the placeholder.
// A picture arriving for something not on screen does not ask for a frame.
TEST(Images, LargePicturesScaleInTheBackgroundAndOffScreenOnesWait) {
  Image big(4000, 3000);
  for (int y = 0; y < 3000; ++y)
    for (int x = 0; x < 4000; ++x) big.Set(x, y, {200, 40, 10, 255});
  auto png = EncodePNG(big);
  ASSERT_TRUE(png);
  pn::testing::TestStore store;
  store.SetFile("/big.png", *png);
  store.SetFile("/other.png", PngBytes(2, 2));
  Game g = pn::testing::MakeGame(0), other = pn::testing::MakeGame(1);
  g.Screenshots = {"/big.png"};
  other.Screenshots = {"/other.png"};
  pn::testing::AppFixture f;
  App& a = f.Browse(store, pn::testing::MakeCatalog({g, other}));
  f.Open("g0");
  a.Frame();  // asks for the picture
  f.Drain();  // it came: a frame is due, and it asks for the scaled copy
  ASSERT_NE(a.Frame(), nullptr);
  EXPECT_EQ(a.Pending(), 1);  // being scaled
  auto mid = [&] {
    const Rect& shot = Layout640().kShot;
    return a.frame().canvas.Get(shot.x0 + shot.W() / 2, shot.y0 + shot.H() / 2);
  };
  EXPECT_NE(mid(), (Color{200, 40, 10, 255}));
  f.Drain();
  ASSERT_NE(a.Frame(), nullptr);  // it is on screen: a new frame is due
  EXPECT_EQ(mid(), (Color{200, 40, 10, 255}));

  // Passed by before its picture comes: the picture asks for no frame.
  f.Press("b");
  a.Frame();  // the catalog's pane asks for its own size of the picture
  f.Drain();
  a.Frame();
  store.Hold();
  f.Press("down");
  ASSERT_NE(a.Frame(), nullptr);  // the pane asks for g1's screenshot
  f.Press("up");
  ASSERT_NE(a.Frame(), nullptr);
  store.Release();
  f.Drain();
  EXPECT_EQ(a.Frame(), nullptr);
  EXPECT_TRUE(a.images().Peek("/other.png"));
}

// Pictures that failed while the store was away are asked for again once it is back.
TEST(Images, PicturesThatFailedOfflineComeBackOnline) {
  pn::testing::TestStore store;
  Game g = pn::testing::MakeGame(0);
  g.Screenshots = {"/shot.png"};
  pn::testing::AppFixture f;
  f.Browse(store, pn::testing::MakeCatalog({g}));  // kept on the card
  store.SetCatalogBody("", 500);
  App& a = f.Make();
  a.Start();
  f.Drain();
  ASSERT_TRUE(a.link().offline);
  a.Frame();  // the pane asks for the screenshot, which the store does not have now
  f.Drain();
  ASSERT_TRUE(a.images().Failed("/shot.png"));

  store.SetFile("/shot.png", PngBytes(4, 4));
  store.SetCatalog(pn::testing::MakeCatalog({g}));
  f.Press("select");  // try again
  f.Drain();
  ASSERT_FALSE(a.link().offline);
  a.Frame();
  f.Drain();
  EXPECT_TRUE(a.images().Peek("/shot.png"));
}

}  // namespace
}  // namespace pn
