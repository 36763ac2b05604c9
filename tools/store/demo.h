#pragma once

#include <string>

namespace pn {
// Writes the demo store's catalog, pictures and ROMs into dir.
int BuildDemoStore(const std::string& dir);
// Writes the 128x128 app icon as a PNG file.
int WriteIcon(const std::string& path);
}  // namespace pn
