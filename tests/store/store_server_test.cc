#include <gtest/gtest.h>

#include "store/fetch.h"
#include "store/net.h"
#include "test_paths.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::TempDir;
using pn::testing::WriteText;

// playnook-store serving a folder under d with an empty catalog and one file.
std::unique_ptr<pn::testing::StoreProcess> ServeShelf(const TempDir& d, const std::string& file,
                                                      const std::string& bytes) {
  WriteText(d / "shelf/catalog.json", R"({"store": "Demo", "games": []})");
  WriteText(d / ("shelf/" + file), bytes);
  return std::make_unique<pn::testing::StoreProcess>(pn::testing::kStoreBin, d / "shelf");
}

TEST(StoreServer, ServesCatalogRomsAndFilesButNothingOutside) {
  TempDir d;
  WriteText(d / "shelf/catalog.json", R"({"store": "Demo", "games": []})");
  WriteText(d / "shelf/roms/hero.gba", "ROMDATA");
  WriteText(d / "shelf/media/a.png", "PNG");
  WriteText(d / "secret.txt", "secret");
  pn::testing::StoreProcess store(pn::testing::kStoreBin, d / "shelf");
  ASSERT_FALSE(store.url().empty());
  auto n = Net::New(store.url(), "t", {});
  ASSERT_TRUE(n);
  auto cat = pn::testing::FetchCatalog(*(*n), Context::Background());
  ASSERT_TRUE(cat) << cat.error().text();
  EXPECT_EQ(cat->Store, "Demo");
  auto ctx = Context::Background();
  EXPECT_EQ((*n)->Bytes(ctx, "/api/v1/games/hero/rom", 100).value_or(""), "ROMDATA");
  EXPECT_EQ((*n)->Bytes(ctx, "/media/a.png", 100).value_or(""), "PNG");
  auto escape = (*n)->Bytes(ctx, "/%2e%2e/secret.txt", 100);
  ASSERT_FALSE(escape);
  EXPECT_NE(escape.error().text().find("403"), std::string::npos) << escape.error().text();
  EXPECT_FALSE((*n)->Bytes(ctx, "/media/missing.png", 100));
}

// With --prefix the store lies under that path, as on a shared host, and nothing is outside it.
TEST(StoreServer, APrefixServesTheStoreUnderItsPathAlone) {
  TempDir d;
  WriteText(d / "shelf/catalog.json", R"({"store": "Demo", "games": []})");
  WriteText(d / "shelf/roms/hero.gba", "ROMDATA");
  WriteText(d / "secret.txt", "secret");
  pn::testing::StoreProcess store(pn::testing::kStoreBin, d / "shelf", 0, "/dev/null",
                                  {"--prefix", "shelf/"});
  ASSERT_NE(store.url().find("/shelf"), std::string::npos) << store.url();
  auto n = Net::New(store.url(), "t", {});
  ASSERT_TRUE(n);
  auto cat = pn::testing::FetchCatalog(*(*n), Context::Background());
  ASSERT_TRUE(cat) << cat.error().text();
  EXPECT_EQ(cat->Store, "Demo");
  auto ctx = Context::Background();
  EXPECT_EQ((*n)->Bytes(ctx, "/api/v1/games/hero/rom", 100).value_or(""), "ROMDATA");
  auto escape = (*n)->Bytes(ctx, "/%2e%2e/secret.txt", 100);
  ASSERT_FALSE(escape);
  EXPECT_NE(escape.error().text().find("403"), std::string::npos) << escape.error().text();
  std::string host = store.url().substr(0, store.url().find("/shelf"));
  auto root = Net::New(host, "t", {});
  ASSERT_TRUE(root);
  for (const char* outside : {"/api/v1/catalog", "/shelf", "/shelfx/api/v1/catalog"}) {
    long status = 0;
    EXPECT_FALSE((*root)->Bytes(ctx, outside, 100, &status)) << outside;
    EXPECT_EQ(status, 404) << outside;
  }
}

// Every file carries validators, and a request that already has the file gets 304 and no body.
TEST(StoreServer, ConditionalRequestsAreAnsweredNotModified) {
  TempDir d;
  auto store = ServeShelf(d, "media/a.png", "PNG");
  ASSERT_FALSE(store->url().empty());
  httplib::Client cli(store->url());
  auto first = cli.Get("/api/v1/catalog");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  std::string etag = first->get_header_value("ETag"),
              date = first->get_header_value("Last-Modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(date.empty());
  EXPECT_EQ(etag.front(), '"');
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"same tag", {{"If-None-Match", etag}}, 304},
      {"weak form, in a list", {{"If-None-Match", "\"x\", W/" + etag}}, 304},
      {"any", {{"If-None-Match", "*"}}, 304},
      {"other tag", {{"If-None-Match", "\"other\""}}, 200},
      {"other tag wins over a date",
       {{"If-None-Match", "\"other\""}, {"If-Modified-Since", date}},
       200},
      {"same date", {{"If-Modified-Since", date}}, 304},
      {"earlier date", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 200},
      {"date that does not read", {{"If-Modified-Since", "yesterday"}}, 200},
  };
  for (auto& c : cases) {
    auto r = cli.Get("/api/v1/catalog", c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body.empty(), c.status == 304) << c.name;
    EXPECT_EQ(r->get_header_value("ETag"), etag) << c.name;
  }
  // A changed file is told apart by its tag even within the same second.
  WriteText(d / "shelf/catalog.json", R"({"store": "Demo 2", "games": []})");
  auto changed = cli.Get("/api/v1/catalog", {{"If-None-Match", etag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->get_header_value("ETag"), etag);
  auto png = cli.Get("/media/a.png");
  ASSERT_TRUE(png);
  auto again = cli.Get("/media/a.png", {{"If-None-Match", png->get_header_value("ETag")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
}

// Ranges: the rest of the file from an offset while If-Range names it, the whole file once it
// names another version, 416 past the end.
TEST(StoreServer, RangesAnswerAsTheClientResumesThem) {
  TempDir d;
  auto store = ServeShelf(d, "roms/hero.gba", "0123456789");
  ASSERT_FALSE(store->url().empty());
  httplib::Client c(store->url());
  auto whole = c.Get("/api/v1/games/hero/rom");
  ASSERT_TRUE(whole);
  const std::string etag = whole->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  struct {
    const char* name;
    httplib::Headers headers;
    int status;
    std::string body, contentRange;
  } cases[] = {
      {"the rest", {{"Range", "bytes=4-"}, {"If-Range", etag}}, 206, "456789", "bytes 4-9/10"},
      {"the rest by date",
       {{"Range", "bytes=4-"}, {"If-Range", whole->get_header_value("Last-Modified")}},
       206,
       "456789",
       "bytes 4-9/10"},
      {"another version", {{"Range", "bytes=4-"}, {"If-Range", "\"old\""}}, 200, "0123456789", ""},
      {"past the end", {{"Range", "bytes=10-"}, {"If-Range", etag}}, 416, "", "bytes */10"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = c.Get("/api/v1/games/hero/rom", k.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    EXPECT_EQ(r->body, k.body);
    EXPECT_EQ(r->get_header_value("Content-Range"), k.contentRange);
  }
}

}  // namespace
}  // namespace pn
