#include "catalog/snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "games.h"

namespace pn {
namespace {

std::string DumpTime(const Time& t) {
  return t.set ? fmt::format("{}.{:09}{:+}", t.sec, t.nsec, t.offset) : "unset";
}

// Every field of a game, for comparing two field by field with a readable difference.
std::string Dump(const Game& g) {
  std::string s = fmt::format(
      "id={} slug={} title={} author={} tagline={} description={} genre={} ai={} clone={} "
      "license={} source={} downloads={} published={} updated={} cover={} thumb={} vibe={} "
      "featured={} version={} changelog={} file={} size={} sha={} rom={} created={} shots:",
      g.ID, g.Slug, g.Title, g.Author, g.Tagline, g.Description, g.Genre, g.AITools, g.CloneOf,
      g.License, g.SourceURL, g.Downloads, DumpTime(g.PublishedAt), DumpTime(g.UpdatedAt),
      g.CoverURL, g.CoverThumbURL, g.VibeCoded, g.Featured, g.Release.Version, g.Release.Changelog,
      g.Release.Filename, g.Release.Size, g.Release.SHA256, g.Release.ROMURL,
      DumpTime(g.Release.CreatedAt));
  for (const Str& shot : g.Screenshots) s += fmt::format(" [{}]", shot);
  return s;
}

// A catalog with every field set: texts in several scripts, escapes, empty texts, a long list
// of screenshots with empty ones among them, times with fractions and zone offsets, numbers past
// 32 bits; then a game with empty texts and one with nothing at all.
std::string FullJson() {
  std::string shots;
  for (int i = 0; i < 40; ++i) shots += fmt::format("{}\"/media/shot-{}.png\"", i ? "," : "", i);
  shots += R"(,"","/media/\u00e9t\u00e9.png")";
  return fmt::format(R"({{
    "store": "Boutique caf\u00e9 \ud83c\udfae",
    "generated_at": "2026-10-14T12:00:00.123456789+05:30",
    "games": [
      {{"id": 9007199254740993, "slug": "lantern", "title": "Lantern Maze \u00b7 \u65e5\u672c",
        "author": "A. \"Quote\" Author", "tagline": "Tabs\tand\nlines",
        "description": "{}", "genre": "Puzzle", "vibe_coded": true, "ai_tools": "assistant",
        "clone_of": "maze", "license": "MIT", "source_url": "https://example.org/src",
        "featured": true, "downloads": 5000000000,
        "published_at": "2026-01-02T03:04:05.5Z", "updated_at": "1965-06-01T23:59:59-08:00",
        "cover_url": "/media/cover.png", "cover_thumb_url": "/media/thumb.png",
        "screenshots": [{}],
        "release": {{"version": "1.5\u2011beta", "changelog": "Faster.", "filename": "L.gba",
                     "size": 6000000000, "sha256": "ab12", "rom_url": "/roms/L.gba",
                     "created_at": "2026-10-01T12:00:00.000000001Z"}}}},
      {{"id": -7, "slug": "", "title": "", "author": "", "screenshots": [""], "release": {{}}}},
      {{}}
    ]}})",
                     std::string(70000, 'd'), shots);
}

// The snapshot of a small catalog and its extras, for breaking.
std::string SmallSnapshot() {
  Catalog c = testing::MakeCatalog(3);
  c.Games[1].Screenshots = {"/a.png", "/b.png"};
  SnapshotExtras x;
  x.orders = {{"title", {2, 0, 1}}};
  for (const Game& g : c.Games) x.keys.push_back(g.Title.view());
  return EncodeSnapshot(c, x);
}

uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint64_t Get64(const std::string& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
void Set32(std::string& b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}
void Set64(std::string& b, size_t at, uint64_t v) {
  std::memcpy(b.data() + at, &v, 8);
}

// Where the format puts things in SmallSnapshot's bytes.
constexpr size_t kIndex = 48;
uint64_t RecordAt(const std::string& b, size_t i) {
  return Get64(b, kIndex + 16 * i);
}
uint64_t ExtrasAt(const std::string& b) {
  return Get64(b, 32);
}

// Makes every checksum right again, so that a change is seen by the checks behind them.
void Reseal(std::string& b) {
  uint32_t n = Get32(b, 12);
  uint64_t records = Get64(b, 24);
  for (size_t i = 0; i < n && kIndex + 16 * (i + 1) <= b.size(); ++i) {
    uint64_t at = RecordAt(b, i), size = Get32(b, kIndex + 16 * i + 8);
    if (at <= b.size() && size <= b.size() - at) {
      Set32(b, kIndex + 16 * i + 12, SnapshotSum(std::string_view(b).substr(at, size)));
    }
  }
  uint64_t x = ExtrasAt(b);
  if (x <= b.size() && b.size() - x >= 4)
    Set32(b, x, SnapshotSum(std::string_view(b).substr(x + 4)));
  if (records <= b.size()) Set32(b, 40, SnapshotSum(std::string_view(b).substr(48, records - 48)));
  Set32(b, 44, SnapshotSum(std::string_view(b).substr(0, 44)));
}

// Everything a caller may read of a snapshot: the first error.
Error ReadAll(std::string bytes, size_t budget = kCatalogBudget) {
  auto r = SnapshotReader::Open(SnapshotBytes(std::move(bytes)), budget);
  if (!r) return r.error();
  for (size_t i = 0; i < r->Count(); ++i) {
    if (auto g = r->Game(i); !g) return g.error();
  }
  if (auto c = r->All(); !c) return c.error();
  if (auto x = r->Extras(); !x) return x.error();
  return {};
}

TEST(Snapshot, RoundTripEqualsTheDecodedJson) {
  auto c = DecodeCatalog(FullJson());
  ASSERT_TRUE(c) << c.error().text();
  ASSERT_EQ(c->Games.size(), 3u);
  ASSERT_EQ(c->Games[0].Screenshots.size(), 42u);
  SnapshotExtras x;
  x.orders = {{"title", {2, 0, 1}}, {"new", {}}, {"featured", {0}}};
  for (const char* k : {"lantern maze \u00b7", "", "x"}) x.keys.push_back(k);

  std::string path = ::testing::TempDir() + "/snapshot-roundtrip";
  ASSERT_FALSE(WriteSnapshot(path, *c, x));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  auto r = SnapshotReader::Open(path);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Count(), 3u);
  EXPECT_EQ(r->Store(), c->Store.view());
  EXPECT_EQ(DumpTime(r->GeneratedAt()), DumpTime(c->GeneratedAt));

  auto all = r->All();
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->Store, c->Store.view());
  EXPECT_EQ(DumpTime(all->GeneratedAt), DumpTime(c->GeneratedAt));
  ASSERT_EQ(all->Games.size(), c->Games.size());
  for (size_t i = 0; i < c->Games.size(); ++i) {
    EXPECT_EQ(Dump(all->Games[i]), Dump(c->Games[i])) << "record " << i;
    auto one = r->Game(i);
    ASSERT_TRUE(one) << one.error().text();
    EXPECT_EQ(Dump(*one), Dump(c->Games[i])) << "record " << i;
  }
  // One block a record: its strings lie one after the other, each behind its entry's header.
  const Game& g = all->Games[0];
  EXPECT_EQ(g.Title.data(), g.Slug.data() + g.Slug.size() + 1 + Str::kEntryHeader);
  EXPECT_TRUE(all->Games[2].Slug.empty());
  EXPECT_TRUE(all->Games[1].Screenshots[0].empty());

  auto ex = r->Extras();
  ASSERT_TRUE(ex) << ex.error().text();
  EXPECT_EQ(ex->orders, x.orders);
  ASSERT_EQ(ex->keys.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ex->keys[i], x.keys[i]);
}

TEST(Snapshot, EmptyCatalog) {
  auto r = SnapshotReader::Open(SnapshotBytes(EncodeSnapshot(Catalog{}, {})));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Count(), 0u);
  EXPECT_TRUE(r->GeneratedAt().IsZero());
  auto c = r->All();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_TRUE(c->Games.empty());
  auto x = r->Extras();
  ASSERT_TRUE(x) << x.error().text();
  EXPECT_TRUE(x->orders.empty());
  EXPECT_EQ(x->keys.size(), 0u);
  EXPECT_FALSE(r->Game(0));
}

TEST(Snapshot, DamageIsItsOwnError) {
  const std::string good = SmallSnapshot();
  ASSERT_FALSE(ReadAll(good));
  const size_t size = good.size();
  const uint64_t rec0 = RecordAt(good, 0), rec1 = RecordAt(good, 1), extras = ExtrasAt(good);
  using Edit = std::function<void(std::string&)>;
  auto cut = [](size_t n) { return Edit([n](std::string& b) { b.resize(n); }); };
  auto flip = [](size_t at) { return Edit([at](std::string& b) { b[at] ^= 0x10; }); };
  // A change made behind checksums that agree with it: the checks after them must see it.
  auto crafted = [](Edit e) {
    return Edit([e](std::string& b) {
      e(b);
      Reseal(b);
    });
  };
  struct Case {
    const char* name;
    Edit edit;
    const Error* want;
  };
  const Error* damaged = &ErrSnapshotDamaged;
  std::vector<Case> cases = {
      {"empty", cut(0), damaged},
      {"cut in the header", cut(30), damaged},
      {"cut after the header", cut(48), damaged},
      {"cut in the index", cut(60), damaged},
      {"cut in a record", cut(rec1 + 5), damaged},
      {"cut in the extras", cut(extras + 6), damaged},
      {"last byte cut", cut(size - 1), damaged},
      {"a byte more", [](std::string& b) { b += '\0'; }, damaged},
      {"magic", flip(1), damaged},
      {"header length", flip(20), damaged},
      {"header checksum", flip(45), damaged},
      {"index", flip(kIndex + 3), damaged},
      {"catalog's store", flip(kIndex + 3 * 16 + 4), damaged},
      {"record's number", flip(rec0 + 2), damaged},
      {"record's strings", flip(rec1 + 100), damaged},
      {"extras", flip(size - 2), damaged},
      {"version 2", [](std::string& b) { Set32(b, 8, 2); }, &ErrSnapshotVersion},
      {"version 0", crafted([](std::string& b) { Set32(b, 8, 0); }), &ErrSnapshotVersion},
      {"length past 32 bits",
       crafted([](std::string& b) { Set64(b, 16, Get64(b, 16) + (uint64_t{1} << 32)); }), damaged},
      {"games past the index", crafted([](std::string& b) { Set32(b, 12, UINT32_MAX); }), damaged},
      {"records before the index", crafted([](std::string& b) { Set64(b, 24, 50); }), damaged},
      {"extras past the end", crafted([](std::string& b) { Set64(b, 32, UINT64_MAX - 2); }),
       damaged},
      {"record offset wraps", crafted([](std::string& b) { Set64(b, kIndex, UINT64_MAX - 8); }),
       damaged},
      {"record length past the records",
       crafted([](std::string& b) { Set32(b, kIndex + 8, UINT32_MAX); }), damaged},
      {"screenshots wrap the offsets",
       crafted([rec0](std::string& b) { Set32(b, rec0 + 76, UINT32_MAX); }), damaged},
      {"string area past the record",
       crafted([rec0](std::string& b) { Set32(b, rec0 + 80, UINT32_MAX - 3); }), damaged},
      {"unknown flag", crafted([rec0](std::string& b) { Set32(b, rec0 + 72, 4); }), damaged},
      {"nanoseconds past a second",
       crafted([rec0](std::string& b) { Set32(b, rec0 + 24 + 8, 0x80000000u | 1000000000u); }),
       damaged},
      {"string offset into an entry",
       crafted([rec0](std::string& b) { Set32(b, rec0 + 84, Get32(b, rec0 + 84) + 1); }), damaged},
      {"string offset past the area",
       crafted([rec0](std::string& b) { Set32(b, rec0 + 84, UINT32_MAX); }), damaged},
      {"string without its NUL", crafted([rec0](std::string& b) {
         // The slug "g0" is the first entry: its length now takes in its NUL.
         size_t entry = rec0 + 84 + 17 * 4;
         Set32(b, entry + 4, 3);
       }),
       damaged},
      {"order names no game", crafted([extras](std::string& b) {
         // The first order "title": after the count, its name and its length, index 0.
         Set32(b, extras + 8 + 4 + 5 + 4, 3);
       }),
       damaged},
      {"keys not one a game",
       crafted([extras](std::string& b) { Set32(b, extras + 8 + 9 + 4 + 12, 2); }), damaged},
  };
  for (const Case& c : cases) {
    std::string b = good;
    c.edit(b);
    Error e = ReadAll(std::move(b));
    EXPECT_TRUE(e.Is(*c.want)) << c.name << ": " << (e ? e.text() : "no error");
  }
}

// The records of a large catalog are read in windows; an index that names them out of their
// order reads them all the same.
TEST(Snapshot, RecordsInAnyOrder) {
  Catalog c = testing::MakeCatalog(400);
  for (Game& g : c.Games) g.Description = std::string(1500, 'x');
  std::string b = EncodeSnapshot(c, {});
  ASSERT_GT(b.size(), size_t{512} << 10);
  auto swap = [&](size_t i, size_t j) {
    std::string e = b.substr(kIndex + 16 * i, 16);
    b.replace(kIndex + 16 * i, 16, b.substr(kIndex + 16 * j, 16));
    b.replace(kIndex + 16 * j, 16, e);
  };
  swap(0, 399);
  swap(5, 6);
  swap(200, 201);
  Reseal(b);
  std::vector<std::string> want;
  for (const Game& g : c.Games) want.push_back(g.Slug.str());
  std::swap(want[0], want[399]);
  std::swap(want[5], want[6]);
  std::swap(want[200], want[201]);
  auto r = SnapshotReader::Open(SnapshotBytes(b));
  ASSERT_TRUE(r) << r.error().text();
  auto all = r->All();
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->Games.size(), 400u);
  for (size_t i = 0; i < 400; ++i) {
    EXPECT_EQ(all->Games[i].Slug, want[i]) << i;
    EXPECT_EQ(all->Games[i].Description.size(), 1500u);
  }
}

TEST(Snapshot, MemoryBudget) {
  Catalog c = testing::MakeCatalog(100);
  for (Game& g : c.Games) g.Description = std::string(10000, 'x');
  const std::string b = EncodeSnapshot(c, {});
  EXPECT_FALSE(ReadAll(b));
  // The index alone over the budget fails at once; the records' texts when they are read.
  auto small = SnapshotReader::Open(SnapshotBytes(b), 50 * sizeof(Game));
  ASSERT_FALSE(small);
  EXPECT_TRUE(small.error().Is(ErrCatalogTooLarge)) << small.error().text();
  auto r = SnapshotReader::Open(SnapshotBytes(b), 100 * sizeof(Game) + 500000);
  ASSERT_TRUE(r) << r.error().text();
  auto all = r->All();
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().Is(ErrCatalogTooLarge)) << all.error().text();
}

TEST(Snapshot, OneRecordReadsTheIndexAndThatRecordAlone) {
  Catalog c = testing::MakeCatalog(200);
  for (Game& g : c.Games) g.Description = std::string(1000, 'x');
  const std::string bytes = EncodeSnapshot(c, {});
  const uint64_t records = Get64(bytes, 24);
  SnapshotSource src = SnapshotBytes(bytes);
  std::vector<std::pair<uint64_t, size_t>> reads;
  src.readAt = [inner = src.readAt, &reads](uint64_t at, char* buf, size_t n) {
    reads.emplace_back(at, n);
    return inner(at, buf, n);
  };
  auto r = SnapshotReader::Open(src);
  ASSERT_TRUE(r) << r.error().text();
  size_t opened = 0;
  for (auto [at, n] : reads) {
    EXPECT_LE(at + n, records);
    opened += n;
  }
  EXPECT_EQ(opened, records);

  reads.clear();
  auto g = r->Game(150);
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(g->Slug, "g150");
  const uint64_t at = RecordAt(bytes, 150), size = Get32(bytes, kIndex + 16 * 150 + 8);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].first, at);
  EXPECT_EQ(reads[0].second, size);
  EXPECT_LT(size, bytes.size() / 100);
}

}  // namespace
}  // namespace pn
