#include "base/text.h"

#include <utf8proc.h>

#include <cstdlib>

#include <fmt/format.h>

namespace pn {

char32_t DecodeRune(std::string_view s, size_t i, size_t* len) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // Zero means no bytes were left, a negative value malformed UTF-8. At i == s.size() the length
  // is still 1, so callers test i first.
  if (n <= 0) {
    *len = 1;
    return kRuneError;
  }
  *len = static_cast<size_t>(n);
  return static_cast<char32_t>(cp);
}

void AppendRune(std::string& out, char32_t r) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  if (n <= 0) n = utf8proc_encode_char(kRuneError, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, l = 0; i < s.size(); i += l, ++n) DecodeRune(s, i, &l);
  return n;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
      return true;
    default:
      break;
  }
  if (r < 0x80) return false;
  auto c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

std::string TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t l;
    char32_t r = DecodeRune(s, b, &l);
    if (!IsSpace(r)) break;
    b += l;
  }
  while (e > b) {
    // step back to the start of the last character
    size_t st = e - 1;
    while (st > b && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80) --st;
    size_t l;
    char32_t r = DecodeRune(s, st, &l);
    // With "a\x80" the step back lands on 'a', whose one byte does not reach the end, so the stray
    // byte is judged alone and stops the trim.
    if (st + l != e) st = e - 1, r = kRuneError;  // invalid tail byte
    if (!IsSpace(r)) break;
    e = st;
  }
  return std::string(s.substr(b, e - b));
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0, l = 0; i < s.size(); i += l) {
    char32_t r = DecodeRune(s, i, &l);
    if (r == kRuneError && l == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out.push_back(s[i]);  // keep invalid bytes as they are
      continue;
    }
    // The mapping can change the byte length (U+212A, three bytes, becomes 'k'), so the
    // reservation is only a hint.
    AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
  }
  return out;
}

namespace {

// s through utf8proc_map with options; none when utf8proc refuses it. utf8proc wants valid UTF-8:
// an invalid byte stands for itself as U+FFFD.
std::optional<std::string> MapUTF8(std::string_view s, int options) {
  std::string valid;
  valid.reserve(s.size());
  for (size_t i = 0, l = 0; i < s.size(); i += l) AppendRune(valid, DecodeRune(s, i, &l));
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                    static_cast<utf8proc_ssize_t>(valid.size()), &out,
                                    static_cast<utf8proc_option_t>(options));
  // On failure utf8proc has left out null, so there is nothing to free.
  if (n < 0) return std::nullopt;
  std::string mapped(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  std::free(out);
  return mapped;
}

// Letters that Unicode gives no decomposition but a reader takes for Latin ones (in lower case:
// they are looked up after case folding).
std::string_view PlainLetter(char32_t r) {
  switch (r) {
    case U'\u00df':  // ß
      return "ss";
    case U'\u00e6':  // æ
      return "ae";
    case U'\u00f0':  // ð
    case U'\u0111':  // đ
      return "d";
    case U'\u00f8':  // ø
      return "o";
    case U'\u00fe':  // þ
      return "th";
    case U'\u0131':  // ı
      return "i";
    case U'\u0142':  // ł
      return "l";
    case U'\u0153':  // œ
      return "oe";
    default:
      return {};
  }
}

}  // namespace

std::string FoldForSearch(std::string_view s) {
  // Plain ASCII folds to its lower case: nothing to unfold, compose or strip.
  unsigned char any = 0;
  for (char ch : s) any |= static_cast<unsigned char>(ch);
  if (any < 0x80) {
    std::string lower(s);
    for (char& ch : lower) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return lower;
  }
  return FoldForSearchFully(s);
}

std::string FoldForSearchFully(std::string_view s) {
  auto folded = MapUTF8(s, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT |
                               UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);
  std::string out = folded ? std::move(*folded) : ToLower(s);
  if (out.find_first_of("\xc3\xc4\xc5") == std::string::npos) return out;
  std::string plain;
  plain.reserve(out.size());
  for (size_t i = 0, l = 0; i < out.size(); i += l) {
    char32_t r = DecodeRune(out, i, &l);
    std::string_view p = PlainLetter(r);
    if (p.empty()) {
      plain.append(out, i, l);
    } else {
      plain += p;
    }
  }
  return plain;
}

size_t UTF16Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, l = 0; i < s.size(); i += l) n += DecodeRune(s, i, &l) > 0xFFFF ? 2 : 1;
  return n;
}

std::string_view CutUTF16(std::string_view s, size_t units) {
  size_t i = 0, n = 0;
  while (i < s.size()) {
    size_t l;
    size_t w = DecodeRune(s, i, &l) > 0xFFFF ? 2 : 1;
    if (n + w > units) break;
    n += w;
    i += l;
  }
  return s.substr(0, i);
}

bool IsCombiningMark(char32_t r) {
  auto c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_ME;
}

// The view lasts only as long as s and *buf do; *buf is written only when composing succeeds. The
// bytes 65 CC 81 ("e" and U+0301) come back as C3 A9 in *buf.
std::string_view Composed(std::string_view s, std::string* buf) {
  // Most text is ASCII: one pass the compiler can run a word at a time.
  unsigned char any = 0;
  for (char ch : s) any |= static_cast<unsigned char>(ch);
  if (any < 0x80) return s;
  bool marks = false;
  for (size_t i = 0, l = 1; i < s.size() && !marks; i += l) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      l = 1;
      continue;
    }
    marks = IsCombiningMark(DecodeRune(s, i, &l));
  }
  if (!marks) return s;
  auto composed = MapUTF8(s, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  if (!composed) return s;
  *buf = std::move(*composed);
  return *buf;
}

// Bytes of multi-byte characters are 0x80 or higher, so none falls within 'a' to 'z' and the
// bytewise pass leaves them whole.
std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

namespace {

// The escapes that Go-style and JSON quoting write alike.
const char* CommonEscape(char32_t r) {
  switch (r) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

// The ASCII blank is the one space that prints; U+00A0 and the other separators are escaped so
// that they show.
bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0, l = 0; i < s.size(); i += l) {
    char32_t r = DecodeRune(s, i, &l);
    // Must come before Printable, which accepts U+FFFD and would let the raw bad byte through.
    if (r == kRuneError && l == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      continue;
    }
    if (const char* e = CommonEscape(r)) {
      out += e;
      continue;
    }
    switch (r) {
      // Each continue leaves the switch for the outer loop, which still advances by l.
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (Printable(r)) {
      out.append(s.substr(i, l));
    } else if (r < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
    }
  }
  out += '"';
  return out;
}

std::string QuoteList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += Quote(v[i]);
  }
  return out + "]";
}

// Without quotes the bounds can blur: {"a b", "c"} and {"a", "b c"} both give [a b c].
std::string PlainList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += v[i];
  }
  return out + "]";
}

std::string JsonQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0, l = 0; i < s.size(); i += l) {
    char32_t r = DecodeRune(s, i, &l);
    if (const char* e = CommonEscape(r)) {
      out += e;
      continue;
    }
    switch (r) {
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
        continue;
      default:
        break;
    }
    if (r < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else if (r == kRuneError && l == 1) {
      // The original byte is lost here, whereas Quote keeps it as a \x escape.
      out += "\\ufffd";
    } else {
      out.append(s.substr(i, l));
    }
  }
  return out + "\"";
}

// Gathers the magnitude unsigned, up to 2^63, since that of INT64_MIN does not fit int64_t.
// Leading zeros pass; a lone sign does not.
std::optional<int64_t> ParseInt(std::string_view s, int64_t lo, int64_t hi, bool sign) {
  bool neg = false;
  if (sign && !s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying: v is at most 922337203685477580 afterwards, so the next step
    // reaches at most 9223372036854775809, far from wrapping, and the check after it refuses that
    // value.
    if (v > (uint64_t{1} << 63) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > (uint64_t{1} << 63)) return std::nullopt;
  }
  if (!neg && v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  // Subtracting while unsigned keeps 2^63 from overflowing; it converts to INT64_MIN.
  int64_t n = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

}  // namespace pn
