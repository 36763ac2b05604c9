#include "app/awake.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/fs.h"

namespace pn {

namespace {

// The variable is written in place, as the firmware's own tools do: it is watched, not renamed.
bool WriteInPlace(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

}  // namespace

void StayAwake::Set(bool busy) {
  if (busy == held_ || root_.empty()) return;
  held_ = busy;
  if (way_ == AwakeWay::kMarkerFile) {
    const std::string& f = file_;
    if (busy) {
      if (!IsDir(DirName(f))) return;
      // Only a file made here is removed afterwards: another program may hold it too.
      int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      created_ = fd >= 0;
      if (fd >= 0) close(fd);
      if (created_) log_->Printf("stay awake: {} created", f);
    } else if (created_) {
      created_ = false;
      if (Error e = RemoveFile(f)) log_->Printf("stay awake: {}", e.text());
    }
  } else if (way_ == AwakeWay::kVariable) {
    const std::string& v = file_;
    if (busy) {
      auto was = ReadFile(v, 64);
      if (!was) return;  // no such variable on this version: nothing to do
      previous_ = *was;
      if (!WriteInPlace(v, "1\n")) log_->Printf("stay awake: cannot write {}", v);
    } else if (previous_) {
      if (!WriteInPlace(v, *previous_)) log_->Printf("stay awake: cannot restore {}", v);
      previous_.reset();
    }
  }
}

}  // namespace pn
