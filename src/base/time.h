// Points in time with nanosecond precision and a zone offset, RFC 3339 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pn {

struct Time {
  int64_t sec = 0;     // seconds since the Unix epoch (UTC)
  int32_t nsec = 0;    // 0..999999999
  int32_t offset = 0;  // zone offset east of UTC, seconds (display only)
  bool set = false;    // false: the zero time, earlier than every set time

  bool IsZero() const { return !set; }
  static Time FromSystem(std::chrono::system_clock::time_point tp);
  static Time Now() { return FromSystem(std::chrono::system_clock::now()); }
  static Time Unix(int64_t sec, int32_t nsec = 0);
  int64_t UnixMillis() const { return sec * 1000 + nsec / 1000000; }
  Time UTC() const {
    Time t = *this;
    t.offset = 0;
    return t;
  }
};

// Instants compare exactly, whatever their written offsets.
inline bool operator==(const Time& a, const Time& b) {
  return a.set == b.set && (!a.set || (a.sec == b.sec && a.nsec == b.nsec));
}
inline bool Before(const Time& a, const Time& b) {
  if (a.set != b.set) return !a.set;
  return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec);
}

// Parses RFC 3339 ("2026-10-14T12:00:00.5Z", "...+01:00").
Result<Time> ParseRFC3339(std::string_view s);
// Writes RFC 3339 in the time's own offset, fraction to nanoseconds with
// trailing zeros dropped.
std::string FormatRFC3339(const Time& t);

// Civil date in the time's own offset.
struct Civil {
  int year, month, day, hour, min, sec;
};
Civil ToCivil(const Time& t);
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);

}  // namespace pn
