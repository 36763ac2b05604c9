// keymap.json (and the keymap in playnook.json): decoded, then written and read back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "input/buttons.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto j = pn::ParseJson(text);
  if (!j) return 0;
  std::vector<pn::Error> skipped;
  auto k = pn::KeymapFromJson(*j, &skipped);
  if (!k) return 0;
  pn::MissingNavigation(*k);
  auto back = pn::ParseJson(k->Encode());
  if (!back) std::abort();
  auto k2 = pn::KeymapFromJson(*back);
  if (!k2 || *k2 != *k) std::abort();
  return 0;
}
