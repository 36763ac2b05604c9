#include "catalog/snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/str.h"

namespace pn {

static_assert(std::endian::native == std::endian::little, "a snapshot is written as it lies");

const Error ErrSnapshotDamaged("the kept catalog's snapshot is damaged");
const Error ErrSnapshotVersion("the kept catalog's snapshot is of another version");

namespace {

constexpr char kMagic[8] = {'P', 'N', 'S', 'N', 'A', 'P', '\r', '\n'};
constexpr size_t kHeader = 48;
constexpr size_t kIndexEntry = 16;
constexpr size_t kTime = 16;
constexpr size_t kFixedStrings = 17;
constexpr uint32_t kTimeSet = 0x80000000u;
constexpr int32_t kMaxOffset = 86400;  // a zone offset under a day

uint32_t Rotl(uint32_t x, int r) {
  return (x << r) | (x >> (32 - r));
}
uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Appends little-endian fields.
struct Out {
  std::string& s;
  void u32(uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
  void u64(uint64_t v) { s.append(reinterpret_cast<const char*>(&v), 8); }
  void bytes(std::string_view b) {
    u32(static_cast<uint32_t>(b.size()));
    s.append(b);
  }
  void time(const Time& t) {
    if (!t.set) {
      s.append(kTime, '\0');
      return;
    }
    u64(static_cast<uint64_t>(t.sec));
    u32(static_cast<uint32_t>(t.nsec) | kTimeSet);
    u32(static_cast<uint32_t>(t.offset));
  }
};
void Put32(std::string& s, size_t at, uint32_t v) {
  std::memcpy(s.data() + at, &v, 4);
}
void Put64(std::string& s, size_t at, uint64_t v) {
  std::memcpy(s.data() + at, &v, 8);
}

// Takes fields from bytes already checked to be there, or notes that they were not.
struct In {
  std::string_view s;
  size_t at = 0;
  bool bad = false;
  bool has(uint64_t n) {
    if (!bad && n <= s.size() - at) return true;
    bad = true;
    return false;
  }
  uint32_t u32() {
    if (!has(4)) return 0;
    at += 4;
    return Load32(s.data() + at - 4);
  }
  uint64_t u64() {
    if (!has(8)) return 0;
    at += 8;
    return Load64(s.data() + at - 8);
  }
  std::string_view bytes() {
    uint32_t n = u32();
    if (!has(n)) return {};
    at += n;
    return s.substr(at - n, n);
  }
  Time time() {
    auto sec = static_cast<int64_t>(u64());
    uint32_t nsec = u32();
    auto offset = static_cast<int32_t>(u32());
    Time t;
    if (!(nsec & kTimeSet)) {
      if (sec != 0 || nsec != 0 || offset != 0) bad = true;
      return t;
    }
    nsec &= ~kTimeSet;
    if (nsec > 999999999 || offset <= -kMaxOffset || offset >= kMaxOffset) bad = true;
    t.sec = sec;
    t.nsec = static_cast<int32_t>(nsec);
    t.offset = offset;
    t.set = true;
    return t;
  }
};

// A record's strings in the order of the format.
template <class G>
auto Strings(G& g) {
  return std::array{&g.Slug,
                    &g.Title,
                    &g.Author,
                    &g.Tagline,
                    &g.Description,
                    &g.Genre,
                    &g.AITools,
                    &g.CloneOf,
                    &g.License,
                    &g.SourceURL,
                    &g.CoverURL,
                    &g.CoverThumbURL,
                    &g.Release.Version,
                    &g.Release.Changelog,
                    &g.Release.Filename,
                    &g.Release.SHA256,
                    &g.Release.ROMURL};
}

void EncodeGame(const Game& g, StrBlock& block, std::string& out) {
  Out o{out};
  o.u64(static_cast<uint64_t>(g.ID));
  o.u64(static_cast<uint64_t>(g.Downloads));
  o.u64(static_cast<uint64_t>(g.Release.Size));
  o.time(g.PublishedAt);
  o.time(g.UpdatedAt);
  o.time(g.Release.CreatedAt);
  o.u32((g.VibeCoded ? 1u : 0u) | (g.Featured ? 2u : 0u));
  for (const Str* s : Strings(g)) block.Add(*s);
  for (const Str& s : g.Screenshots) block.Add(s);
  o.u32(static_cast<uint32_t>(g.Screenshots.size()));
  o.u32(static_cast<uint32_t>(block.Image().size()));
  for (uint32_t at : block.Offsets()) o.u32(at);
  out.append(block.Image());
  block.Clear();
}

}  // namespace

uint32_t SnapshotSum(std::string_view data) {
  constexpr uint32_t P1 = 2654435761u, P2 = 2246822519u, P3 = 3266489917u, P4 = 668265263u,
                     P5 = 374761393u;
  const char* p = data.data();
  const char* end = p + data.size();
  uint32_t h;
  if (data.size() >= 16) {
    uint32_t v1 = P1 + P2, v2 = P2, v3 = 0, v4 = 0u - P1;
    auto round = [](uint32_t acc, uint32_t in) { return Rotl(acc + in * P2, 13) * P1; };
    for (; end - p >= 16; p += 16) {
      v1 = round(v1, Load32(p));
      v2 = round(v2, Load32(p + 4));
      v3 = round(v3, Load32(p + 8));
      v4 = round(v4, Load32(p + 12));
    }
    h = Rotl(v1, 1) + Rotl(v2, 7) + Rotl(v3, 12) + Rotl(v4, 18);
  } else {
    h = P5;
  }
  h += static_cast<uint32_t>(data.size());
  for (; end - p >= 4; p += 4) h = Rotl(h + Load32(p) * P3, 17) * P4;
  for (; p < end; ++p) h = Rotl(h + static_cast<uint8_t>(*p) * P5, 11) * P1;
  h ^= h >> 15;
  h *= P2;
  h ^= h >> 13;
  h *= P3;
  h ^= h >> 16;
  return h;
}

namespace {

// The snapshot's bytes to write: its head (header, index and the catalog's own fields) is
// worked out in a first pass over the records, which are then made again one at a time as
// they are written, so that no more than one record and the head are held at once.
class Encoder {
 public:
  Encoder(const Catalog& c, const SnapshotExtras& extras) : c_(c) {
    const size_t n = c.Games.size();
    head_.assign(kHeader + n * kIndexEntry, '\0');
    Out o{head_};
    o.bytes(c.Store);
    o.time(c.GeneratedAt);
    const size_t records = head_.size();
    size_t at = records;
    std::string rec;
    for (size_t i = 0; i < n; ++i) {
      record(i, rec);
      size_t entry = kHeader + i * kIndexEntry;
      Put64(head_, entry, at);
      Put32(head_, entry + 8, static_cast<uint32_t>(rec.size()));
      Put32(head_, entry + 12, SnapshotSum(rec));
      at += rec.size();
    }
    const size_t extrasAt = at;
    Out x{extras_};
    x.u32(0);  // its checksum, below
    x.u32(static_cast<uint32_t>(extras.orders.size()));
    for (const auto& [name, order] : extras.orders) {
      x.bytes(name);
      x.u32(static_cast<uint32_t>(order.size()));
      extras_.append(reinterpret_cast<const char*>(order.data()), order.size() * 4);
    }
    x.u32(static_cast<uint32_t>(extras.keys.size()));
    for (size_t i = 0; i < extras.keys.size(); ++i) x.bytes(extras.keys[i]);
    Put32(extras_, 0, SnapshotSum(std::string_view(extras_).substr(4)));
    size_ = extrasAt + extras_.size();

    std::memcpy(head_.data(), kMagic, 8);
    Put32(head_, 8, kSnapshotVersion);
    Put32(head_, 12, static_cast<uint32_t>(n));
    Put64(head_, 16, size_);
    Put64(head_, 24, records);
    Put64(head_, 32, extrasAt);
    Put32(head_, 40, SnapshotSum(std::string_view(head_).substr(kHeader, records - kHeader)));
    Put32(head_, 44, SnapshotSum(std::string_view(head_).substr(0, 44)));
  }

  size_t Size() const { return size_; }

  // Hands the snapshot's bytes to write, in order, in pieces of about kPiece.
  Error Write(const WriteFunc& write) {
    if (Error e = write(head_)) return e;
    std::string piece, rec;
    for (size_t i = 0; i < c_.Games.size(); ++i) {
      record(i, rec);
      piece += rec;
      if (piece.size() >= kPiece) {
        if (Error e = write(piece)) return e;
        piece.clear();
      }
    }
    if (Error e = write(piece)) return e;
    return write(extras_);
  }

 private:
  static constexpr size_t kPiece = size_t{256} << 10;
  void record(size_t i, std::string& out) {
    out.clear();
    EncodeGame(c_.Games[i], block_, out);
  }
  const Catalog& c_;
  StrBlock block_;
  std::string head_, extras_;
  size_t size_ = 0;
};

}  // namespace

std::string EncodeSnapshot(const Catalog& c, const SnapshotExtras& extras) {
  Encoder enc(c, extras);
  std::string out;
  out.reserve(enc.Size());
  static_cast<void>(enc.Write([&](std::string_view piece) {  // appending cannot fail
    out.append(piece);
    return Error();
  }));
  return out;
}

Error WriteSnapshot(const std::string& path, const Catalog& c, const SnapshotExtras& extras) {
  Encoder enc(c, extras);
  return WriteAtomic(
      path, [&](const WriteFunc& write) { return enc.Write(write); }, 0644);
}

Result<SnapshotSource> SnapshotFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::Sys("open", path, errno));
  auto held = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) return Fail(Error::Sys("seek", path, errno));
  SnapshotSource s;
  s.size = static_cast<uint64_t>(size);
  s.name = path;
  s.readAt = [held, path](uint64_t at, char* buf, size_t n) -> Result<size_t> {
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(*held, buf + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Fail(Error::Sys("read", path, errno));
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  };
  return s;
}

SnapshotSource SnapshotBytes(std::string bytes, std::string name) {
  auto held = std::make_shared<const std::string>(std::move(bytes));
  SnapshotSource s;
  s.size = held->size();
  s.name = std::move(name);
  s.readAt = [held](uint64_t at, char* buf, size_t n) -> Result<size_t> {
    if (at >= held->size()) return size_t{0};
    return held->copy(buf, n, static_cast<size_t>(at));
  };
  return s;
}

Error SnapshotReader::read(uint64_t at, char* buf, size_t n) const {
  auto got = src_.readAt(at, buf, n);
  if (!got) return got.error();
  // The file shrank since its size was taken: it is cut.
  if (*got != n) return damaged("cut short");
  return {};
}

Error SnapshotReader::damaged(std::string_view what) const {
  return Error(fmt::format("{}: {}", src_.name, what), ErrSnapshotDamaged);
}

Result<SnapshotReader> SnapshotReader::Open(const std::string& path, size_t budget) {
  auto src = SnapshotFile(path);
  if (!src) return Fail(src.error());
  return Open(std::move(*src), budget);
}

Result<SnapshotReader> SnapshotReader::Open(SnapshotSource source, size_t budget) {
  SnapshotReader r;
  r.src_ = std::move(source);
  r.budget_ = budget;
  const uint64_t size = r.src_.size;
  if (size < kHeader) return Fail(r.damaged("shorter than its header"));
  char h[kHeader];
  if (Error e = r.read(0, h, kHeader)) return Fail(e);
  if (std::memcmp(h, kMagic, 8) != 0) return Fail(r.damaged("not a snapshot"));
  // The version before the checksum: another version may lay out its header otherwise.
  if (uint32_t v = Load32(h + 8); v != kSnapshotVersion) {
    return Fail(Error(fmt::format("{}: version {}, not {}", r.src_.name, v, kSnapshotVersion),
                      ErrSnapshotVersion));
  }
  if (SnapshotSum(std::string_view(h, 44)) != Load32(h + 44)) {
    return Fail(r.damaged("its header fails its checksum"));
  }
  const uint64_t n = Load32(h + 12), length = Load64(h + 16);
  r.recordsAt_ = Load64(h + 24);
  r.extrasAt_ = Load64(h + 32);
  if (length != size) {
    return Fail(r.damaged(fmt::format("{} bytes, its header says {}", size, length)));
  }
  // All in 64 bits: n is at most 2^32, so the index's end cannot overflow.
  const uint64_t indexEnd = kHeader + n * kIndexEntry;
  if (indexEnd > r.recordsAt_ || r.recordsAt_ > r.extrasAt_ || r.extrasAt_ > size) {
    return Fail(r.damaged("its parts do not fit in it"));
  }
  if (n * sizeof(pn::Game) > budget || r.recordsAt_ - kHeader > budget) {
    return Fail(ErrCatalogTooLarge);
  }
  std::string meta(static_cast<size_t>(r.recordsAt_ - kHeader), '\0');
  if (Error e = r.read(kHeader, meta.data(), meta.size())) return Fail(e);
  if (SnapshotSum(meta) != Load32(h + 40)) return Fail(r.damaged("its index fails its checksum"));
  r.index_.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const char* e = meta.data() + i * kIndexEntry;
    Entry& x = r.index_[i];
    x = {Load64(e), Load32(e + 8), Load32(e + 12)};
    if (x.at < r.recordsAt_ || x.at > r.extrasAt_ || x.size > r.extrasAt_ - x.at) {
      return Fail(r.damaged(fmt::format("record {} lies outside the records", i)));
    }
  }
  In in{meta, static_cast<size_t>(indexEnd - kHeader)};
  std::string_view store = in.bytes();
  r.generatedAt_ = in.time();
  if (in.bad || in.at != meta.size()) return Fail(r.damaged("its catalog's fields do not read"));
  r.store_ = store;
  return r;
}

Result<Game> SnapshotReader::decode(size_t i, std::string_view rec, size_t* charged) const {
  if (SnapshotSum(rec) != index_[i].sum) {
    return Fail(damaged(fmt::format("record {} fails its checksum", i)));
  }
  In in{rec};
  pn::Game g;
  g.ID = static_cast<int64_t>(in.u64());
  g.Downloads = static_cast<int64_t>(in.u64());
  g.Release.Size = static_cast<int64_t>(in.u64());
  g.PublishedAt = in.time();
  g.UpdatedAt = in.time();
  g.Release.CreatedAt = in.time();
  uint32_t flags = in.u32();
  g.VibeCoded = flags & 1;
  g.Featured = flags & 2;
  const uint64_t shots = in.u32(), area = in.u32();
  const uint64_t strings = kFixedStrings + shots;
  // 64 bits: (17 + s) × 4 and the area's length cannot overflow them.
  if (in.bad || (flags & ~3u) || rec.size() - in.at != strings * 4 + area) {
    return Fail(damaged(fmt::format("record {} does not read", i)));
  }
  const uint64_t cost = area + 8 + shots * sizeof(Str);
  if (cost > budget_ - *charged) return Fail(ErrCatalogTooLarge);
  *charged += static_cast<size_t>(cost);
  std::vector<uint32_t> at(static_cast<size_t>(strings));
  std::memcpy(at.data(), rec.data() + in.at, at.size() * 4);
  std::vector<Str> made;
  if (!StrBlock::Load(rec.substr(in.at + at.size() * 4), at.data(), at.size(), &made)) {
    return Fail(damaged(fmt::format("record {}'s strings do not read", i)));
  }
  size_t k = 0;
  for (Str* s : Strings(g)) *s = std::move(made[k++]);
  g.Screenshots.assign(std::make_move_iterator(made.begin() + kFixedStrings),
                       std::make_move_iterator(made.end()));
  return g;
}

Result<Game> SnapshotReader::Game(size_t i) const {
  if (i >= index_.size()) return Fail(Error(fmt::format("no game {} in {}", i, src_.name)));
  const Entry& x = index_[i];
  if (x.size > budget_) return Fail(ErrCatalogTooLarge);
  std::string rec(x.size, '\0');
  if (Error e = read(x.at, rec.data(), rec.size())) return Fail(e);
  size_t charged = 0;
  return decode(i, rec, &charged);
}

Result<Catalog> SnapshotReader::All() const {
  size_t charged = index_.size() * sizeof(pn::Game) + store_.HeapBytes();
  if (charged > budget_) return Fail(ErrCatalogTooLarge);
  Catalog c;
  c.Store = store_;
  c.GeneratedAt = generatedAt_;
  c.Games.reserve(index_.size());
  // The records are read a window at a time, which stays in the cache and is not the size of
  // the file. One that does not follow the one before is read alone: a file whose index jumps
  // about is read once over, not a window a record.
  constexpr size_t kWindow = size_t{256} << 10;
  std::string window;
  uint64_t from = 0, next = recordsAt_;
  for (size_t i = 0; i < index_.size(); ++i) {
    const Entry& x = index_[i];
    if (x.size > budget_) return Fail(ErrCatalogTooLarge);
    if (x.at < from || x.at - from > window.size() || x.size > window.size() - (x.at - from)) {
      uint64_t n = x.size;
      if (x.at == next) n = std::max<uint64_t>(n, std::min<uint64_t>(kWindow, extrasAt_ - x.at));
      window.resize(static_cast<size_t>(n));
      if (Error e = read(x.at, window.data(), window.size())) return Fail(e);
      from = x.at;
    }
    next = x.at + x.size;
    auto g = decode(i, std::string_view(window).substr(x.at - from, x.size), &charged);
    if (!g) return Fail(g.error());
    c.Games.push_back(std::move(*g));
  }
  return c;
}

Result<SnapshotExtras> SnapshotReader::Extras() const {
  const uint64_t size = src_.size - extrasAt_;
  if (size > budget_) return Fail(ErrCatalogTooLarge);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (Error e = read(extrasAt_, bytes.data(), bytes.size())) return Fail(e);
  In in{bytes};
  uint32_t sum = in.u32();
  if (in.bad || SnapshotSum(std::string_view(bytes).substr(4)) != sum) {
    return Fail(damaged("its extras fail their checksum"));
  }
  SnapshotExtras x;
  for (uint32_t k = in.u32(); k > 0 && !in.bad; --k) {
    std::string_view name = in.bytes();
    uint64_t m = in.u32();
    if (!in.has(m * 4)) break;
    std::vector<uint32_t> order(static_cast<size_t>(m));
    if (!order.empty()) std::memcpy(order.data(), bytes.data() + in.at, order.size() * 4);
    in.at += order.size() * 4;
    for (uint32_t v : order) {
      if (v >= index_.size()) in.bad = true;
    }
    x.orders.emplace_back(std::string(name), std::move(order));
  }
  uint32_t keys = in.u32();
  if (keys != 0 && keys != index_.size()) in.bad = true;
  x.keys.reserve(in.bad ? 0 : keys);
  for (; keys > 0 && !in.bad; --keys) {
    std::string_view key = in.bytes();
    x.keys.push_back(key);
  }
  if (in.bad || in.at != bytes.size()) return Fail(damaged("its extras do not read"));
  return x;
}

}  // namespace pn
