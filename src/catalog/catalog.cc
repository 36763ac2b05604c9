#include "catalog/catalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>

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
};

Slot CatalogSlot(std::string_view k, Catalog* c) {
  if (KeyIs(k, "store")) return {kStr, "store", &c->Store};
  if (KeyIs(k, "generated_at")) return {kTime, "generated_at", &c->GeneratedAt};
  if (KeyIs(k, "games")) return {kGames, "games", &c->Games};
  return {};
}

Slot GameSlot(std::string_view k, Game* g) {
  static const struct {
    const char* name;
    Kind kind;
    size_t offset;
  } kFields[] = {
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
  for (const auto& f : kFields) {
    if (KeyIs(k, f.name)) return {f.kind, f.name, reinterpret_cast<char*>(g) + f.offset};
  }
  return {};
}

Slot ReleaseSlot(std::string_view k, Release* r) {
  if (KeyIs(k, "version")) return {kStr, "version", &r->Version};
  if (KeyIs(k, "changelog")) return {kStr, "changelog", &r->Changelog};
  if (KeyIs(k, "filename")) return {kStr, "filename", &r->Filename};
  if (KeyIs(k, "size")) return {kInt, "size", &r->Size};
  if (KeyIs(k, "sha256")) return {kStr, "sha256", &r->SHA256};
  if (KeyIs(k, "rom_url")) return {kStr, "rom_url", &r->ROMURL};
  if (KeyIs(k, "created_at")) return {kTime, "created_at", &r->CreatedAt};
  return {};
}

// Builds the catalog from the parser's events, without a tree of the document. Values are
// decoded as they arrive; the first type problem is kept and the parse goes on, so that a
// syntax error later in the document still wins. Memory is counted as it is taken.
class CatalogSax {
 public:
  CatalogSax(Catalog* out, size_t budget) : c_(out), budget_(budget) {}

  Error typeErr;
  Error parseErr;
  bool tooLarge = false;
  bool tooDeep = false;

  bool null() {
    Slot s = take();
    if (s.kind == kGame) return addGame();
    if (s.kind == kShot) return addShot(std::string());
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
  bool number_integer(int64_t v) { return integer(true, v); }
  bool number_unsigned(uint64_t v) {
    if (v > static_cast<uint64_t>(INT64_MAX)) return integer(false, 0);
    return integer(true, static_cast<int64_t>(v));
  }
  bool number_float(double, const std::string&) { return integer(false, 0); }
  bool string(std::string& v) {
    Slot s = take();
    switch (s.kind) {
      case kStr:
        return setString(static_cast<std::string*>(s.dst), v);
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
  bool binary(nlohmann::json::binary_t&) { return true; }

  bool start_object(size_t) {
    if (!deeper()) return false;
    Slot s = take();
    switch (s.kind) {
      case kRoot:
        stack_.push_back({kRoot, c_});
        return true;
      case kGame:
        if (!addGame()) return false;
        stack_.push_back({kGame, &c_->Games.back()});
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
  bool start_array(size_t) {
    if (!deeper()) return false;
    Slot s = take();
    switch (s.kind) {
      case kGames:
        c_->Games.clear();
        stack_.push_back({kGames, nullptr});
        return true;
      case kStrings: {
        auto* v = static_cast<std::vector<std::string>*>(s.dst);
        v->clear();
        stack_.push_back({kStrings, v});
        return true;
      }
      default:
        bad("array", s);
        stack_.push_back({kSkip, nullptr});
        return true;
    }
  }
  bool key(std::string& k) {
    const Frame& f = stack_.back();
    if (f.kind == kRoot)
      next_ = CatalogSlot(k, c_);
    else if (f.kind == kGame)
      next_ = GameSlot(k, static_cast<Game*>(f.obj));
    else if (f.kind == kRelease)
      next_ = ReleaseSlot(k, static_cast<Release*>(f.obj));
    else
      next_ = {};
    return true;
  }
  bool end_object() { return pop(); }
  bool end_array() { return pop(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    parseErr = Error(JsonErrorText(e));
    return false;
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
    if (s.kind == kShot && !addShot(std::string())) return false;
    if (!typeErr) typeErr = JsonKindError(kind, s.name, WantOf(s.kind));
    return true;
  }

  bool integer(bool exact, int64_t v) {
    Slot s = take();
    if (s.kind == kInt && exact) {
      *static_cast<int64_t*>(s.dst) = v;
      return true;
    }
    return bad("number", s);
  }

  void when(const std::string& v, const Slot& s) {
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

  // Heap bytes a string of this length takes beyond its record (none within the short-string
  // buffer; otherwise the text, its terminator and the allocator's header).
  static size_t HeapBytes(size_t n) { return n < 16 ? 0 : n + 1 + 2 * sizeof(void*); }

  bool charge(size_t n) {
    used_ += n;
    if (used_ <= budget_) return true;
    tooLarge = true;
    return false;
  }

  bool setString(std::string* dst, const std::string& v) {
    if (!charge(HeapBytes(v.size()))) return false;
    dst->assign(v);
    return true;
  }

  bool addShot(const std::string& v) {
    auto* list = static_cast<std::vector<std::string>*>(stack_.back().obj);
    if (list->size() == list->capacity()) {
      size_t old = list->capacity(), grown = std::max<size_t>(4, old * 2);
      if (!charge(grown * sizeof(std::string))) return false;
      list->reserve(grown);
      used_ -= old * sizeof(std::string);
    }
    if (!charge(HeapBytes(v.size()))) return false;
    list->push_back(v);
    return true;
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
  bool pop() {
    stack_.pop_back();
    return true;
  }

  Catalog* c_;
  size_t budget_;
  size_t used_ = 0;
  std::vector<Frame> stack_;
  Slot next_;
};

}  // namespace

Result<Catalog> DecodeCatalog(std::string_view text, size_t budget) {
  if (Error e = NulByteError(text)) return Fail(e);
  Catalog c;
  CatalogSax sax(&c, budget);
  try {
    // Strict: a document followed by anything but white space is a truncated or mixed-up
    // response, not a catalog.
    nlohmann::json::sax_parse(text.begin(), text.end(), &sax,
                              nlohmann::detail::input_format_t::json, true);
  } catch (const std::bad_alloc&) {
    return Fail(ErrCatalogTooLarge);
  } catch (const std::exception& e) {
    return Fail(Error(JsonErrorText(e)));
  }
  if (sax.tooLarge) return Fail(ErrCatalogTooLarge);
  if (sax.tooDeep) return Fail(Error(fmt::format("nested deeper than {} levels", kJsonMaxDepth)));
  if (sax.parseErr) return Fail(sax.parseErr);
  if (sax.typeErr) return Fail(sax.typeErr);
  return c;
}

}  // namespace pn
