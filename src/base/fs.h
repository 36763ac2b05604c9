// Small file helpers returning error values.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace pn {

// Called after each step of a change on the card. Tests stop the process there to show that
// every prefix of the steps leaves the files consistent; null otherwise.
extern void (*CardStepHook)(const char* step);
inline void CardStep(const char* step) {
  if (CardStepHook) CardStepHook(step);
}

Result<std::string> ReadFile(const std::string& path);
// Creates path and missing parents with the given permissions.
Error MkdirAll(const std::string& path, unsigned mode = 0755);
// Writes data to path + ".tmp", flushes it and renames it over path.
// With sync false the flush is skipped.
Error WriteAtomic(const std::string& path, std::string_view data, unsigned mode = 0666,
                  bool sync = true);
std::string JoinPath(std::string_view dir, std::string_view name);
std::string BaseName(std::string_view path);
std::string DirName(std::string_view path);

}  // namespace pn
