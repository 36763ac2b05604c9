// What lets a download that did not finish continue in a later run: a small record beside its
// partial file.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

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

}  // namespace pn
