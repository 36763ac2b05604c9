// JSONTestSuite: what every JSON reader is held to, for the catalog and for the settings files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "base/json.h"
#include "catalog/catalog.h"
#include "test_paths.h"

namespace pn {
namespace {

namespace fs = std::filesystem;

struct Doc {
  std::string name, text;
};

std::vector<Doc> Suite(char kind) {
  std::vector<Doc> docs;
  for (const auto& e :
       fs::directory_iterator(fs::path(pn::testing::kTestData) / "JSONTestSuite/test_parsing")) {
    std::string name = e.path().filename().string();
    if (name[0] != kind) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    docs.push_back({name, s.str()});
  }
  return docs;
}

// A valid catalog with the document as the value of a key the catalog does not know.
std::string Embedded(const std::string& doc) {
  return R"({"store": "S", "games": [], "extra": )" + doc + "}";
}

TEST(JsonSuite, ValidDocumentsLoad) {
  auto docs = Suite('y');
  ASSERT_GT(docs.size(), 90u);
  for (const Doc& d : docs) {
    auto c = DecodeCatalog(Embedded(d.text));
    EXPECT_TRUE(c) << d.name << ": " << c.error().text();
    auto j = ParseJson(d.text);
    EXPECT_TRUE(j) << d.name << ": " << j.error().text();
  }
}

TEST(JsonSuite, InvalidDocumentsAreRefused) {
  auto docs = Suite('n');
  ASSERT_GT(docs.size(), 180u);
  for (const Doc& d : docs) {
    EXPECT_FALSE(DecodeCatalog(d.text)) << d.name;
    EXPECT_FALSE(DecodeCatalog(Embedded(d.text))) << d.name;
    EXPECT_FALSE(ParseJson(d.text)) << d.name;
  }
}

TEST(JsonSuite, ImplementationDefinedDocumentsNeverCrash) {
  auto docs = Suite('i');
  ASSERT_GT(docs.size(), 30u);
  for (const Doc& d : docs) {
    static_cast<void>(DecodeCatalog(Embedded(d.text)));
    static_cast<void>(ParseJson(d.text));
  }
}

// Anything after the document, a document cut short and a NUL byte that would end the input
// early: each is refused, and the message shows no raw bytes.
TEST(JsonSuite, TrailingAndTruncatedDocuments) {
  std::string good = R"({"store": "S", "games": [{"slug": "a", "title": "A"}]})";
  ASSERT_TRUE(DecodeCatalog(good));
  ASSERT_TRUE(DecodeCatalog(good + " \n\t\r"));
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"garbage after", good + "GARBAGE <html>"},
      {"two documents", good + good},
      {"comment after", good + "/**/"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"NUL after", good + std::string(1, '\0') + "x"},
      {"NUL inside", good.substr(0, 10) + std::string(1, '\0') + good.substr(10)},
      {"invalid UTF-8", R"({"store": "S)" + std::string("\xff\xfe") + R"(", "games": []})"},
  };
  for (auto& c : cases) {
    auto cat = DecodeCatalog(c.text);
    ASSERT_FALSE(cat) << c.name;
    for (char ch : cat.error().text()) {
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << c.name << ": " << cat.error().text();
    }
  }
  EXPECT_FALSE(ParseJson(std::string("123") + '\0'));
  EXPECT_TRUE(ParseJson("123 "));
}

// The text in pieces of at most `piece` bytes.
CatalogSource Pieces(const std::string& text, size_t piece) {
  auto at = std::make_shared<size_t>(0);
  return {[=, &text](char* buf, size_t cap) -> Result<size_t> {
            size_t n = std::min({cap, piece, text.size() - *at});
            text.copy(buf, n, *at);
            *at += n;
            return n;
          },
          [at] {
            *at = 0;
            return Error();
          }};
}

// The fast decoder and the reference one agree on every document: what each accepts, the
// catalog it makes and the words of its refusal; so does the fast one reading the text in pieces
// of a few bytes, whatever falls on their edges.
void ExpectSameAnswer(const std::string& text, const std::string& name0,
                      size_t budget = kCatalogBudget) {
  auto ref = DecodeCatalogReference(text, budget);
  for (size_t piece : {size_t{0}, size_t{1}, size_t{3}, size_t{7}}) {
    auto fast =
        piece ? DecodeCatalogFrom(Pieces(text, piece), budget) : DecodeCatalog(text, budget);
    std::string name =
        fmt::format("{} ({})", name0, piece ? fmt::format("pieces of {}", piece) : "whole");
    ASSERT_EQ(fast.has_value(), ref.has_value())
        << name << ": " << (fast ? ref.error().text() : fast.error().text());
    if (!fast) {
      EXPECT_EQ(fast.error().text(), ref.error().text()) << name;
      continue;
    }
    EXPECT_EQ(fast->Store, ref->Store) << name;
    ASSERT_EQ(fast->Games.size(), ref->Games.size()) << name;
    for (size_t i = 0; i < fast->Games.size(); ++i) {
      const Game &a = fast->Games[i], &b = ref->Games[i];
      EXPECT_EQ(std::tie(a.ID, a.Slug, a.Title, a.Featured, a.Screenshots, a.CoverURL,
                         a.CoverThumbURL, a.Release.Size, a.Release.Version, a.Author),
                std::tie(b.ID, b.Slug, b.Title, b.Featured, b.Screenshots, b.CoverURL,
                         b.CoverThumbURL, b.Release.Size, b.Release.Version, b.Author))
          << name << " game " << i;
      EXPECT_EQ(a.UpdatedAt, b.UpdatedAt) << name << " game " << i;
    }
  }
}

// A card that fails while the catalog is read: its error, not a syntax error at the cut.
TEST(JsonSuite, AReadThatFailsIsThatFailure) {
  std::string text = R"({"store": "S", "games": [{"slug": "a", "title": "A"}]})";
  auto at = std::make_shared<size_t>(0);
  CatalogSource failing{[&, at](char* buf, size_t cap) -> Result<size_t> {
                          if (*at >= 20) return Fail(Error("read: Input/output error"));
                          size_t n = std::min<size_t>(cap, 20);
                          *at += text.copy(buf, n, *at);
                          return n;
                        },
                        [at] {
                          *at = 0;
                          return Error();
                        }};
  auto c = DecodeCatalogFrom(failing);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "read: Input/output error");
}

TEST(JsonSuite, FastDecoderAnswersAsTheReference) {
  for (char kind : {'y', 'n', 'i'}) {
    for (const Doc& d : Suite(kind)) {
      ExpectSameAnswer(d.text, d.name);
      ExpectSameAnswer(Embedded(d.text), "embedded " + d.name);
    }
  }
  auto game = [](const std::string& members) {
    return R"({"store": "S", "games": [{"slug": "a", "title": "A", )" + members + "}]}";
  };
  struct {
    const char* name;
    std::string text;
    size_t budget = kCatalogBudget;
  } cases[] = {
      {"all fields", game(R"("id": 7, "featured": true, "screenshots": ["/s1", null, "/s2"],
          "updated_at": "2026-10-05T09:00:00Z", "release": {"size": 131072, "version": "1.0"})")},
      {"keys in any case", game(R"("SLUG": "b", "Cover_Thumb_URL": "/t", "cover-url": "/x",
          "Cover_URL ": "/y", "id_": 3, "rElEaSe": {"SIZE": 5, "Version": "2"})")},
      {"largest id", game(R"("id": 9223372036854775807)")},
      {"id past int64", game(R"("id": 9223372036854775808)")},
      {"id below int64", game(R"("id": -9223372036854775809)")},
      {"fraction id", game(R"("id": 1.0)")},
      {"exponent id", game(R"("id": 1e2)")},
      {"huge exponent elsewhere", game(R"("x": 1e400)")},
      {"negative zero", game(R"("id": -0)")},
      {"string id", game(R"("id": "7")")},
      {"bool title", game(R"("featured": "yes")")},
      {"type error, then a syntax error", game(R"("id": "7", "title": tru)")},
      {"bad time", game(R"("updated_at": "yesterday")")},
      {"escaped pair", game(R"("author": "\ud83d\ude00 \u00e9\n\u0000")")},
      {"lone low surrogate", game(R"("author": "\udc00")")},
      {"lone low surrogate as key", game(R"("\udfaa": 1)")},
      {"lone high surrogate", game(R"("author": "\ud800x")")},
      {"overlong encoding", game("\"author\": \"\xc0\xaf\"")},
      {"encoded surrogate", game("\"author\": \"\xed\xa0\x80\"")},
      {"cut character", game("\"author\": \"\xe2\x82\"")},
      {"byte order mark", "\xef\xbb\xbf" + game(R"("id": 1)")},
      {"nested too deep", game(R"("x": )" + std::string(300, '[') + std::string(300, ']'))},
      {"over budget", game(R"("description": ")" + std::string(5000, 'd') + "\""), 4096},
      // What stops the decode early comes before a NUL byte, which refuses the whole text.
      {"nested too deep, then a NUL",
       game(R"("x": )" + std::string(300, '[') + std::string("\0", 1) + std::string(300, ']'))},
      {"over budget, then a NUL",
       game(R"("description": ")" + std::string(5000, 'd') + "\", \"x\": \"" +
            std::string("\0", 1) + "\""),
       4096},
  };
  for (auto& c : cases) ExpectSameAnswer(c.text, c.name, c.budget);

  // Strings are scanned several bytes at a time and the space between tokens skipped a word at a
  // time: each character that ends or spoils a plain run, at each place of a long title, and
  // runs of blanks of every length around the members.
  const std::string odd[] = {"\t",        "\x01",      "\x1f",     R"(\")", R"(\\)",    R"(\n)",
                             R"(\u00e9)", R"(\udc00)", "\xc3\xa9", "\xff",  "\xe2\x82", "\x7f"};
  for (const std::string& o : odd) {
    for (size_t at = 0; at <= 20; ++at) {
      std::string title = std::string(at, 'x') + o + std::string(20 - at, 'y');
      ExpectSameAnswer(game(R"("author": "z", "title": ")" + title + "\""),
                       fmt::format("{:?} at {}", o, at));
    }
  }
  for (size_t n = 0; n <= 12; ++n) {
    std::string sp(n, ' ');
    for (const std::string& ws : {sp, "\n" + sp, sp + "\t" + sp, "\r\n" + sp + "\n"}) {
      ExpectSameAnswer(ws + R"({"store":)" + ws + R"("S",)" + ws + R"("games": [)" + ws +
                           R"({"slug": "a", "title":)" + ws + R"("A")" + ws + "}]" + ws + "}" + ws,
                       fmt::format("{} blanks", n));
    }
  }
}

}  // namespace
}  // namespace pn
