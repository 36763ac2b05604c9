// The process logger: "YYYY/MM/DD HH:MM:SS.uuuuuu message\n" on one stream.
#pragma once

#include <fmt/format.h>

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace pn {

class Logger {
 public:
  explicit Logger(std::ostream& out) : out_(&out) {}
  void Line(std::string_view msg);
  template <class... A>
  void Printf(fmt::format_string<A...> f, A&&... a) {
    Line(fmt::format(f, std::forward<A>(a)...));
  }

 private:
  std::mutex mu_;
  std::ostream* out_;
};

// The line prefix for a wall-clock instant (exposed for tests).
std::string LogPrefix(int64_t unix_micros);

}  // namespace pn
