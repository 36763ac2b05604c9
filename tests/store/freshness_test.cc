#include "store/freshness.h"

#include <gtest/gtest.h>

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
  for (auto& s : steps) {
    SCOPED_TRACE(s.name);
    std::string note;
    Error e = AcceptSigned(path, s.store, s.at, s.signature, &note);
    EXPECT_EQ(!e, s.accepted) << e.text();
    EXPECT_EQ(e.Is(ErrOlderCatalog), !s.accepted);
    EXPECT_EQ(note, "");
  }
  // A folder that cannot be written does not stop a newer catalog; it is told.
  std::string note;
  EXPECT_FALSE(AcceptSigned(d / "missing/times.json", a, 7, "x", &note));
  EXPECT_NE(note, "");
}

}  // namespace
}  // namespace pn
