#include "app/tabs.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace pn {

Listing TabListing(Tab tab) {
  switch (tab) {
    case TabAll:
      return {Filter::Everything, Order::FeaturedFirst, {}};
    case TabFeatured:
      return {Filter::Featured, Order::Title, {}};
    case TabNew:
      return {Filter::Everything, Order::Newest, {}};
    case TabInstalled:
      break;
  }
  return {Filter::Installed, Order::Title, {}};
}

namespace {

// The games by slug, those of one slug in store order.
std::vector<uint32_t> bySlug(const std::vector<Game>& games) {
  std::vector<uint32_t> out(games.size());
  for (uint32_t i = 0; i < games.size(); ++i) out[i] = i;
  std::stable_sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) {
    return games[a].Slug.view() < games[b].Slug.view();
  });
  return out;
}
thread_local ListWork work;
}  // namespace

ListWork ThisThreadsListWork() {
  return work;
}

TextTable TitleKeys(const std::vector<Game>& games) {
  work.keys += games.size();
  TextTable keys;
  keys.reserve(games.size());
  for (const Game& g : games) keys.push_back(ToLower(g.Title));
  return keys;
}

TextTable SearchKeys(const std::vector<Game>& games) {
  work.keys += games.size();
  TextTable keys;
  keys.reserve(games.size());
  for (const Game& g : games) keys.push_back(FoldForSearch(g.Title));
  return keys;
}

std::vector<uint32_t> ListOrder(const std::vector<Game>& games, const TextTable& keys,
                                const Listing& listing, const StatusFunc& status,
                                const std::vector<uint32_t>* among) {
  std::vector<uint32_t> idx;
  size_t n = among ? among->size() : games.size();
  work.looked += n;
  for (size_t k = 0; k < n; ++k) {
    auto i = among ? (*among)[k] : static_cast<uint32_t>(k);
    const Game& g = games[i];
    switch (listing.filter) {
      case Filter::Everything:
        break;
      case Filter::Featured:
        if (!g.Featured) continue;
        break;
      case Filter::Installed:
        if (status(g) == NotInstalled) continue;
        break;
      case Filter::Updates:
        if (status(g) != UpdateAvailable) continue;
        break;
    }
    idx.push_back(i);
  }
  work.sorted += idx.size();
  auto byTitle = [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; };
  switch (listing.order) {
    case Order::FeaturedFirst:
      std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
        if (games[a].Featured != games[b].Featured) return games[a].Featured;
        return byTitle(a, b);
      });
      break;
    case Order::Newest:
      std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
        const Time &ta = games[a].PublishedAt, &tb = games[b].PublishedAt;
        if (!(ta == tb)) return Before(tb, ta);
        return byTitle(a, b);
      });
      break;
    case Order::Title:
      std::stable_sort(idx.begin(), idx.end(), byTitle);
      break;
  }
  return idx;
}

std::vector<uint32_t> Narrowed(const std::vector<uint32_t>& list, const TextTable& searchKeys,
                               std::string_view query) {
  std::string want = FoldForSearch(query);
  work.looked += list.size();
  std::vector<uint32_t> out;
  for (uint32_t i : list) {
    if (i < searchKeys.size() && searchKeys[i].find(want) != std::string::npos) out.push_back(i);
  }
  return out;
}

PreparedLists PrepareLists(const std::vector<Game>& games) {
  PreparedLists p;
  p.titleKeys = TitleKeys(games);
  p.searchKeys = std::make_shared<const TextTable>(SearchKeys(games));
  p.bySlug = bySlug(games);
  // The tabs by installs are not made: what is installed changes while the catalog stays.
  auto none = [](const Game&) { return NotInstalled; };
  for (int t = 0; t < kTabCount; ++t) {
    Listing listing = TabListing(static_cast<Tab>(t));
    if (!listing.ByInstalls())
      p.lists.emplace_back(listing, ListOrder(games, p.titleKeys, listing, none));
  }
  return p;
}

std::span<const uint32_t> WithSlug(const std::vector<Game>& games,
                                   const std::vector<uint32_t>& bySlug, std::string_view slug) {
  auto from = std::lower_bound(bySlug.begin(), bySlug.end(), slug,
                               [&](uint32_t i, auto s) { return games[i].Slug.view() < s; });
  auto to = std::upper_bound(from, bySlug.end(), slug,
                             [&](auto s, uint32_t i) { return s < games[i].Slug.view(); });
  return {bySlug.data() + (from - bySlug.begin()), static_cast<size_t>(to - from)};
}

std::string ListName(const Listing& listing) {
  // The orders' rules are named too: a snapshot made by a build that sorted otherwise is not
  // taken for this one's.
  return fmt::format("list{} {} {}", kListRules, static_cast<int>(listing.filter),
                     static_cast<int>(listing.order));
}

SnapshotExtras ExtrasOf(const PreparedLists& p) {
  SnapshotExtras x;
  for (const auto& [listing, idx] : p.lists) x.orders.emplace_back(ListName(listing), idx);
  if (p.searchKeys) x.keys = *p.searchKeys;
  return x;
}

SnapshotExtras PrebuiltLists(const std::vector<Game>& games) {
  return ExtrasOf(PrepareLists(games));
}

PreparedLists PreparedFrom(const std::vector<Game>& games, SnapshotExtras x) {
  PreparedLists p;
  p.titleKeys = TitleKeys(games);
  p.searchKeys = std::make_shared<const TextTable>(
      x.keys.size() == games.size() ? std::move(x.keys) : SearchKeys(games));
  p.bySlug = bySlug(games);
  auto none = [](const Game&) { return NotInstalled; };
  for (int t = 0; t < kTabCount; ++t) {
    Listing listing = TabListing(static_cast<Tab>(t));
    if (listing.ByInstalls()) continue;
    std::string name = ListName(listing);
    auto kept = std::find_if(x.orders.begin(), x.orders.end(),
                             [&](const auto& o) { return o.first == name; });
    if (kept != x.orders.end())
      p.lists.emplace_back(listing, std::move(kept->second));
    else
      p.lists.emplace_back(listing, ListOrder(games, p.titleKeys, listing, none));
  }
  return p;
}

}  // namespace pn
