// UTF-8 helpers and the quoting used in messages and JSON output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pn {

constexpr char32_t kRuneError = 0xFFFD;

// Decodes the character at s[i]; sets len to the bytes consumed (1 for an
// invalid byte, which decodes as kRuneError).
char32_t DecodeRune(std::string_view s, size_t i, size_t* len);
// Whether r is a combining mark, drawn over the character before it.
bool IsCombiningMark(char32_t r);
// s in composed form (NFC) when it holds a combining mark; otherwise s itself, with nothing
// copied: the result points into s or into *buf.
std::string_view Composed(std::string_view s, std::string* buf);
void AppendRune(std::string& out, char32_t r);
size_t RuneCount(std::string_view s);

// Unicode white space (blanks, tabs, line breaks, NEL, the Zs/Zl/Zp classes).
bool IsSpace(char32_t r);
std::string TrimSpace(std::string_view s);
// Simple one-to-one Unicode lower-case mapping.
std::string ToLower(std::string_view s);

// The text as a search compares it: compatibility forms unfolded, case folded, accents and
// other combining marks dropped ("Pokémon", "POKEMON" and "ｐｏｋｅｍｏｎ" all give "pokemon").
// Letters without a decomposition are spelled out too ("Łódź" gives "lodz", "Ærø" "aero").
std::string FoldForSearch(std::string_view s);
// The same through utf8proc even for plain ASCII, which FoldForSearch folds by itself.
std::string FoldForSearchFully(std::string_view s);

// The length of s in UTF-16 code units (FAT measures long names so); an invalid byte counts one.
size_t UTF16Length(std::string_view s);
// The longest start of s within that many UTF-16 units, never ending inside a character.
std::string_view CutUTF16(std::string_view s, size_t units);

// ASCII letters in upper case, everything else unchanged.
std::string ToUpperASCII(std::string_view s);

// A text in double quotes with backslash escapes for quotes, backslashes and
// unprintable or invalid characters.
std::string Quote(std::string_view s);
// ["a" "b"]
std::string QuoteList(const std::vector<std::string>& v);
// [a b]
std::string PlainList(const std::vector<std::string>& v);

// A JSON string literal with <, > and & escaped (as the stored files are written).
std::string JsonQuote(std::string_view s);

// A decimal integer within [lo, hi]: digits only, after one '+' or '-' when sign allows it; none
// for anything else, overflow included.
std::optional<int64_t> ParseInt(std::string_view s, int64_t lo, int64_t hi, bool sign = true);

// Many short texts, one after another in one buffer: a text per game costs its bytes and an
// offset, not a string's header and an allocation of its own.
class TextTable {
 public:
  void reserve(size_t n) { ends_.reserve(n); }
  void clear() {
    bytes_.clear();
    ends_.clear();
  }
  void push_back(std::string_view s) {
    bytes_.append(s);
    ends_.push_back(bytes_.size());
  }
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(from, ends_[i] - from);
  }

 private:
  std::string bytes_;
  std::vector<size_t> ends_;
};

}  // namespace pn
