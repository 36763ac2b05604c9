/*
 * Converts between instants counted from the Unix epoch, civil dates and RFC 3339 text. Parsing
 * checks the fields against the calendar, counts days and subtracts the zone offset, so sec is
 * UTC; ToCivil adds the offset back before splitting the seconds, and formatting builds on
 * ToCivil. C++ division rounds toward zero, so negative values are corrected to keep dates before
 * 1970 right.
 */
#include "base/time.h"

#include <fmt/format.h>

#include "base/text.h"

namespace pn {

// Howard Hinnant's civil-date algorithms.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day
  // last. 1970-01-01 has era 4, yoe 369 and doy 306, hence doe 135080, and 4 * 146097 + 135080 -
  // 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

static void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing. On an era's last day, doe 146096, the sum is 145999
  // and gives year 399; without the last term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  int64_t s = ns / 1000000000, r = ns % 1000000000;
  // One nanosecond before the epoch becomes sec -1, nsec 999999999, the form in which Before
  // orders instants correctly.
  if (r < 0) r += 1000000000, --s;
  return Time{s, static_cast<int32_t>(r), 0, true};
}

Time Time::Unix(int64_t sec, int32_t nsec) {
  return Time{sec, nsec, 0, true};
}

namespace {

bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  auto v = ParseInt(s.substr(pos, n), 0, INT32_MAX, false);
  if (v) *out = static_cast<int>(*v);
  return v.has_value();
}

// m must be 1 to 12, as it indexes the table; the parser tests it first.
int DaysIn(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

}  // namespace

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] {
    return Fail(Error(fmt::format("parsing time \"{}\": not RFC 3339", std::string(s))));
  };
  int y, mo, d, h, mi, se;
  // The length test stands before the first index into s; 20 bytes is the shortest form, ending in
  // Z.
  if (!Digits(s, 0, 4, &y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &mo) ||
      s[7] != '-' || !Digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, &h) || s[13] != ':' || !Digits(s, 14, 2, &mi) || s[16] != ':' ||
      !Digits(s, 17, 2, &se)) {
    return bad();
  }
  if (mo < 1 || mo > 12 || d < 1 || d > DaysIn(y, mo) || h > 23 || mi > 59 || se > 59) {
    return bad();
  }
  size_t i = 19;
  int64_t nsec = 0;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    ++i;
    size_t start = i, nd = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are read but dropped; ".5" is padded below to 500000000.
      if (nd < 9) nsec = nsec * 10 + (s[i] - '0'), ++nd;
      ++i;
    }
    if (i == start) return bad();
    while (nd < 9) nsec *= 10, ++nd;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!Digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !Digits(s, i + 4, 2, &om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The offset is east of UTC, so 12:00+01:00 is stored as 11:00 UTC.
  int64_t secs = days * 86400 + h * 3600 + mi * 60 + se - offset;
  return Time{secs, static_cast<int32_t>(nsec), offset, true};
}

Civil ToCivil(const Time& t) {
  if (!t.set) return Civil{1, 1, 1, 0, 0, 0};
  int64_t local = t.sec + t.offset;
  int64_t days = local / 86400, rem = local % 86400;
  // A local value of -1 gives day -1 and second 86399, the end of 1969-12-31.
  if (rem < 0) rem += 86400, --days;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  return Civil{static_cast<int>(y),
               static_cast<int>(m),
               static_cast<int>(d),
               static_cast<int>(rem / 3600),
               static_cast<int>(rem % 3600 / 60),
               static_cast<int>(rem % 60)};
}

std::string FormatRFC3339(const Time& t) {
  Civil c = ToCivil(t);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                                c.hour, c.min, c.sec);
  // A nonzero nsec has a nonzero digit, so the loop that drops zeros stops before frac is empty.
  if (t.set && t.nsec) {
    std::string frac = fmt::format("{:09d}", t.nsec);
    while (frac.back() == '0') frac.pop_back();
    out += '.' + frac;
  }
  if (t.offset == 0) return out + "Z";
  int o = t.offset;
  char sign = o < 0 ? '-' : '+';
  // With the sign kept apart, -5400 splits into 1 and 30 and is written -01:30.
  if (o < 0) o = -o;
  return out + fmt::format("{}{:02d}:{:02d}", sign, o / 3600, o / 60 % 60);
}

}  // namespace pn
