// The kept catalog as a snapshot: a file the program reads back without parsing, one record at a
// time or all of them, with what the catalog screen builds from it (list orders, search keys).
//
// Format, version 1. Integers are little-endian; offsets count from the file's first byte.
//
//   header, 48 bytes
//     0  magic "PNSNAP\r\n" (the line end catches a copy that rewrote it)
//     8  u32 version
//    12  u32 n, the number of games
//    16  u64 the file's length
//    24  u64 where the records begin (R)
//    32  u64 where the extras begin (X)
//    40  u32 checksum of bytes 48..R (the index and the catalog's fields)
//    44  u32 checksum of bytes 0..44
//   index, n × 16 bytes: each game's record as u64 offset, u32 length, u32 checksum of its bytes
//   the catalog's fields: u32 length and the bytes of Store, then GeneratedAt as a time
//   records (R..X), one a game in the catalog's order, each
//     u64 ID, u64 Downloads, u64 Release.Size
//     PublishedAt, UpdatedAt, Release.CreatedAt as times
//     u32 flags: 1 VibeCoded, 2 Featured
//     u32 s, the number of screenshots
//     u32 A, the length of the string area
//     (17 + s) × u32 the strings' offsets: Slug, Title, Author, Tagline, Description, Genre,
//       AITools, CloneOf, License, SourceURL, CoverURL, CoverThumbURL, Release.Version,
//       Release.Changelog, Release.Filename, Release.SHA256, Release.ROMURL, the screenshots
//     A bytes: the string area, the record's strings laid out as the entries of a Str block
//       (u32 the entry's offset, u32 length, the bytes, a NUL); a string's offset is its entry's
//       place in the area plus 8, the block's count that precedes it in memory, or 0 for an empty
//       string. The reader makes the record's block with one copy of the area.
//   extras (X..end): u32 checksum of the bytes after it, u32 the number of orders, each order as
//     u32 name length, the name, u32 m, m × u32 game indices; then u32 k (0 or n) and k search
//     keys as u32 length and bytes
//   A time is 16 bytes: i64 seconds, u32 nanoseconds with bit 31 set when the time is set, i32
//   zone offset in seconds; an unset time is all zeros.
//
// The checksum is a four-lane multiply-rotate hash of 16-byte strides (xxHash32's construction),
// a few instructions a word rather than a table look-up a byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "catalog/catalog.h"

namespace pn {

inline constexpr uint32_t kSnapshotVersion = 1;
// A snapshot that is cut, damaged or not one at all; and one of another format version.
extern const Error ErrSnapshotDamaged;
extern const Error ErrSnapshotVersion;

// What the catalog screen builds from a catalog, kept beside it.
struct SnapshotExtras {
  // Named orders of the games, as indices into Games ("title", ...).
  std::vector<std::pair<std::string, std::vector<uint32_t>>> orders;
  // One key a game (the folded titles search compares), or none.
  TextTable keys;
};

// The snapshot's checksum of data.
uint32_t SnapshotSum(std::string_view data);

std::string EncodeSnapshot(const Catalog& c, const SnapshotExtras& extras);
// Writes it with WriteAtomic: flushed, so a power cut leaves the old file or the new one.
Error WriteSnapshot(const std::string& path, const Catalog& c, const SnapshotExtras& extras);

// Where a reader takes its bytes: readAt fills buf with n bytes from offset at (fewer only at
// the end); size is the file's length.
struct SnapshotSource {
  std::function<Result<size_t>(uint64_t at, char* buf, size_t n)> readAt;
  uint64_t size = 0;
  std::string name;  // for errors
};
// A source over an open file (closed with the last copy of the source).
Result<SnapshotSource> SnapshotFile(const std::string& path);
// A source over bytes held in memory.
SnapshotSource SnapshotBytes(std::string bytes, std::string name = "snapshot");

// Reads a snapshot taken as outside input: every length and offset is checked against the
// file's size, a cut or damaged file is ErrSnapshotDamaged, another version ErrSnapshotVersion,
// and what is decoded stays within budget (ErrCatalogTooLarge).
class SnapshotReader {
 public:
  // Reads the header, the index and the catalog's fields, and checks them.
  static Result<SnapshotReader> Open(const std::string& path, size_t budget = kCatalogBudget);
  static Result<SnapshotReader> Open(SnapshotSource source, size_t budget = kCatalogBudget);

  size_t Count() const { return index_.size(); }
  const Str& Store() const { return store_; }
  const Time& GeneratedAt() const { return generatedAt_; }
  // The game at i (< Count()), reading its record alone.
  Result<pn::Game> Game(size_t i) const;
  // Every record, as a Catalog.
  Result<Catalog> All() const;
  // The orders and keys; every index is checked to name a game.
  Result<SnapshotExtras> Extras() const;

 private:
  struct Entry {
    uint64_t at;
    uint32_t size, sum;
  };
  SnapshotReader() = default;
  Error read(uint64_t at, char* buf, size_t n) const;
  Error damaged(std::string_view what) const;
  Result<pn::Game> decode(size_t i, std::string_view rec, size_t* charged) const;

  SnapshotSource src_;
  size_t budget_ = 0;
  std::vector<Entry> index_;
  Str store_;
  Time generatedAt_;
  uint64_t recordsAt_ = 0, extrasAt_ = 0;
};

}  // namespace pn
