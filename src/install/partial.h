// What lets a download that did not finish continue in a later run: a small record beside its
// partial file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/sink.h"

namespace pn {

struct PartRecord {
  std::string url;  // where the bytes came from
  // Of the answer the partial file began with: a later request names the file by them.
  std::string etag;
  std::string lastModified;
  std::string version;  // the release
  std::string sha256;
  int64_t size = 0;   // the release's size in the catalog; 0 when it gives none
  int64_t bytes = 0;  // the partial file's first bytes that are on the card
  bool operator==(const PartRecord&) const = default;
};

// Whether two records are of the same release from the same address, whatever their bytes.
bool SameRelease(const PartRecord& a, const PartRecord& b);

// A partial file in the ROM folder and what its record says.
struct PartFound {
  std::string path;
  PartRecord record;
};

// The record of the partial file at partPath.
std::string PartRecordPath(const std::string& partPath);
// The record written atomically (flushed, then renamed over the old one).
Error WritePartRecord(const std::string& partPath, const PartRecord& r);
// A record that is missing, unreadable, damaged, or that claims more bytes than its partial file
// holds is an error: its partial file cannot be continued.
Result<PartRecord> ReadPartRecord(const std::string& partPath);
// The partial file and its record removed (either may be missing).
void RemovePartial(const std::string& partPath);

// A ROM's partial file while it downloads: its bytes, flushed in the order a FAT card needs
// (SyncGrown), and, once Carry is called, the record that lets a later run continue it.
class PartialFile final : public FileSink {
 public:
  // want is the record of the release being fetched (its bytes 0); recordFailed is told of a
  // record that could not be saved.
  PartialFile(std::string path, PartRecord want, std::function<void(const Error&)> recordFailed);

  // What an earlier run left at the path.
  enum class Earlier : uint8_t { kNone, kContinued, kOtherRelease };
  // Continues the partial file an earlier run left when its record is of the same release;
  // anything else there goes. From then on the bytes are recorded as they reach the card.
  Earlier Carry();
  int64_t Held(SinkVersion* of) const override;
  bool Records() const override { return records_; }
  Error Checkpoint(int64_t bytes, const SinkVersion& of) override;
  // Whole and verified: nothing is left to continue, the record goes (the file stays).
  void DropRecord();
  // The file and its record removed.
  void Remove();
  // Whether the file is on the card.
  bool OnCard() const;

 private:
  PartRecord rec_;
  std::function<void(const Error&)> recordFailed_;
  bool records_ = false;
  int64_t held_ = 0;
  SinkVersion heldOf_;
};

}  // namespace pn
