// The simulator's script language.
#include <cstdint>
#include <string_view>

#include "sim/script.h"

// Checks only that parsing ends without a crash; the result is dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static_cast<void>(pn::ParseScript(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
