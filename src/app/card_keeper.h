// What PlayNook changes on the card besides downloads: deleting games, and recording the catalog's
// games whose ROM is on the card but not in the ledger. Both are jobs: the card and the ledger's
// lock are no work for the loop.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/install_flow.h"
#include "app/jobs.h"
#include "app/messages.h"
#include "app/views.h"
#include "base/log.h"
#include "catalog/catalog.h"
#include "install/manager.h"

namespace pn {

// What the application shows after a job on the card ended.
struct CardOutcome {
  std::optional<Toast> toast;
  bool changed = false;  // the games on the card may differ: lists are clamped and redrawn
};

class CardKeeper {
 public:
  struct Env {
    std::shared_ptr<Manager> inst;
    JobRunner* jobs = nullptr;
    Logger* log = nullptr;
  };
  CardKeeper() = default;
  explicit CardKeeper(Env env) : env_(std::move(env)) {}

  // Deletes started whose result has not come back, and those waiting for their download.
  int Running() const { return deleting_ + static_cast<int>(afterDownload_.size()); }
  // Deletes a game: out of the queue first; after its download, which is cancelled, when it
  // runs. cat names the partial file of its update that goes with it.
  void Delete(const std::string& slug, InstallFlow& downloads, const Catalog* cat);
  // slug's download ended: the delete that waited for it starts, unless the program leaves.
  void DownloadEnded(const std::string& slug, bool quitting, const Catalog* cat);
  // A delete came back; shown names its game.
  CardOutcome Deleted(const msgDeleted& d, const CatalogView& shown);
  // Records cat's games whose ROM is on the card but not in the ledger, and looks at the card
  // again (in the background). games, when given, is FindablesOf(cat.Games), made with cat.
  void Find(const Catalog& cat, std::shared_ptr<const std::vector<Findable>> games = nullptr);
  CardOutcome Found(const msgAdopted& ad);

 private:
  void startDelete(const std::string& slug, const Catalog* cat);
  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... a) const {
    env_.log->Printf(f, std::forward<A>(a)...);
  }

  Env env_;
  int deleting_ = 0;
  // Deletes that wait for their game's download to end.
  std::set<std::string> afterDownload_;
};

}  // namespace pn
