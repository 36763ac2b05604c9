// The store's catalog document and the four tabs of the catalog screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/str.h"
#include "base/time.h"

namespace pn {

// A record's strings are Strs: a decoded game keeps all of its texts, its release's too, in one
// block.
struct Release {
  Str Version;
  Str Changelog;
  Str Filename;
  int64_t Size = 0;
  Str SHA256;
  Str ROMURL;
  Time CreatedAt;
};

struct Game {
  int64_t ID = 0;
  Str Slug;
  Str Title;
  Str Author;
  Str Tagline;
  Str Description;
  Str Genre;
  Str AITools;
  Str CloneOf;
  Str License;
  Str SourceURL;
  int64_t Downloads = 0;
  Time PublishedAt;
  Time UpdatedAt;
  Str CoverURL;
  Str CoverThumbURL;
  std::vector<Str> Screenshots;
  pn::Release Release;
  bool VibeCoded = false;
  bool Featured = false;
};

struct Catalog {
  Str Store;
  Time GeneratedAt;
  std::vector<Game> Games;
};

// Memory a decoded catalog may take: a device has 128 MB in all.
inline constexpr size_t kCatalogBudget = size_t{64} << 20;
// The error of a document whose decoded form would exceed the budget.
extern const Error ErrCatalogTooLarge;

// Decodes the catalog document straight from its text; only white space may follow the
// document. A wrongly typed value or a time that is not RFC 3339
// fails the whole decode; so does a catalog that would take more than budget
// bytes of memory.
Result<Catalog> DecodeCatalog(const std::string& text, size_t budget = kCatalogBudget);
// A text read in pieces: read fills buf with up to cap of its next bytes (none at its end);
// rewind starts it again from its first byte.
struct CatalogSource {
  std::function<Result<size_t>(char* buf, size_t cap)> read;
  std::function<Error()> rewind;
  size_t size = SIZE_MAX;  // the text's length, when known: a small text takes a small window
};
// How much of the text a decode from a source holds at once.
inline constexpr size_t kCatalogWindow = size_t{64} << 10;
// DecodeCatalog of the source's text, holding a window of it rather than the whole: a large
// catalog on the card is decoded without a copy of its file in memory. A failed read is that
// error. Only a document the fast parser refuses is read whole, for the reference parser.
Result<Catalog> DecodeCatalogFrom(const CatalogSource& source, size_t budget = kCatalogBudget);
// The same decode by the reference parser alone, which DecodeCatalog hands every document its
// faster parser refuses: the tests hold the two to one result.
Result<Catalog> DecodeCatalogReference(std::string_view text, size_t budget = kCatalogBudget);

}  // namespace pn
