// No going back: the newest signed catalog (and app.json) accepted from each store, so that an
// older one, with its own valid signature, is refused when a mirror, a proxy or a stale copy
// serves it again. Signed times are compared with each other; the device's clock only keeps a
// time far ahead of it from being accepted, when the clock can judge at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace pn {

// In the chain of a refusal.
extern const Error ErrOlderCatalog;
// In the chain of a document signed further ahead of the device's clock than kFutureSlack.
extern const Error ErrSignedInFuture;

// How far ahead of the device's clock a signed time may be: the publisher's clock and the
// device's differ a little, and the device's is set by hand.
inline constexpr int64_t kFutureSlack = 24 * 60 * 60;

// Where the signed times are kept: in the data folder, not in the cache, which may be emptied.
std::string SignedTimesPath(const std::string& dataDir);

// The device's clock in Unix seconds when it can judge a signed time: when it is later than the
// build's date. A handheld without a clock battery starts in 1970 or 2000: then none.
std::optional<int64_t> JudgingClock(const Time& buildDate, const Time& now = Time::Now());

// A document whose signature verified.
struct SignedDoc {
  std::string address;        // where it is fetched from: its record's name
  std::optional<int64_t> at;  // the signed time; none in the older format
  std::string key;            // the key that made the signature (KeyName)
  std::string signature;      // the signature file
};

// What the records are weighed with.
struct SignedFloor {
  // The names of the keys trusted now (KeyName): the records of a key that was removed no longer
  // bind.
  std::vector<std::string> keys;
  // JudgingClock: a record further ahead of it than kFutureSlack no longer binds either.
  std::optional<int64_t> now;
  // The signature of the copy kept on the card, which verified with these keys: its time binds
  // too, so that a lost or damaged record does not let an older document in.
  std::string kept;
};

// Accepts doc when it is not older than what binds (the records of doc.address signed by a key
// trusted now, and the kept copy), and records its time under its key when newer. A document
// signed at the same time must be the same bytes, told by its signature. An error in
// ErrOlderCatalog's chain when refused, or in ErrSignedInFuture's when doc is further ahead of
// floor.now than kFutureSlack (then nothing is recorded). *notes gets what the log should tell:
// a damaged file, a record that no longer binds, a record that could not be written.
Error AcceptSigned(const std::string& path, const SignedDoc& doc, const SignedFloor& floor,
                   std::vector<std::string>* notes);

}  // namespace pn
