#include "install/partial.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/json.h"

namespace pn {

namespace {
// A few hundred bytes: anything longer is no record of ours.
constexpr int64_t kRecordLimit = 16 << 10;
}  // namespace

std::string PartRecordPath(const std::string& partPath) {
  return partPath + ".json";
}

Error WritePartRecord(const std::string& partPath, const PartRecord& r) {
  Json j = {{"url", r.url},         {"etag", r.etag},     {"last_modified", r.lastModified},
            {"version", r.version}, {"sha256", r.sha256}, {"size", r.size},
            {"bytes", r.bytes}};
  return WriteAtomic(PartRecordPath(partPath), j.dump() + "\n", 0644);
}

Result<PartRecord> ReadPartRecord(const std::string& partPath) {
  std::string path = PartRecordPath(partPath);
  auto text = ReadFile(path, kRecordLimit);
  if (!text) return Fail(text.error());
  auto j = ParseJson(*text);
  if (!j) return Fail(Error::Wrap(path, j.error()));
  if (!j->is_object()) return Fail(Error(path + ": not an object"));
  PartRecord r;
  for (auto [key, dst] : {std::pair{"url", &r.url},
                          {"etag", &r.etag},
                          {"last_modified", &r.lastModified},
                          {"version", &r.version},
                          {"sha256", &r.sha256}}) {
    auto f = j->find(key);
    if (f == j->end() || !f->is_string()) return Fail(Error(path + ": no " + key));
    *dst = f->get<std::string>();
  }
  for (auto [key, dst] : {std::pair{"size", &r.size}, {"bytes", &r.bytes}}) {
    auto f = j->find(key);
    if (f == j->end() || !JsonInt(*f, 0, INT64_MAX, dst)) return Fail(Error(path + ": no " + key));
  }
  // Either etag or last_modified is enough to name the file; with neither, a later request could
  // not tell that it continues the same bytes.
  if (r.url.empty() || (r.etag.empty() && r.lastModified.empty()))
    return Fail(Error(path + ": names no file"));
  // A size of 0 is unknown and sets no limit. With size 1000, bytes 1000 passes and 1001 fails.
  if (r.bytes == 0 || (r.size > 0 && r.bytes > r.size))
    return Fail(Error(path + ": no bytes to continue"));
  // A longer file passes: with bytes 4096, one of 5000 is accepted and one of 4000 refused.
  struct stat st {};
  if (stat(partPath.c_str(), &st) != 0 || st.st_size < r.bytes)
    return Fail(Error(partPath + ": shorter than its record"));
  return r;
}

void RemovePartial(const std::string& partPath) {
  // The partial file goes first: a stop between the two calls leaves a lone record, which
  // ReadPartRecord refuses.
  static_cast<void>(RemoveFile(partPath));
  static_cast<void>(RemoveFile(PartRecordPath(partPath)));
}

bool SameRelease(const PartRecord& a, const PartRecord& b) {
  return a.url == b.url && a.version == b.version && a.sha256 == b.sha256 && a.size == b.size;
}

PartialFile::PartialFile(std::string path, PartRecord want,
                         std::function<void(const Error&)> recordFailed)
    : FileSink(std::move(path)), rec_(std::move(want)), recordFailed_(std::move(recordFailed)) {}

PartialFile::Earlier PartialFile::Carry() {
  records_ = true;
  Earlier was = Earlier::kNone;
  if (auto r = ReadPartRecord(Path())) {
    if (SameRelease(*r, rec_)) {
      held_ = r->bytes;
      heldOf_ = {r->etag, r->lastModified};
      was = Earlier::kContinued;
    } else {
      was = Earlier::kOtherRelease;
    }
  }
  if (held_ == 0) RemovePartial(Path());
  return was;
}

int64_t PartialFile::Held(SinkVersion* of) const {
  if (of) *of = heldOf_;
  return held_;
}

Error PartialFile::Checkpoint(int64_t bytes, const SinkVersion& of) {
  if (Error e = FileSink::Checkpoint(bytes, of)) return e;
  rec_.bytes = bytes;
  rec_.etag = of.etag;
  rec_.lastModified = of.lastModified;
  if (Error e = WritePartRecord(Path(), rec_); e && recordFailed_) recordFailed_(e);
  return Error();
}

void PartialFile::DropRecord() {
  static_cast<void>(RemoveFile(PartRecordPath(Path())));
}

void PartialFile::Remove() {
  static_cast<void>(Close(true));
  RemovePartial(Path());
}

bool PartialFile::OnCard() const {
  struct stat st {};
  return stat(Path().c_str(), &st) == 0;
}

}  // namespace pn
