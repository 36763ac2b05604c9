// The catalog document as the store sends it. Besides crashes, checks that the decoded catalog
// stays within a fixed multiple of the input's size (or is refused for its size), and that the
// fast decoder and the reference one give one answer, the fast one also when it reads the text in
// small pieces.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/tabs.h"
#include "catalog/catalog.h"

namespace {

size_t Heap(const pn::Str& s) {
  return s.HeapBytes();
}

// Memory the decoded catalog holds, counted like the decoder counts it.
size_t Footprint(const pn::Catalog& c) {
  size_t n = c.Games.capacity() * sizeof(pn::Game) + Heap(c.Store);
  for (const pn::Game& g : c.Games) {
    for (const pn::Str* s :
         {&g.Slug, &g.Title, &g.Author, &g.Tagline, &g.Description, &g.Genre, &g.AITools,
          &g.CloneOf, &g.License, &g.SourceURL, &g.CoverURL, &g.CoverThumbURL, &g.Release.Version,
          &g.Release.Changelog, &g.Release.Filename, &g.Release.SHA256, &g.Release.ROMURL}) {
      n += Heap(*s);
    }
    n += g.Screenshots.capacity() * sizeof(pn::Str);
    for (const pn::Str& s : g.Screenshots) n += Heap(s);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // A small budget so that the refusal is reached within the fuzzer's input sizes.
  constexpr size_t kBudget = 4 << 20;
  auto c = pn::DecodeCatalog(text, kBudget);
  auto ref = pn::DecodeCatalogReference(text, kBudget);
  if (c.has_value() != ref.has_value()) std::abort();
  // Pieces of 1 to 16 bytes, the size drawn from the text's length.
  size_t at = 0, piece = size % 16 + 1;
  pn::CatalogSource pieces{[&](char* buf, size_t cap) -> pn::Result<size_t> {
                             size_t n = std::min({cap, piece, size - at});
                             text.copy(buf, n, at);
                             at += n;
                             return n;
                           },
                           [&] {
                             at = 0;
                             return pn::Error();
                           }};
  auto windowed = pn::DecodeCatalogFrom(pieces, kBudget);
  if (windowed.has_value() != c.has_value()) std::abort();
  if (!c) {
    if (c.error().text() != ref.error().text()) std::abort();
    if (windowed.error().text() != c.error().text()) std::abort();
    return 0;
  }
  if (c->Games.size() != ref->Games.size()) std::abort();
  if (windowed->Games.size() != c->Games.size()) std::abort();
  // Every record costs at most one pn::Game per two input bytes ("{}" or "null" and a comma),
  // doubled while the list grows, and each text at most its length, its terminator and its
  // header.
  size_t limit = 2 * sizeof(pn::Game) * (size / 2 + 64) + 4 * size + 4096;
  if (Footprint(*c) > limit || Footprint(*c) > kBudget) std::abort();
  pn::TextTable keys = pn::TitleKeys(c->Games);
  for (int tab = 0; tab < 4; ++tab) {
    auto idx = pn::ListOrder(c->Games, keys, pn::TabListing(static_cast<pn::Tab>(tab)),
                             [](const pn::Game&) { return pn::Installed; });
    if (idx.size() > c->Games.size()) std::abort();
  }
  return 0;
}
