// The colours of PlayNook's look, shared by the screens and the store's pictures and icon.
#pragma once

#include "gfx/canvas.h"

namespace pn::pal {

extern const Color bgTop, bgBottom, barBg, surface, raised, rowBg, rowSelBg, hairline, accent,
    accentSoft, ink, inkDim, inkMuted, success, warning, aiMade, danger, genreTint, shadow;

}  // namespace pn::pal
