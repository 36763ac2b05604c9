#include "store/freshness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testutil.h"

namespace pn {
namespace {

// Each step against what the steps before accepted.
TEST(Freshness, OnlyNewerOrTheSameCatalogIsAccepted) {
  pn::testing::TempDir d;
  const std::string path = SignedTimesPath(d.path()), a = "http://a/api/v1/catalog";
  struct {
    const char* name;
    std::string store;
    std::optional<int64_t> at;
    std::string signature;  // its second line tells one catalog from another
    bool accepted;
  } steps[] = {
      {"an unstamped signature, nothing known", a, std::nullopt, "u\nOLD\n", true},
      {"the first stamped", a, 100, "u\nONE\nt\n", true},
      {"the same again", a, 100, "u\nONE\nt\n", true},
      {"the same time, other bytes", a, 100, "u\nTWO\nt\n", false},
      {"older", a, 99, "u\nZERO\n", false},
      {"unstamped after a stamped one", a, std::nullopt, "u\nOLD\n", false},
      {"another store has its own", "http://b/api/v1/catalog", 5, "u\nB\n", true},
      {"newer", a, 101, "u\nTWO\nt\n", true},
      {"what was the newest is older now", a, 100, "u\nONE\nt\n", false},
  };
  const SignedFloor floor{{"K"}, std::nullopt, ""};
  for (auto& s : steps) {
    SCOPED_TRACE(s.name);
    std::vector<std::string> notes;
    Error e = AcceptSigned(path, {s.store, s.at, "K", s.signature}, floor, &notes);
    EXPECT_EQ(!e, s.accepted) << e.text();
    EXPECT_EQ(e.Is(ErrOlderCatalog), !s.accepted);
    EXPECT_EQ(notes, std::vector<std::string>{});
  }
  // A folder that cannot be written does not stop a newer catalog; it is told.
  std::vector<std::string> notes;
  EXPECT_FALSE(AcceptSigned(d / "missing/times.json", {a, 7, "K", "x"}, floor, &notes));
  EXPECT_EQ(notes.size(), 1u);
}

// A build gone back to reads only the entry's own record: it holds the newest accepted, and here,
// naming its key, it binds no more than that key's record does.
TEST(Freshness, AnEarlierBuildStillReadsTheNewestTime) {
  pn::testing::TempDir d;
  const std::string path = SignedTimesPath(d.path()), a = "http://a/api/v1/catalog";
  std::vector<std::string> notes;
  ASSERT_FALSE(AcceptSigned(path, {a, 100, "OLDKEY", "u\nONE\n"}, {{"OLDKEY"}, {}, ""}, &notes));
  ASSERT_FALSE(AcceptSigned(path, {a, 200, "NEWKEY", "u\nTWO\n"}, {{"NEWKEY"}, {}, ""}, &notes));
  auto j = nlohmann::json::parse(pn::testing::ReadText(path));
  EXPECT_EQ(j[a]["timestamp"], 200);
  EXPECT_EQ(j[a]["signature"], "TWO");
  // The old key back alone: its own record, not the copy of the new key's, is what binds.
  EXPECT_FALSE(AcceptSigned(path, {a, 150, "OLDKEY", "u\nMID\n"}, {{"OLDKEY"}, {}, ""}, &notes));
  EXPECT_TRUE(AcceptSigned(path, {a, 99, "OLDKEY", "u\nZERO\n"}, {{"OLDKEY"}, {}, ""}, &notes));
  EXPECT_EQ(notes, std::vector<std::string>{});
}

// A signature file whose trusted comment carries at, its second line sig.
std::string SigAt(const std::string& sig, int64_t at) {
  return "untrusted comment: x\n" + sig + "\ntrusted comment: timestamp:" + std::to_string(at) +
         "\tfile:catalog.json\thashed\nG\n";
}

// What binds a document: the records of keys trusted now that are not far ahead of a clock that
// can judge, an earlier build's record of no named key under the same rule, and the kept copy.
TEST(Freshness, WhatBindsIsTrustedAndNotFarAhead) {
  const std::string a = "http://a/api/v1/catalog";
  const int64_t now = 1800000000, day = kFutureSlack;
  auto earlier = [&](const std::string& at) {
    return "{\"" + a + "\": {\"timestamp\": " + at + ", \"signature\": \"OLD\"}}";
  };
  const std::string byB = "{\"" + a +
                          "\": {\"keys\": {\"B\": {\"timestamp\": " + std::to_string(now) +
                          ", \"signature\": \"BS\"}}}}";
  struct {
    const char* name;
    std::string file;  // signed_catalogs.json before; "" for none
    std::vector<std::string> keys;
    std::optional<int64_t> clock;
    std::string kept;            // the kept copy's signature
    std::optional<int64_t> at;   // the document's, signed by A with line "NEW"
    const char* refused;         // nullptr: accepted
    const char* told = nullptr;  // in the notes
    bool recorded = false;       // under A afterwards
  } cases[] = {
      {"an earlier build's record binds", earlier("200"), {"A"}, now, "", 150, "signed at 200"},
      {"and after it", earlier("200"), {"A"}, now, "", 201, nullptr, nullptr, true},
      {"an earlier build's record far ahead of the clock",
       earlier("9223372036854775807"),
       {"A"},
       now,
       "",
       now - 5,
       nullptr,
       "no longer binds",
       true},
      {"the same past what a signed time can be",
       earlier("18446744073709551615"),
       {"A"},
       now,
       "",
       now - 5,
       nullptr,
       "no longer binds",
       true},
      {"the same with a clock that cannot judge",
       earlier("9223372036854775807"),
       {"A"},
       std::nullopt,
       "",
       now - 5,
       "signed at 9223372036854775807"},
      {"a record a day ahead still binds",
       earlier(std::to_string(now + day)),
       {"A"},
       now,
       "",
       now,
       "signed at"},
      {"another trusted key's record binds", byB, {"A", "B"}, now, "", now - 1, "signed at"},
      {"a removed key's record does not", byB, {"A"}, now, "", now - 1, nullptr, nullptr, true},
      {"signed more than a day ahead", "", {"A"}, now, "", now + day + 1, "signed in the future"},
      {"signed a day ahead", "", {"A"}, now, "", now + day, nullptr, nullptr, true},
      {"far ahead, with a clock that cannot judge",
       "",
       {"A"},
       std::nullopt,
       "",
       now + 100 * day,
       nullptr,
       nullptr,
       true},
      {"no record: the kept copy binds",
       "",
       {"A"},
       now,
       SigAt("KEPT", 300),
       299,
       "kept on the card"},
      {"the kept copy's time with other contents",
       "",
       {"A"},
       now,
       SigAt("KEPT", 300),
       300,
       "with other contents"},
      {"the kept copy itself", "", {"A"}, now, SigAt("NEW", 300), 300, nullptr, nullptr, true},
      {"a damaged record: the kept copy binds",
       "{\"" + a + "\": {\"timest",
       {"A"},
       now,
       SigAt("KEPT", 300),
       299,
       "kept on the card",
       "damaged"},
      {"a damaged record is written anew",
       "[1]",
       {"A"},
       now,
       SigAt("KEPT", 300),
       301,
       nullptr,
       "damaged",
       true},
      {"no time after a timed kept copy",
       "",
       {"A"},
       now,
       SigAt("KEPT", 300),
       std::nullopt,
       "carries no time"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    pn::testing::TempDir d;
    const std::string path = SignedTimesPath(d.path());
    if (!c.file.empty()) pn::testing::WriteText(path, c.file);
    std::vector<std::string> notes;
    Error e = AcceptSigned(path, {a, c.at, "A", "u\nNEW\n"}, {c.keys, c.clock, c.kept}, &notes);
    if (c.refused) {
      ASSERT_TRUE(e);
      EXPECT_NE(e.text().find(c.refused), std::string::npos) << e.text();
      EXPECT_TRUE(e.Is(ErrOlderCatalog) || e.Is(ErrSignedInFuture)) << e.text();
    } else {
      EXPECT_FALSE(e) << e.text();
    }
    std::string all;
    for (auto& n : notes) all += n + "\n";
    if (c.told)
      EXPECT_NE(all.find(c.told), std::string::npos) << all;
    else
      EXPECT_EQ(all, "");
    std::string after = pn::testing::Exists(path) ? pn::testing::ReadText(path) : "";
    if (c.recorded) {
      EXPECT_NE(after.find("\"A\": {\n        \"signature\": \"NEW\""), std::string::npos) << after;
      // What bound no longer and what was superseded is gone; other keys' records stay.
      EXPECT_EQ(after.find("OLD"), std::string::npos) << after;
      EXPECT_EQ(after.find("BS") != std::string::npos, c.file == byB) << after;
    } else {
      EXPECT_EQ(after, c.file);
    }
  }
}

}  // namespace
}  // namespace pn
