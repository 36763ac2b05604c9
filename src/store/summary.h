// One-line summaries and hints for the error screen.
#pragma once

#include <array>
#include <string>

#include "base/error.h"
#include "words/meaning.h"

namespace pn {

// With brief, file paths are cut to their last element (for places the full text overflows).
std::string ShortError(const Error& err, bool brief = false);
// The cause the user can act on, for Explain to put in words.
Cause CauseOf(const Error& err);
// The hints of an error on the screen at place, their {} filled in (a catalog's size and limit).
std::array<std::string, 2> HintsOf(const Error& err, ErrorPlace place);
// The hints of the catalog's error screen.
std::array<std::string, 2> ErrorHints(const Error& err);
// Whether an install failed on the card rather than on the network.
bool IsCardError(const Error& err);

}  // namespace pn
