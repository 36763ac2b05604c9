#include "app/tabs.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace pn {

ListSpec TabSpec(Tab tab) {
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

TextTable TitleKeys(const std::vector<Game>& games) {
  TextTable keys;
  keys.reserve(games.size());
  for (const Game& g : games) keys.push_back(ToLower(g.Title));
  return keys;
}

TextTable SearchKeys(const std::vector<Game>& games) {
  TextTable keys;
  keys.reserve(games.size());
  for (const Game& g : games) keys.push_back(FoldForSearch(g.Title));
  return keys;
}

std::vector<uint32_t> ListOrder(const std::vector<Game>& games, const TextTable& keys,
                                const ListSpec& spec, const StatusFunc& status) {
  std::vector<uint32_t> idx;
  for (uint32_t i = 0; i < games.size(); ++i) {
    const Game& g = games[i];
    switch (spec.filter) {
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
  auto byTitle = [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; };
  switch (spec.order) {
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
  std::vector<uint32_t> out;
  for (uint32_t i : list) {
    if (i < searchKeys.size() && searchKeys[i].find(want) != std::string::npos) out.push_back(i);
  }
  return out;
}

std::vector<ListSpec> PrebuiltSpecs() {
  std::vector<ListSpec> specs;
  for (int t = 0; t < kTabCount; ++t) {
    ListSpec spec = TabSpec(static_cast<Tab>(t));
    if (!spec.ByInstalls()) specs.push_back(spec);
  }
  specs.push_back({Filter::Everything, Order::Title, {}});
  return specs;
}

std::string ListName(const ListSpec& spec) {
  return fmt::format("list {} {}", static_cast<int>(spec.filter), static_cast<int>(spec.order));
}

SnapshotExtras PrebuiltLists(const std::vector<Game>& games) {
  SnapshotExtras x;
  TextTable keys = TitleKeys(games);
  for (const ListSpec& spec : PrebuiltSpecs())
    x.orders.emplace_back(ListName(spec), ListOrder(games, keys, spec, nullptr));
  x.keys = SearchKeys(games);
  return x;
}

}  // namespace pn
