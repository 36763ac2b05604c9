// One-line summaries and hints for the error screen.
#pragma once

#include <array>
#include <string>

#include "base/error.h"

namespace pn {

std::string ShortError(const Error& err);
std::array<std::string, 2> ErrorHints(const Error& err);
// Whether an install failed on the card rather than on the network.
bool IsCardError(const Error& err);

}  // namespace pn
