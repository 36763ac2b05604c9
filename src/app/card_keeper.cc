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

namespace {

// What could be recorded of games: a release with a hash, not already the installed one. Sets
// *listed when a game is in the ledger: its ROM is looked for then.
template <class G, class Of>
std::vector<Findable> toFind(const Manager& inst, const std::vector<G>& all, Of of, bool* listed) {
  std::vector<Findable> games;
  for (const G& x : all) {
    const Findable& g = of(x);
    auto e = inst.Get(g.Slug);
    *listed = *listed || e;
    if (g.SHA256.empty()) continue;
    if (e && e->Version == g.Version && e->SHA256 == ToLower(g.SHA256)) continue;
    games.push_back(g);
  }
  games.shrink_to_fit();
  if (inst.LoadError()) games.clear();
  return games;
}

Message adopt(Manager& m, const std::vector<Findable>& games) {
  // The card is looked at again too: a ROM removed outside PlayNook is then shown as gone.
  bool changed = m.RefreshCard();
  if (games.empty()) return msgAdopted{{}, Error(), changed};
  auto found = m.Adopt(games);
  if (!found) return msgAdopted{{}, found.error(), changed};
  return msgAdopted{std::move(*found), Error(), changed};
}

}  // namespace

void CardKeeper::Find(const Catalog& cat, std::shared_ptr<const std::vector<Findable>> all) {
  if (all) {
    // Made with the catalog: looked through in the background, not game by game here.
    env_.jobs->Start([m = env_.inst, all = std::move(all)](const Context&) -> Message {
      bool listed = false;
      auto games = toFind(
          *m, *all, [](const Findable& f) -> const Findable& { return f; }, &listed);
      if (games.empty() && !listed) return msgAdopted{{}, Error(), false};
      return adopt(*m, games);
    });
    return;
  }
  bool listed = false;
  auto games = toFind(
      *env_.inst, cat.Games, [](const Game& g) { return Findable::Of(g); }, &listed);
  if (games.empty() && !listed) return;
  env_.jobs->Start([m = env_.inst, games = std::move(games)](const Context&) -> Message {
    return adopt(*m, games);
  });
}

CardOutcome CardKeeper::Found(const msgAdopted& ad) {
  for (const std::string& slug : ad.slugs) logf("{} is on the card: recorded as installed", slug);
  if (ad.err) logf("games on the card: {}", ad.err.text());
  return CardOutcome{std::nullopt, !ad.slugs.empty() || ad.cardChanged};
}

}  // namespace pn
