// What background jobs and input report to the loop thread.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/tabs.h"
#include "base/error.h"
#include "base/queue.h"
#include "catalog/catalog.h"
#include "catalog/snapshot.h"
#include "gfx/image.h"
#include "input/buttons.h"
#include "install/partial.h"
#include "store/net.h"
#include "update/selfupdate.h"

namespace pn {

struct msgCatalog {
  std::shared_ptr<Catalog> cat;  // moved into the application: one copy of a large catalog
  Error err;
  bool notModified = false;  // the kept catalog is still the store's
  bool sameBody = false;     // told by a whole body, the same as the kept one's (no validators)
  Validators validators;     // what the store said of the catalog now shown
  int64_t keptAt = 0;        // when it was kept on the card (Unix seconds), 0 when it was not
  Error keepErr;             // why it could not be kept
  std::vector<std::string> timesNotes;   // what its record of signed times tells the log
  std::string signature;                 // the one kept on the card with it, when kept
  std::shared_ptr<PreparedLists> lists;  // cat's, made with it
  std::shared_ptr<const std::vector<Findable>> findable;  // FindablesOf(cat->Games)
  // The catalog kept on the card, read at start, and what the log is told of its snapshot.
  bool fromCard = false;
  std::string cardNote;
};
// A job that tells nothing but its end: it let go of what it was given.
struct msgDone {};
// The games of a list whose titles contain the query, narrowed in a job.
struct msgSearched {
  Listing listing;
  uint64_t gen = 0, installGen = 0;  // of the catalog and of the installs it narrowed
  std::shared_ptr<const std::vector<uint32_t>> idx;
};
struct msgImage {
  std::string ref;
  ImagePtr img;
  Error err;
  bool fromCard = false;   // the kept copy, to be revalidated once
  bool unchanged = false;  // a revalidation found nothing new: what is shown stays
  Validators validators;   // of the kept copy
  bool fetch = false;      // none kept on the card: to be asked of the store
};
// Games found on the card as catalog releases and recorded (slugs), or why recording failed;
// and whether the look at the card before changed what is shown as installed.
struct msgAdopted {
  std::vector<std::string> slugs;
  Error err;
  bool cardChanged = false;
};
// A delete done on the card in the background.
struct msgDeleted {
  std::string slug;
  Error err;
};
// The partial downloads found on the card, to be held against the catalog; or, removed, the
// end of the job that removed those it no longer lists.
struct msgPartials {
  std::vector<PartFound> found;
  bool removed = false;
};
struct msgDownloadDone {
  std::string slug;
  Error err;
  bool found = false;  // the release was on the card already: recorded, nothing downloaded
};
// What a download is doing, as its screen says it.
enum class DownloadPhase { Connecting, Downloading, Installing };

struct msgProgress {
  DownloadPhase phase = DownloadPhase::Connecting;
  int64_t done = 0;
  int64_t total = 0;
  double speed = 0;
  // The connection broke: try retryNext of retryTries starts in retryIn seconds (0: not waiting).
  int retryIn = 0, retryNext = 0, retryTries = 0;
  // Woken without a network: waiting for it at most this many more seconds (0: not waiting).
  int networkWait = 0;
  int64_t resumedAt = -1;  // a try continued the partial file from this byte
};
struct msgTick {};
// A picture scaled in the background to the size a screen draws it at.
struct msgScaled {
  std::string ref;
  int w = 0, h = 0;
  ImagePtr img;
};

// What the store offers of PlayNook itself.
struct msgAppIndex {
  enum class Kind : uint8_t {
    kNone,      // no build for this target, or none newer than the one running
    kUnsigned,  // builds published, but nothing to verify them with, or a signature that fails
    kOffer,     // a newer build, verified
    kNoted,     // the same, but it did not start here before
  };
  Kind kind = Kind::kNone;
  std::optional<AppRelease> release;
  Error err;  // why there is no offer, for the log
};
// PlayNook's own update: bytes received, and then its end.
struct msgAppProgress {
  int64_t done = 0, total = 0;
};
struct msgAppInstalled {
  std::string version;
  Error err;
};

using Message =
    std::variant<std::monostate, msgCatalog, msgImage, msgDownloadDone, msgProgress, msgTick,
                 RawEvent, ButtonEvent, msgScaled, msgAdopted, msgDeleted, msgAppIndex,
                 msgAppProgress, msgAppInstalled, msgPartials, msgSearched, msgDone>;
using MessageQueue = BoundedQueue<Message>;

// Whether a message type is the one result a background job ends with: the runner counts a job
// as pending until the loop has handled it. There is no default: each alternative of Message is
// classified here, so that a new one is decided on rather than left uncounted.
template <class T>
struct JobResult;

template <>
struct JobResult<msgCatalog> : std::true_type {};
template <>
struct JobResult<msgImage> : std::true_type {};
template <>
struct JobResult<msgDownloadDone> : std::true_type {};
template <>
struct JobResult<msgScaled> : std::true_type {};
template <>
struct JobResult<msgAdopted> : std::true_type {};
template <>
struct JobResult<msgDeleted> : std::true_type {};
template <>
struct JobResult<msgAppIndex> : std::true_type {};
template <>
struct JobResult<msgAppInstalled> : std::true_type {};
template <>
struct JobResult<msgPartials> : std::true_type {};
template <>
struct JobResult<msgSearched> : std::true_type {};
template <>
struct JobResult<msgDone> : std::true_type {};
// Progress a job posts while it runs, and input.
template <>
struct JobResult<msgProgress> : std::false_type {};
template <>
struct JobResult<msgAppProgress> : std::false_type {};
template <>
struct JobResult<msgTick> : std::false_type {};
template <>
struct JobResult<RawEvent> : std::false_type {};
template <>
struct JobResult<ButtonEvent> : std::false_type {};
template <>
struct JobResult<std::monostate> : std::false_type {};

template <class T>
concept Classified = requires {
  { JobResult<T>::value } -> std::convertible_to<bool>;
};
template <class V>
inline constexpr bool kAllClassified = false;
template <class... Ts>
inline constexpr bool kAllClassified<std::variant<Ts...>> = (Classified<Ts> && ...);
static_assert(kAllClassified<Message>, "every alternative of Message needs a JobResult");

// True for the one message each background job ends with.
inline bool IsJobResult(const Message& m) {
  return std::visit([](const auto& x) { return JobResult<std::decay_t<decltype(x)>>::value; }, m);
}

}  // namespace pn
