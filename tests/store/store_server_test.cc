#include <gtest/gtest.h>

#include "store/net.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::TempDir;
using pn::testing::WriteText;

TEST(StoreServer, ServesCatalogRomsAndFilesButNothingOutside) {
  TempDir d;
  WriteText(d / "shelf/catalog.json", R"({"store": "Demo", "games": []})");
  WriteText(d / "shelf/roms/hero.gba", "ROMDATA");
  WriteText(d / "shelf/media/a.png", "PNG");
  WriteText(d / "secret.txt", "secret");
  pn::testing::StoreProcess store(STORE_BIN, d / "shelf");
  ASSERT_FALSE(store.url().empty());
  auto n = Net::New(store.url(), "t", {});
  ASSERT_TRUE(n);
  auto cat = (*n)->Catalog(Context::Background());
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

}  // namespace
}  // namespace pn
