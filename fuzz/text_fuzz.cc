// Text layout of arbitrary bytes (titles, descriptions) with the embedded faces.
#include <cstdint>
#include <string_view>

#include "gfx/canvas.h"
#include "gfx/fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto fonts = *pn::LoadFonts();
  std::string_view text(reinterpret_cast<const char*>(data), size > 4096 ? 4096 : size);
  auto measure = [](std::string_view s) { return fonts->Measure(pn::StyleRegular, 16, s); };
  pn::Wrap(text, 280, measure);
  pn::Truncate(text, 200, measure);
  return 0;
}
