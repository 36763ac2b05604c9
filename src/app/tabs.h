// What a list of the catalog shows: a filter and an order. The four tabs are named lists.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/snapshot.h"
#include "install/manager.h"
#include "words/words.h"

namespace pn {

enum Tab : int { TabAll = 0, TabFeatured = 1, TabNew = 2, TabInstalled = 3 };
inline constexpr int kTabCount = 4;
inline constexpr Word kTabLabels[kTabCount] = {Word::kTabAll, Word::kTabFeatured, Word::kTabNew,
                                               Word::kTabInstalled};

enum class Filter : uint8_t { Everything, Featured, Installed, Updates };
enum class Order : uint8_t {
  FeaturedFirst,  // featured games first, each part by title
  Newest,         // the newest first, then by title
  Title,
};

// A list: the games the filter keeps, whose titles contain query (as the search compares them)
// when it is not empty, in the order.
struct ListSpec {
  Filter filter = Filter::Everything;
  Order order = Order::Title;
  std::string query;

  // What Status answers changes the list.
  bool ByInstalls() const { return filter == Filter::Installed || filter == Filter::Updates; }
  // The same list before the query narrows it.
  ListSpec Unnarrowed() const { return {filter, order, {}}; }
  auto operator<=>(const ListSpec&) const = default;
};

// The tab's list: All puts featured games first, New the newest; the others go by title.
ListSpec TabSpec(Tab tab);
// The installed games whose release differs from the catalog's, by title.
inline const ListSpec kUpdatesSpec{Filter::Updates, Order::Title, {}};

using StatusFunc = std::function<InstallStatus(const Game&)>;

// Sort keys of the titles (lower case), one per game.
TextTable TitleKeys(const std::vector<Game>& games);
// The titles as the search compares them, one per game.
TextTable SearchKeys(const std::vector<Game>& games);
// The games of spec without its query, as indices into games, in the spec's order. keys are
// TitleKeys(games). status is asked only for the filters by installs.
std::vector<uint32_t> ListOrder(const std::vector<Game>& games, const TextTable& keys,
                                const ListSpec& spec, const StatusFunc& status);
// The games of list whose search key contains query's, in list's order.
std::vector<uint32_t> Narrowed(const std::vector<uint32_t>& list, const TextTable& searchKeys,
                               std::string_view query);

// The lists whose order comes from the catalog alone, made once where a catalog is kept: the
// tabs' lists that need no install state, and every game by title (which the lists by installs
// filter).
std::vector<ListSpec> PrebuiltSpecs();
// A list's name among a snapshot's orders.
std::string ListName(const ListSpec& spec);
// The orders of PrebuiltSpecs and the search keys of games, as a snapshot keeps them.
SnapshotExtras PrebuiltLists(const std::vector<Game>& games);

}  // namespace pn
