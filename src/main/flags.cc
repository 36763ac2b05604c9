/*
 * A command-line parser that writes straight into the caller's variables. Registering a flag
 * stores its default there at once and keeps the pointer, which must stay valid until Parse has
 * returned. Parse works from left to right and stops at the first error, so values set by earlier
 * flags remain. It records the flags that received a value in actual_ and leaves the arguments
 * after the flags in rest_.
 */
#include "main/flags.h"

#include <fmt/format.h>

#include "base/text.h"

namespace pn {

void FlagSet::String(const std::string& name, std::string* dst, std::string def, std::string help) {
  *dst = def;
  // The kind must match the type of dst: Parse relies on it alone when it casts the pointer back.
  flags_[name] = Flag{kString, dst, std::move(def), std::move(help)};
}

void FlagSet::Int(const std::string& name, int* dst, int def, std::string help) {
  *dst = def;
  flags_[name] = Flag{kInt, dst, std::to_string(def), std::move(help)};
}

void FlagSet::Bool(const std::string& name, bool* dst, bool def, std::string help) {
  *dst = def;
  flags_[name] = Flag{kBool, dst, def ? "true" : "false", std::move(help)};
}

namespace {

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Digit separators must stand between digits (a base prefix counts as a digit).
bool UnderscoreOK(std::string s) {
  // The class of the previous character: '^' for the start, '0' for a digit or base prefix, '_'
  // for a separator, '!' for anything else. So 1_000 and 0x_ff pass, while _1, 1__0 and 1_ fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s = s.substr(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

// Gives an empty text on success, else the reason, and writes *out only on success. The range
// tests need lo <= 0 <= hi.
std::string ParseIntFlag(const std::string& s0, int64_t lo, int64_t hi, int64_t* out) {
  if (s0.empty()) return "parse error";
  std::string s = s0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s = s.substr(1);
    if (s.empty()) return "parse error";
  }
  int base = 10;
  bool prefixed = false;
  // A leading zero alone means octal: 010 gives 8, and 08 is an error because 8 is no octal digit.
  // A plain 0 leaves no digits, so the loop is skipped and v stays 0. A bare 0x is too short for a
  // prefix and fails on its x.
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'x')
      base = 16, s = s.substr(2), prefixed = true;
    else if (s.size() >= 3 && Lower(s[1]) == 'o')
      base = 8, s = s.substr(2), prefixed = true;
    else if (s.size() >= 3 && Lower(s[1]) == 'b')
      base = 2, s = s.substr(2), prefixed = true;
    else
      base = 8, s = s.substr(1), prefixed = true;
  }
  (void)prefixed;
  bool underscores = false;
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (Lower(c) >= 'a' && Lower(c) <= 'z')
      d = Lower(c) - 'a' + 10;
    else
      return "parse error";
    if (d >= base) return "parse error";
    // After an overflow v is meaningless, but the loop goes on so that a bad character further
    // along is still reported as a parse error.
    if (!overflow) {
      overflow = __builtin_mul_overflow(v, static_cast<uint64_t>(base), &v) ||
                 __builtin_add_overflow(v, static_cast<uint64_t>(d), &v);
    }
  }
  // Tested on the full text, since a separator may follow the prefix that s has lost: 0_7 is
  // valid, though s holds only _7.
  if (underscores && !UnderscoreOK(s0)) return "parse error";
  if (overflow) return "value out of range";
  // Each sign has its own limit: with 32-bit bounds, 2147483648 is out of range but -2147483648 is
  // just allowed.
  if (!neg) {
    if (v > static_cast<uint64_t>(hi)) return "value out of range";
    *out = static_cast<int64_t>(v);
  } else {
    // Negation in unsigned arithmetic: |lo| fits in 64 bits even for INT64_MIN (lo <= 0).
    if (v > 0 - static_cast<uint64_t>(lo)) return "value out of range";
    *out = static_cast<int64_t>(0 - v);
  }
  return "";
}

bool ParseBoolFlag(const std::string& s, bool* out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    *out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    *out = false;
    return true;
  }
  return false;
}

bool FlagSet::Fail(std::ostream& err, const std::string& msg) {
  err << msg << "\n";
  PrintUsage(err);
  return false;
}

void FlagSet::PrintUsage(std::ostream& err) const {
  err << "Usage of " << name_ << ":\n";
  for (auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (f.kind == kString) line += " string";
    if (f.kind == kInt) line += " int";
    // Only a one-letter flag without a type word is this short, and its help fits on the same
    // line.
    if (line.size() <= 4)
      line += "\t";
    else
      line += "\n    \t";
    line += f.help;
    // A default that amounts to unset is not shown.
    bool zero = f.def.empty() || f.def == "0" || f.def == "false";
    if (!zero) {
      if (f.kind == kString)
        line += " (default " + Quote(f.def) + ")";
      else
        line += " (default " + f.def + ")";
    }
    err << line << "\n";
  }
}

bool FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {
        // A bare -- is consumed and ends the flags, so what follows may start with a dash.
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(err, "bad flag syntax: " + s);
    }
    ++i;
    bool hasValue = false;
    std::string value;
    // Only the first = splits, so a value may contain more of them.
    auto eq = name.find('=', 1);
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name = name.substr(0, eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        PrintUsage(err);
        return false;
      }
      return Fail(err, "flag provided but not defined: -" + name);
    }
    Flag& f = it->second;
    // Takes the next argument even if it looks like a flag: in --fb --sim, the device becomes
    // --sim. A boolean never does, so --sim false sets it to true and then stops at the word
    // false.
    if (f.kind != kBool && !hasValue && i < args.size()) {
      hasValue = true;
      value = args[i++];
    }
    // Skips actual_ as well, and the variable keeps what it had: --size= leaves 640x480.
    if (hasValue && value.empty()) continue;  // an empty value is the same as no flag
    if (f.kind == kBool) {
      bool b = true;
      if (hasValue && !ParseBoolFlag(value, &b)) {
        return Fail(
            err, fmt::format("invalid boolean value {} for -{}: parse error", Quote(value), name));
      }
      *static_cast<bool*>(f.dst) = b;
    } else {
      // Reached only when the flag is the last argument, as otherwise the next one was taken.
      if (!hasValue) return Fail(err, "flag needs an argument: -" + name);
      if (f.kind == kString) {
        *static_cast<std::string*>(f.dst) = value;
      } else {
        int64_t v = 0;
        // int is 32 bits on the target.
        std::string why = ParseIntFlag(value, INT32_MIN, INT32_MAX, &v);
        if (!why.empty()) {
          return Fail(err,
                      fmt::format("invalid value {} for flag -{}: {}", Quote(value), name, why));
        }
        *static_cast<int*>(f.dst) = static_cast<int>(v);
      }
    }
    actual_.insert(name);
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return true;
}

}  // namespace pn
