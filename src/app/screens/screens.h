// The screens: each draws from read-only state and handles the buttons pressed on it.
#pragma once

#include <string_view>

#include "app/screen.h"
#include "app/views.h"
#include "gfx/canvas.h"
#include "input/buttons.h"
#include "input/calibrate.h"

namespace pn {

class Actions;
class App;

using DrawFunc = void (*)(const App& a, FrameCache& fc, Canvas& c);
// A handler reads the application through a and changes it through act.
using PressFunc = void (*)(const App& a, Actions& act, Button b);

struct ScreenDef {
  ScreenId id;
  std::string_view name;
  DrawFunc draw;
  PressFunc press;
};

const ScreenDef& ScreenOf(ScreenId id);

// What a button does on each screen, and on the dialog while open.
struct Press {
  static void loading(const App& a, Actions& act, Button b);
  static void error(const App& a, Actions& act, Button b);
  static void catalog(const App& a, Actions& act, Button b);
  static void details(const App& a, Actions& act, Button b);
  static void download(const App& a, Actions& act, Button b);
  static void done(const App& a, Actions& act, Button b);
  static void calibrate(const App& a, Actions& act, Button b);
  static void search(const App& a, Actions& act, Button b);
  static void selfUpdate(const App& a, Actions& act, Button b);
  static void confirm(const App& a, Actions& act, Button b);
};

void drawLoading(const App& a, FrameCache& fc, Canvas& c);
void drawError(const App& a, FrameCache& fc, Canvas& c);
void drawCatalog(const App& a, FrameCache& fc, Canvas& c);
void drawDetails(const App& a, FrameCache& fc, Canvas& c);
void drawDownload(const App& a, FrameCache& fc, Canvas& c);
void drawDone(const App& a, FrameCache& fc, Canvas& c);
void drawCalibrate(const App& a, FrameCache& fc, Canvas& c);
void drawSearch(const App& a, FrameCache& fc, Canvas& c);
void drawSelfUpdate(const App& a, FrameCache& fc, Canvas& c);

// A game's row in a list: cover, title, author and version, and its install badge.
void drawGameRow(const App& a, FrameCache& fc, Canvas& c, const Game& g, Rect r, bool selected);

// The dialog drawn over a screen while open.
void drawConfirm(const App& a, Canvas& c);

// The lit one of the loading screen's three dots: it moves every 250 ms.
int loadingDot(Instant now);
// The seconds the set-up screen shows before an optional button is skipped; -1 for none.
int skipSeconds(const Calibrator& cal, Instant now);

}  // namespace pn
