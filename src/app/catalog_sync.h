// The catalog's sync with the store: the catalog kept on the card, its signature, asking the
// store whether it changed, and being offline until it answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "app/messages.h"
#include "app/views.h"
#include "base/log.h"
#include "catalog/catalog.h"
#include "store/net.h"

namespace pn {

// What the application shows after the store answered.
struct SyncOutcome {
  enum class Kind : uint8_t {
    kFailed,     // no catalog to show: the error screen, worded by its cause
    kOffline,    // the kept catalog stays on screen
    kKept,       // the store answered with no catalog to take: the kept one stays, online
    kUnchanged,  // the kept catalog is the store's
    kNew,        // cat replaces what is shown
  };
  Kind kind = Kind::kUnchanged;
  Error err;
  std::optional<Toast> toast;
  std::shared_ptr<Catalog> cat;
  std::shared_ptr<PreparedLists> lists;  // cat's, when made with it
  std::shared_ptr<const std::vector<Findable>> findable;
  bool backOnline = false;  // the store answered after it had not
  bool sameBody = false;    // kUnchanged told by the whole catalog again: the card is looked at
};

class CatalogSync {
 public:
  struct Env {
    std::shared_ptr<const Net> net;  // null: no store configured
    std::string keepAt;              // the kept catalog's file; "" keeps none
    std::string signedTimesAt;       // where signed times are kept; "" without store keys
    std::vector<std::string> storeKeys;
    JobRunner* jobs = nullptr;
    Logger* log = nullptr;
    Time buildDate;  // a device's clock before it cannot judge a signed time
  };
  CatalogSync() = default;
  explicit CatalogSync(Env env) : env_(std::move(env)) {}

  const StoreLink& Link() const { return link_; }
  // Reads the catalog kept on the card for this store in the background, from its snapshot
  // or else its JSON (the snapshot then made again): false when none is kept. The result comes
  // as a msgCatalog fromCard.
  bool ReadKept();
  // The kept catalog read: true when it decoded and passed the store's signature check, and
  // c.cat (with c.lists) is to be shown.
  bool KeptArrived(const msgCatalog& c);
  bool Reading() const { return reading_; }
  // Asks the store for the catalog, or whether the kept one changed; the answer comes as a
  // msgCatalog.
  void Ask();
  // The user asked to try again: false when a question is out already.
  bool Retry();
  SyncOutcome Arrived(const msgCatalog& c);

 private:
  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... a) const {
    env_.log->Printf(f, std::forward<A>(a)...);
  }

  Env env_;
  StoreLink link_;
  // The kept catalog's signature, once it verified: its signed time is a floor of its own.
  std::string keptSignature_;
  bool reading_ = false;  // the kept catalog is being read
};

}  // namespace pn
