/*
 * Builds each log line, local time first, then writes and flushes it under a mutex, so threads
 * sharing a Logger do not mix their lines.
 */
#include "base/log.h"

#include <chrono>
#include <ctime>

namespace pn {

std::string LogPrefix(int64_t unix_micros) {
  time_t secs = static_cast<time_t>(unix_micros / 1000000);
  int64_t us = unix_micros % 1000000;
  // Division truncates toward zero, so instants before 1970 need a borrow: -1 becomes second -1
  // and 999999 microseconds.
  if (us < 0) us += 1000000, --secs;
  struct tm tm {};
  localtime_r(&secs, &tm);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}.{:06d} ", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us);
}

void Logger::Line(std::string_view msg) {
  auto now = std::chrono::system_clock::now();
  int64_t us =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::string line = LogPrefix(us);
  line += msg;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lk(mu_);
  out_->write(line.data(), static_cast<std::streamsize>(line.size()));
  out_->flush();
}

}  // namespace pn
