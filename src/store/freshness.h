// No going back: the newest signed catalog accepted from each store, so that an older one, with
// its own valid signature, is refused when a mirror, a proxy or a stale copy serves it again.
// Only signed times are compared: the device's clock is not trusted for this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pn {

// In the chain of a refusal.
extern const Error ErrOlderCatalog;

// Where the signed times are kept: in the data folder, not in the cache, which may be emptied.
std::string SignedTimesPath(const std::string& dataDir);

// Accepts a catalog from store (its catalog's address) whose signature verified, signed at
// signedAt (none for the older signature format), when it is not older than the newest accepted
// before, and records it when newer. A catalog signed at the same time must be the same bytes,
// told by its signature. An error in ErrOlderCatalog's chain when refused; *note says why the
// record could not be written.
Error AcceptSigned(const std::string& path, const std::string& store,
                   std::optional<int64_t> signedAt, std::string_view signature, std::string* note);

}  // namespace pn
