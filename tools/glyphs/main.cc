// Renders the screens' glyphs ahead (app/type.h) into a file that the build embeds.
// Usage: glyphs OUT
#include <cstdio>

#include "app/type.h"
#include "base/fs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: glyphs OUT\n");
    return 2;
  }
  auto fonts = pn::LoadFonts();
  if (!fonts) {
    std::fprintf(stderr, "glyphs: %s\n", fonts.error().text().c_str());
    return 1;
  }
  auto blob = (*fonts)->Prerender(pn::BuiltTypeSizes(), pn::kTypeSymbols);
  if (!blob) {
    std::fprintf(stderr, "glyphs: %s\n", blob.error().text().c_str());
    return 1;
  }
  std::string_view bytes(reinterpret_cast<const char*>(blob->data()), blob->size());
  if (pn::Error e = pn::WriteAtomic(argv[1], bytes, 0644, false)) {
    std::fprintf(stderr, "glyphs: %s\n", e.text().c_str());
    return 1;
  }
  return 0;
}
