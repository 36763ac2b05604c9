// The catalog and pictures kept on the card, through the built playnook --sim: a second start
// that only asks, a store that never answers, one that is gone and comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "app/layout.h"
#include "base/fs.h"
#include "catalog/catalog.h"
#include "gfx/picture.h"
#include "run.h"
#include "store/cache.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::Exists;
using pn::testing::ReadText;
using pn::testing::RunResult;
using pn::testing::TempDir;
using pn::testing::WriteText;

class CacheTest : public ::testing::Test {
 protected:
  TempDir d{};
  RunResult Sim(const std::string& url, const std::string& script,
                std::vector<std::string> more = {}) {
    return pn::testing::RunSim({d.path(), url, script, more});
  }
  std::string Shot(const std::string& name) { return ReadText(d / ("shots/" + name + ".png")); }
  // A catalog of one game with a thumbnail at /t.png, and a picture for it.
  static constexpr const char* kThumbCatalog =
      R"({"store": "Here", "games": [{"slug": "a", "title": "Game A", "cover_thumb_url": "/t.png",
         "release": {"version": "1"}}]})";
  static std::string Thumb() {
    return ReadText(std::string(pn::testing::kTestData) + "/PngSuite/basn2c08.png");
  }
  // Lines of a serve access log with the given status.
  static int Count(const std::string& log, const std::string& status) {
    int n = 0;
    for (size_t p = 0; (p = log.find(" " + status + " ", p)) != std::string::npos; ++p) ++n;
    return n;
  }
};

TEST_F(CacheTest, StartsFromTheCardOnlineSilentOfflineAndBack) {
  const std::string store = d / "store";
  ASSERT_EQ(pn::testing::RunTool(pn::testing::kStoreBin, {"demo", store}).status, 0);
  const int port = pn::testing::DeadPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);

  {  // First start: everything fetched and kept; one game installed.
    pn::testing::StoreProcess s(pn::testing::kStoreBin, store, port);
    ASSERT_EQ(s.url(), url);
    auto r = Sim(url,
                 "assert-screen:loading idle wait:300 idle x idle assert-screen:done "
                 "assert-installed:lantern-maze");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  ASSERT_TRUE(Exists(KeptCatalogPath(d / "data")));

  {  // Second start: the catalog at once, then only questions, each answered 304.
    pn::testing::StoreProcess s(pn::testing::kStoreBin, store, port, d / "second.log");
    auto r = Sim(url, "assert-screen:catalog shot:first idle wait:300 idle shot:second");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("catalog: unchanged since"), std::string::npos) << r.err;
  }
  std::string log = ReadText(d / "second.log");
  EXPECT_NE(log.find("GET /api/v1/catalog 304"), std::string::npos) << log;
  EXPECT_GE(Count(log, "304"), 6) << "the catalog and the pictures shown\n" << log;
  EXPECT_EQ(Count(log, "200"), 0) << "no body sent again\n" << log;

  {  // A store that takes the connection and never answers: the same screen, from the card.
    pn::testing::SilentServer silent("", false, port);
    ASSERT_EQ(silent.url(), url);
    auto r = Sim(url, "assert-screen:catalog wait:2000 shot:silent");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  EXPECT_FALSE(Shot("second").empty());
  EXPECT_TRUE(Shot("silent") == Shot("second")) << "the pictures come from the card";

  // Nothing listens: offline, with the kept catalog; a delete works, an install fails as today.
  auto off = Sim(url,
                 "idle assert-screen:catalog assert-text:Offline a assert-screen:details y "
                 "assert-screen:confirm a assert-not-installed:lantern-maze b "
                 "assert-screen:catalog x idle assert-screen:error assert-text:\"Download failed\" "
                 "assert-text:refused b b select idle assert-text:\"Still offline\"");
  EXPECT_EQ(off.status, 0) << off.out << off.err;

  // Back, with a newer catalog: the first answer fails, trying again brings it, and the
  // selected game stays selected although a new one comes first.
  auto cat = nlohmann::json::parse(ReadText(store + "/catalog.json"));
  cat["games"].push_back({{"slug", "aardvark-run"},
                          {"title", "Aardvark Run"},
                          {"featured", true},
                          {"release", {{"version", "1"}, {"size", 10}}}});
  const std::string newer = cat.dump();
  std::atomic<int> asked{0};
  pn::testing::TestServer back;
  back.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    if (asked++ == 0) {
      res.status = 503;
      return;
    }
    res.set_header("ETag", "\"v2\"");
    res.set_content(newer, "application/json");
  });
  back.Start(port);
  ASSERT_EQ(back.port(), port);
  auto on = Sim(url,
                "idle assert-text:Offline down down select idle "
                "assert-text:\"Back online\" a assert-screen:details assert-text:\"Night Train\" "
                "b assert-text:4/13");
  EXPECT_EQ(on.status, 0) << on.out << on.err;
  EXPECT_EQ(asked.load(), 2);
  auto kept = ReadKept(KeptCatalogPath(d / "data"), kCatalogLimit);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->validators.etag, "\"v2\"");
  EXPECT_EQ(kept->body, newer);
}

// A fetched catalog is written beside the kept one and decoded from the card: it takes the kept
// one's place only once it decodes, and what a run stopped between the two left goes at start.
TEST_F(CacheTest, AFetchedCatalogReplacesTheKeptOneOnlyWhenItDecodes) {
  const std::string good = kThumbCatalog, damaged = good.substr(0, good.size() - 3);
  enum Answer { kGood, kDamaged, kDown };
  std::atomic<Answer> answer{kGood};
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    if (answer == kDown) {
      res.status = 503;
      return;
    }
    res.set_content(answer == kDamaged ? damaged : good, "application/json");
  });
  s.Start();
  const std::string catPath = KeptCatalogPath(d / "data");
  auto first = Sim(s.url(), "idle assert-screen:catalog");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string kept = ReadText(catPath);
  ASSERT_NE(kept.find("Game A"), std::string::npos);

  WriteText(catPath + ".new", "left by a run stopped before it was taken");
  answer = kDown;
  auto r = Sim(s.url(), "assert-screen:catalog idle assert-text:Offline");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Exists(catPath + ".new"));

  answer = kDamaged;
  r = Sim(s.url(), "assert-screen:catalog idle assert-text:\"The store's catalog is d\"");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadText(catPath), kept);
  EXPECT_FALSE(Exists(catPath + ".new"));
}

// What cannot be trusted is left aside, logged and replaced; turning the cache off empties it.
TEST_F(CacheTest, ForeignOrDamagedKeptFilesAreIgnoredAndReplaced) {
  const std::string png = Thumb(), catalog = kThumbCatalog;
  ASSERT_FALSE(png.empty());
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(catalog, "application/json");
  });
  s.srv().Get("/t.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("ETag", "\"t\"");
    res.set_content(png, "image/png");
  });
  s.Start();
  const std::string catPath = KeptCatalogPath(d / "data");
  const std::string catUrl = s.url() + "/api/v1/catalog", picUrl = s.url() + "/t.png";
  PictureCache pc(d / "data/cache/pictures", 1 << 20, kPictureLimit);
  const std::string goodKept = EncodeKept({catUrl, 1, {}, catalog});
  const std::string goodPic = EncodeKept({picUrl, 1, {}, png});
  std::string flipped = goodKept;
  flipped[flipped.size() - 5] ^= 0x20;
  struct {
    const char* name;
    std::string catalogFile, pictureFile, logged;
  } cases[] = {
      {"another store's catalog", EncodeKept({"http://127.0.0.1:1/api/v1/catalog", 1, {}, catalog}),
       goodPic,
       "kept catalog: from \"http://127.0.0.1:1/api/v1/catalog\", not this store: ignored"},
      {"a catalog cut short", goodKept.substr(0, goodKept.size() / 2), goodPic,
       "kept catalog: damaged ("},
      {"a catalog with a flipped bit", flipped, goodPic, "kept catalog: damaged (CRC mismatch)"},
      {"a catalog in an older format", EncodeKept({catUrl, 1, {}, R"({"games": 7})"}), goodPic,
       "kept catalog: json: cannot unmarshal number"},
      {"a picture cut short", goodKept, goodPic.substr(0, goodPic.size() - 9),
       "image /t.png: kept copy damaged ("},
      {"a picture that is no picture", goodKept, EncodeKept({picUrl, 1, {}, "not a png"}),
       "image /t.png: the kept copy does not decode"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(catPath, c.catalogFile);
    // The case's card as it is: not the snapshot the case before left beside it.
    (void)pn::RemoveFile(SnapshotPathOf(catPath));
    WriteText(pc.PathOf(picUrl), c.pictureFile);
    bool catalogGood = c.catalogFile == goodKept;
    auto r =
        Sim(s.url(), std::string(catalogGood ? "assert-screen:catalog" : "assert-screen:loading") +
                         " idle wait:300 idle assert-screen:catalog");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err;
    auto cat = ReadKept(catPath, kCatalogLimit);
    ASSERT_TRUE(cat) << cat.error().text();
    EXPECT_EQ(cat->url, catUrl);
    EXPECT_EQ(cat->body, catalog);
    auto pic = pc.Load(picUrl);
    ASSERT_TRUE(pic) << pic.error().text();
    EXPECT_EQ(pic->body, png);
  }

  WriteText(d / "off.json", R"({"cache": false})");
  auto off = Sim(s.url(), "idle assert-screen:catalog", {"--config", d / "off.json"});
  EXPECT_EQ(off.status, 0) << off.out << off.err;
  EXPECT_FALSE(Exists(d / "data/cache")) << "turned off, the cache is emptied and stays empty";
}

// Pictures that failed while the store was away show once it answers again, in the same run.
TEST_F(CacheTest, PicturesThatFailedOfflineShowWhenBackOnline) {
  const std::string png = Thumb(), catalog = kThumbCatalog;
  ASSERT_FALSE(png.empty());
  std::atomic<int> asked{0}, served{0};
  pn::testing::TestServer s;
  // Away for the first question and every picture asked meanwhile; back for the second.
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    if (asked++ == 0) {
      res.status = 503;
      return;
    }
    res.set_content(catalog, "application/json");
  });
  s.srv().Get("/t.png", [&](const httplib::Request&, httplib::Response& res) {
    if (asked < 2) {
      res.status = 503;
      return;
    }
    served++;
    res.set_content(png, "image/png");
  });
  s.Start();
  WriteText(KeptCatalogPath(d / "data"), EncodeKept({s.url() + "/api/v1/catalog", 1, {}, catalog}));
  auto r = Sim(s.url(),
               "idle wait:300 idle assert-text:Offline shot:away select idle "
               "assert-text:\"Back online\" wait:300 idle shot:back");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(asked.load(), 2);
  EXPECT_GE(served.load(), 1) << r.err;
  // The first row, where its thumbnail goes, changed; the toast is elsewhere.
  auto away = DecodeImage(Shot("away")), back = DecodeImage(Shot("back"));
  ASSERT_TRUE(away && back);
  int changed = 0;
  for (int y = Layout640().kRowTop; y < Layout640().kRowTop + Layout640().kRowH; ++y)
    for (int x = Layout640().kRowX0; x < Layout640().kRowX1; ++x)
      changed += away->Get(x, y) != back->Get(x, y);
  EXPECT_GT(changed, 100) << "the thumbnail is drawn";
}

}  // namespace
}  // namespace pn
