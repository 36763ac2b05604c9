// JSON reading helpers on nlohmann::json: error values instead of exceptions,
// and the wording of type mismatches.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/error.h"

namespace pn {

using Json = nlohmann::ordered_json;

// Parses one JSON document: nothing but white space may follow it. With allow_trailing,
// whatever follows the first complete value is ignored.
Result<Json> ParseJson(std::string_view text, bool allow_trailing = false);
// The error for a document with a NUL byte, which no JSON text has; none without one.
Error NulByteError(std::string_view text);

// "json: cannot unmarshal number into field \"name\" of type string".
Error JsonTypeError(const Json& got, std::string_view field, std::string_view want);
Error JsonKindError(std::string_view kind, std::string_view field, std::string_view want);
const char* JsonKind(const Json& j);

// Deepest nesting a document may have: later recursive walks must not run out of stack.
inline constexpr int kJsonMaxDepth = 256;

// The library's message for a parse failure, without its tag and cut to a screen line.
std::string JsonErrorText(const std::exception& e);

// Case-insensitive ASCII comparison of object keys with field names.
bool KeyIs(std::string_view key, std::string_view field);

// Integer value of a JSON number without fraction, when it fits in [lo, hi].
bool JsonInt(const Json& j, int64_t lo, int64_t hi, int64_t* out);

}  // namespace pn
