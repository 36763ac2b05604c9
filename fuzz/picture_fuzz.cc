// Covers, thumbnails and screenshots: PNG, JPEG and GIF through the program's own loader.
#include <cstdint>
#include <string_view>

#include "gfx/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static_cast<void>(pn::DecodeImage(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
