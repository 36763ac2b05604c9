// The store's catalog streamed to the card: its size limit, a card that cannot take it, and a
// body that is the kept one again.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "apptest.h"
#include "base/fs.h"
#include "store/cache.h"

namespace pn {
namespace {

using pn::testing::AppFixture;
using pn::testing::CatalogJson;
using pn::testing::Exists;
using pn::testing::MakeCatalog;
using pn::testing::TestStore;

// How many times the log says a catalog of n games arrived from the store (not from the card).
int Arrivals(const std::string& log, size_t n) {
  std::string line = fmt::format("catalog: {} games from \"Test\"\n", n);
  int count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

// A catalog past the limit says so, with its size and the limit: on the error screen without a
// kept catalog, in a toast over the kept one, which is not shown as offline. A compressed answer
// does not tell its size.
TEST(CatalogSize, TooLargeShowsItsSizeAndTheLimit) {
  struct {
    bool kept;
    const char* type;
    std::string hint;
  } cases[] = {
      {false, "application/octet-stream", "3 KiB is more than PlayNook's 2 KiB"},
      {true, "application/octet-stream", "3 KiB is more than PlayNook's 2 KiB"},
      {false, "application/json", "It is more than PlayNook's 2 KiB"},
      {true, "application/json", "It is more than PlayNook's 2 KiB"},
  };
  for (const auto& [kept, type, hint] : cases) {
    SCOPED_TRACE(std::string(kept ? "kept, " : "none kept, ") + type);
    TestStore store;
    AppFixture f(store.url());
    if (kept) f.Browse(store, MakeCatalog(1));
    std::string big = CatalogJson(MakeCatalog(12));
    ASSERT_LT(big.size(), 3072u);
    big.resize(3072, ' ');  // white space may follow the document
    store.SetCatalogBody(big, 200, type);
    f.cfg.CatalogLimit = 2048;
    App& a = f.Make();
    a.Start();
    f.Drain();
    if (!kept) {
      ASSERT_EQ(a.Screen(), "error") << f.Log();
      EXPECT_EQ(a.err()->title, "Catalog too large");
      ASSERT_EQ(a.err()->hints.size(), 2u);
      EXPECT_EQ(a.err()->hints[0], hint);
      EXPECT_EQ(a.err()->hints[1],
                "Its publisher can make it smaller: fewer games or shorter texts");
      EXPECT_TRUE(f.Drew(hint));
      continue;
    }
    ASSERT_EQ(a.Screen(), "catalog") << f.Log();
    EXPECT_FALSE(a.link().offline);
    EXPECT_TRUE(a.link().kept);
    EXPECT_EQ(a.toast().text, "Catalog too large: " + hint);
    EXPECT_EQ(a.catalog().cat->Games.size(), 1u);
    EXPECT_FALSE(Exists(KeptCatalogPath(f.cfg.DataDir) + ".new"));
  }
}

// A store that sends no validators sends the whole catalog at each start: the same bytes as the
// kept ones are not decoded again, other bytes are.
TEST(CatalogSize, AnUnchangedBodyIsNotDecodedAgain) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "same");
    TestStore store;
    AppFixture f;
    Catalog c = MakeCatalog(3);
    f.Browse(store, c);
    ASSERT_EQ(Arrivals(f.Log(), 3), 1) << f.Log();
    auto before = ReadFile(KeptCatalogPath(f.cfg.DataDir));
    ASSERT_TRUE(before);
    if (changed) {
      c.Games.pop_back();
      store.SetCatalog(c);
    }
    App& a = f.Make();
    a.Start();
    f.Drain();
    ASSERT_EQ(a.Screen(), "catalog") << f.Log();
    EXPECT_FALSE(a.link().offline);
    EXPECT_EQ(a.catalog().cat->Games.size(), c.Games.size());
    // The first start's arrival alone when the same, the second's alone when changed.
    EXPECT_EQ(Arrivals(f.Log(), c.Games.size()), 1) << f.Log();
    EXPECT_EQ(f.Log().find("unchanged since") != std::string::npos, !changed) << f.Log();
    auto after = ReadFile(KeptCatalogPath(f.cfg.DataDir));
    ASSERT_TRUE(after);
    EXPECT_EQ(*after == *before, !changed);
    EXPECT_FALSE(Exists(KeptCatalogPath(f.cfg.DataDir) + ".new"));
  }
}

int FailStagedWrites(const char* op, const std::string& path) {
  return std::string_view(op) == "write" && path.ends_with(".new") ? ENOSPC : 0;
}
int64_t NoRoom(const std::string&) {
  return 100;
}

// A card that is full while the catalog streams to it, or too full for its length, is the card's
// fault: told as such, and a kept catalog stays whole and shown.
TEST(CatalogSize, AFullCardWhileTheCatalogStreamsIsACardError) {
  struct {
    const char* name;
    bool kept;
    int (*fail)(const char*, const std::string&);
    int64_t (*free)(const std::string&);
    const char* type;  // octet-stream: the length is told, and judged before a byte is written
  } cases[] = {
      {"write fails", false, FailStagedWrites, nullptr, "application/json"},
      {"no room, length told", false, nullptr, NoRoom, "application/octet-stream"},
      {"no room, length untold", false, nullptr, NoRoom, "application/json"},
      {"write fails, kept", true, FailStagedWrites, nullptr, "application/json"},
      {"no room, kept", true, nullptr, NoRoom, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore store;
    AppFixture f;
    Catalog old = MakeCatalog(1);
    if (c.kept) f.Browse(store, old);
    store.SetCatalogBody(CatalogJson(MakeCatalog(4)), 200, c.type);
    f.cfg.Server = store.url();
    std::string keptPath = KeptCatalogPath(f.cfg.DataDir);
    auto before = c.kept ? ReadFile(keptPath) : Result<std::string>(std::string());
    ASSERT_TRUE(before);
    CardHook.fail = c.fail;
    CardHook.freeSpace = c.free;
    App& a = f.Make();
    a.Start();
    f.Drain();
    CardHook.fail = nullptr;
    CardHook.freeSpace = nullptr;
    EXPECT_FALSE(Exists(keptPath + ".new"));
    if (!c.kept) {
      ASSERT_EQ(a.Screen(), "error") << f.Log();
      EXPECT_EQ(a.err()->title, "Can't keep the catalog on the SD card");
      ASSERT_EQ(a.err()->hints.size(), 2u);
      EXPECT_EQ(a.err()->hints[0], "Is the SD card full or write-protected?");
      continue;
    }
    ASSERT_EQ(a.Screen(), "catalog") << f.Log();
    EXPECT_FALSE(a.link().offline);
    EXPECT_EQ(a.toast().text, "The new catalog does not fit on the SD card");
    EXPECT_EQ(a.catalog().cat->Games.size(), 1u);
    auto after = ReadFile(keptPath);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);
  }
}

}  // namespace
}  // namespace pn
