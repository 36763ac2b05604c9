// JSONTestSuite: what every JSON reader is held to, for the catalog and for the settings files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "catalog/catalog.h"

namespace pn {
namespace {

namespace fs = std::filesystem;

struct Doc {
  std::string name, text;
};

std::vector<Doc> Suite(char kind) {
  std::vector<Doc> docs;
  for (const auto& e :
       fs::directory_iterator(fs::path(PN_TESTDATA) / "JSONTestSuite/test_parsing")) {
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

}  // namespace
}  // namespace pn
