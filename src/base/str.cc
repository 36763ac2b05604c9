#include "base/str.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <new>
#include <ostream>
#include <stdexcept>

namespace pn {

namespace {

constexpr size_t kCountBytes = 8;  // the count, then the entries (8 keeps them word-aligned)

char* NewBlock(size_t bytes) {
  char* b = static_cast<char*>(std::malloc(bytes));
  if (!b) throw std::bad_alloc();
  return b;
}

// An entry at `at` of a block: the offset back to the block's start, the length, the bytes, a NUL.
void WriteEntry(char* block, uint32_t at, std::string_view s) {
  auto n = static_cast<uint32_t>(s.size());
  std::memcpy(block + at, &at, 4);
  std::memcpy(block + at + 4, &n, 4);
  std::memcpy(block + at + Str::kEntryHeader, s.data(), s.size());
  block[at + Str::kEntryHeader + n] = '\0';
}

// Offsets are 32 bits: a block never reaches 4 GiB (a catalog is refused long before).
void CheckRoom(size_t used, size_t more) {
  if (more > UINT32_MAX - Str::kEntryHeader - 1 - used) {
    throw std::length_error("a string block over 4 GiB");
  }
}

}  // namespace

Str::Str(std::string_view s) {
  if (s.empty()) return;
  CheckRoom(kCountBytes, s.size());
  char* b = NewBlock(kCountBytes + kEntryHeader + s.size() + 1);
  new (b) Count(1);
  WriteEntry(b, kCountBytes, s);
  p_ = b + kCountBytes;
}

void Str::unref() noexcept {
  if (!p_) return;
  Count* c = count();
  if (c->fetch_sub(1, std::memory_order_acq_rel) == 1) {
    c->~Count();
    std::free(reinterpret_cast<char*>(c));
  }
  p_ = nullptr;
}

size_t StrBlock::Add(std::string_view s) {
  if (s.empty()) {
    at_.push_back(0);
    return at_.size() - 1;
  }
  if (buf_.empty()) buf_.assign(kCountBytes, '\0');
  CheckRoom(buf_.size(), s.size());
  auto at = static_cast<uint32_t>(buf_.size());
  buf_.resize(buf_.size() + Str::kEntryHeader + s.size() + 1);
  WriteEntry(buf_.data(), at, s);
  at_.push_back(at);
  return at_.size() - 1;
}

void StrBlock::Replace(size_t index, std::string_view s) {
  size_t at = Add(s);
  at_[index] = at_[at];
  at_.pop_back();
}

std::vector<Str> StrBlock::Seal() {
  std::vector<Str> out(at_.size());
  size_t users = 0;
  for (uint32_t a : at_) users += a != 0;
  if (users > 0) {
    char* b = NewBlock(buf_.size());
    std::memcpy(b + kCountBytes, buf_.data() + kCountBytes, buf_.size() - kCountBytes);
    new (b) Str::Count(static_cast<uint32_t>(users));
    for (size_t i = 0; i < at_.size(); ++i) {
      if (at_[i] != 0) out[i] = Str(Str::Entry{}, b + at_[i]);
    }
  }
  Clear();
  return out;
}

bool StrBlock::Load(std::string_view image, const uint32_t* at, size_t n, std::vector<Str>* out) {
  const uint64_t end = kCountBytes + uint64_t{image.size()};
  if (end > UINT32_MAX) return false;
  uint32_t users = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t a = at[i];
    if (a == 0) continue;
    if (a < kCountBytes || a > end || end - a < Str::kEntryHeader + 1) return false;
    const char* e = image.data() + (a - kCountBytes);
    uint32_t back, len;
    std::memcpy(&back, e, 4);
    std::memcpy(&len, e + 4, 4);
    // An empty text has no entry: one of length 0 would be a Str that is empty but not null.
    if (back != a || len == 0 || len > end - a - Str::kEntryHeader - 1) return false;
    if (e[Str::kEntryHeader + len] != '\0') return false;
    ++users;
  }
  std::vector<Str> made(n);
  if (users > 0) {
    char* b = NewBlock(end);
    std::memcpy(b + kCountBytes, image.data(), image.size());
    new (b) Str::Count(users);
    for (size_t i = 0; i < n; ++i) {
      if (at[i] != 0) made[i] = Str(Str::Entry{}, b + at[i]);
    }
  }
  *out = std::move(made);
  return true;
}

std::string operator+(const Str& a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a.view()).append(b);
  return s;
}
std::string operator+(std::string_view a, const Str& b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a).append(b.view());
  return s;
}
std::string operator+(const Str& a, const char* b) {
  return a + std::string_view(b);
}
std::string operator+(const char* a, const Str& b) {
  return std::string_view(a) + b;
}

std::ostream& operator<<(std::ostream& o, const Str& s) {
  return o << s.view();
}

void to_json(nlohmann::json& j, const Str& s) {
  j = s.view();
}

void from_json(const nlohmann::json& j, Str& s) {
  s = j.get_ref<const std::string&>();
}

}  // namespace pn
