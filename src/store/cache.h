// What the store sent, kept on the card: the last catalog and the pictures, each with the
// address it came from and its validators, so that a later start can show them at once and ask
// the store only whether they changed.
#pragma once

#include <cstdint>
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

// The folder of what is kept, under the data folder, and the kept catalog in it.
std::string CacheDir(const std::string& dataDir);
std::string KeptCatalogPath(const std::string& dataDir);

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
  void trim() const;
  std::string dir_;
  int64_t budget_;
  int64_t maxBody_;
  mutable std::mutex mu_;  // one trim at a time
};

}  // namespace pn
