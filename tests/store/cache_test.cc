// What is kept on the card: the kept-file format and the picture cache's budget.
#include "store/cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fs.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::Exists;
using pn::testing::ReadText;
using pn::testing::TempDir;
using pn::testing::WriteText;

Kept Sample(std::string body = "{\"games\": []}") {
  return Kept{"http://127.0.0.1:1/api/v1/catalog",
              1765700000,
              {"\"v1\"", "Sun, 14 Dec 2025"},
              std::move(body)};
}

TEST(Kept, RoundTripsAndEveryDamageIsAnError) {
  Kept k = Sample(std::string("line one\nline two\0with a NUL", 29));
  k.validators.etag = "W/\"a\\\"b\"";  // quotes and a backslash from the network
  k.signature = "c2lnbmF0dXJl\n";
  auto back = DecodeKept(EncodeKept(k));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->url, k.url);
  EXPECT_EQ(back->savedAt, k.savedAt);
  EXPECT_EQ(back->validators.etag, k.validators.etag);
  EXPECT_EQ(back->validators.lastModified, k.validators.lastModified);
  EXPECT_EQ(back->body, k.body);
  EXPECT_EQ(back->signature, k.signature);
  EXPECT_EQ(DecodeKept(EncodeKept(Sample()))->signature, "");

  std::string good = EncodeKept(Sample());
  std::string flipped = good;
  flipped[flipped.size() - 3] ^= 0x01;
  struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"header only, cut", good.substr(0, 20)},
      {"body cut", good.substr(0, good.size() - 1)},
      {"a byte too many", good + " "},
      {"a bit flipped in the body", flipped},
      {"not JSON", "garbage\n{}"},
      {"header without the CRC",
       "{\"url\": \"u\", \"etag\": \"\", \"last_modified\": \"\", "
       "\"saved_at\": 1, \"size\": 0}\n"},
      {"negative size",
       "{\"url\": \"u\", \"etag\": \"\", \"last_modified\": \"\", "
       "\"saved_at\": 1, \"size\": -1, \"crc32\": 0}\n"},
  };
  for (auto& c : cases) {
    auto r = DecodeKept(c.file);
    EXPECT_FALSE(r) << c.name;
    if (!r) {
      EXPECT_NE(r.error().text().find("damaged"), std::string::npos) << c.name;
    }
  }
}

TEST(Kept, ReadingIsBounded) {
  TempDir d;
  ASSERT_FALSE(WriteKept(d / "cache/catalog", Sample(std::string(1000, 'x'))));
  EXPECT_TRUE(ReadKept(d / "cache/catalog", 1000));
  EXPECT_FALSE(ReadKept(d / "cache/catalog", 999));
  EXPECT_FALSE(ReadKept(d / "cache", 1000)) << "a folder is no kept file";
  auto missing = ReadKept(d / "nothing", 1000);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
}

// A kept file written as its body arrives reads back as one written whole: what a broken try
// wrote before the body began again is gone, and a damaged byte is still found.
TEST(Kept, WrittenAsItArrivesReadsBack) {
  TempDir d;
  std::string path = d / "cache/catalog.new";
  auto w = KeptWriter::Create(path);
  ASSERT_TRUE(w) << w.error().text();
  ASSERT_FALSE(w->Start(-1));
  ASSERT_FALSE(w->Write("a broken try"));
  std::string body(200000, 'x');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  ASSERT_FALSE(w->Start(static_cast<int64_t>(body.size())));
  for (size_t at = 0; at < body.size(); at += 7000) ASSERT_FALSE(w->Write(body.substr(at, 7000)));
  std::string scanned;
  ASSERT_FALSE(w->Scan([&](std::string_view p) { scanned.append(p); }));
  EXPECT_EQ(scanned, body);
  Kept k{"http://s/api/v1/catalog", 42, {"\"e\"", "", ""}, "", "sig"};
  ASSERT_FALSE(w->Finish(k));
  auto back = ReadKept(path, 1 << 20);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->body, body);
  EXPECT_EQ(back->url, k.url);
  EXPECT_EQ(back->savedAt, 42);
  EXPECT_EQ(back->validators.etag, "\"e\"");
  EXPECT_EQ(back->signature, "sig");
  std::string file = ReadText(path);
  file[file.size() - 10] ^= 1;
  WriteText(path, file);
  EXPECT_FALSE(ReadKept(path, 1 << 20));
}

TEST(PictureCache, KeepsWithinTheBudgetDroppingTheLeastRecentlyUsed) {
  TempDir d;
  // Three pictures of 1000 bytes and a budget for two of them with their headers.
  PictureCache pc(d / "pictures", 2600, 8 << 20);
  auto pic = [](int i) {
    return Kept{"http://s/p" + std::to_string(i) + ".png", 1, {}, std::string(1000, 'a' + i)};
  };
  auto age = [&](int i, int secondsAgo) {
    struct timespec t[2] = {{time(nullptr) - secondsAgo, 0}, {time(nullptr) - secondsAgo, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, pc.PathOf(pic(i).url).c_str(), t, 0), 0);
  };
  ASSERT_FALSE(pc.Store(pic(0)));
  age(0, 300);
  ASSERT_FALSE(pc.Store(pic(1)));
  age(1, 200);
  // Using the older one makes the other the one to go.
  auto used = pc.Load(pic(0).url);
  ASSERT_TRUE(used) << used.error().text();
  EXPECT_EQ(used->body, pic(0).body);
  ASSERT_FALSE(pc.Store(pic(2)));
  EXPECT_TRUE(pc.Load(pic(0).url));
  EXPECT_FALSE(pc.Load(pic(1).url));
  EXPECT_TRUE(pc.Load(pic(2).url));

  // A picture larger than the budget is not kept at all.
  ASSERT_FALSE(pc.Store(Kept{"http://s/big.png", 1, {}, std::string(3000, 'b')}));
  EXPECT_FALSE(Exists(pc.PathOf("http://s/big.png")));
  EXPECT_TRUE(pc.Load(pic(2).url));
}

TEST(PictureCache, ADamagedOrForeignFileIsAMiss) {
  TempDir d;
  PictureCache pc(d / "pictures", 1 << 20, 8 << 20);
  Kept k{"http://s/a.png", 1, {"\"e\"", ""}, "PNGDATA"};
  ASSERT_FALSE(pc.Store(k));
  std::string path = pc.PathOf(k.url);
  std::string file = ReadText(path);

  WriteText(path, file.substr(0, file.size() - 2));
  EXPECT_FALSE(pc.Load(k.url));
  EXPECT_FALSE(Exists(path)) << "a damaged file is removed, to be fetched again";

  // Another address's picture under this name (a collision) is never shown for this one.
  Kept other = k;
  other.url = "http://s/b.png";
  WriteText(path, EncodeKept(other));
  EXPECT_FALSE(pc.Load(k.url));
}

// What a write cut short by a power cut left goes before the first picture is read: nothing
// else removes it, and a later write of the same address would meet it.
TEST(PictureCache, WhatACutLeftGoesAtTheFirstRead) {
  TempDir d;
  ASSERT_FALSE(MkdirAll(d / "pictures"));
  Kept k{"http://s/a.png", 1, {}, "PNGDATA"};
  {
    PictureCache before(d / "pictures", 1 << 20, 8 << 20);
    ASSERT_FALSE(before.Store(k));
    WriteText(before.PathOf(k.url) + ".tmp", "half a pic");
  }
  PictureCache pc(d / "pictures", 1 << 20, 8 << 20);
  EXPECT_FALSE(pc.Load("http://s/other.png"));
  EXPECT_FALSE(Exists(pc.PathOf(k.url) + ".tmp"));
  EXPECT_TRUE(pc.Load(k.url));
}

}  // namespace
}  // namespace pn
