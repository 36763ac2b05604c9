/*
 * Defines the shared colours once, each parsed by Hex and opaque, since no string carries an alpha
 * pair.
 */
#include "gfx/palette.h"

namespace pn::pal {

// Hex runs during dynamic initialisation, so another file's global initialiser may read these
// while still zero.
const Color bgTop = Hex("#17132b"), bgBottom = Hex("#0b0915"), barBg = Hex("#120f22"),
            surface = Hex("#1e1936"), raised = Hex("#272047"), rowBg = Hex("#1a1630"),
            rowSelBg = Hex("#2c2454"), hairline = Hex("#2f2950"), accent = Hex("#6c5ce7"),
            accentSoft = Hex("#a99ffb"), ink = Hex("#f5efe6"), inkDim = Hex("#aaa2c6"),
            inkMuted = Hex("#726a94"), success = Hex("#46d39a"), warning = Hex("#ffb547"),
            aiMade = Hex("#ff7eb6"), danger = Hex("#ff6b6b"), genreTint = Hex("#5fd4c8"),
            shadow = Hex("#000000");

}  // namespace pn::pal
