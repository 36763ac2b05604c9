// Signed times through the application: what binds a catalog, what a clock that can judge
// refuses, and what stands in for a lost record.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>

#include "apptest.h"
#include "signatures.h"
#include "store/cache.h"
#include "store/freshness.h"

namespace pn {
namespace {

using pn::testing::AppFixture;
using pn::testing::TestKey;
using pn::testing::TestStore;

constexpr int64_t kFar = std::numeric_limits<int64_t>::max();
constexpr int64_t k2100 = 4102444800;  // 2100-01-01

// A handheld's clock before this cannot judge a signed time.
Time BuiltIn2200() {
  return *ParseRFC3339("2200-01-01T00:00:00Z");
}

// The store's catalog, named name, signed by key at a time.
void Serve(TestStore& store, const TestKey& key, const std::string& name, int64_t at) {
  std::string body = R"({"store": ")" + name + R"(", "games": []})";
  store.SetCatalogBody(body);
  store.SetFile("/api/v1/catalog.minisig", key.Minisig(body, at));
}

// The application with these keys and build date, started and settled.
App& Started(AppFixture& f, const std::vector<std::string>& keys, Time built = {}) {
  f.cfg.StoreKeys = keys;
  f.cfg.BuildDate = built;
  App& a = f.Make();
  a.Start();
  f.Drain();
  return a;
}

std::string ShownStore(const App& a) {
  return a.catalog().cat ? a.catalog().cat->Store.str() : "(none)";
}

// A catalog signed in 2100 is refused while the clock can judge, recorded nowhere, and the
// publisher's next catalog is taken; a clock before the build date cannot judge, and takes it.
TEST(SignedTimes, ACatalogSignedFarAheadIsRefusedWhileTheClockCanJudge) {
  TestKey key;
  const int64_t now = Time::Now().sec;
  {
    TestStore store;
    AppFixture f(store.url());
    Serve(store, key, "Ahead", k2100);
    App& a = Started(f, {key.Line()});
    ASSERT_EQ(a.Screen(), "error");
    EXPECT_EQ(a.err()->title, "The store's catalog is signed in the future");
    EXPECT_EQ(a.err()->msg.rfind("signed in the future: check the publisher's clock", 0), 0u)
        << a.err()->msg;
    EXPECT_TRUE(f.Drew("The store's catalog is signed in the future"));
    EXPECT_FALSE(pn::testing::Exists(SignedTimesPath(f.cfg.DataDir)));
    Serve(store, key, "Now", now);
    f.Press("a");
    f.Drain();
    EXPECT_EQ(a.Screen(), "catalog") << f.Log();
    EXPECT_EQ(ShownStore(a), "Now");

    // With a catalog kept, the refusal is a toast: the kept catalog stays.
    Serve(store, key, "Ahead", k2100);
    App& again = Started(f, {key.Line()});
    EXPECT_EQ(again.Screen(), "catalog");
    EXPECT_EQ(ShownStore(again), "Now");
    EXPECT_NE(f.Log().find("catalog: signed in the future: check the publisher's clock"),
              std::string::npos)
        << f.Log();
  }
  TestStore store;
  AppFixture f(store.url());
  Serve(store, key, "Ahead", k2100);
  App& a = Started(f, {key.Line()}, BuiltIn2200());
  EXPECT_EQ(a.Screen(), "catalog") << f.Log();
  EXPECT_EQ(ShownStore(a), "Ahead");
  EXPECT_NE(pn::testing::ReadText(SignedTimesPath(f.cfg.DataDir)).find(std::to_string(k2100)),
            std::string::npos);
}

// After a rollover, a time the old key signed far ahead no longer holds back the new key's
// catalogs: an earlier build's record (no key named) once the clock can judge it, and this
// build's record of the old key once that key has left store_keys, whatever the clock.
TEST(SignedTimes, AnOldKeysTimeFarAheadDoesNotBindTheNewKeyAfterARollover) {
  TestKey oldKey, newKey;
  const int64_t now = Time::Now().sec;
  struct {
    const char* name;
    Time built;
    bool accepted;
  } earlier[] = {
      {"a clock that can judge", {}, true},
      {"a clock before the build date keeps the record's protection", BuiltIn2200(), false},
  };
  for (auto& c : earlier) {
    SCOPED_TRACE(c.name);
    TestStore store;
    AppFixture f(store.url());
    pn::testing::WriteText(SignedTimesPath(f.cfg.DataDir),
                           "{\"" + store.url() + "/api/v1/catalog\": {\"timestamp\": " +
                               std::to_string(kFar) + ", \"signature\": \"OLD\"}}\n");
    Serve(store, newKey, "New", now);
    App& a = Started(f, {newKey.Line()}, c.built);
    EXPECT_EQ(a.Screen(), c.accepted ? "catalog" : "error") << f.Log();
    EXPECT_EQ(f.Log().find("no longer binds") != std::string::npos, c.accepted) << f.Log();
  }

  TestStore store;
  AppFixture f(store.url());
  Serve(store, oldKey, "Old", kFar);
  EXPECT_EQ(Started(f, {oldKey.Line()}, BuiltIn2200()).Screen(), "catalog") << f.Log();
  // While the old key is trusted, its time binds the new key's catalogs too.
  Serve(store, newKey, "New", now);
  App& both = Started(f, {oldKey.Line(), newKey.Line()}, BuiltIn2200());
  EXPECT_EQ(ShownStore(both), "Old");
  EXPECT_NE(f.Log().find(fmt::format("catalog: signed at {}, the one accepted before signed at {}",
                                     now, kFar)),
            std::string::npos)
      << f.Log();
  App& rolled = Started(f, {newKey.Line()}, BuiltIn2200());
  EXPECT_EQ(rolled.Screen(), "catalog") << f.Log();
  EXPECT_EQ(ShownStore(rolled), "New");
}

// With signed_catalogs.json gone or damaged, the kept catalog's own signed time is the floor.
TEST(SignedTimes, TheKeptCatalogIsTheFloorWhenTheRecordIsLost) {
  TestKey key;
  const int64_t now = Time::Now().sec;
  struct {
    const char* name;
    const char* file;  // nullptr: removed
    const char* told;  // in the log
  } cases[] = {
      {"removed", nullptr, ""},
      {"damaged", "{\"http://", "is damaged (not a JSON object)"},
      {"not even a file", "", "its records are lost"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore store;
    AppFixture f(store.url());
    Serve(store, key, "Newer", now - 100);
    ASSERT_EQ(Started(f, {key.Line()}).Screen(), "catalog") << f.Log();
    const std::string times = SignedTimesPath(f.cfg.DataDir);
    std::filesystem::remove(times);
    if (c.file && *c.file)
      pn::testing::WriteText(times, c.file);
    else if (c.file)
      std::filesystem::create_directory(times);
    Serve(store, key, "Older", now - 200);
    App& a = Started(f, {key.Line()});
    EXPECT_EQ(a.Screen(), "catalog");
    EXPECT_EQ(ShownStore(a), "Newer");
    EXPECT_NE(f.Log().find(fmt::format("the one kept on the card signed at {}", now - 100)),
              std::string::npos)
        << f.Log();
    EXPECT_NE(f.Log().find(c.told), std::string::npos) << f.Log();
  }
}

}  // namespace
}  // namespace pn
