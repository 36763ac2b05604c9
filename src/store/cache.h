// What the store sent, kept on the card: the last catalog and the pictures, each with the
// address it came from and its validators, so that a later start can show them at once and ask
// the store only whether they changed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/net.h"

namespace pn {

// One kept response.
struct Kept {
  std::string url;      // the address it came from
  int64_t savedAt = 0;  // Unix seconds
  Validators validators;
  std::string body;
  std::string signature;  // the publisher's signature of the body, when it came with one
};

// A kept file is a one-line JSON header (address, time, validators, size, CRC-32 of the body)
// followed by the body. Decoding checks the size and the CRC: a cut or damaged file is an error.
std::string EncodeKept(const Kept& k);
Result<Kept> DecodeKept(std::string file);
// Reads and decodes a kept file of at most maxBody body bytes.
Result<Kept> ReadKept(const std::string& path, int64_t maxBody);
// Writes it atomically (flushed, so a power cut leaves the old file or the new one).
Error WriteKept(const std::string& path, const Kept& k);

// A kept file read in pieces, for a body too large to hold twice (the catalog): its header is
// read and checked against the file's size at Open; the body's CRC when it has been read
// through. One open file throughout, so that a file replaced meanwhile is never half read.
class KeptReader {
 public:
  static Result<KeptReader> Open(const std::string& path, int64_t maxBody);
  KeptReader(KeptReader&& o) noexcept;
  KeptReader& operator=(KeptReader&&) = delete;
  ~KeptReader();

  // Everything but the body.
  const Kept& Meta() const { return meta_; }
  int64_t Size() const { return size_; }
  // The body's size and CRC-32 as one name: what is made from this file names it so.
  std::string Mark() const;
  // Reads the body through see, piece by piece, and checks its CRC.
  Error Scan(const std::function<void(std::string_view)>& see) const;
  // The whole body, its CRC checked.
  Result<std::string> Body() const;
  // The body as a text read in pieces. Its CRC is not checked again: Scan it first.
  CatalogSource Source() const;

 private:
  KeptReader() = default;
  Result<size_t> readAt(int64_t at, char* buf, size_t cap) const;
  friend bool SameBody(const KeptReader& a, const KeptReader& b);
  std::string path_;
  int fd_ = -1;
  Kept meta_;
  int64_t bodyAt_ = 0, size_ = 0;
  uint32_t crc_ = 0;
};

// Whether two kept files hold the same body, byte for byte.
bool SameBody(const KeptReader& a, const KeptReader& b);

// A kept file written as its body arrives (the catalog), never held whole in memory: the body
// goes behind room for the header, which is written last, once the body's size and CRC are known.
class KeptWriter {
 public:
  static Result<KeptWriter> Create(const std::string& path);
  KeptWriter(KeptWriter&& o) noexcept;
  KeptWriter& operator=(KeptWriter&&) = delete;
  ~KeptWriter();

  // A body begins, again after a try that broke: what was written goes. A body of known length
  // (-1: unknown) that the card has no room for is refused before a byte of it is written.
  Error Start(int64_t length);
  Error Write(std::string_view piece);
  // The body written so far, read again piece by piece.
  Error Scan(const std::function<void(std::string_view)>& see) const;
  // Writes k's header (its body is the one written) and flushes the file: a KeptReader reads it.
  Error Finish(const Kept& k);
  int64_t Size() const { return size_; }

 private:
  KeptWriter() = default;
  std::string path_;
  int fd_ = -1;
  int64_t size_ = 0;
  uint32_t crc_ = 0;
  bool known_ = false;  // the body's length was told
};

// The folder of what is kept, under the data folder, and the kept catalog in it.
std::string CacheDir(const std::string& dataDir);
std::string KeptCatalogPath(const std::string& dataDir);
// The kept catalog's snapshot, beside it.
std::string SnapshotPathOf(const std::string& keptCatalog);

// Pictures kept in a folder within a byte budget; the least recently used go first. Safe to use
// from several threads.
class PictureCache {
 public:
  // Pictures larger than maxBody are neither kept nor read.
  PictureCache(std::string dir, int64_t budget, int64_t maxBody)
      : dir_(std::move(dir)), budget_(budget), maxBody_(maxBody) {}

  // The kept picture of url, marked as used now. A damaged file is removed and reported.
  Result<Kept> Load(const std::string& url) const;
  // Keeps body for url, then removes the least recently used until the folder fits the budget.
  Error Store(const Kept& k) const;
  std::string PathOf(const std::string& url) const;
  const std::string& Dir() const { return dir_; }

 private:
  void trimLocked() const;
  std::string dir_;
  int64_t budget_;
  int64_t maxBody_;
  mutable std::mutex mu_;  // one write or trim at a time
  mutable std::once_flag tidied_;
};

}  // namespace pn
