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
  ++gen_;
  for (auto& t : lists_) t.valid = false;
  updates_.valid = false;
}

void CatalogView::Replace(Catalog c, const Manager& inst) {
  struct spot {
    std::string slug;
    int row = 0;  // its row on the page
  };
  std::array<spot, kTabCount> was;
  for (int t = 0; t < kTabCount && cat; ++t) {
    const tabList& l = lists_[t];
    int s = sel[t];
    if (l.valid && s >= 0 && s < static_cast<int>(l.idx.size()))
      was[t] = {cat->Games[l.idx[static_cast<size_t>(s)]].Slug.str(), s - scroll[t]};
  }
  Set(std::move(c));
  Tab current = tab;
  for (int t = 0; t < kTabCount; ++t) {
    if (was[t].slug.empty()) continue;
    tab = static_cast<Tab>(t);
    const auto& v = Visible(inst);
    for (size_t i = 0; i < v.size(); ++i) {
      if (cat->Games[v[i]].Slug != was[t].slug) continue;
      sel[t] = static_cast<int>(i);
      scroll[t] = sel[t] - was[t].row;
      break;
    }
    Clamp(inst);
  }
  tab = current;
}

const std::vector<uint32_t>& CatalogView::Updates(const Manager& inst) {
  if (!cat) return kNone;
  uint64_t gen = inst.Generation();
  if (!updates_.valid || updates_.installGen != gen) {
    updates_.idx.clear();
    auto status = [&inst](const Game& g) { return inst.Status(g); };
    for (uint32_t i : TabOrder(cat->Games, titleKeys_, TabInstalled, status)) {
      if (inst.Status(cat->Games[i]) == UpdateAvailable) updates_.idx.push_back(i);
    }
    updates_.installGen = gen;
    updates_.valid = true;
  }
  return updates_.idx;
}

const std::vector<uint32_t>& CatalogView::Visible(const Manager& inst) {
  if (!cat) return kNone;
  tabList& t = lists_[tab];
  // Only the Installed tab depends on what is installed.
  uint64_t gen = tab == TabInstalled ? inst.Generation() : 0;
  if (!t.valid || t.installGen != gen) {
    t.idx =
        TabOrder(cat->Games, titleKeys_, tab, [&inst](const Game& g) { return inst.Status(g); });
    t.installGen = gen;
    t.valid = true;
  }
  return t.idx;
}

const std::vector<uint32_t>& CatalogView::Shown() const {
  const tabList& t = lists_[tab];
  return cat && t.valid ? t.idx : kNone;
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

void CatalogView::Clamp(const Manager& inst) {
  using layout::kRowsPerPage;
  int n = static_cast<int>(Visible(inst).size());
  int& s = sel[tab];
  int& sc = scroll[tab];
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
