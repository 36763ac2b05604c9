// What an error means to the user: its cause, and for the place it is shown its title and hints.
#pragma once

#include <array>
#include <cstdint>

#include "words/words.h"

namespace pn {

// A cause the user can act on, one each: an error's kind, or a sentinel it wraps.
enum class Cause : uint8_t {
  kOther,           // nothing more is known: the network is the likely fault
  kNotSigned,       // the catalog's signature verifies with none of the store's keys
  kSignedInFuture,  // the catalog is dated ahead of this device's clock
  kOlderCatalog,    // the store serves an older catalog than the one kept
  kBadCatalog,      // the store's answer does not read as a catalog
  kCAFile,          // the ca_file setting cannot be used
  kBadSetting,      // another setting of playnook.json that cannot be used
  kNoRomFolder,     // no ROM folder set
  kCard,            // the card is full, read-only or failing
  kNoServer,        // no server set, or one that does not parse
  kUnreachable,     // no route to the server
  kNameResolution,  // the server's name does not resolve
  kRefused,         // nothing listens at the server's address
  kUnknownIssuer,   // a certificate from an issuer no root vouches for
  kCertificate,     // another certificate that does not verify
  kTimedOut,        // the server or the network took too long
  kNoChecksum,      // the signed catalog names no checksum for the release
  kChecksum,        // the file's checksum is not the catalog's
  kTooLarge,        // more bytes than the catalog says
  // The store's catalog is larger than PlayNook takes, or takes more memory: hints with sizes.
  kCatalogTooLarge,
};

// Where an error is shown: the same cause asks for other words on each.
enum class ErrorPlace : uint8_t { kCatalog, kDownload, kConfig, kLedger };

struct ErrorWords {
  Word title;
  std::array<Word, 2> hints;
};

// The one mapping from a cause to its words: every cause has them on every place.
ErrorWords Explain(Cause cause, ErrorPlace place);

}  // namespace pn
