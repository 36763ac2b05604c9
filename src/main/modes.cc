#include "main/cli.h"

namespace pn {

int runSim(const Config&, Logger& log, const SimFlags&, std::ostream&) {
  log.Line("fatal: the simulator is not built yet");
  return 1;
}

int runDeviceMode(const Config&, Logger& log, const std::string&) {
  log.Line("fatal: the device run is not built yet");
  return 1;
}

}  // namespace pn
