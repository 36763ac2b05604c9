// Program entry: flags, informational requests, configuration, start-up line
// and the hand-over to a run mode.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/config.h"
#include "base/log.h"
#include "base/time.h"

namespace pn {

extern const char* const kVersion;
extern const char* const kBuildDate;
extern const char* const kScriptHelp;

struct SimFlags {
  std::string size, shots, script, scriptFile;
  bool simRotate = false;
};

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
std::string exeDir();
// The executable's file name.
std::string exeName();
// YYYY-MM-DD at midnight UTC; an unparsable text gives 2026-10-01.
Time parseDate(const std::string& text);

// Run modes.
int runSim(const Config& cfg, Logger& log, const SimFlags& flags, std::ostream& out);
int runDeviceMode(const Config& cfg, Logger& log, const std::string& fb);

}  // namespace pn
