#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/hash.h"

namespace pn {

Result<std::string> ReadFile(const std::string& path, int64_t max) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::Sys("open", path, errno));
  std::string out;
  // Room for the whole file at once: growing by doubling would hold two copies at its last step.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= max)
    out.reserve(static_cast<size_t>(st.st_size));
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
    if (static_cast<uint64_t>(n) > static_cast<uint64_t>(max) - out.size()) {
      close(fd);
      return Fail(
          Error::Wrap("read " + path, Error("larger than " + std::to_string(max) + " bytes")));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
// Flushes a folder, or with dataOnly what its data needs alone (on FAT: the FAT). A file system
// that cannot flush a folder (EINVAL) counts as done; opened tells whether it could be opened.
Error FlushFolder(const std::string& d, bool dataOnly = false, bool* opened = nullptr) {
  int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened) *opened = fd >= 0;
  if (fd < 0) return Error::Sys("open", d, errno);
  int rc = dataOnly ? fdatasync(fd) : fsync(fd);
  int e = errno;
  close(fd);
  if (rc != 0 && e != EINVAL) return Error::Sys("sync", d, e);
  return Error();
}
}  // namespace

CardHooks CardHook;

namespace {
int Injected(const char* op, const std::string& path) {
  return CardHook.fail ? CardHook.fail(op, path) : 0;
}
}  // namespace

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
  if (mkdir(path.c_str(), mode) != 0) {
    if (errno == EEXIST) return Error();
    return Error::Sys("mkdir", path, errno);
  }
  // On a FAT card the new folder's entry names its first cluster at once: the FAT that
  // allocates it goes to the card first (a data-only flush of the folder writes just the FAT),
  // then the parent with the entry. A failure to flush shows at the first write inside.
  if (!Injected("datasync", path)) static_cast<void>(FlushFolder(path, true));
  if (!Injected("syncdir", parent)) static_cast<void>(FlushFolder(parent));
  return Error();
}

Error WriteAll(int fd, const std::string& path, std::string_view data, const char* step) {
  size_t off = 0;
  while (off < data.size()) {
    if (int e = Injected("write", path)) return Error::Sys("write", path, e);
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Sys("write", path, errno);
    }
    off += static_cast<size_t>(n);
    if (step) CardStep(step);
  }
  return Error();
}

Error CutFile(int fd, const std::string& path, int64_t size) {
  if (ftruncate(fd, size) != 0) return Error::Sys("truncate", path, errno);
  if (int e = Injected("datasync", path)) return Error::Sys("sync", path, e);
  if (fdatasync(fd) != 0) return Error::Sys("sync", path, errno);
  return Error();
}

Error SyncFile(int fd, const std::string& path) {
  if (int e = Injected("fsync", path)) return Error::Sys("sync", path, e);
  if (fsync(fd) != 0) return Error::Sys("sync", path, errno);
  return Error();
}

Error SyncGrown(int fd, const std::string& path) {
  if (int e = Injected("fsync", path)) return Error::Sys("sync", path, e);
  if (sync_file_range(
          fd, 0, 0,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
      errno != ESPIPE && errno != EINVAL && errno != ENOSYS) {
    return Error::Sys("sync", path, errno);
  }
  // The folder's flush writes the FAT too, and not the file's entry.
  std::string dir = DirName(path);
  if (int e = Injected("syncdir", dir)) return Error::Sys("sync", dir, e);
  bool opened = false;
  if (Error e = FlushFolder(dir, false, &opened); e && opened) return e;
  if (fsync(fd) != 0) return Error::Sys("sync", path, errno);
  return Error();
}

Error SyncDir(const std::string& dir) {
  std::string d = dir.empty() ? "." : dir;
  if (int e = Injected("syncdir", d)) return Error::Sys("sync", d, e);
  return FlushFolder(d);
}

Error RenameFile(const std::string& from, const std::string& to) {
  if (int e = Injected("rename", from)) return Error::Sys("rename", from, e);
  if (rename(from.c_str(), to.c_str()) != 0) return Error::Sys("rename", from, errno);
  return Error();
}

namespace {
// An open descriptor of path that keeps its file's storage allocated after its name goes, or -1.
int Hold(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}
void Release(int fd) {
  if (fd >= 0) close(fd);
}
}  // namespace

Error ReplaceFile(const std::string& from, const std::string& to, bool* moved) {
  if (moved) *moved = false;
  int held = Hold(to);
  // A rename onto a new name can reach a FAT card as two entries sharing the same clusters (the
  // new one written, the old one's removal not yet); onto an existing file it only rewrites that
  // file's entry when the file is flushed. So there is always a file to replace: an empty one.
  bool placed = false;
  if (held < 0 && errno == ENOENT) {
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      placed = true;
      held = Hold(to);
    }
  }
  if (Error e = RenameFile(from, to)) {
    Release(held);
    if (placed) static_cast<void>(RemoveFile(to));
    return e;
  }
  if (moved) *moved = true;
  Error e = SyncDir(DirName(to));
  if (!e) {
    int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      e = Error::Sys("open", to, errno);
    } else {
      e = SyncFile(fd, to);
      close(fd);
    }
  }
  Release(held);
  return e;
}

Error RemoveFile(const std::string& path, Error* unflushed) {
  if (int e = Injected("unlink", path)) return Error::Sys("remove", path, e);
  int held = Hold(path);
  if (unlink(path.c_str()) != 0) {
    int e = errno;
    Release(held);
    if (e == ENOENT) return Error();
    return Error::Sys("remove", path, e);
  }
  Error flushed = SyncDir(DirName(path));
  if (unflushed) *unflushed = flushed;
  Release(held);
  return Error();
}

Result<int64_t> FreeSpace(const std::string& path) {
  std::string p = path.empty() ? "." : path;
  if (CardHook.freeSpace) {
    int64_t n = CardHook.freeSpace(p);
    if (n < 0) return Fail(Error::Sys("statfs", p, EIO));
    return n;
  }
  for (;;) {
    struct statvfs vfs {};
    if (statvfs(p.c_str(), &vfs) == 0) {
      uint64_t bytes = 0;
      if (__builtin_mul_overflow(static_cast<uint64_t>(vfs.f_bavail),
                                 static_cast<uint64_t>(vfs.f_frsize), &bytes) ||
          bytes > static_cast<uint64_t>(INT64_MAX)) {
        return INT64_MAX;
      }
      return static_cast<int64_t>(bytes);
    }
    int e = errno;
    std::string up = DirName(p);
    if (e != ENOENT || up == p) return Fail(Error::Sys("statfs", p, e));
    p = up;
  }
}

Error CopyFile(const std::string& from, const std::string& to, unsigned mode, std::string* sha256) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Error::Sys("open", from, errno);
  std::string tmp = to + ".tmp";
  static_cast<void>(RemoveFile(tmp));
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    int e = errno;
    close(in);
    return Error::Sys("open", tmp, e);
  }
  auto drop = [&](Error e) {
    close(in);
    close(out);
    static_cast<void>(RemoveFile(tmp));
    return e;
  };
  Sha256 md;
  std::vector<char> buf(65536);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return drop(Error::Sys("read", from, errno));
    if (n == 0) break;
    if (sha256) md.Update(buf.data(), static_cast<size_t>(n));
    if (Error e = WriteAll(out, tmp, std::string_view(buf.data(), static_cast<size_t>(n))))
      return drop(e);
    CardStep("copy written");
  }
  close(in);
  if (Error e = SyncGrown(out, tmp)) {
    close(out);
    static_cast<void>(RemoveFile(tmp));
    return e;
  }
  if (close(out) != 0) {
    Error e = Error::Sys("close", tmp, errno);
    static_cast<void>(RemoveFile(tmp));
    return e;
  }
  if (bool moved = false; Error e = ReplaceFile(tmp, to, &moved)) {
    if (!moved) static_cast<void>(RemoveFile(tmp));
    return e;
  }
  if (sha256) *sha256 = md.Hex();
  return Error();
}

Error RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Error::Sys("remove", path, ec.value());
  return Error();
}

namespace {
Error writeAtomic(const std::string& path, const std::function<Error(const WriteFunc&)>& produce,
                  unsigned mode, bool sync);
}  // namespace

Error WriteAtomic(const std::string& path, std::string_view data, unsigned mode, bool sync) {
  return WriteAtomic(path, {data}, mode, sync);
}

Error WriteAtomic(const std::string& path, std::initializer_list<std::string_view> parts,
                  unsigned mode, bool sync) {
  return writeAtomic(
      path,
      [&](const WriteFunc& write) {
        for (std::string_view data : parts) {
          if (Error e = write(data)) return e;
        }
        return Error();
      },
      mode, sync);
}

Error WriteAtomic(const std::string& path, const std::function<Error(const WriteFunc&)>& produce,
                  unsigned mode) {
  return writeAtomic(path, produce, mode, true);
}

namespace {

Error writeAtomic(const std::string& path, const std::function<Error(const WriteFunc&)>& produce,
                  unsigned mode, bool sync) {
  std::string tmp = path + ".tmp";
  // One left behind goes first: cutting it short in place would free its clusters before its
  // entry says so.
  if (struct stat st{}; sync && lstat(tmp.c_str(), &st) == 0) static_cast<void>(RemoveFile(tmp));
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Error::Sys("open", tmp, errno);
  CardStep("tmp opened");
  auto drop = [&](Error e) {
    close(fd);
    static_cast<void>(RemoveFile(tmp));
    return e;
  };
  if (Error e =
          produce([&](std::string_view data) { return WriteAll(fd, tmp, data, "tmp written"); }))
    return drop(e);
  // A file whose data may not be on the card must not replace a good one.
  if (sync) {
    if (Error e = SyncGrown(fd, tmp)) return drop(e);
  }
  CardStep("tmp flushed");
  if (close(fd) != 0) {
    Error e = Error::Sys("close", tmp, errno);
    static_cast<void>(RemoveFile(tmp));
    return e;
  }
  CardStep("tmp closed");
  if (!sync) {
    if (Error e = RenameFile(tmp, path)) {
      static_cast<void>(RemoveFile(tmp));
      return e;
    }
  } else if (bool moved = false; Error e = ReplaceFile(tmp, path, &moved)) {
    if (!moved) static_cast<void>(RemoveFile(tmp));
    return e;
  }
  CardStep("tmp renamed");
  return Error();
}

}  // namespace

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
