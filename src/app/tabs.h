// The catalog's four tabs and the order each shows the games in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "catalog/catalog.h"
#include "install/manager.h"
#include "words/words.h"

namespace pn {

enum Tab : int { TabAll = 0, TabFeatured = 1, TabNew = 2, TabInstalled = 3 };
inline constexpr int kTabCount = 4;
inline constexpr Word kTabLabels[kTabCount] = {Word::kTabAll, Word::kTabFeatured, Word::kTabNew,
                                               Word::kTabInstalled};

using StatusFunc = std::function<InstallStatus(const Game&)>;

// Sort keys of the titles (lower case), one per game.
TextTable TitleKeys(const std::vector<Game>& games);
// The games of a tab, as indices into games, in the tab's order: All puts featured games first,
// New the newest; the others go by title. keys are TitleKeys(games). status is asked only for
// the Installed tab.
std::vector<uint32_t> TabOrder(const std::vector<Game>& games, const TextTable& keys, Tab tab,
                               const StatusFunc& status);

}  // namespace pn
