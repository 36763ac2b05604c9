#include "app/card_keeper.h"

#include "base/text.h"
#include "install/partial.h"
#include "words/words.h"

namespace pn {

void CardKeeper::Delete(const std::string& slug, InstallFlow& downloads, const Catalog* cat) {
  // A download left to finish would put the game back after the delete.
  downloads.Unqueue(slug);
  if (downloads.Running(slug)) {
    afterDownload_.insert(slug);
    downloads.Cancel();
    return;
  }
  startDelete(slug, cat);
}

void CardKeeper::DownloadEnded(const std::string& slug, bool quitting, const Catalog* cat) {
  if (afterDownload_.erase(slug) && !quitting) startDelete(slug, cat);
}

void CardKeeper::startDelete(const std::string& slug, const Catalog* cat) {
  ++deleting_;
  // A partial download of its update goes with the game.
  std::string part;
  if (cat && !env_.inst->RomsDir.empty()) {
    for (const Game& g : cat->Games) {
      if (g.Slug == slug) part = env_.inst->PartPath(g);
    }
  }
  env_.jobs->Start([m = env_.inst, slug, part](const Context&) -> Message {
    Error e = m->Uninstall(slug);
    if (!part.empty() && (!e || e.FindTag(Error::kApplied))) RemovePartial(part);
    return msgDeleted{slug, e};
  });
}

CardOutcome CardKeeper::Deleted(const msgDeleted& d, const CatalogView& shown) {
  --deleting_;
  CardOutcome out;
  out.changed = true;
  const Error& e = d.err;
  if (e && !e.FindTag(Error::kApplied)) {
    // Where the whole text does not fit the footer, the cause alone.
    int code = e.FindErrno();
    out.toast = Toast{ToastKind::Failure, Say(Word::kDeleteFailed, e.text()),
                      Say(Word::kDeleteFailed, code ? ErrnoText(code) : e.Brief())};
    logf("uninstall {}: {}", d.slug, e.text());
  } else {
    auto g = shown.BySlug(d.slug);
    std::string title = g ? g->Title.str() : std::string();
    std::string deleted = Say(Word::kDeletedGame, title);
    logf("uninstalled {}", d.slug);
    if (e) {
      // Gone from the card; only the ledger lags behind, and the next start mends it.
      logf("uninstall {}: {}", d.slug, e.text());
      deleted = Say(Word::kDeletedRepairLater, title);
    }
    out.toast = Toast{ToastKind::Success, deleted, ""};
  }
  return out;
}

void CardKeeper::Find(const Catalog& cat) {
  // Only what could be recorded: a release with a hash, not already the installed one.
  std::vector<Findable> games;
  games.reserve(cat.Games.size());
  bool listed = false;  // a game of the catalog is in the ledger: its ROM is looked for
  for (const Game& g : cat.Games) {
    auto e = env_.inst->Get(g.Slug);
    listed = listed || e;
    if (g.Release.SHA256.empty()) continue;
    if (e && e->Version == g.Release.Version && e->SHA256 == ToLower(g.Release.SHA256)) continue;
    games.push_back(Findable::Of(g));
  }
  games.shrink_to_fit();
  if (env_.inst->LoadError()) games.clear();
  if (games.empty() && !listed) return;
  // The card is looked at again too: a ROM removed outside PlayNook is then shown as gone.
  env_.jobs->Start([m = env_.inst, games = std::move(games)](const Context&) -> Message {
    bool changed = m->RefreshCard();
    if (games.empty()) return msgAdopted{{}, Error(), changed};
    auto found = m->Adopt(games);
    if (!found) return msgAdopted{{}, found.error(), changed};
    return msgAdopted{std::move(*found), Error(), changed};
  });
}

CardOutcome CardKeeper::Found(const msgAdopted& ad) {
  for (const std::string& slug : ad.slugs) logf("{} is on the card: recorded as installed", slug);
  if (ad.err) logf("games on the card: {}", ad.err.text());
  return CardOutcome{std::nullopt, !ad.slugs.empty() || ad.cardChanged};
}

}  // namespace pn
