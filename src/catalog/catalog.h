// The store's catalog document and the four tabs of the catalog screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace pn {

struct Release {
  std::string Version;
  std::string Changelog;
  std::string Filename;
  int64_t Size = 0;
  std::string SHA256;
  std::string ROMURL;
  Time CreatedAt;
};

struct Game {
  int64_t ID = 0;
  std::string Slug;
  std::string Title;
  std::string Author;
  std::string Tagline;
  std::string Description;
  std::string Genre;
  bool VibeCoded = false;
  std::string AITools;
  std::string CloneOf;
  std::string License;
  std::string SourceURL;
  bool Featured = false;
  int64_t Downloads = 0;
  Time PublishedAt;
  Time UpdatedAt;
  std::string CoverURL;
  std::string CoverThumbURL;
  std::vector<std::string> Screenshots;
  pn::Release Release;
};

struct Catalog {
  std::string Store;
  Time GeneratedAt;
  std::vector<Game> Games;
};

enum Tab : int { TabAll = 0, TabFeatured = 1, TabNew = 2, TabInstalled = 3 };
inline constexpr const char* kTabLabels[4] = {"All", "Featured", "New", "Installed"};

// Decodes the document; a wrongly typed value or a time that is not RFC 3339
// fails the whole decode.
Result<Catalog> DecodeCatalog(const Json& j);

// 0 not installed, 1 installed, 2 update available.
using StatusFunc = std::function<int(const Game&)>;

// The games of one tab, in the tab's order (stable sort).
std::vector<Game> FilterGames(const std::vector<Game>& games, Tab tab, const StatusFunc& status);

// Title order: simple lower-case mapping, then bytes.
bool TitleLess(const std::string& a, const std::string& b);

}  // namespace pn
