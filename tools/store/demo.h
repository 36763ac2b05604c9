#pragma once

#include <string>

namespace pn {
// Writes the demo store's catalog, pictures and ROMs into dir.
int BuildDemoStore(const std::string& dir);
}  // namespace pn
