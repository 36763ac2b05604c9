/*
 * Turns nlohmann's exceptions and type checks into error values and short texts. ParseJson looks
 * for a NUL byte, then runs the library's SAX parser into BoundedDom, which hands the events to
 * the library's own tree builder and stops when nesting goes too deep; an exception's message goes
 * through StripPrefix and Shorten. The other functions serve code that reads the parsed tree: they
 * word type mismatches, match keys and check integers against a range.
 */
#include "base/json.h"

#include <fmt/format.h>

namespace pn {

namespace {

// Library messages quote the input ("last read: '...'"), which may be any bytes: a screen or a
// log line gets them as printable ASCII (others as \xNN), and a short message.
std::string Shorten(std::string_view msg) {
  constexpr size_t kMax = 200;
  std::string out;
  // The length is tested before each byte and an escape adds four characters, so out can
  // overshoot: 199 characters and one escape make 203, which the resize below cuts to 200.
  for (size_t i = 0; i < msg.size() && out.size() < kMax; ++i) {
    auto c = static_cast<unsigned char>(msg[i]);
    if (c >= 0x20 && c < 0x7f)
      out += static_cast<char>(c);
    else
      out += fmt::format("\\x{:02x}", c);
  }
  if (out.size() < kMax) return out;
  out.resize(kMax);
  return out + "\xe2\x80\xa6";
}

std::string StripPrefix(std::string msg) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (!msg.empty() && msg[0] == '[') {
    auto p = msg.find("] ");
    if (p != std::string::npos) msg.erase(0, p + 2);
  }
  return Shorten(std::move(msg));
}

// The library's tree builder with a bound on nesting, so that hostile input cannot make later
// recursive walks run out of stack.
class BoundedDom {
 public:
  static constexpr int kMaxDepth = kJsonMaxDepth;
  // With true the builder throws on a syntax error, and ParseJson catches it.
  explicit BoundedDom(Json& out) : dom_(out, true) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool end_object() {
    // Leaving a level gives it back, so only nesting counts, not the number of containers: [[],[]]
    // reaches depth 2.
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t pos, const std::string& tok, const nlohmann::detail::exception& e) {
    return dom_.parse_error(pos, tok, e);
  }
  bool tooDeep() const { return tooDeep_; }

 private:
  // Runs before the builder sees the new container. Returning false ends the parse without an
  // exception, so tooDeep_ is the only trace of the reason. The 256th open level passes, the 257th
  // is refused.
  bool deeper() {
    if (++depth_ <= kMaxDepth) return true;
    tooDeep_ = true;
    return false;
  }
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

Error NulByteError(std::string_view text) {
  size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return Error();
  // The parser would take it for the end of the input and accept what came before.
  return Error(fmt::format("syntax error at byte {}: a NUL byte is no JSON", nul + 1));
}

Result<Json> ParseJson(std::string_view text, bool allow_trailing) {
  // With allow_trailing a NUL may lie in the ignored rest, so it is no error here.
  if (Error e = NulByteError(text); e && !allow_trailing) return Fail(e);
  try {
    Json out;
    BoundedDom sax(out);
    // The returned bool can be ignored: a syntax error throws, and a refused level shows in
    // tooDeep.
    Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                    !allow_trailing);
    if (sax.tooDeep()) {
      return Fail(Error(fmt::format("nested deeper than {} levels", BoundedDom::kMaxDepth)));
    }
    return out;
  } catch (const std::exception& e) {
    return Fail(Error(StripPrefix(e.what())));
  }
}

std::string JsonErrorText(const std::exception& e) {
  return StripPrefix(e.what());
}

const char* JsonKind(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

Error JsonTypeError(const Json& got, std::string_view field, std::string_view want) {
  return JsonKindError(JsonKind(got), field, want);
}

Error JsonKindError(std::string_view kind, std::string_view field, std::string_view want) {
  return Error(
      fmt::format("json: cannot unmarshal {} into field \"{}\" of type {}", kind, field, want));
}

bool KeyIs(std::string_view key, std::string_view field) {
  if (key.size() != field.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char a = key[i], b = field[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool JsonInt(const Json& j, int64_t lo, int64_t hi, int64_t* out) {
  int64_t v;
  // The library's is_number_integer is true for unsigned values too, hence the second test.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    v = j.get<int64_t>();
  } else if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    // Checked before the cast: 9223372036854775808 would otherwise turn negative and might pass
    // the range test.
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    v = static_cast<int64_t>(u);
  } else {
    // A number stored as floating point ends here, even 3.0. On every false return, *out keeps its
    // old value.
    return false;
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace pn
