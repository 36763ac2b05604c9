// EmulationStation's list of the games in a ROM folder (gamelist.xml), edited in place: only the
// entry of the game changed is touched, every other byte of the file stays as the user left it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pn {

// The largest list read: a bigger file is left alone.
inline constexpr int64_t kGamelistLimit = int64_t{8} << 20;

// What the front end shows of one game; the texts as they are, escaped when written.
struct GamelistGame {
  std::string path;  // "./NAME.gba"
  std::string name, desc, image, developer, releaseDate;
};

// Text that can stand in an XML element or attribute: markup characters as entities, characters
// XML does not allow left out.
std::string XmlEscape(std::string_view text);

// The document with g's entry in place of the first entry for the same ROM, or added at the end
// of the list; an empty document becomes a list of that one game. An error when doc is not a
// well-formed list of games (the document is then not to be written).
Result<std::string> PutGame(std::string_view doc, const GamelistGame& g);
// The document without the entries for the ROM at path ("./NAME.gba"; the same with "NAME.gba").
// The same error as PutGame.
Result<std::string> DropGame(std::string_view doc, std::string_view path);

// The ROMs the document's entries name, in their order, as "NAME.gba" however the path is
// written. The same error as PutGame.
Result<std::vector<std::string>> GamePaths(std::string_view doc);

// Asks the front end listening on 127.0.0.1:port to read its lists again (GET /reloadgames),
// waiting at most timeoutMs for each step; an error when it does not answer with a success.
Error AskFrontendReload(int port, int timeoutMs = 1000);

}  // namespace pn
