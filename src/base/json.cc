#include "base/json.h"

#include <fmt/format.h>

namespace pn {

namespace {
std::string StripPrefix(std::string msg) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (!msg.empty() && msg[0] == '[') {
    auto p = msg.find("] ");
    if (p != std::string::npos) msg.erase(0, p + 2);
  }
  return msg;
}
}  // namespace

Result<Json> ParseJson(std::string_view text, bool allow_trailing) {
  try {
    if (!allow_trailing) return Json::parse(text.begin(), text.end());
    Json out;
    nlohmann::detail::json_sax_dom_parser<Json> sax(out, true);
    Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, false);
    return out;
  } catch (const std::exception& e) {
    return Fail(Error(StripPrefix(e.what())));
  }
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
  return Error(fmt::format("json: cannot unmarshal {} into field \"{}\" of type {}", JsonKind(got),
                           field, want));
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
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    v = j.get<int64_t>();
  } else if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    v = static_cast<int64_t>(u);
  } else {
    return false;
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace pn
