#include "catalog/catalog.h"

#include <fmt/format.h>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>

#include "base/text.h"

namespace pn {

const Error ErrCatalogTooLarge(
    fmt::format("catalog too large for this device (over {} MiB in memory)", kCatalogBudget >> 20));

namespace {

// What a value in the document is decoded into.
enum Kind : uint8_t {
  kSkip,     // unknown member: ignored, whatever it holds
  kRoot,     // the document
  kGames,    // "games": []Game
  kGame,     // one element of "games"
  kStr,      // string
  kInt,      // int64
  kBool,     // bool
  kTime,     // RFC 3339 string
  kStrings,  // []string
  kShot,     // one element of a []string
  kRelease,  // Release object
};

const char* WantOf(Kind k) {
  switch (k) {
    case kRoot:
      return "Catalog";
    case kGames:
      return "[]Game";
    case kGame:
      return "Game";
    case kInt:
      return "int64";
    case kBool:
      return "bool";
    case kTime:
      return "time";
    case kStrings:
      return "[]string";
    case kRelease:
      return "Release";
    default:
      return "string";
  }
}

struct Slot {
  Kind kind = kSkip;
  const char* name = "";
  void* dst = nullptr;
  int field = -1;  // a game's or its release's member: its place in their tables
};

// Places in the tables of a game's and a release's members, for the strings that wait for the
// game's block.
constexpr int kReleaseFields = 20, kFieldCount = 32;

struct Field {
  std::string_view name;
  Kind kind;
  size_t offset;
};

// KeyIs for a name in lower case, as the names are: most keys are written as the names are,
// and every key of every game comes here, so those are compared a word at a time first.
bool sameName(std::string_view k, std::string_view name) {
  size_t n = k.size(), i = 0;
  if (n != name.size()) return false;
  for (uint32_t a, b; i + 4 <= n; i += 4) {
    std::memcpy(&a, k.data() + i, 4);
    std::memcpy(&b, name.data() + i, 4);
    if (a != b) break;
  }
  for (; i < n; ++i) {
    char a = k[i], b = name[i];
    if (a != b && !(b >= 'a' && b <= 'z' && a == b - ('a' - 'A'))) return false;
  }
  return true;
}

// Members mostly come in the same order in every object: the search starts after the field the
// last key of that kind of object named, so that each key is mostly found at the first compare.
template <size_t N>
Slot find(const Field (&fields)[N], std::string_view k, void* obj, size_t& from, int base = -1) {
  for (size_t i = 0, j = from; i < N; ++i, j = j + 1 == N ? 0 : j + 1) {
    const Field& f = fields[j];
    if (sameName(k, f.name)) {
      from = j + 1 == N ? 0 : j + 1;
      return {f.kind, f.name.data(), static_cast<char*>(obj) + f.offset,
              base < 0 ? -1 : base + static_cast<int>(j)};
    }
  }
  return {};
}

Slot CatalogSlot(std::string_view k, Catalog* c, size_t& from) {
  static constexpr Field kFields[] = {
      {"store", kStr, offsetof(Catalog, Store)},
      {"generated_at", kTime, offsetof(Catalog, GeneratedAt)},
      {"games", kGames, offsetof(Catalog, Games)},
  };
  return find(kFields, k, c, from);
}

Slot GameSlot(std::string_view k, Game* g, size_t& from) {
  static constexpr Field kFields[] = {
      {"id", kInt, offsetof(Game, ID)},
      {"slug", kStr, offsetof(Game, Slug)},
      {"title", kStr, offsetof(Game, Title)},
      {"author", kStr, offsetof(Game, Author)},
      {"tagline", kStr, offsetof(Game, Tagline)},
      {"description", kStr, offsetof(Game, Description)},
      {"genre", kStr, offsetof(Game, Genre)},
      {"vibe_coded", kBool, offsetof(Game, VibeCoded)},
      {"ai_tools", kStr, offsetof(Game, AITools)},
      {"clone_of", kStr, offsetof(Game, CloneOf)},
      {"license", kStr, offsetof(Game, License)},
      {"source_url", kStr, offsetof(Game, SourceURL)},
      {"featured", kBool, offsetof(Game, Featured)},
      {"downloads", kInt, offsetof(Game, Downloads)},
      {"published_at", kTime, offsetof(Game, PublishedAt)},
      {"updated_at", kTime, offsetof(Game, UpdatedAt)},
      {"cover_url", kStr, offsetof(Game, CoverURL)},
      {"cover_thumb_url", kStr, offsetof(Game, CoverThumbURL)},
      {"screenshots", kStrings, offsetof(Game, Screenshots)},
      {"release", kRelease, offsetof(Game, Release)},
  };
  static_assert(std::size(kFields) <= kReleaseFields);
  return find(kFields, k, g, from, 0);
}

Slot ReleaseSlot(std::string_view k, Release* r, size_t& from) {
  static constexpr Field kFields[] = {
      {"version", kStr, offsetof(Release, Version)},
      {"changelog", kStr, offsetof(Release, Changelog)},
      {"filename", kStr, offsetof(Release, Filename)},
      {"size", kInt, offsetof(Release, Size)},
      {"sha256", kStr, offsetof(Release, SHA256)},
      {"rom_url", kStr, offsetof(Release, ROMURL)},
      {"created_at", kTime, offsetof(Release, CreatedAt)},
  };
  static_assert(kReleaseFields + std::size(kFields) <= kFieldCount);
  return find(kFields, k, r, from, kReleaseFields);
}

// Builds the catalog from a parser's events, without a tree of the document. Values are
// decoded as they arrive; the first type problem is kept and the parse goes on, so that a
// syntax error later in the document still wins. Memory is counted as it is taken.
class Builder {
 public:
  Builder(Catalog* out, size_t budget) : c_(out), budget_(budget) {}

  Error typeErr;
  bool tooLarge = false;
  bool tooDeep = false;

  bool null() {
    Slot s = take();
    if (s.kind == kGame) return addGame();
    if (s.kind == kShot) return addShot({});
    return true;
  }
  bool boolean(bool v) {
    Slot s = take();
    if (s.kind == kBool) {
      *static_cast<bool*>(s.dst) = v;
      return true;
    }
    return bad("bool", s);
  }
  // A number: exact when it is an integer that fits int64_t.
  bool integer(bool exact, int64_t v) {
    Slot s = take();
    if (s.kind == kInt && exact) {
      *static_cast<int64_t*>(s.dst) = v;
      return true;
    }
    return bad("number", s);
  }
  bool string(std::string_view v) {
    Slot s = take();
    switch (s.kind) {
      case kStr:
        return setString(static_cast<Str*>(s.dst), v, s.field);
      case kShot:
        return addShot(v);
      case kTime:
        when(v, s);
        return true;
      case kSkip:
        return true;
      default:
        return bad("string", s);
    }
  }
  bool start_object() {
    if (!deeper()) return false;
    Slot s = take();
    switch (s.kind) {
      case kRoot:
        stack_.push_back({kRoot, c_});
        return true;
      case kGame:
        if (!addGame()) return false;
        stack_.push_back({kGame, &c_->Games.back()});
        inGame_ = true;
        return true;
      case kRelease:
        stack_.push_back({kRelease, s.dst});
        return true;
      default:
        bad("object", s);
        stack_.push_back({kSkip, nullptr});
        return true;
    }
  }
  bool start_array() {
    if (!deeper()) return false;
    Slot s = take();
    switch (s.kind) {
      case kGames:
        c_->Games.clear();
        stack_.push_back({kGames, nullptr});
        return true;
      case kStrings: {
        auto* v = static_cast<std::vector<Str>*>(s.dst);
        v->clear();  // a key given twice: only the last list counts
        stack_.push_back({kStrings, v});
        return true;
      }
      default:
        bad("array", s);
        stack_.push_back({kSkip, nullptr});
        return true;
    }
  }
  bool key(std::string_view k) {
    const Frame& f = stack_.back();
    if (f.kind == kRoot)
      next_ = CatalogSlot(k, c_, from_[0]);
    else if (f.kind == kGame)
      next_ = GameSlot(k, static_cast<Game*>(f.obj), from_[1]);
    else if (f.kind == kRelease)
      next_ = ReleaseSlot(k, static_cast<Release*>(f.obj), from_[2]);
    else
      next_ = {};
    return true;
  }
  bool end() {
    if (stack_.back().kind == kGame) {
      inGame_ = false;
      seal();
    }
    stack_.pop_back();
    return true;
  }

 private:
  struct Frame {
    Kind kind;
    void* obj;
  };

  // The slot the next value goes into.
  Slot take() {
    if (stack_.empty()) return {kRoot, "(root)", nullptr};
    const Frame& f = stack_.back();
    switch (f.kind) {
      case kGames:
        return {kGame, "games", nullptr};
      case kStrings:
        return {kShot, "screenshots", f.obj};
      case kRoot:
      case kGame:
      case kRelease: {
        Slot s = next_;
        next_ = {};
        return s;
      }
      default:
        return {};
    }
  }

  bool bad(const char* kind, const Slot& s) {
    if (s.kind == kSkip) return true;
    if (s.kind == kShot && !addShot({})) return false;
    if (!typeErr) typeErr = JsonKindError(kind, s.name, WantOf(s.kind));
    return true;
  }

  void when(std::string_view v, const Slot& s) {
    auto t = ParseRFC3339(v);
    if (!t) {
      if (!typeErr) typeErr = t.error();
      return;
    }
    // Many stores write the first instant of year 1 for a time never set.
    static const Time kUnset = *ParseRFC3339("0001-01-01T00:00:00Z");
    if (*t == kUnset) return;
    *static_cast<Time*>(s.dst) = *t;
  }

  // Heap bytes a string of this length takes beyond its record: its entry in the game's block;
  // one in a block of its own takes the block's count and the allocator's header besides.
  static size_t HeapBytes(size_t n) { return n == 0 ? 0 : n + 9; }
  static constexpr size_t kOwnBlockBytes = 8 + 2 * sizeof(void*);

  bool charge(size_t n) {
    used_ += n;
    if (used_ <= budget_) return true;
    tooLarge = true;
    return false;
  }

  // A game's strings go into its block, made when the game's object ends (a member given twice
  // takes its place again: what waits stays one string a member); the catalog's own are set at
  // once.
  bool setString(Str* dst, std::string_view v, int field) {
    if (!charge(HeapBytes(v.size()))) return false;
    if (!inGame_ || field < 0) {
      *dst = v;
      return true;
    }
    Waiting& w = waiting_[static_cast<size_t>(field)];
    if (w.dst) {
      block_.Replace(w.index, v);
    } else {
      w = {dst, block_.Add(v)};
    }
    return true;
  }

  // A screenshot is a string of its own: a list may be long, and what waits for the block
  // stays one string a member.
  bool addShot(std::string_view v) {
    auto* list = static_cast<std::vector<Str>*>(stack_.back().obj);
    if (list->size() == list->capacity()) {
      size_t old = list->capacity(), grown = std::max<size_t>(4, old * 2);
      if (!charge(grown * sizeof(Str))) return false;
      list->reserve(grown);
      used_ -= old * sizeof(Str);
    }
    if (!charge(v.empty() ? 0 : HeapBytes(v.size()) + kOwnBlockBytes)) return false;
    list->emplace_back(v);
    return true;
  }

  // The game's strings, gathered while its object was read, into the one block they share.
  void seal() {
    std::vector<Str> made = block_.Seal();
    for (Waiting& w : waiting_) {
      if (w.dst) *w.dst = std::move(made[w.index]);
      w = {};
    }
  }

  // Grows the list of games itself, by half, so that the old and the new storage together stay
  // within the budget while the records move, and little stays unused at the end.
  bool addGame() {
    auto& games = c_->Games;
    if (games.size() == games.capacity()) {
      size_t old = games.capacity(), grown = std::max<size_t>(64, old + old / 2);
      if (!charge(grown * sizeof(Game))) return false;
      games.reserve(grown);
      used_ -= old * sizeof(Game);
    }
    games.emplace_back();
    return true;
  }

  bool deeper() {
    if (stack_.size() < static_cast<size_t>(kJsonMaxDepth)) return true;
    tooDeep = true;
    return false;
  }
  struct Waiting {
    Str* dst = nullptr;  // a member of the game or its release, once it is given
    size_t index = 0;    // its text in block_
  };
  Catalog* c_;
  size_t budget_;
  size_t used_ = 0;
  bool inGame_ = false;  // within a game's object
  StrBlock block_;
  std::array<Waiting, kFieldCount> waiting_;  // by the member's place in the tables
  std::vector<Frame> stack_;
  Slot next_;
  size_t from_[3] = {};  // where the search for the next key starts: document, game, release
};

// The reference parser's events (nlohmann::json's SAX interface).
class ReferenceEvents {
 public:
  explicit ReferenceEvents(Builder& b) : b_(b) {}
  Error parseErr;

  bool null() { return b_.null(); }
  bool boolean(bool v) { return b_.boolean(v); }
  bool number_integer(int64_t v) { return b_.integer(true, v); }
  bool number_unsigned(uint64_t v) {
    if (v > static_cast<uint64_t>(INT64_MAX)) return b_.integer(false, 0);
    return b_.integer(true, static_cast<int64_t>(v));
  }
  bool number_float(double, const std::string&) { return b_.integer(false, 0); }
  bool string(std::string& v) { return b_.string(v); }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool key(std::string& k) { return b_.key(k); }
  bool start_object(size_t) { return b_.start_object(); }
  bool start_array(size_t) { return b_.start_array(); }
  bool end_object() { return b_.end(); }
  bool end_array() { return b_.end(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    parseErr = Error(JsonErrorText(e));
    return false;
  }

 private:
  Builder& b_;
};

// The document as RapidJSON's reader reads it: the whole text, or a window of it refilled from a
// source, with the window's end known and a NUL after it, so that strings can be scanned a word
// at a time: RapidJSON's own loop takes 18 instructions a character on the handheld, and most of
// a catalog is text.
struct CatalogStream {
  using Ch = char;
  explicit CatalogStream(const std::string& text)
      : src_(text.data()), head_(text.data()), end(text.data() + text.size()) {}
  explicit CatalogStream(const CatalogSource& source)
      : source_(&source.read), buf_(std::min(kCatalogWindow, source.size) + 1, '\0') {
    src_ = head_ = end = buf_.data();
  }

  [[gnu::always_inline]] Ch Peek() {
    if (src_ == end) [[unlikely]]
      refill();
    return *src_;
  }
  [[gnu::always_inline]] Ch Take() {
    if (src_ == end) [[unlikely]] {
      refill();
      if (src_ == end) return '\0';
    }
    return *src_++;
  }
  size_t Tell() const { return before_ + static_cast<size_t>(src_ - head_); }
  // Unused: the reader never writes back into its input.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

  // Moves the window on; past the source's last byte (or a failed read) the window stays empty
  // and reads as the text's end.
  [[gnu::noinline, gnu::cold]] void refill() {
    if (!source_ || done_) return;
    before_ += static_cast<size_t>(end - head_);
    auto n = (*source_)(buf_.data(), buf_.size() - 1);
    size_t got = n ? *n : 0;
    if (!n) readErr = n.error();
    // A NUL byte would read as the end: the text is cut there and the decode refused.
    if (const void* nul = std::memchr(buf_.data(), '\0', got)) {
      nulAt = before_ + static_cast<size_t>(static_cast<const char*>(nul) - buf_.data());
      got = static_cast<size_t>(static_cast<const char*>(nul) - buf_.data());
      done_ = true;
    }
    if (got == 0) done_ = true;
    buf_[got] = '\0';
    src_ = head_ = buf_.data();
    end = buf_.data() + got;
    // A character may have been split between two windows: its string's UTF-8 is checked.
    unusual = true;
  }

  // Reads what is left of the source: a NUL byte anywhere refuses the text, as it refuses the
  // whole text, whatever stopped the decode before it.
  void ReadRest() {
    while (source_ && !done_) {
      src_ = end;
      refill();
    }
  }

  const char* src_;
  const char* head_;
  const char* end;
  // A byte over 0x7F or a "\u" escape in the string being read: only then is its UTF-8 checked.
  bool unusual = false;
  Error readErr;
  std::optional<size_t> nulAt;

 private:
  const std::function<Result<size_t>(char*, size_t)>* source_ = nullptr;
  std::string buf_;
  size_t before_ = 0;  // bytes of the text before the window
  bool done_ = false;
};

// The high bit of each byte of w that ends a string's plain run: a quote, a backslash or a
// control character. Exact for the lowest such byte (borrows only run upwards); every term's
// high bits are those of ~w, as the three bytes sought are below 0x80.
inline size_t PlainRunStops(size_t w) {
  constexpr size_t kOnes = ~size_t{0} / 0xFF;
  size_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
  return ((quote - kOnes) | (slash - kOnes) | (w - kOnes * 0x20)) & ~w & (kOnes * 0x80);
}

// Between the members: mostly a line break and the indentation, whose blanks are skipped a word
// at a time.
// Found by the reader's unqualified call, next to the stream's type, ahead of its own template.
inline void SkipWhitespace(CatalogStream& is) {
  using W = size_t;
  constexpr W kBlanks = ~W{0} / 0xFF * ' ';
  const char* p = is.src_;
  if (static_cast<unsigned char>(*p) > ' ') return;  // mostly none, or one blank after a colon
  if (*p == ' ' && static_cast<unsigned char>(p[1]) > ' ') {
    is.src_ = p + 1;
    return;
  }
  for (;;) {
    char c = *p;
    if (c == ' ') {
      for (W w; static_cast<size_t>(is.end - p) >= sizeof(W); p += sizeof(W)) {
        std::memcpy(&w, p, sizeof w);
        if (w != kBlanks) break;
      }
      while (*p == ' ') ++p;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      ++p;
    } else if (c == '\0' && p == is.end) [[unlikely]] {
      // The blanks may go on in the next window.
      is.src_ = p;
      is.refill();
      if (is.end == is.src_) return;
      p = is.src_;
    } else {
      break;
    }
  }
  is.src_ = p;
}

}  // namespace
}  // namespace pn

namespace rapidjson {

// The reader's hook for copying a string's plain run: up to its quote, an escape, a control
// character or the end. Two words at a time whose bytes are none of those are copied whole.
template <>
template <>
inline void Reader::ScanCopyUnescapedString(pn::CatalogStream& is, Reader::StackStream<char>& os) {
  using W = size_t;
  constexpr W kHigh = ~W{0} / 0xFF * 0x80;
  const char *from = is.src_, *p = from;
  W seen = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; static_cast<size_t>(is.end - p) >= 2 * sizeof(W); p += 2 * sizeof(W)) {
      W a, b;
      std::memcpy(&a, p, sizeof a);
      std::memcpy(&b, p + sizeof a, sizeof b);
      seen |= a | b;
      W sa = pn::PlainRunStops(a), sb = pn::PlainRunStops(b);
      if (sa | sb) {
        p += sa ? std::countr_zero(sa) / 8 : sizeof a + std::countr_zero(sb) / 8;
        break;
      }
    }
  }
  // The rest byte by byte: the text ends with its terminator, a control character.
  for (;; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    seen |= c;
  }
  if (size_t n = static_cast<size_t>(p - from)) {
    std::memcpy(os.Push(static_cast<SizeType>(n)), from, n);
  }
  // A backslash last in the window may begin a "\u" escape.
  if ((seen & kHigh) || (p[0] == '\\' && (p[1] == 'u' || p + 1 == is.end))) is.unusual = true;
  is.src_ = p;
}

}  // namespace rapidjson

namespace pn {
namespace {

// RapidJSON's events, numbers as their text so that each is judged as the reference parser
// judges it. RapidJSON's own check of UTF-8 goes byte by byte through every string; here only
// strings with a byte over 0x7F or an escape are checked, with its checker. A string that is no
// UTF-8 after its escapes are undone (bytes that are none, or an escaped lone low surrogate, which
// RapidJSON takes and the reference refuses) stops the parse: the reference decides such a
// document.
class FastEvents {
 public:
  FastEvents(Builder& b, CatalogStream& in) : b_(b), in_(in) {}
  bool refer = false;

  bool Null() { return b_.null(); }
  bool Bool(bool v) { return b_.boolean(v); }
  bool Int(int v) { return b_.integer(true, v); }
  bool Uint(unsigned v) { return b_.integer(true, v); }
  bool Int64(int64_t v) { return b_.integer(true, v); }
  bool Uint64(uint64_t v) {
    return b_.integer(v <= static_cast<uint64_t>(INT64_MAX), static_cast<int64_t>(v));
  }
  bool Double(double) { return b_.integer(false, 0); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    // An integer that fits is read to its end; a fraction or an exponent stops the reading.
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s, s + n, v);
    return b_.integer(ec == std::errc() && end == s + n, v);
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return plain(s, n) && b_.string({s, n});
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) { return plain(s, n) && b_.key({s, n}); }
  bool StartObject() { return b_.start_object(); }
  bool EndObject(rapidjson::SizeType) { return b_.end(); }
  bool StartArray() { return b_.start_array(); }
  bool EndArray(rapidjson::SizeType) { return b_.end(); }

 private:
  bool plain(const char* s, size_t n) {
    if (!in_.unusual) return true;
    in_.unusual = false;
    for (size_t i = 0; i < n;) {
      if (static_cast<unsigned char>(s[i]) < 0x80) {
        ++i;
        continue;
      }
      rapidjson::MemoryStream in(s + i, n - i);
      unsigned c;
      if (!rapidjson::UTF8<>::Decode(in, &c) || (c >= 0xD800 && c <= 0xDFFF)) {
        refer = true;
        return false;
      }
      i += in.Tell();
    }
    return true;
  }
  Builder& b_;
  CatalogStream& in_;
};

Result<Catalog> finish(Catalog& c, const Builder& b) {
  if (b.tooLarge) return Fail(ErrCatalogTooLarge);
  if (b.tooDeep) return Fail(Error(fmt::format("nested deeper than {} levels", kJsonMaxDepth)));
  if (b.typeErr) return Fail(b.typeErr);
  return std::move(c);
}

}  // namespace

Result<Catalog> DecodeCatalogReference(std::string_view text, size_t budget) {
  if (Error e = NulByteError(text)) return Fail(e);
  Catalog c;
  Builder b(&c, budget);
  ReferenceEvents ev(b);
  try {
    // Strict: a document followed by anything but white space is a truncated or mixed-up
    // response, not a catalog.
    nlohmann::json::sax_parse(text.begin(), text.end(), &ev, nlohmann::detail::input_format_t::json,
                              true);
  } catch (const std::bad_alloc&) {
    return Fail(ErrCatalogTooLarge);
  } catch (const std::exception& e) {
    return Fail(Error(JsonErrorText(e)));
  }
  if (b.tooLarge || b.tooDeep) return finish(c, b);
  if (ev.parseErr) return Fail(ev.parseErr);
  return finish(c, b);
}

namespace {

// The fast parser over the stream: the catalog, or nothing when the reference parser must
// decide the document.
std::optional<Result<Catalog>> DecodeFast(CatalogStream& in, size_t budget) {
  Catalog c;
  Builder b(&c, budget);
  rapidjson::Reader reader;
  FastEvents ev(b, in);
  constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag;
  try {
    rapidjson::ParseResult r = reader.Parse<kFlags>(in, ev);
    bool ours = r.Code() == rapidjson::kParseErrorTermination && !ev.refer;
    if (ours && (b.tooLarge || b.tooDeep)) in.ReadRest();
    if (in.readErr) return Result<Catalog>(Fail(in.readErr));
    if (in.nulAt) {
      // The text before the NUL may be a whole document: it is no catalog all the same.
      return Result<Catalog>(Fail(
          Error(fmt::format("syntax error at byte {}: a NUL byte is no JSON", *in.nulAt + 1))));
    }
    if (r || (ours && (b.tooLarge || b.tooDeep))) return finish(c, b);
  } catch (const std::bad_alloc&) {
    return Result<Catalog>(Fail(ErrCatalogTooLarge));
  }
  return std::nullopt;
}

}  // namespace

Result<Catalog> DecodeCatalog(const std::string& text, size_t budget) {
  if (Error e = NulByteError(text)) return Fail(e);
  // With no NUL byte in the text, its terminator is the document's end.
  CatalogStream in(text);
  if (auto c = DecodeFast(in, budget)) return std::move(*c);
  // Whatever RapidJSON refuses the reference parser decides, with its own words for the fault.
  return DecodeCatalogReference(text, budget);
}

Result<Catalog> DecodeCatalogFrom(const CatalogSource& source, size_t budget) {
  {
    CatalogStream in(source);
    if (auto c = DecodeFast(in, budget)) return std::move(*c);
  }
  if (Error e = source.rewind()) return Fail(e);
  std::string text;
  std::string chunk(std::min(kCatalogWindow, source.size) + 1, '\0');
  for (;;) {
    auto n = source.read(chunk.data(), chunk.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    text.append(chunk, 0, *n);
  }
  return DecodeCatalogReference(text, budget);
}

}  // namespace pn
