// Str: an immutable string the size of a pointer whose text may share one block with others.
//
// A catalog holds thousands of records of a dozen or more strings each; as std::string each
// costs 32 bytes of header and an allocation of its own. A StrBlock puts the texts of one record
// in one allocation; every Str made from it holds the block (a reference count in its first
// bytes), so copies of a record, and single strings taken out of it, stay valid wherever they go,
// on any thread. A Str made from a string on its own is a block of one.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

namespace pn {

class StrBlock;

class Str {
 public:
  // An entry in a block: the offset back to the block's start, the length, the bytes and a NUL.
  static constexpr size_t kEntryHeader = 8;

  Str() noexcept = default;
  Str(std::string_view s);  // NOLINT: stands where a std::string stood
  Str(const char* s) : Str(std::string_view(s)) {}
  Str(const std::string& s) : Str(std::string_view(s)) {}
  Str(const Str& o) noexcept : p_(o.p_) { ref(); }
  Str(Str&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Str& operator=(const Str& o) noexcept {
    Str(o).swap(*this);
    return *this;
  }
  Str& operator=(Str&& o) noexcept {
    Str(std::move(o)).swap(*this);
    return *this;
  }
  Str& operator=(std::string_view s) { return *this = Str(s); }
  Str& operator=(const char* s) { return *this = Str(s); }
  Str& operator=(const std::string& s) { return *this = Str(s); }
  ~Str() { unref(); }
  void clear() noexcept { unref(); }
  void swap(Str& o) noexcept { std::swap(p_, o.p_); }

  std::string_view view() const noexcept {
    if (!p_) return {};
    uint32_t n;
    std::memcpy(&n, p_ + 4, 4);
    return {p_ + kEntryHeader, n};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return p_ == nullptr; }
  const char* data() const noexcept { return p_ ? p_ + kEntryHeader : ""; }
  // NUL-terminated.
  const char* c_str() const noexcept { return data(); }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  size_t find(std::string_view s, size_t from = 0) const noexcept { return view().find(s, from); }
  // A view into the text, not a copy as std::string's.
  std::string_view substr(size_t from, size_t n = std::string_view::npos) const {
    return view().substr(from, n);
  }
  // What the text takes on the heap beyond the Str itself, its share of a block included.
  size_t HeapBytes() const noexcept { return p_ ? kEntryHeader + size() + 1 : 0; }

  friend bool operator==(const Str& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Str& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

 private:
  friend class StrBlock;
  using Count = std::atomic<uint32_t>;

  struct Entry {};
  Str(Entry, const char* entry) noexcept : p_(entry) {}
  Count* count() const noexcept {
    uint32_t back;
    std::memcpy(&back, p_, 4);
    return reinterpret_cast<Count*>(const_cast<char*>(p_ - back));
  }
  void ref() const noexcept {
    if (p_) count()->fetch_add(1, std::memory_order_relaxed);
  }
  void unref() noexcept;

  const char* p_ = nullptr;  // the entry; null for the empty string
};

// The texts of one record gathered, then made into one block: Add returns an index, Seal the
// Strs in the order they were added (the empty ones hold no share of the block).
class StrBlock {
 public:
  size_t Add(std::string_view s);
  // The string at index is s instead (the old text stays in the block until it is sealed).
  void Replace(size_t index, std::string_view s);
  size_t Count() const noexcept { return at_.size(); }
  std::vector<Str> Seal();
  // The entries added so far as they lie in the block, its count left out, and each text's offset
  // in the block (0 for an empty one): what a file keeps of a record to make it again with Load.
  std::string_view Image() const noexcept {
    return buf_.empty() ? std::string_view() : std::string_view(buf_).substr(8);
  }
  const std::vector<uint32_t>& Offsets() const noexcept { return at_; }
  // The Strs at the offsets of one block made with a single copy of image (0: an empty string).
  // image may come from outside: false, out unchanged, unless an entry lies whole at each offset.
  static bool Load(std::string_view image, const uint32_t* at, size_t n, std::vector<Str>* out);
  void Clear() {
    buf_.clear();
    at_.clear();
  }

 private:
  std::string buf_;           // the entries, after room for the count
  std::vector<uint32_t> at_;  // each entry's offset; 0 for an empty string
};

std::string operator+(const Str& a, std::string_view b);
std::string operator+(std::string_view a, const Str& b);
std::string operator+(const Str& a, const char* b);
std::string operator+(const char* a, const Str& b);
std::ostream& operator<<(std::ostream& o, const Str& s);
void to_json(nlohmann::json& j, const Str& s);
void from_json(const nlohmann::json& j, Str& s);

}  // namespace pn

template <>
struct fmt::formatter<pn::Str> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const pn::Str& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(s.view(), ctx);
  }
};
