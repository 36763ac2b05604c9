#include "app/views.h"

#include <ctime>

#include <fmt/format.h>

namespace pn {

namespace {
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

void CatalogView::Set(Catalog c) {
  cat = std::move(c);
  titleKeys_ = TitleKeys(cat->Games);
  titleKeysMade_ = true;
  searchKeys_.clear();
  searchKeysMade_ = false;
  ++gen_;
  lists_.clear();
}

void CatalogView::Adopt(Catalog c, SnapshotExtras& lists) {
  cat = std::move(c);
  titleKeys_.clear();
  titleKeysMade_ = false;
  searchKeysMade_ = lists.keys.size() == cat->Games.size();
  searchKeys_ = searchKeysMade_ ? std::move(lists.keys) : TextTable();
  ++gen_;
  lists_.clear();
  for (const ListSpec& spec : PrebuiltSpecs()) {
    for (auto& [name, idx] : lists.orders) {
      if (name != ListName(spec)) continue;
      lists_[spec].idx = std::move(idx);
      break;
    }
  }
  lists = SnapshotExtras();
}

void CatalogView::Replace(Catalog c, const Manager& inst) {
  struct spot {
    std::string slug;
    int row = 0;  // its row on the page
  };
  std::array<spot, kTabCount> was;
  for (int t = 0; t < kTabCount && cat; ++t) {
    const auto& l = Shown(TabSpec(static_cast<Tab>(t)));
    int s = sel[t];
    if (s >= 0 && s < static_cast<int>(l.size()))
      was[t] = {cat->Games[l[static_cast<size_t>(s)]].Slug.str(), s - scroll[t]};
  }
  Set(std::move(c));
  for (int t = 0; t < kTabCount; ++t) {
    if (was[t].slug.empty()) continue;
    const auto& v = List(TabSpec(static_cast<Tab>(t)), inst);
    for (size_t i = 0; i < v.size(); ++i) {
      if (cat->Games[v[i]].Slug != was[t].slug) continue;
      sel[t] = static_cast<int>(i);
      scroll[t] = sel[t] - was[t].row;
      break;
    }
    clamp(static_cast<Tab>(t), inst);
  }
}

const std::vector<uint32_t>& CatalogView::List(const ListSpec& spec, const Manager& inst) {
  // Read before Status: a change meanwhile leaves the list older than its generation.
  uint64_t gen = inst.Generation();
  return List(spec, gen, [&inst](const Game& g) { return inst.Status(g); });
}

const std::vector<uint32_t>& CatalogView::List(const ListSpec& spec, uint64_t installGen,
                                               const StatusFunc& status) {
  if (!cat) return kNone;
  // Only the lists by installs depend on what is installed.
  uint64_t gen = spec.ByInstalls() ? installGen : 0;
  auto it = lists_.find(spec);
  if (it != lists_.end() && it->second.installGen == gen) {
    if (!spec.query.empty()) it->second.asked = ++asked_;
    return it->second.idx;
  }
  std::vector<uint32_t> idx;
  auto byTitle = lists_.find(ListSpec{Filter::Everything, Order::Title, {}});
  if (spec.query.empty() && spec.order == Order::Title && byTitle != lists_.end()) {
    // The same as sorting the games kept: the sort is stable and the filter keeps their order.
    for (uint32_t i : byTitle->second.idx) {
      const Game& g = cat->Games[i];
      bool keep = true;
      switch (spec.filter) {
        case Filter::Everything:
          break;
        case Filter::Featured:
          keep = g.Featured;
          break;
        case Filter::Installed:
          keep = status(g) != NotInstalled;
          break;
        case Filter::Updates:
          keep = status(g) == UpdateAvailable;
          break;
      }
      if (keep) idx.push_back(i);
    }
  } else if (spec.query.empty()) {
    if (!titleKeysMade_) {
      titleKeys_ = TitleKeys(cat->Games);
      titleKeysMade_ = true;
    }
    idx = ListOrder(cat->Games, titleKeys_, spec, status);
  } else {
    const auto& whole = List(spec.Unnarrowed(), installGen, status);
    if (!searchKeysMade_) {
      searchKeys_ = SearchKeys(cat->Games);
      searchKeysMade_ = true;
    }
    idx = Narrowed(whole, searchKeys_, spec.query);
  }
  ++computed_;
  if (it == lists_.end()) {
    if (!spec.query.empty()) forgetOldQueries();
    it = lists_.emplace(spec, cachedList{}).first;
  }
  it->second.installGen = gen;
  it->second.idx = std::move(idx);
  if (!spec.query.empty()) it->second.asked = ++asked_;
  return it->second.idx;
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

const std::vector<uint32_t>& CatalogView::Shown(const ListSpec& spec) const {
  if (!cat) return kNone;
  auto it = lists_.find(spec);
  return it != lists_.end() ? it->second.idx : kNone;
}

const Game* CatalogView::Selected(const Manager& inst) {
  Visible(inst);
  return SelectedShown();
}

const Game* CatalogView::SelectedShown() const {
  const auto& v = Shown();
  int s = sel[tab];
  if (s < 0 || s >= static_cast<int>(v.size())) return nullptr;
  return &cat->Games[v[static_cast<size_t>(s)]];
}

void CatalogView::clamp(Tab t, const Manager& inst) {
  const int kRowsPerPage = page;
  int n = static_cast<int>(List(TabSpec(t), inst).size());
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
