#include "base/sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.h"

namespace pn {

namespace {

// Hashes the first n bytes of fd into md; false when the file has fewer.
bool HashPrefix(int fd, int64_t n, Sha256& md) {
  std::string buf(64 << 10, '\0');
  for (int64_t at = 0; at < n;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(n - at, static_cast<int64_t>(buf.size())));
    ssize_t got = pread(fd, buf.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    md.Update(buf.data(), static_cast<size_t>(got));
    at += got;
  }
  return true;
}

}  // namespace

FileSink::~FileSink() {
  if (fd_ >= 0) close(fd_);
}

Error FileSink::Open(bool carry) {
  if (Error e = MkdirAll(DirName(path_), 0755)) return e;
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | (carry ? 0 : O_TRUNC) | O_CLOEXEC, 0666);
  if (fd_ < 0) return Error::Sys("open", path_, errno);
  return Error();
}

bool FileSink::Continue(int64_t n, Sha256& md) {
  struct stat st {};
  // Cut back to what the record vouches for, its new size flushed at once.
  return fstat(fd_, &st) == 0 && st.st_size >= n && (st.st_size == n || !CutFile(fd_, path_, n)) &&
         HashPrefix(fd_, n, md) && lseek(fd_, n, SEEK_SET) == n;
}

Error FileSink::Write(std::string_view bytes) {
  if (Error e = WriteAll(fd_, path_, bytes)) return Error::Wrap("write", e);
  return Error();
}

Error FileSink::Restart() {
  // A new file rather than the old one cut short in place: on a FAT card that would free its
  // clusters before its entry says so (see RemoveFile).
  if (fd_ >= 0) close(fd_);
  static_cast<void>(RemoveFile(path_));
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return Error::Sys("open", path_, errno);
  return Error();
}

Error FileSink::Checkpoint(int64_t bytes, const SinkVersion&) {
  if (bytes == 0) return Error();
  return SyncGrown(fd_, path_);
}

Error FileSink::Finish() {
  return SyncGrown(fd_, path_);
}

Error FileSink::Close(bool keep) {
  Error e;
  if (fd_ >= 0 && close(fd_) != 0) e = Error::Sys("close", path_, errno);
  fd_ = -1;
  if (!keep) static_cast<void>(RemoveFile(path_));
  return e;
}

}  // namespace pn
