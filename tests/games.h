// The games and catalogs tests are made of, and a catalog's JSON as a store serves it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/hash.h"
#include "base/time.h"
#include "catalog/catalog.h"

namespace pn::testing {

// Game i of a test catalog: slug "g<i>", title "Game A", "Game B"..., release "1" in
// "<title>.gba".
inline Game MakeGame(int i) {
  Game g;
  g.Slug = "g" + std::to_string(i);
  g.Title = "Game " + std::string(1, static_cast<char>('A' + i));
  g.Release.Filename = g.Title + ".gba";
  g.Release.Version = "1";
  return g;
}

// A release of slug in filename at version, with its hash when one is given.
inline Game MakeRelease(const std::string& slug, const std::string& filename,
                        const std::string& version, const std::string& sha = "") {
  Game g;
  g.Slug = slug;
  g.Title = slug;
  g.Release.Filename = filename;
  g.Release.Version = version;
  g.Release.SHA256 = sha;
  return g;
}

// g whose release is rom's bytes: its size and hash.
inline Game WithRom(Game g, const std::string& rom) {
  g.Release.Size = static_cast<int64_t>(rom.size());
  g.Release.SHA256 = Sha256Hex(rom);
  return g;
}

inline Catalog MakeCatalog(std::vector<Game> games, std::string store = "S") {
  Catalog c;
  c.Store = std::move(store);
  c.Games = std::move(games);
  return c;
}

inline Catalog MakeCatalog(int n) {
  std::vector<Game> games;
  for (int i = 0; i < n; ++i) games.push_back(MakeGame(i));
  return MakeCatalog(std::move(games), "Test");
}

// The catalog as a store's JSON: the fields a test sets (empty ones left out).
inline std::string CatalogJson(const Catalog& c) {
  using nlohmann::json;
  auto put = [](json& o, const char* k, std::string_view v) {
    if (!v.empty()) o[k] = v;
  };
  auto putTime = [](json& o, const char* k, const Time& t) {
    if (t != Time{}) o[k] = FormatRFC3339(t);
  };
  json games = json::array();
  for (const Game& g : c.Games) {
    json o;
    if (g.ID) o["id"] = g.ID;
    put(o, "slug", g.Slug);
    put(o, "title", g.Title);
    put(o, "author", g.Author);
    put(o, "tagline", g.Tagline);
    put(o, "description", g.Description);
    put(o, "genre", g.Genre);
    if (g.VibeCoded) o["vibe_coded"] = true;
    put(o, "ai_tools", g.AITools);
    put(o, "clone_of", g.CloneOf);
    put(o, "license", g.License);
    put(o, "source_url", g.SourceURL);
    if (g.Featured) o["featured"] = true;
    if (g.Downloads) o["downloads"] = g.Downloads;
    putTime(o, "published_at", g.PublishedAt);
    putTime(o, "updated_at", g.UpdatedAt);
    put(o, "cover_url", g.CoverURL);
    put(o, "cover_thumb_url", g.CoverThumbURL);
    if (!g.Screenshots.empty()) o["screenshots"] = g.Screenshots;
    json r = json::object();
    put(r, "version", g.Release.Version);
    put(r, "changelog", g.Release.Changelog);
    put(r, "filename", g.Release.Filename);
    if (g.Release.Size) r["size"] = g.Release.Size;
    put(r, "sha256", g.Release.SHA256);
    put(r, "rom_url", g.Release.ROMURL);
    putTime(r, "created_at", g.Release.CreatedAt);
    o["release"] = r;
    games.push_back(o);
  }
  json doc = {{"games", games}};
  put(doc, "store", c.Store);
  putTime(doc, "generated_at", c.GeneratedAt);
  return doc.dump();
}

}  // namespace pn::testing
