// playnook.json, read from a file as the program does, then resolved.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One file per process, overwritten for each input; the process id keeps parallel fuzzers apart.
  static const std::string path = "/tmp/playnook-fuzz-" + std::to_string(getpid()) + ".json";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto [fc, err] = pn::LoadFileConfig(path);
  // The callback says no to whatever it is asked, so the result does not depend on this machine's
  // files.
  pn::Config c = pn::Resolve(fc, pn::Settings{}, "/app", [](const std::string&) { return false; });
  c.ServerHost();
  return 0;
}
