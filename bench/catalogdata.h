// The games of the benchmarks' catalogs, of realistic size, as the store's JSON.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace bench {

using Json = nlohmann::ordered_json;

inline Json Game(int i, const std::string& title, const std::string& romSha, int64_t romSize) {
  std::string slug = fmt::format("game-{:05}", i);
  Json rel = {{"version", fmt::format("1.{}", i % 7)},
              {"changelog", "Smoother scrolling, two new levels and a fix for the save slot."},
              {"filename", title.substr(0, 40) + ".gba"},
              {"size", romSize},
              {"sha256", romSha},
              {"rom_url", ""},
              {"created_at", "2026-10-01T12:00:00Z"}};
  return {{"id", i + 1},
          {"slug", slug},
          {"title", title},
          {"author", fmt::format("Author {}", i % 97)},
          {"tagline", "A short homebrew adventure with tight controls and secret rooms."},
          {"description",
           fmt::format("{} is a homebrew Game Boy Advance game. Explore twelve hand-made levels, "
                       "find the hidden rooms, and beat the clock in time-attack mode. Built with "
                       "a small engine in C; the source is on the author's page. Works on every "
                       "handheld that runs GBA games at full speed.\n\nVersion notes: smoother "
                       "scrolling, two new levels, and a fix for the save slot on some carts.",
                       title)},
          {"genre", i % 3 ? "Platformer" : "Puzzle"},
          {"vibe_coded", i % 5 == 0},
          {"ai_tools", i % 5 == 0 ? "a code assistant" : ""},
          {"clone_of", ""},
          {"license", "MIT"},
          {"source_url", fmt::format("https://example.org/src/{}", slug)},
          {"featured", i % 11 == 0},
          {"downloads", (i * 7919) % 20000},
          {"published_at", fmt::format("2026-{:02}-{:02}T10:00:00Z", 1 + i % 12, 1 + i % 28)},
          {"updated_at", "2026-10-05T09:00:00Z"},
          {"cover_url", "/media/cover.png"},
          {"cover_thumb_url", "/media/thumb.png"},
          {"screenshots", {"/media/shot.png"}},
          {"release", rel}};
}

inline Json CatalogDocument(const Json& games) {
  return {{"store", "Bench Shelf"}, {"generated_at", "2026-10-14T08:00:00Z"}, {"games", games}};
}

// The document of n games titled "Bench Game 00000"...
inline std::string CatalogText(int n) {
  Json games = Json::array();
  for (int i = 0; i < n; ++i) {
    games.push_back(Game(i, fmt::format("Bench Game {:05}", i), std::string(64, 'a'), 131072));
  }
  return CatalogDocument(games).dump(2);
}

}  // namespace bench
