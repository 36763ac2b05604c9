// A command-line flag set: one or two dashes, "=value" or the next argument,
// booleans only with "=", stop at the first non-flag or "--".
#pragma once

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace pn {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void String(const std::string& name, std::string* dst, std::string def, std::string help);
  void Int(const std::string& name, int* dst, int def, std::string help);
  void Bool(const std::string& name, bool* dst, bool def, std::string help);

  // Parses args; on failure prints the message and the usage listing to err
  // and returns false. -h and -help print the listing alone.
  bool Parse(const std::vector<std::string>& args, std::ostream& err);
  bool Given(const std::string& name) const { return actual_.count(name) > 0; }
  const std::vector<std::string>& Rest() const { return rest_; }
  void PrintUsage(std::ostream& err) const;

 private:
  enum Kind { kString, kInt, kBool };
  struct Flag {
    Kind kind;
    void* dst;
    std::string def;
    std::string help;
  };
  bool Fail(std::ostream& err, const std::string& msg);
  std::string name_;
  std::map<std::string, Flag> flags_;
  std::set<std::string> actual_;
  std::vector<std::string> rest_;
};

// Integer parsing with base prefixes (0x, 0o, 0b, leading 0) and digit
// separators; returns "" on success, else "parse error" or "value out of range".
std::string ParseIntFlag(const std::string& s, int64_t lo, int64_t hi, int64_t* out);
bool ParseBoolFlag(const std::string& s, bool* out);

}  // namespace pn
