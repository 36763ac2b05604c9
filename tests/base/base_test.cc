#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/queue.h"
#include "base/text.h"
#include "base/time.h"
#include "testutil.h"

namespace pn {
namespace {

// Is() follows the chain to one particular error value, not to its text. The %w in the format
// stays literal in the message while its argument still joins the chain, so callers can match the
// sentinel through three layers.
TEST(Error, WrapPrintsPrefixAndCauseAndKeepsChain) {
  const Error sentinel("checksum mismatch");
  Error inner("%w detail", sentinel);
  Error outer = Error::Wrap("installed.json", Error::Wrap("move into place", inner));
  EXPECT_EQ(outer.text(), "installed.json: move into place: %w detail");
  EXPECT_TRUE(outer.Is(sentinel));
  EXPECT_FALSE(outer.Is(Error("checksum mismatch")));  // same text, other value
  EXPECT_FALSE(Error().Is(sentinel));
}

TEST(Error, NotExistIsFoundThroughWrapping) {
  auto r = ReadFile("/nonexistent/pn-file");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsNotExist(Error::Wrap("config", r.error())));
  EXPECT_EQ(r.error().text(), "open /nonexistent/pn-file: no such file or directory");
  // Being refused access is a different failure from the file being absent.
  EXPECT_FALSE(IsNotExist(Error::Errno(EACCES)));
}

// Printable UTF-8 passes through unchanged, while control characters, DEL and invalid bytes become
// escapes. The no-break space is valid UTF-8 but is escaped too, because it would look like a
// plain space.
TEST(Text, Quote) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\n", R"("tab\tnl\n")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"caf\xc3\xa9 \xe2\x80\xa6", "\"caf\xc3\xa9 \xe2\x80\xa6\""},
      {"bad\xff", R"("bad\xff")"},
      {"\xc2\xa0", R"("\u00a0")"},
  };
  for (auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
  EXPECT_EQ(QuoteList({"a", "b c"}), R"(["a" "b c"])");
  EXPECT_EQ(QuoteList({}), "[]");
  EXPECT_EQ(PlainList({"x", "y"}), "[x y]");
}

TEST(Json, DepthIsBoundedAndErrorsStayShort) {
  // Deep enough that a parser recursing without a limit could exhaust the stack. The bound is
  // inclusive: 256 levels parse, as the next document shows.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto d = ParseJson(deep);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "nested deeper than 256 levels");
  std::string ok = std::string(256, '[') + std::string(256, ']');
  EXPECT_TRUE(ParseJson(ok));
  // An unterminated string of 1 MiB: the message must not carry the whole token, so it is capped
  // at 203 bytes.
  auto longTok = ParseJson("[\"" + std::string(1 << 20, 'x'));
  ASSERT_FALSE(longTok);
  EXPECT_LE(longTok.error().text().size(), 203u);
  EXPECT_EQ(longTok.error().text().rfind("parse error", 0), 0u) << longTok.error().text();
  // Trailing text: refused unless allowed.
  EXPECT_FALSE(ParseJson("{} x"));
  EXPECT_TRUE(ParseJson("{} x", true));
}

TEST(Text, JsonQuoteEscapesMarkup) {
  EXPECT_EQ(JsonQuote("<a & b>\n\"\x01"), R"("\u003ca \u0026 b\u003e\n\"\u0001")");
}

TEST(Text, TrimAndLower) {
  // Unicode spaces are trimmed as well as ASCII ones: U+2003 in front and U+0085 at the end.
  EXPECT_EQ(TrimSpace("\xe2\x80\x83 MUOS \t\n\xc2\x85"), "MUOS");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(ToLower("MUOS \xc3\x89T\xc3\x89"), "muos \xc3\xa9t\xc3\xa9");
}

TEST(Text, FoldForSearch) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"Pok\xc3\xa9mon", "pokemon"},   // precomposed é
      {"Poke\xcc\x81mon", "pokemon"},  // e and a combining acute
      {"\xc3\x89"
       "COLE Cr\xc3\xaa"
       "pe",
       "ecole crepe"},
      {"\xef\xbc\xb0\xef\xbd\x8f\xef\xbd\x8b\xc3\xa9", "poke"},  // full-width forms
      {"Stra\xc3\x9f"
       "e",
       "strasse"},
      {"\xce\x9f\xce\xb4\xcf\x8d\xcf\x83\xcf\x83\xce\xb5\xce\xb9\xce\xb1",
       "\xce\xbf\xce\xb4\xcf\x85\xcf\x83\xcf\x83\xce\xb5\xce\xb9\xce\xb1"},  // Greek tonos
      {"\xed\x95\x9c\xea\xb8\x80", "\xed\x95\x9c\xea\xb8\x80"},              // Hangul stays whole
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},  // an invalid byte
      // Letters without a decomposition, in either case, beside ones with one.
      {"\u017b\u00f3\u0142w \u0141\u00f3d\u017a", "zolw lodz"},
      {"\u00c6r\u00f8 \u00e6\u00d8", "aero aeo"},
      {"\u0152uvre s\u0153ur", "oeuvre soeur"},
      {"\u1e9e\u00df", "ssss"},
      {"\u0110akovo \u0111 \u00d0\u00f0", "dakovo d dd"},
      {"\u00de\u00f3r \u00fe", "thor th"},
      {"I\u0131\u0130", "iii"},
      {"\u0127", "\u0127"},  // not one of them
  };
  for (const auto& c : cases) EXPECT_EQ(FoldForSearch(c.in), c.out) << c.in;
}

// Plain ASCII folds without utf8proc to the key utf8proc gives.
TEST(Text, FoldForSearchOfASCIIIsTheFullFold) {
  std::vector<std::string> texts = {"",          "Zelda II", "MiXeD 123 !?@[`{~",
                                    "tab\there", "AZaz09",   std::string("nul\0inside", 10)};
  for (int c = 0; c < 0x80; ++c) texts.emplace_back(1, static_cast<char>(c));
  // The titles of a made-up catalog: any ASCII, printable or not.
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    std::string t(1 + rng() % 30, ' ');
    for (char& ch : t) ch = static_cast<char>(rng() % 0x80);
    texts.push_back(t);
  }
  for (const std::string& t : texts) EXPECT_EQ(FoldForSearch(t), FoldForSearchFully(t)) << Quote(t);
}

// Texts given back whole and in order, the empty ones and the first included.
TEST(Text, TextTableKeepsEachText) {
  const std::vector<std::string> texts = {"", "moss knight", "", "pok\xc3\xa9mon", "a"};
  TextTable t;
  t.reserve(texts.size());
  for (auto& s : texts) t.push_back(s);
  ASSERT_EQ(t.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(t[i], texts[i]) << i;
  // Clearing must also forget where the old texts ended, or the first text pushed afterwards would
  // not come back at index 0.
  t.clear();
  t.push_back("again");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], "again");
}

// Both bounds are inclusive, and the last flag says whether a leading sign is accepted, so +7
// parses with it and is refused without. The whole text must be digits after the sign. INT64_MIN
// has a magnitude one above INT64_MAX, so a parser that built the positive number first would
// overflow on it.
TEST(Text, ParseInt) {
  struct {
    const char* s;
    int64_t lo, hi;
    bool sign;
    std::optional<int64_t> want;
  } cases[] = {
      {"42", 0, 100, true, 42},
      {"-42", -100, 100, true, -42},
      {"+7", 0, 9, true, 7},
      {"+7", 0, 9, false, std::nullopt},
      {"007", 0, 9, false, 7},
      {"", 0, 9, true, std::nullopt},
      {"-", -9, 9, true, std::nullopt},
      {" 1", 0, 9, true, std::nullopt},
      {"1a", 0, 99, true, std::nullopt},
      {"101", 0, 100, true, std::nullopt},
      {"9223372036854775807", 0, INT64_MAX, true, INT64_MAX},
      {"9223372036854775808", 0, INT64_MAX, true, std::nullopt},
      {"-9223372036854775808", INT64_MIN, 0, true, INT64_MIN},
      {"99999999999999999999", 0, INT64_MAX, true, std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(ParseInt(c.s, c.lo, c.hi, c.sign), c.want) << c.s;
}

// The offset survives the round trip instead of being converted to UTC, and trailing zeros of the
// fraction are dropped: .500000000 prints as .5.
TEST(Time, RFC3339RoundTrip) {
  struct {
    std::string in, out;
  } cases[] = {
      {"2026-10-14T12:00:00Z", "2026-10-14T12:00:00Z"},
      {"2026-10-14T12:00:00.500000000Z", "2026-10-14T12:00:00.5Z"},
      {"2026-10-14T12:00:00.123456789+01:30", "2026-10-14T12:00:00.123456789+01:30"},
      {"1999-12-31T23:59:59-08:00", "1999-12-31T23:59:59-08:00"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
  };
  for (auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(FormatRFC3339(*t), c.out);
  }
  // Refused among others: 29 February in a year that is not a leap year, a point with no digits
  // after it, and an offset without its colon.
  for (const char* bad :
       {"2026-10-14", "2026-10-14 12:00:00Z", "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
        "2026-10-14T12:00:00", "2026-10-14T12:00:00.Z", "2026-10-14T12:00:00+0100", "yesterday"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

TEST(Time, InstantsCompareAcrossOffsets) {
  auto a = *ParseRFC3339("2026-01-01T12:00:00Z");
  auto b = *ParseRFC3339("2026-01-01T13:00:00+01:00");
  auto c = *ParseRFC3339("2026-01-01T12:00:00.000000001Z");
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(Before(a, c));
  EXPECT_TRUE(Before(Time{}, a));  // the zero time is earliest
  // Unix seconds: midnight UTC that day is 1767225600, plus 12 hours of 3600 seconds.
  EXPECT_EQ(a.sec, 1767268800);
}

TEST(Log, LineFormat) {
  // The prefix is printed in local time, so the zone is fixed before the first line is formatted.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(LogPrefix(1767268800123456), "2026/01/01 12:00:00.123456 ");
  std::ostringstream os;
  Logger log(os);
  log.Line("hello");
  log.Line("world\n");
  std::string s = os.str();
  // Each prefix takes 27 bytes and each text 6 with its newline, which Line adds only where it is
  // missing: 54 + 12 = 66.
  ASSERT_EQ(s.size(), 2 * 27 + 12u);
  EXPECT_EQ(s.substr(27, 6), "hello\n");
  EXPECT_EQ(s.substr(27 + 6 + 27), "world\n");
}

TEST(Context, CancelAndDeadline) {
  Context::CancelFunc cancel;
  auto parent = Context::Background().WithCancel(&cancel);
  Context::CancelFunc c2;
  auto child = parent.WithTimeout(std::chrono::hours(1), &c2);
  EXPECT_FALSE(child.Err());
  // Cancelling the parent reaches the child, whose own deadline is still an hour away.
  cancel();
  EXPECT_TRUE(child.Err().Is(ErrCanceled));

  Context::CancelFunc c3;
  auto dl = Context::Background().WithTimeout(std::chrono::milliseconds(20), &c3);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(dl.Err().Is(ErrDeadlineExceeded));
  c3();  // a later cancel does not change the reason
  EXPECT_TRUE(dl.Err().Is(ErrDeadlineExceeded));
  EXPECT_NE(dl.Err().text().find("deadline"), std::string::npos);
}

TEST(Queue, TryPushDropsWhenFullAndPushWaits) {
  auto n = std::make_shared<Notifier>();
  BoundedQueue<int> q(2, n);
  // Read before the pushes, so that a changed number proves they signalled the notifier.
  uint64_t seen = n->Seq();
  EXPECT_TRUE(q.TryPush(1));
  EXPECT_TRUE(q.TryPush(2));
  EXPECT_FALSE(q.TryPush(3));
  EXPECT_NE(n->Seq(), seen);
  std::thread t([&] { q.Push(4); });  // blocks until there is room
  // Popping 1 makes room for the waiting 4. The order holds whether the thread reaches Push before
  // or after this pop, and the join ensures that 4 is queued before TryPop looks for it.
  EXPECT_EQ(*q.PopUntil(std::chrono::steady_clock::now() + std::chrono::seconds(1)), 1);
  t.join();
  EXPECT_EQ(*q.TryPop(), 2);
  EXPECT_EQ(*q.TryPop(), 4);
  EXPECT_FALSE(q.TryPop());
}

TEST(Fs, WriteAtomicLeavesNoTmp) {
  pn::testing::TempDir d;
  std::string p = d / "sub/f.json";
  ASSERT_FALSE(MkdirAll(DirName(p)));
  ASSERT_FALSE(WriteAtomic(p, "one"));
  ASSERT_FALSE(WriteAtomic(p, "two"));
  EXPECT_EQ(pn::testing::ReadText(p), "two");
  EXPECT_FALSE(pn::testing::Exists(p + ".tmp"));
  EXPECT_TRUE(WriteAtomic(d / "missing/f", "x"));

  // Bytes made as they are written: all of them land; a maker that fails half way leaves the
  // file as it was and no ".tmp".
  auto pieces = [](int failAt) {
    return [failAt](const WriteFunc& write) {
      for (int i = 0; i < 3; ++i) {
        if (i == failAt) return Error("made no more");
        if (Error e = write(std::string(1, static_cast<char>('a' + i)))) return e;
      }
      return Error();
    };
  };
  ASSERT_FALSE(WriteAtomic(p, pieces(-1)));
  EXPECT_EQ(pn::testing::ReadText(p), "abc");
  EXPECT_EQ(WriteAtomic(p, pieces(1)).text(), "made no more");
  EXPECT_EQ(pn::testing::ReadText(p), "abc");
  EXPECT_FALSE(pn::testing::Exists(p + ".tmp"));
  ASSERT_FALSE(WriteAtomic(p, "two"));

  // A bounded read takes a file of exactly the bound and refuses one byte more.
  EXPECT_EQ(ReadFile(p, 3).value_or(""), "two");
  auto over = ReadFile(p, 2);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().text().find("larger than 2 bytes"), std::string::npos)
      << over.error().text();
  EXPECT_FALSE(RemoveTree(d / "sub"));
  EXPECT_FALSE(pn::testing::Exists(d / "sub"));
  EXPECT_FALSE(RemoveTree(d / "sub")) << "what is not there counts as removed";

  // The room of a folder not made yet is that of the nearest one that is.
  auto free = FreeSpace(d / "not/made/yet");
  ASSERT_TRUE(free) << free.error().text();
  EXPECT_GT(*free, 0);
}

}  // namespace
}  // namespace pn
