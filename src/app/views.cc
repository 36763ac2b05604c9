#include "app/views.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace pn {

namespace {
// Returned by reference when there is no list, so it must outlive the calls.
const std::vector<uint32_t> kNone;
}  // namespace

std::string keptTime(int64_t unixSec) {
  auto t = static_cast<time_t>(unixSec);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return "?";
  return fmt::format("{} {} {:02d}:{:02d}", tm.tm_mday,
                     Text(kMonthNames[static_cast<size_t>(tm.tm_mon % 12)]), tm.tm_hour, tm.tm_min);
}

std::string withoutV(std::string_view version) {
  return std::string(!version.empty() && version[0] == 'v' ? version.substr(1) : version);
}

InstallWords installWords(InstallStatus st) {
  switch (st) {
    case Installed:
      return {Text(Word::kReinstall), Text(Word::kReinstalling), Text(Word::kInstalled)};
    case UpdateAvailable:
      return {Text(Word::kUpdate), Text(Word::kUpdating), Text(Word::kUpdated)};
    case NotInstalled:
      break;
  }
  return {Text(Word::kInstall), Text(Word::kInstalling), Text(Word::kInstalled)};
}

const char* phaseName(DownloadPhase p) {
  switch (p) {
    case DownloadPhase::Connecting:
      return Text(Word::kConnecting);
    case DownloadPhase::Downloading:
      return Text(Word::kDownloading);
    case DownloadPhase::Installing:
      break;
  }
  return Text(Word::kInstalling);
}

void CatalogView::Set(Catalog c, std::shared_ptr<PreparedLists> made) {
  cat = std::move(c);
  ++gen_;
  lists_.clear();
  prepared_ = made != nullptr;
  if (!made) {
    titleKeys_ = TitleKeys(cat->Games);
    searchKeys_.reset();
    bySlug_.clear();
    return;
  }
  titleKeys_ = std::move(made->titleKeys);
  searchKeys_ = std::move(made->searchKeys);
  bySlug_ = std::move(made->bySlug);
  for (auto& [listing, idx] : made->lists)
    lists_[listing] =
        cachedList{0, 0, std::make_shared<const std::vector<uint32_t>>(std::move(idx)), {}};
}

Catalog CatalogView::Replace(Catalog c, const Manager& inst, std::shared_ptr<PreparedLists> made) {
  struct spot {
    std::string slug;
    int row = 0;  // its row on the page
  };
  std::array<spot, kTabCount> was;
  for (int t = 0; t < kTabCount && cat; ++t) {
    const auto& l = Shown(TabListing(static_cast<Tab>(t)));
    int s = sel[t];
    if (s >= 0 && s < static_cast<int>(l.size()))
      was[t] = {cat->Games[l[static_cast<size_t>(s)]].Slug.str(), s - scroll[t]};
  }
  Catalog old = cat ? std::move(*cat) : Catalog{};
  Set(std::move(c), std::move(made));
  for (int t = 0; t < kTabCount; ++t) {
    if (was[t].slug.empty()) continue;
    const auto& v = List(TabListing(static_cast<Tab>(t)), inst);
    // Prepared, the games of the slug are looked up rather than each title's slug compared.
    std::span<const uint32_t> same;
    if (prepared_) same = WithSlug(cat->Games, bySlug_, was[t].slug);
    auto isIt = [&](uint32_t i) {
      if (prepared_) return std::find(same.begin(), same.end(), i) != same.end();
      return cat->Games[i].Slug == was[t].slug;
    };
    for (size_t i = 0; i < v.size(); ++i) {
      if (!isIt(v[i])) continue;
      sel[t] = static_cast<int>(i);
      scroll[t] = sel[t] - was[t].row;
      break;
    }
    clamp(static_cast<Tab>(t), inst);
  }
  return old;
}

const std::vector<uint32_t>& CatalogView::List(const Listing& listing, const Manager& inst) {
  // Read before Status: a change meanwhile leaves the list older than its generation.
  uint64_t gen = inst.Generation();
  return *list(
      listing, gen, [&inst](const Game& g) { return inst.Status(g); }, &inst, nullptr);
}

const std::vector<uint32_t>& CatalogView::List(const Listing& listing, uint64_t installGen,
                                               const StatusFunc& status) {
  return *list(listing, installGen, status, nullptr, nullptr);
}

const std::vector<uint32_t>* CatalogView::Search(const Listing& listing, const Manager& inst,
                                                 std::optional<Narrowing>* job) {
  uint64_t gen = inst.Generation();
  return list(
             listing, gen, [&inst](const Game& g) { return inst.Status(g); }, &inst, job)
      .get();
}

CatalogView::listPtr CatalogView::list(const Listing& listing, uint64_t installGen,
                                       const StatusFunc& status, const Manager* inst,
                                       std::optional<Narrowing>* job) {
  static const listPtr none = std::make_shared<const std::vector<uint32_t>>();
  if (!cat) return none;
  // Only the lists by installs depend on what is installed.
  uint64_t gen = listing.ByInstalls() ? installGen : 0;
  auto it = lists_.find(listing);
  if (it != lists_.end() && it->second.installGen == gen && (it->second.idx || job)) {
    if (!listing.query.empty()) it->second.asked = ++asked_;
    return it->second.idx;
  }
  listPtr idx;
  std::string folded;
  if (listing.query.empty()) {
    // Only the games the ledger lists can be installed, and those are few: they are looked up
    // by slug instead of every game being asked about.
    std::vector<uint32_t> among;
    bool bounded = listing.ByInstalls() && prepared_ && inst;
    if (bounded) {
      for (const std::string& slug : inst->Slugs()) {
        for (uint32_t i : WithSlug(cat->Games, bySlug_, slug)) among.push_back(i);
      }
      std::sort(among.begin(), among.end());
    }
    idx = std::make_shared<const std::vector<uint32_t>>(
        ListOrder(cat->Games, titleKeys_, listing, status, bounded ? &among : nullptr));
  } else {
    listPtr base = list(listing.Unnarrowed(), installGen, status, inst, nullptr);
    folded = FoldForSearch(listing.query);
    // Typing on only takes games away: the list of a text the new one starts with holds all.
    size_t longest = 0;
    for (const auto& [s, c] : lists_) {
      if (s.query.empty() || s.filter != listing.filter || s.order != listing.order || !c.idx ||
          c.installGen != gen || c.folded.size() < longest || !folded.starts_with(c.folded))
        continue;
      longest = c.folded.size();
      base = c.idx;
    }
    if (!searchKeys_) searchKeys_ = std::make_shared<const TextTable>(SearchKeys(cat->Games));
    if (job && base->size() > kNarrowedHere) {
      *job = Narrowing{listing, gen_, gen, base, searchKeys_};
    } else {
      idx = std::make_shared<const std::vector<uint32_t>>(
          Narrowed(*base, *searchKeys_, listing.query));
    }
  }
  if (idx) ++computed_;
  if (it == lists_.end()) {
    if (!listing.query.empty()) forgetOldQueries();
    it = lists_.emplace(listing, cachedList{}).first;
  }
  it->second.installGen = gen;
  it->second.idx = std::move(idx);
  it->second.folded = std::move(folded);
  if (!listing.query.empty()) it->second.asked = ++asked_;
  return it->second.idx;
}

bool CatalogView::Searched(const msgSearched& m, bool wanted) {
  auto it = lists_.find(m.listing);
  // For another catalog, other installs, or computed meanwhile: nothing to do with it.
  if (!m.idx || m.gen != gen_ || it == lists_.end() || it->second.idx ||
      it->second.installGen != m.installGen)
    return false;
  if (!wanted) {
    lists_.erase(it);
    return false;
  }
  it->second.idx = m.idx;
  return true;
}

void CatalogView::forgetOldQueries() {
  // Typing and deleting come back to the texts just typed; older ones are dropped.
  size_t queries = 0;
  auto oldest = lists_.end();
  for (auto it = lists_.begin(); it != lists_.end(); ++it) {
    if (it->first.query.empty()) continue;
    ++queries;
    if (oldest == lists_.end() || it->second.asked < oldest->second.asked) oldest = it;
  }
  if (queries >= kQueriesKept) lists_.erase(oldest);
}

const std::vector<uint32_t>& CatalogView::Shown(const Listing& listing) const {
  if (!cat) return kNone;
  auto it = lists_.find(listing);
  return it != lists_.end() && it->second.idx ? *it->second.idx : kNone;
}

const Game* CatalogView::Selected(const Manager& inst) {
  Visible(inst);
  return SelectedShown();
}

const Game* CatalogView::SelectedShown() const {
  const auto& v = Shown();
  int s = sel[tab];
  if (s < 0 || s >= static_cast<int>(v.size())) return nullptr;
  // Points into cat, so it must not be kept across Set or Replace.
  return &cat->Games[v[static_cast<size_t>(s)]];
}

void CatalogView::clamp(Tab t, const Manager& inst) {
  const int kRowsPerPage = page;
  int n = static_cast<int>(List(TabListing(t), inst).size());
  int& s = sel[t];
  int& sc = scroll[t];
  if (s >= n) s = n - 1;
  if (s < 0) s = 0;
  if (sc > s) sc = s;
  if (s >= sc + kRowsPerPage) sc = s - (kRowsPerPage - 1);
  if (sc > std::max(n - kRowsPerPage, 0)) sc = std::max(n - kRowsPerPage, 0);
  if (sc < 0) sc = 0;
}

std::optional<Game> CatalogView::BySlug(const std::string& slug) const {
  if (!cat) return std::nullopt;
  for (const Game& g : cat->Games) {
    if (g.Slug == slug) return g;
  }
  return std::nullopt;
}

}  // namespace pn
