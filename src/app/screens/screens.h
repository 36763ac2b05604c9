// The screens: each draws from read-only state and handles the buttons pressed on it.
#pragma once

#include <string_view>

#include "app/screen.h"
#include "app/views.h"
#include "gfx/canvas.h"
#include "input/buttons.h"

namespace pn {

class App;

using DrawFunc = void (*)(const App& a, FrameCache& fc, Canvas& c);
using PressFunc = void (*)(App& a, Button b);

struct ScreenDef {
  ScreenId id;
  std::string_view name;
  DrawFunc draw;
  PressFunc press;
};

const ScreenDef& ScreenOf(ScreenId id);

void drawLoading(const App& a, FrameCache& fc, Canvas& c);
void pressLoading(App& a, Button b);
void drawError(const App& a, FrameCache& fc, Canvas& c);
void pressError(App& a, Button b);
void drawCatalog(const App& a, FrameCache& fc, Canvas& c);
void pressCatalog(App& a, Button b);
void drawDetails(const App& a, FrameCache& fc, Canvas& c);
void pressDetails(App& a, Button b);
void drawDownload(const App& a, FrameCache& fc, Canvas& c);
void pressDownload(App& a, Button b);
void drawDone(const App& a, FrameCache& fc, Canvas& c);
void pressDone(App& a, Button b);
void drawCalibrate(const App& a, FrameCache& fc, Canvas& c);
void pressCalibrate(App& a, Button b);
void drawSearch(const App& a, FrameCache& fc, Canvas& c);
void pressSearch(App& a, Button b);

// A game's row in a list: cover, title, author and version, and its install badge.
void drawGameRow(const App& a, FrameCache& fc, Canvas& c, const Game& g, Rect r, bool selected);

// The dialog drawn over a screen while open.
void drawConfirm(const App& a, Canvas& c);
void pressConfirm(App& a, Button b);

}  // namespace pn
