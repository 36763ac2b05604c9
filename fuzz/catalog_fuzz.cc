// The catalog document as the store sends it.
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "catalog/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto j = pn::ParseJson(text, true);
  if (!j) return 0;
  auto c = pn::DecodeCatalog(*j);
  if (c) {
    for (int tab = 0; tab < 4; ++tab) {
      pn::FilterGames(c->Games, static_cast<pn::Tab>(tab), [](const pn::Game&) { return 1; });
    }
  }
  return 0;
}
