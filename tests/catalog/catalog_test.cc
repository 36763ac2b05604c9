#include <gtest/gtest.h>

#include "catalog/catalog.h"

namespace pn {
namespace {

using V = std::vector<Str>;

TEST(Catalog, Decode) {
  auto c = DecodeCatalog(R"({"store": "Shelf", "generated_at": "2026-10-01T00:00:00Z", "extra": [1],
    "games": [{"id": 7, "slug": "s", "screenshots": ["w.png", "x.png", "y.png", "z.png"],
      "title": "T", "vibe_coded": true, "downloads": 12345,
      "screenshots": ["a.png", null, "b.png"], "unknown": {"x": [1, {"title": 2}]},
      "published_at": null, "updated_at": "0001-01-01T00:00:00Z", "Title": "Later wins",
      "release": {"version": "v1.2", "size": 131072, "sha256": "AB", "created_at": "2026-09-30T10:00:00.25+02:00"}},
      null]}  
  )");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Store, "Shelf");
  ASSERT_EQ(c->Games.size(), 2u);
  const Game& g = c->Games[0];
  EXPECT_EQ(g.ID, 7);
  EXPECT_EQ(g.Title, "Later wins");
  EXPECT_TRUE(g.VibeCoded);
  EXPECT_EQ(g.Downloads, 12345);
  EXPECT_EQ(g.Screenshots, (V{"a.png", "", "b.png"}));
  EXPECT_TRUE(g.PublishedAt.IsZero());
  EXPECT_TRUE(g.UpdatedAt.IsZero());  // the zero time of many stores means unset
  EXPECT_EQ(g.Release.Size, 131072);
  EXPECT_EQ(FormatRFC3339(g.Release.CreatedAt), "2026-09-30T10:00:00.25+02:00");
  EXPECT_TRUE(c->Games[1].Slug.empty());  // a null game is an empty record

  ASSERT_TRUE(DecodeCatalog("null"));
  struct Case {
    const char* doc;
    const char* error;  // the start of the message
  };
  for (const Case& k : std::vector<Case>{
           {R"({"games": [{"published_at": "yesterday"}]})", "parsing time"},
           {R"({"games": [{"downloads": "many"}]})",
            R"(json: cannot unmarshal string into field "downloads" of type int64)"},
           {R"({"games": [{"downloads": 1.5}]})",
            R"(json: cannot unmarshal number into field "downloads")"},
           {R"({"games": [{"size": 1, "release": {"size": 18446744073709551615}}]})",
            R"(json: cannot unmarshal number into field "size" of type int64)"},
           {R"({"games": {}})",
            R"(json: cannot unmarshal object into field "games" of type []Game)"},
           {R"({"games": [{"screenshots": ["a", 3]}]})",
            R"(json: cannot unmarshal number into field "screenshots" of type string)"},
           {R"({"games": [{"release": []}]})",
            R"(json: cannot unmarshal array into field "release")"},
           {"[1]", R"x(json: cannot unmarshal array into field "(root)" of type Catalog)x"},
           // A syntax error anywhere wins over a type error before it.
           {R"({"games": {}, "store": })", "parse error"},
           {R"({"games": [)", "parse error"},
           {"", "parse error"},
       }) {
    auto r = DecodeCatalog(k.doc);
    ASSERT_FALSE(r) << k.doc;
    EXPECT_EQ(r.error().text().rfind(k.error, 0), 0u) << k.doc << " -> " << r.error().text();
  }
  std::string deep = "{\"games\": [{\"unknown\": " + std::string(300, '[');
  EXPECT_EQ(DecodeCatalog(deep).error().text(), "nested deeper than 256 levels");
}

TEST(Catalog, MemoryBudget) {
  // Tiny records cost far more decoded than on the wire: refused before they fill the memory.
  std::string tiny = "{\"games\": [{}";
  for (int i = 0; i < 20000; ++i) tiny += ",{}";
  tiny += "]}";
  // About 60 KB of text holding 20001 empty games exceeds a budget of 4 MiB; the default budget at
  // the end takes the same text.
  auto r = DecodeCatalog(tiny, 4 << 20);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCatalogTooLarge));
  // Long texts count too.
  std::string big = R"({"games": [{"description": ")" + std::string(3 << 20, 'x') + R"("}]})";
  EXPECT_TRUE(DecodeCatalog(big, 2 << 20).error().Is(ErrCatalogTooLarge));
  // The 3 MiB description fits 4 MiB, so a text must not be charged twice.
  EXPECT_TRUE(DecodeCatalog(big, 4 << 20));
  EXPECT_TRUE(DecodeCatalog(tiny));
}

}  // namespace
}  // namespace pn
