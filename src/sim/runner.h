// Runs the application headless from a script.
#pragma once

#include <ostream>
#include <string>

#include "app/app.h"
#include "fb/pixel.h"
#include "gfx/picture.h"

namespace pn {

// "want WxH, got %q" for anything but two decimal sizes from 64 to 4096.
Result<std::pair<int, int>> parseSize(const std::string& text);

// Runs the script against a new, not yet started App. Progress lines go to out.
Error RunScript(App& a, const std::string& script, Mem* panel, const std::string& shots,
                std::ostream* out);

}  // namespace pn
