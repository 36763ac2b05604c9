/*
 * Turns script text into steps in two passes: Tokenize cuts it at blanks outside quotes, then
 * ParseScript gives each token a Kind and its argument. Step names match in any case, and a token
 * that is no step name and has no colon is read as buttons joined by plus signs. The first bad
 * token fails the whole script, so a caller gets all the steps or an error.
 */
#include "sim/script.h"

#include "base/text.h"

namespace pn {

// Quotes may open inside a token and are dropped: assert-text:"two words" is one token. A bare
// pair of quotes still gives an empty token, because started is set.
Result<std::vector<std::string>> Tokenize(std::string_view script) {
  std::vector<std::string> tokens;
  std::string cur;
  bool started = false, quoted = false;
  for (size_t i = 0, l = 0; i < script.size(); i += l) {
    char32_t r = DecodeRune(script, i, &l);
    if (r == '"') {
      quoted = !quoted;
      started = true;
    } else if (!quoted && (r == ' ' || r == '\t' || r == '\n' || r == '\r')) {
      if (started) tokens.push_back(std::move(cur));
      cur.clear();
      started = false;
    } else {
      AppendRune(cur, r);
      started = true;
    }
  }
  if (quoted) return Fail(Error("unterminated quote in script"));
  if (started) tokens.push_back(std::move(cur));
  return tokens;
}

namespace {
// Leaves out untouched on failure. It also reads assert-queue's count.
bool ParseMS(const std::string& s, int* out) {
  auto v = ParseInt(s, 0, INT32_MAX);
  if (v) *out = static_cast<int>(*v);
  return v.has_value();
}
}  // namespace

Result<std::vector<Step>> ParseScript(std::string_view script) {
  auto tokens = Tokenize(script);
  if (!tokens) return Fail(tokens.error());
  std::vector<Step> steps;
  for (const std::string& tok : *tokens) {
    auto colon = tok.find(':');
    bool hasColon = colon != std::string::npos;
    // Only the first colon splits, so assert-text:a:b looks for "a:b".
    std::string nameAsWritten = tok.substr(0, colon);
    std::string name = ToLower(nameAsWritten);
    std::string arg = hasColon ? tok.substr(colon + 1) : "";
    Step st;
    st.Raw = tok;
    if (name == "idle" || name == "assert-exited") {
      st.Kind = name;
    } else if (name == "wait") {
      if (!hasColon || !ParseMS(arg, &st.MS)) {
        return Fail(Error("bad step " + Quote(tok) + ": wait:MS needs a number"));
      }
      st.Kind = "wait";
    } else if (name == "assert-queue") {
      if (!hasColon || !ParseMS(arg, &st.N) || st.N < 0) {
        return Fail(Error("bad step " + Quote(tok) + ": assert-queue:N needs a count"));
      }
      st.Kind = name;
    } else if (name == "shot" || name == "assert-text" || name == "assert-screen" ||
               name == "type" || name == "assert-installed" || name == "assert-not-installed") {
      if (!hasColon || arg.empty()) {
        return Fail(Error("bad step " + Quote(tok) + ": " + nameAsWritten + " needs an argument"));
      }
      st.Kind = name;
      st.Arg = arg;
    } else if (hasColon) {
      return Fail(Error("unknown step " + Quote(tok)));
    } else {
      st.Kind = "press";
      size_t start = 0;
      // For "a+b" the parts are "a" and "b"; "a+" leaves an empty last part, which is refused.
      for (;;) {
        size_t plus = tok.find('+', start);
        std::string part =
            tok.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        auto b = ParseButton(part);
        if (part.empty() || !b)
          return Fail(Error("unknown step " + Quote(tok) + " (see --help-script)"));
        st.Buttons.push_back(*b);
        if (plus == std::string::npos) break;
        start = plus + 1;
      }
    }
    steps.push_back(std::move(st));
  }
  return steps;
}

}  // namespace pn
