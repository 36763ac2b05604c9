// What a list of the catalog shows: a filter and an order. The four tabs are named lists.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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
struct Listing {
  Filter filter = Filter::Everything;
  Order order = Order::Title;
  std::string query;

  // What Status answers changes the list.
  bool ByInstalls() const { return filter == Filter::Installed || filter == Filter::Updates; }
  // The same list before the query narrows it.
  Listing Unnarrowed() const { return {filter, order, {}}; }
  auto operator<=>(const Listing&) const = default;
};

// The tab's list: All puts featured games first, New the newest; the others go by title.
Listing TabListing(Tab tab);
// The installed games whose release differs from the catalog's, by title.
inline const Listing kUpdatesListing{Filter::Updates, Order::Title, {}};

using StatusFunc = std::function<InstallStatus(const Game&)>;

// Sort keys of the titles (lower case), one per game.
TextTable TitleKeys(const std::vector<Game>& games);
// The titles as the search compares them, one per game.
TextTable SearchKeys(const std::vector<Game>& games);
// The games of listing without its query, as indices into games, in the listing's order. keys are
// TitleKeys(games). status is asked only for the filters by installs. Given among (indices in
// ascending order), only those games are looked at: the others are known to be filtered out.
std::vector<uint32_t> ListOrder(const std::vector<Game>& games, const TextTable& keys,
                                const Listing& listing, const StatusFunc& status,
                                const std::vector<uint32_t>* among = nullptr);

// What a catalog's lists need, made once per catalog in the job that brings it, so that the
// loop thread adopts them instead of sorting.
struct PreparedLists {
  TextTable titleKeys;
  std::shared_ptr<const TextTable> searchKeys;
  std::vector<uint32_t> bySlug;  // the games by slug, those of one slug in store order
  std::vector<std::pair<Listing, std::vector<uint32_t>>> lists;  // the tabs not by installs
};
PreparedLists PrepareLists(const std::vector<Game>& games);
// The games of slug, as indices into games, from bySlug.
std::span<const uint32_t> WithSlug(const std::vector<Game>& games,
                                   const std::vector<uint32_t>& bySlug, std::string_view slug);

// The work of the functions above done by the calling thread: what shows that a thread (the
// loop's) did none in proportion to the catalog.
struct ListWork {
  uint64_t keys = 0;    // title and search keys made
  uint64_t looked = 0;  // games a filter or a search looked at
  uint64_t sorted = 0;  // games put in order
  auto operator<=>(const ListWork&) const = default;
};
ListWork ThisThreadsListWork();
// The games of list whose search key contains query's, in list's order.
std::vector<uint32_t> Narrowed(const std::vector<uint32_t>& list, const TextTable& searchKeys,
                               std::string_view query);

// The version of the lists' orders: raised when a list's order changes, so that a snapshot made
// before is not taken for this build's.
inline constexpr int kListRules = 1;
// A list's name among a snapshot's orders.
std::string ListName(const Listing& listing);
// What a snapshot keeps of prepared lists: their orders by name and the search keys.
SnapshotExtras ExtrasOf(const PreparedLists& p);
// The orders and search keys of games, as a snapshot keeps them.
SnapshotExtras PrebuiltLists(const std::vector<Game>& games);
// The prepared lists of games from what their snapshot kept: its orders and keys where it has
// them, made here where it does not.
PreparedLists PreparedFrom(const std::vector<Game>& games, SnapshotExtras x);

}  // namespace pn
