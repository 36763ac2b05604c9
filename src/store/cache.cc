#include "store/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/hash.h"
#include "base/json.h"

namespace pn {

namespace {

// The highest index at which the header's newline may stand, so a reader needs one byte more than
// this to see it.
constexpr size_t kHeaderLimit = 8192;

// Feeding the running value back in gives the same CRC as one call over the whole text, which is
// why Scan can check in windows what this computed in one go.
uint32_t Crc(std::string_view s) {
  uLong c = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB a call; kept bodies are far smaller, but stay honest.
  while (!s.empty()) {
    auto n = static_cast<uInt>(std::min<size_t>(s.size(), 1u << 30));
    c = crc32(c, reinterpret_cast<const Bytef*>(s.data()), n);
    s.remove_prefix(n);
  }
  return static_cast<uint32_t>(c);
}

// The common cause beneath the errors that Damaged builds, which sets bad content apart from
// system errors.
const Error kDamaged("damaged");

Error Damaged(std::string_view why) {
  return Error(fmt::format("damaged ({})", why), kDamaged);
}

}  // namespace

namespace {

// The header line of a kept file whose body has the given size and CRC, its newline included.
std::string KeptHeader(const Kept& k, size_t size, uint32_t crc) {
  Json h = Json::object();
  h["url"] = k.url;
  h["saved_at"] = k.savedAt;
  h["etag"] = k.validators.etag;
  h["last_modified"] = k.validators.lastModified;
  if (!k.validators.from.empty()) h["validators_from"] = k.validators.from;
  h["size"] = size;
  h["crc32"] = crc;
  if (!k.signature.empty()) h["signature"] = k.signature;
  // Texts from the network may hold any bytes: never let them break the header.
  std::string out = h.dump(-1, ' ', true, Json::error_handler_t::replace);
  out += '\n';
  return out;
}

std::string KeptHeader(const Kept& k) {
  return KeptHeader(k, k.body.size(), Crc(k.body));
}

}  // namespace

std::string EncodeKept(const Kept& k) {
  return KeptHeader(k) + k.body;
}

namespace {

// The header line's fields into k (its body left empty), with the body's size and CRC.
Error ParseKeptHeader(std::string_view line, Kept* k, int64_t* size, int64_t* crc) {
  auto h = ParseJson(line);
  if (!h || !h->is_object()) return Damaged("bad header");
  auto text = [&](const char* key, std::string* out) {
    auto it = h->find(key);
    if (it == h->end() || !it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  // Negative numbers are refused here, so the later casts of size and CRC to unsigned types keep
  // their value.
  auto number = [&](const char* key, int64_t hi, int64_t* out) {
    auto it = h->find(key);
    return it != h->end() && JsonInt(*it, 0, hi, out);
  };
  if (!text("url", &k->url) || !text("etag", &k->validators.etag) ||
      !text("last_modified", &k->validators.lastModified) ||
      !number("saved_at", INT64_MAX, &k->savedAt) || !number("size", INT64_MAX, size) ||
      !number("crc32", UINT32_MAX, crc)) {
    return Damaged("bad header");
  }
  // An optional field may be missing, but one that is present must be a string.
  if (h->contains("signature") && !text("signature", &k->signature)) return Damaged("bad header");
  if (h->contains("validators_from") && !text("validators_from", &k->validators.from)) {
    return Damaged("bad header");
  }
  return Error();
}

Error SizeMismatch(uint64_t have, int64_t said) {
  return Damaged(fmt::format("{} bytes, the header says {}", have, said));
}

}  // namespace

Result<Kept> DecodeKept(std::string file) {
  size_t nl = file.find('\n');
  if (nl == std::string::npos || nl > kHeaderLimit) return Fail(Damaged("no header"));
  Kept k;
  int64_t size = 0, crc = 0;
  if (Error e = ParseKeptHeader(std::string_view(file).substr(0, nl), &k, &size, &crc))
    return Fail(e);
  // With the newline at index 100, a file of 1101 bytes must declare a size of 1000.
  if (static_cast<uint64_t>(size) != file.size() - nl - 1) {
    return Fail(SizeMismatch(file.size() - nl - 1, size));
  }
  // The body stays in the buffer that was passed in, which spares a second copy. The header's
  // fields were copied into k before, as this overwrites them.
  file.erase(0, nl + 1);
  if (Crc(file) != static_cast<uint32_t>(crc)) return Fail(Damaged("CRC mismatch"));
  k.body = std::move(file);
  return k;
}

Result<KeptReader> KeptReader::Open(const std::string& path, int64_t maxBody) {
  KeptReader r;
  r.path_ = path;
  // The reader owns the descriptor from here on, so each error return below closes it through the
  // destructor.
  r.fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.fd_ < 0) return Fail(Error::Sys("open", path, errno));
  std::string head(kHeaderLimit + 1, '\0');
  auto n = r.readAt(0, head.data(), head.size());
  if (!n) return Fail(n.error());
  // Only the bytes actually read are searched, as a small file does not fill the buffer.
  size_t nl = std::string_view(head.data(), *n).find('\n');
  if (nl == std::string::npos) return Fail(Damaged("no header"));
  int64_t size = 0, crc = 0;
  if (Error e = ParseKeptHeader(std::string_view(head).substr(0, nl), &r.meta_, &size, &crc))
    return Fail(e);
  struct stat st {};
  if (fstat(r.fd_, &st) != 0) return Fail(Error::Sys("stat", path, errno));
  auto have = static_cast<uint64_t>(st.st_size) - (nl + 1);
  if (static_cast<uint64_t>(size) != have) return Fail(SizeMismatch(have, size));
  if (size > maxBody) return Fail(Damaged("too large"));
  r.bodyAt_ = static_cast<int64_t>(nl + 1);
  r.size_ = size;
  r.crc_ = static_cast<uint32_t>(crc);
  return r;
}

std::string KeptReader::Mark() const {
  return fmt::format("kept {} {:08x}", size_, crc_);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// the new reader.
KeptReader::KeptReader(KeptReader&& o) noexcept
    : path_(std::move(o.path_)),
      fd_(std::exchange(o.fd_, -1)),
      meta_(std::move(o.meta_)),
      bodyAt_(o.bodyAt_),
      size_(o.size_),
      crc_(o.crc_) {}

KeptReader::~KeptReader() {
  if (fd_ >= 0) close(fd_);
}

// pread may give less than asked, so it is repeated; a result below cap means the end of the file.
// It does not move the file's offset, so Scan and a Source can read through the same descriptor
// without disturbing each other.
Result<size_t> KeptReader::readAt(int64_t at, char* buf, size_t cap) const {
  size_t got = 0;
  while (got < cap) {
    ssize_t n = pread(fd_, buf + got, cap - got, at + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::Sys("read", path_, errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

Error KeptReader::Scan(const std::function<void(std::string_view)>& see) const {
  std::string buf(std::min<size_t>(kCatalogWindow, static_cast<size_t>(size_)) + 1, '\0');
  uLong c = crc32(0L, Z_NULL, 0);
  int64_t at = 0;
  while (at < size_) {
    auto want =
        static_cast<size_t>(std::min<int64_t>(size_ - at, static_cast<int64_t>(buf.size())));
    auto n = readAt(bodyAt_ + at, buf.data(), want);
    if (!n) return n.error();
    if (*n < want) return SizeMismatch(static_cast<uint64_t>(at) + *n, size_);  // cut meanwhile
    c = crc32(c, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(*n));
    // Pieces are handed on before the CRC is known, so whatever see gathers must be dropped if
    // Scan fails, as Body does. A piece is valid only during the call, since the buffer is used
    // again.
    if (see) see(std::string_view(buf.data(), *n));
    at += static_cast<int64_t>(*n);
  }
  if (static_cast<uint32_t>(c) != crc_) return Damaged("CRC mismatch");
  return Error();
}

Result<std::string> KeptReader::Body() const {
  std::string body;
  body.reserve(static_cast<size_t>(size_));
  if (Error e = Scan([&](std::string_view piece) { body.append(piece); })) return Fail(e);
  return body;
}

// The source points back to this reader, which must outlive it and must not be moved meanwhile.
// The read and rewind functions share one position through at; at the end of the body a read gives
// 0 bytes.
CatalogSource KeptReader::Source() const {
  auto at = std::make_shared<int64_t>(0);
  return {[this, at](char* buf, size_t cap) -> Result<size_t> {
            auto want =
                static_cast<size_t>(std::min<int64_t>(size_ - *at, static_cast<int64_t>(cap)));
            auto n = readAt(bodyAt_ + *at, buf, want);
            if (n) *at += static_cast<int64_t>(*n);
            return n;
          },
          [at] {
            *at = 0;
            return Error();
          },
          static_cast<size_t>(size_)};
}

bool SameBody(const KeptReader& a, const KeptReader& b) {
  if (a.size_ != b.size_ || a.crc_ != b.crc_) return false;
  std::string x(std::min<size_t>(kCatalogWindow, static_cast<size_t>(a.size_)), '\0'), y = x;
  for (int64_t at = 0; at < a.size_;) {
    auto want =
        static_cast<size_t>(std::min<int64_t>(a.size_ - at, static_cast<int64_t>(x.size())));
    auto n = a.readAt(a.bodyAt_ + at, x.data(), want);
    auto m = b.readAt(b.bodyAt_ + at, y.data(), want);
    if (!n || !m || *n != want || *m != want || x.compare(0, want, y, 0, want) != 0) return false;
    at += static_cast<int64_t>(want);
  }
  return true;
}

namespace {
// The header's room in a file a KeptWriter writes: its line, padded with blanks, ends there.
constexpr int64_t kHeaderRoom = kHeaderLimit;
}  // namespace

Result<KeptWriter> KeptWriter::Create(const std::string& path) {
  if (Error e = MkdirAll(DirName(path), 0755)) return Fail(e);
  KeptWriter w;
  w.path_ = path;
  w.fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (w.fd_ < 0) return Fail(Error::Sys("open", path, errno));
  return w;
}

KeptWriter::KeptWriter(KeptWriter&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), size_(o.size_), crc_(o.crc_) {}

KeptWriter::~KeptWriter() {
  if (fd_ >= 0) close(fd_);
}

Error KeptWriter::Start(int64_t length) {
  size_ = 0;
  known_ = length >= 0;
  crc_ = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  if (ftruncate(fd_, 0) != 0) return Error::Sys("truncate", path_, errno);
  if (length >= 0) {
    int64_t need = 0;
    auto free = FreeSpace(DirName(path_));
    if (!__builtin_add_overflow(length, kHeaderRoom, &need) && free && *free < need) {
      return Error(
          ErrorKind::kCardFull,
          fmt::format("{} bytes free on the card, {} needed for the catalog", *free, need));
    }
  }
  if (lseek(fd_, kHeaderRoom, SEEK_SET) < 0) return Error::Sys("seek", path_, errno);
  return Error();
}

Error KeptWriter::Write(std::string_view piece) {
  // A body of untold length (a compressed one) is held to the card's room as it grows.
  constexpr int64_t kLookEvery = int64_t{4} << 20;
  if (!known_ && (size_ == 0 || size_ / kLookEvery !=
                                    (size_ + static_cast<int64_t>(piece.size())) / kLookEvery)) {
    auto free = FreeSpace(DirName(path_));
    if (free && *free < kHeaderRoom + static_cast<int64_t>(piece.size())) {
      return Error(ErrorKind::kCardFull,
                   fmt::format("{} bytes free on the card for the catalog", *free));
    }
  }
  if (Error e = WriteAll(fd_, path_, piece)) return e;
  crc_ = static_cast<uint32_t>(
      crc32(crc_, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size())));
  size_ += static_cast<int64_t>(piece.size());
  return Error();
}

Error KeptWriter::Scan(const std::function<void(std::string_view)>& see) const {
  std::string buf(std::min<size_t>(kCatalogWindow, static_cast<size_t>(size_)), '\0');
  for (int64_t at = 0; at < size_;) {
    auto want =
        static_cast<size_t>(std::min<int64_t>(size_ - at, static_cast<int64_t>(buf.size())));
    ssize_t n = pread(fd_, buf.data(), want, kHeaderRoom + at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::Sys("read", path_, errno);
    if (n == 0) return SizeMismatch(static_cast<uint64_t>(at), size_);
    see(std::string_view(buf.data(), static_cast<size_t>(n)));
    at += n;
  }
  return Error();
}

Error KeptWriter::Finish(const Kept& k) {
  std::string head = KeptHeader(k, static_cast<size_t>(size_), crc_);
  if (static_cast<int64_t>(head.size()) > kHeaderRoom) return Error("kept header too long");
  head.insert(head.size() - 1, static_cast<size_t>(kHeaderRoom) - head.size(), ' ');
  if (lseek(fd_, 0, SEEK_SET) < 0) return Error::Sys("seek", path_, errno);
  if (Error e = WriteAll(fd_, path_, head)) return e;
  return SyncGrown(fd_, path_);
}

Result<Kept> ReadKept(const std::string& path, int64_t maxBody) {
  auto file = ReadFile(path, maxBody + static_cast<int64_t>(kHeaderLimit) + 1);
  if (!file) return Fail(file.error());
  auto k = DecodeKept(std::move(*file));
  // The limit on the whole file leaves room for the longest header, so a short header could let a
  // larger body through: with maxBody 1000 the file may have 9193 bytes, and a header of 200 and
  // its newline would leave 8992 for the body.
  if (k && static_cast<int64_t>(k->body.size()) > maxBody) return Fail(Damaged("too large"));
  return k;
}

Error WriteKept(const std::string& path, const Kept& k) {
  if (Error e = MkdirAll(DirName(path), 0755)) return e;
  // Header and body are passed as two pieces, not joined as in EncodeKept, which would copy the
  // whole body.
  return WriteAtomic(path, {KeptHeader(k), k.body}, 0644);
}

std::string CacheDir(const std::string& dataDir) {
  return JoinPath(dataDir, "cache");
}

std::string KeptCatalogPath(const std::string& dataDir) {
  return JoinPath(CacheDir(dataDir), "catalog");
}

std::string SnapshotPathOf(const std::string& keptCatalog) {
  return keptCatalog + ".snap";
}

// 32 hex digits are 128 bits of the hash: a name of fixed length, free of any character from the
// address. Load compares the stored address, since the name alone does not prove a match.
std::string PictureCache::PathOf(const std::string& url) const {
  return JoinPath(dir_, Sha256Hex(url).substr(0, 32));
}

Result<Kept> PictureCache::Load(const std::string& url) const {
  // The first load brings the folder within the budget even if nothing is ever stored. The lock
  // must end with the lambda, because the removal below takes mu_ again and it is not recursive.
  std::call_once(tidied_, [this] {
    std::lock_guard<std::mutex> lk(mu_);
    trimLocked();
  });
  std::string path = PathOf(url);
  auto k = ReadKept(path, maxBody_);
  if (!k) {
    // A missing file is a plain miss; any other failure, a read error as much as damage, removes
    // the file.
    if (!IsNotExist(k.error())) {
      // Not while a write puts the picture in place (an empty file stands in for it then).
      std::lock_guard<std::mutex> lk(mu_);
      (void)RemoveFile(path);  // fetched and kept again
    }
    return k;
  }
  // Two addresses whose names collide are a miss, never the other's picture.
  if (k->url != url) return Fail(Error("kept for another address"));
  // Null times set the modification time to now, which is what trimLocked sorts by. A failure is
  // ignored, as it only affects which picture goes first.
  utimensat(AT_FDCWD, path.c_str(), nullptr, 0);  // used now: last to go
  return k;
}

// A picture that is too large, or a budget of zero, is skipped without an error, so success does
// not mean that the picture was kept.
Error PictureCache::Store(const Kept& k) const {
  if (budget_ <= 0 || static_cast<int64_t>(k.body.size()) > std::min(budget_, maxBody_))
    return Error();
  if (Error e = MkdirAll(dir_, 0755)) return e;
  // One picture written at a time, flushed like any file on the card: two writers of one
  // address would share its temporary name.
  std::lock_guard<std::mutex> lk(mu_);
  if (Error e = WriteAtomic(PathOf(k.url), {KeptHeader(k), k.body}, 0644)) return e;
  // Trimmed after the write, so that the new file counts towards the total.
  trimLocked();
  return Error();
}

// Also removes what a write cut short by a crash or a power cut left: no write runs meanwhile.
void PictureCache::trimLocked() const {
  struct entry {
    std::string path;
    int64_t size;
    struct timespec used;
  };
  std::vector<entry> files;
  int64_t total = 0;
  DIR* d = opendir(dir_.c_str());
  if (!d) return;
  while (struct dirent* de = readdir(d)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    std::string path = JoinPath(dir_, name);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (name.ends_with(".tmp")) {
      static_cast<void>(RemoveFile(path));
      continue;
    }
    files.push_back({path, static_cast<int64_t>(st.st_size), st.st_mtim});
    total += static_cast<int64_t>(st.st_size);
  }
  closedir(d);
  if (total <= budget_) return;
  std::sort(files.begin(), files.end(), [](const entry& a, const entry& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec
                                          : a.used.tv_nsec < b.used.tv_nsec;
  });
  // Oldest first, and no further than needed: with a budget of 100 and files of 50, 40 and 30,
  // removing the 50 leaves 70 and the loop ends. A file that cannot be removed still counts, so
  // the next one is tried.
  for (const entry& f : files) {
    if (total <= budget_) break;
    if (!RemoveFile(f.path)) total -= f.size;
  }
}

}  // namespace pn
