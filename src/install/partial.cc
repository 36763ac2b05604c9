/*
 * Keeps a JSON record beside a partial file so that a later run can tell whether its bytes may be
 * continued. Reading checks the fields first, then holds them against the partial file itself, and
 * the first failure ends it.
 */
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

}  // namespace pn
