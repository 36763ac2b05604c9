// installed.json: whatever the reader takes, the writer writes so that the reader takes it again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "install/manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto db = pn::Manager::Decode(text);
  if (!db) return 0;
  auto again = pn::Manager::Decode(pn::Manager::Encode(*db));
  if (!again || again->size() != db->size()) std::abort();
  return 0;
}
