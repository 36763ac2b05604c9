// A whole frame: the background, the current screen, and the dialog over it.
#pragma once

#include "app/views.h"

namespace pn {

class App;

// Draws the frame of the current screen, and the dialog over it, into fc.canvas.
void render(const App& a, FrameCache& fc);

}  // namespace pn
