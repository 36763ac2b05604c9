#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pn {

Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::Sys("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return Fail(Error::Sys("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

Error MkdirAll(const std::string& path, unsigned mode) {
  if (path.empty()) return Error();
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return Error::Sys("mkdir", path, ENOTDIR);
  }
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (Error e = MkdirAll(parent, mode)) return e;
  }
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Error::Sys("mkdir", path, errno);
  return Error();
}

void (*CardStepHook)(const char*) = nullptr;

Error WriteAtomic(const std::string& path, std::string_view data, unsigned mode, bool sync) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Error::Sys("open", tmp, errno);
  CardStep("tmp opened");
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = Error::Sys("write", tmp, errno);
      close(fd);
      unlink(tmp.c_str());
      return e;
    }
    off += static_cast<size_t>(n);
    CardStep("tmp written");
  }
  if (sync) fsync(fd);  // a failed flush is not reported
  CardStep("tmp flushed");
  if (close(fd) != 0) {
    Error e = Error::Sys("close", tmp, errno);
    unlink(tmp.c_str());
    return e;
  }
  CardStep("tmp closed");
  if (rename(tmp.c_str(), path.c_str()) != 0) return Error::Sys("rename", tmp, errno);
  CardStep("tmp renamed");
  return Error();
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto p = path.rfind('/');
  if (p == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(p + 1));
}

std::string DirName(std::string_view path) {
  auto p = path.rfind('/');
  if (p == std::string_view::npos) return ".";
  if (p == 0) return "/";
  return std::string(path.substr(0, p));
}

}  // namespace pn
