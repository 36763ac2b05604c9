// The power-cut harness's host side: the two stores the board's workload runs against, where a
// cut fell, and what must hold on the card after the next start.
#pragma once

#include <string>
#include <vector>

namespace pn::cardcheck {

// Where PlayNook keeps its files on the card image (Onion's layout).
inline constexpr const char* kDataDir = "App/PlayNook";
inline constexpr const char* kRomsDir = "Roms/GBA";
inline constexpr const char* kBoxartDir = "Roms/GBA/Imgs";

// The front end's list of games in the ROM folder (the knulli row's), and the file the card
// starts with: two entries a user edited by hand, for ROMs PlayNook never installs.
inline constexpr const char* kGamelist = "Roms/GBA/gamelist.xml";
int WriteGamelist(const std::string& out);

// Writes OUT/a (the demo store with large covers) and OUT/b (the same store later: some releases
// updated under the same file name and some under a new one, a game gone, other covers).
int WriteStores(const std::string& demo, const std::string& out);

// What the card and the console show of the moment the power went: "commit", "delete",
// "gamelist write", "download", "start" (before the catalog is on screen), "cache write" or "idle".
// log: the board's console up to the cut.
std::string WhereCut(const std::string& card, const std::string& log);

// Every fault of the card after a start, one line each; none when it holds.
// stores: WriteStores's folder; log: the console of the start; cut: the card as the cut left it
// (what the start had to finish or undo).
std::vector<std::string> CheckCard(const std::string& card, const std::string& stores,
                                   const std::string& log, const std::string& cut,
                                   std::vector<std::string>* notes);

}  // namespace pn::cardcheck
