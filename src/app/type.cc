/*
 * Hands out the glyph bytes linked into the executable as one span.
 */
#include "app/type.h"

extern "C" const unsigned char pn_glyphs[], pn_glyphs_end[];

namespace pn {

std::span<const uint8_t> PrerenderedGlyphs() {
  return {pn_glyphs, static_cast<size_t>(pn_glyphs_end - pn_glyphs)};
}

}  // namespace pn
