// Where a download's bytes go: a file on the card, written through the card's fault points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/hash.h"

namespace pn {

// What names the version of a file a download's bytes came from (the answer's validators).
struct SinkVersion {
  std::string etag;
  std::string lastModified;
};

// What a download needs of the file it writes. The download decides when; the sink owns the file,
// what makes it survive a power cut, and any record of it.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  // The bytes an earlier run left that may be continued, and (of, when not null) the version
  // they came from; 0: the file starts empty.
  virtual int64_t Held(SinkVersion* of) const = 0;
  // Opens the file, keeping its bytes when carry, else empty.
  virtual Error Open(bool carry) = 0;
  // Cuts the kept file back to its first n bytes, flushed, and hashes them into md; false when
  // it holds fewer or they cannot be read back or cut.
  virtual bool Continue(int64_t n, Sha256& md) = 0;
  virtual Error Write(std::string_view bytes) = 0;
  // Empties the file to start it again: a new file rather than the old one cut short in place.
  virtual Error Restart() = 0;
  // Whether checkpoints are recorded: only then can a later run continue the file.
  virtual bool Records() const = 0;
  // Makes the first bytes durable and records them as of version; an error when they could not
  // be flushed (nothing is recorded then). With bytes 0 nothing is flushed: the record says that
  // nothing of the file can be continued.
  virtual Error Checkpoint(int64_t bytes, const SinkVersion& of) = 0;
  // The whole file flushed, when the download has it all.
  virtual Error Finish() = 0;
  // Closes the file (an error when the close fails), removing it unless keep.
  virtual Error Close(bool keep) = 0;
};

// A plain file as a download's sink: nothing recorded, nothing carried over.
class FileSink : public DownloadSink {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {}
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  const std::string& Path() const { return path_; }
  int64_t Held(SinkVersion*) const override { return 0; }
  Error Open(bool carry) override;
  bool Continue(int64_t n, Sha256& md) override;
  Error Write(std::string_view bytes) override;
  Error Restart() override;
  bool Records() const override { return false; }
  Error Checkpoint(int64_t bytes, const SinkVersion& of) override;
  Error Finish() override;
  Error Close(bool keep) override;

 protected:
  // Whether the file is open.
  bool IsOpen() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace pn
