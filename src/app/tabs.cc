/*
 * Filters and sorts a tab's games as indices into the catalog's list, so no game is copied or
 * moved. TitleKeys lowers the titles once, and keys[i] must belong to games[i].
 */
#include "app/tabs.h"

#include <algorithm>

#include "base/text.h"

namespace pn {

TextTable TitleKeys(const std::vector<Game>& games) {
  TextTable keys;
  keys.reserve(games.size());
  for (const Game& g : games) keys.push_back(ToLower(g.Title));
  return keys;
}

std::vector<uint32_t> TabOrder(const std::vector<Game>& games, const TextTable& keys, Tab tab,
                               const StatusFunc& status) {
  std::vector<uint32_t> idx;
  for (uint32_t i = 0; i < games.size(); ++i) {
    const Game& g = games[i];
    if (tab == TabFeatured && !g.Featured) continue;
    if (tab == TabInstalled && status(g) == NotInstalled) continue;
    idx.push_back(i);
  }
  auto byTitle = [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; };
  if (tab == TabAll) {
    std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
      // Titles decide only between two games that are both featured or both not.
      if (games[a].Featured != games[b].Featured) return games[a].Featured;
      return byTitle(a, b);
    });
  } else if (tab == TabNew) {
    std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
      const Time &ta = games[a].PublishedAt, &tb = games[b].PublishedAt;
      // The swapped arguments put the later time first: May comes before March. Equal times fall
      // back to the title.
      if (!(ta == tb)) return Before(tb, ta);
      return byTitle(a, b);
    });
  } else {
    std::stable_sort(idx.begin(), idx.end(), byTitle);
  }
  return idx;
}

}  // namespace pn
