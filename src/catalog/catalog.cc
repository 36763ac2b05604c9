#include "catalog/catalog.h"

#include <algorithm>

#include "base/text.h"

namespace pn {

namespace {

// Decodes one object's members into fields; the first problem is kept.
class Decoder {
 public:
  Error err;

  void Str(const Json& v, const char* name, std::string* dst) {
    if (v.is_string())
      *dst = v.get<std::string>();
    else if (!v.is_null())
      Bad(v, name, "string");
  }
  void Int(const Json& v, const char* name, int64_t* dst) {
    if (v.is_null()) return;
    if (!JsonInt(v, INT64_MIN, INT64_MAX, dst)) Bad(v, name, "int64");
  }
  void Bool(const Json& v, const char* name, bool* dst) {
    if (v.is_boolean())
      *dst = v.get<bool>();
    else if (!v.is_null())
      Bad(v, name, "bool");
  }
  void When(const Json& v, const char* name, Time* dst) {
    if (v.is_null()) return;
    if (!v.is_string()) return Bad(v, name, "time");
    auto t = ParseRFC3339(v.get<std::string>());
    if (!t) {
      if (!err) err = t.error();
      return;
    }
    // Many stores write the first instant of year 1 for a time never set.
    static const Time kUnset = *ParseRFC3339("0001-01-01T00:00:00Z");
    if (*t == kUnset) return;
    *dst = *t;
  }
  void Strings(const Json& v, const char* name, std::vector<std::string>* dst) {
    if (v.is_null()) return;
    if (!v.is_array()) return Bad(v, name, "[]string");
    dst->clear();
    for (auto& e : v) {
      std::string s;
      Str(e, name, &s);
      dst->push_back(s);
    }
  }
  void Bad(const Json& v, const char* name, const char* want) {
    if (!err) err = JsonTypeError(v, name, want);
  }
};

void DecodeRelease(Decoder& d, const Json& j, Release* r) {
  if (j.is_null()) return;
  if (!j.is_object()) return d.Bad(j, "release", "Release");
  for (auto& [k, v] : j.items()) {
    if (KeyIs(k, "version"))
      d.Str(v, "version", &r->Version);
    else if (KeyIs(k, "changelog"))
      d.Str(v, "changelog", &r->Changelog);
    else if (KeyIs(k, "filename"))
      d.Str(v, "filename", &r->Filename);
    else if (KeyIs(k, "size"))
      d.Int(v, "size", &r->Size);
    else if (KeyIs(k, "sha256"))
      d.Str(v, "sha256", &r->SHA256);
    else if (KeyIs(k, "rom_url"))
      d.Str(v, "rom_url", &r->ROMURL);
    else if (KeyIs(k, "created_at"))
      d.When(v, "created_at", &r->CreatedAt);
  }
}

void DecodeGame(Decoder& d, const Json& j, Game* g) {
  if (j.is_null()) return;
  if (!j.is_object()) return d.Bad(j, "games", "Game");
  for (auto& [k, v] : j.items()) {
    if (KeyIs(k, "id"))
      d.Int(v, "id", &g->ID);
    else if (KeyIs(k, "slug"))
      d.Str(v, "slug", &g->Slug);
    else if (KeyIs(k, "title"))
      d.Str(v, "title", &g->Title);
    else if (KeyIs(k, "author"))
      d.Str(v, "author", &g->Author);
    else if (KeyIs(k, "tagline"))
      d.Str(v, "tagline", &g->Tagline);
    else if (KeyIs(k, "description"))
      d.Str(v, "description", &g->Description);
    else if (KeyIs(k, "genre"))
      d.Str(v, "genre", &g->Genre);
    else if (KeyIs(k, "vibe_coded"))
      d.Bool(v, "vibe_coded", &g->VibeCoded);
    else if (KeyIs(k, "ai_tools"))
      d.Str(v, "ai_tools", &g->AITools);
    else if (KeyIs(k, "clone_of"))
      d.Str(v, "clone_of", &g->CloneOf);
    else if (KeyIs(k, "license"))
      d.Str(v, "license", &g->License);
    else if (KeyIs(k, "source_url"))
      d.Str(v, "source_url", &g->SourceURL);
    else if (KeyIs(k, "featured"))
      d.Bool(v, "featured", &g->Featured);
    else if (KeyIs(k, "downloads"))
      d.Int(v, "downloads", &g->Downloads);
    else if (KeyIs(k, "published_at"))
      d.When(v, "published_at", &g->PublishedAt);
    else if (KeyIs(k, "updated_at"))
      d.When(v, "updated_at", &g->UpdatedAt);
    else if (KeyIs(k, "cover_url"))
      d.Str(v, "cover_url", &g->CoverURL);
    else if (KeyIs(k, "cover_thumb_url"))
      d.Str(v, "cover_thumb_url", &g->CoverThumbURL);
    else if (KeyIs(k, "screenshots"))
      d.Strings(v, "screenshots", &g->Screenshots);
    else if (KeyIs(k, "release"))
      DecodeRelease(d, v, &g->Release);
  }
}

}  // namespace

Result<Catalog> DecodeCatalog(const Json& j) {
  Catalog c;
  Decoder d;
  if (j.is_null()) return c;
  if (!j.is_object()) return Fail(JsonTypeError(j, "(root)", "Catalog"));
  for (auto& [k, v] : j.items()) {
    if (KeyIs(k, "store")) {
      d.Str(v, "store", &c.Store);
    } else if (KeyIs(k, "generated_at")) {
      d.When(v, "generated_at", &c.GeneratedAt);
    } else if (KeyIs(k, "games")) {
      if (v.is_null()) continue;
      if (!v.is_array()) {
        d.Bad(v, "games", "[]Game");
        continue;
      }
      c.Games.clear();
      for (auto& g : v) {
        c.Games.emplace_back();
        DecodeGame(d, g, &c.Games.back());
      }
    }
  }
  if (d.err) return Fail(d.err);
  return c;
}

bool TitleLess(const std::string& a, const std::string& b) {
  return ToLower(a) < ToLower(b);
}

std::vector<Game> FilterGames(const std::vector<Game>& games, Tab tab, const StatusFunc& status) {
  std::vector<Game> out;
  for (const Game& g : games) {
    if (tab == TabFeatured && !g.Featured) continue;
    if (tab == TabInstalled && status(g) == 0) continue;
    out.push_back(g);
  }
  // Sort keys once rather than lower-casing titles in every comparison.
  std::vector<size_t> idx(out.size());
  std::vector<std::string> keys(out.size());
  for (size_t i = 0; i < out.size(); ++i) idx[i] = i, keys[i] = ToLower(out[i].Title);
  auto byTitle = [&](size_t a, size_t b) { return keys[a] < keys[b]; };
  if (tab == TabAll) {
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
      if (out[a].Featured != out[b].Featured) return out[a].Featured;
      return byTitle(a, b);
    });
  } else if (tab == TabNew) {
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
      const Time &ta = out[a].PublishedAt, &tb = out[b].PublishedAt;
      if (!(ta == tb)) return Before(tb, ta);
      return byTitle(a, b);
    });
  } else {
    std::stable_sort(idx.begin(), idx.end(), byTitle);
  }
  std::vector<Game> sorted;
  sorted.reserve(out.size());
  for (size_t i : idx) sorted.push_back(std::move(out[i]));
  return sorted;
}

}  // namespace pn
