// What each firmware means to the program: one row per firmware.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/buttons.h"

namespace pn {

using ExistsFunc = std::function<bool(const std::string&)>;

// How a firmware lets an application keep it from sleeping.
enum class AwakeWay : uint8_t {
  kNone,
  kMarkerFile,  // it does not sleep while a file exists
  kVariable,    // it does not sleep while a variable file reads 1
};
// The folder a firmware's published storage choice names, or "" when there is none.
using StorageFunc = std::function<std::string(std::string_view choice)>;

struct PlatformProfile {
  std::string_view name;
  // Paths whose presence tells that this firmware runs ("" ends the list), its release files first.
  std::array<std::string_view, 3> markers;
  // ROM folders, the first that exists; the last is taken when none does.
  std::array<std::string_view, 2> romsDirs;
  std::string_view boxartDir;
  // Where the firmware publishes the mount the user chose for ROMs, or where its data lies, under
  // its root: the first that names a folder ("" ends the list; "." is the root itself). The ROM
  // and box-art folders then lie below it instead.
  std::array<std::string_view, 3> storageChoices;
  std::string_view romsBelow, boxartBelow;
  // Endings of the ROM folder's name that the front end also reads as this system: an existing
  // folder beside romsBelow with one of them is taken instead ("" ends).
  std::array<std::string_view, 2> romsEndings;
  // The box-art folder inside the ROM folder, whichever that is ("" when it lies elsewhere).
  std::string_view artInRoms;
  // The front end's list of games in the ROM folder that holds their art and text ("" for none),
  // and the local port where it hears that the lists changed (0 for none).
  std::string_view gamelist;
  int reloadPort = 0;
  // The name of the box-art folder in the front end's own catalogue layout, and the folders
  // beside it where it also looks for a screenshot and a description of each game ("" for none).
  std::string_view catalogueBox, previewFolder, textFolder;
  int rotate = 0;
  // The keymap that holds until one is configured or learned; null for none.
  Keymap (*builtinKeymap)() = nullptr;
  // Without a keymap, the controller set-up runs first.
  bool setupWithoutKeymap = false;
  // The front end keeps a cache of the ROM list that must go after every change.
  bool clearFrontendCache = false;
  // What the front end calls the games' system.
  std::string_view systemName;
  // The firmware's own fonts with glyphs the embedded faces lack, under its root ("" ends).
  std::array<std::string_view, 2> fonts;
  // How downloads keep it awake, and the file that does it, under its root.
  AwakeWay awake = AwakeWay::kNone;
  std::string_view awakeFile;
};

// The fallback face the bundles carry beside the executable.
inline constexpr std::string_view kFallbackFontFile = "wqy-microhei.ttc";

// The fallback font files in the order they are asked: the one beside the executable, then the
// firmware's own below root (none when root is "").
std::vector<std::string> FallbackFonts(const PlatformProfile& p, const std::string& exeDir,
                                       const std::string& root);

// Every firmware with a row.
std::span<const PlatformProfile> KnownPlatforms();
// The row for a firmware name or one of its family's; a name without a row gets one without any
// defaults.
const PlatformProfile& ProfileFor(std::string_view name);
// The firmware whose markers exist, else the default one ("onion").
std::string DetectPlatform(const ExistsFunc& exists);
// Where the front end looks for a game's screenshot and description beside the box-art folder:
// only in its own catalogue layout; a folder chosen by hand gets box art alone ("" for none).
struct ArtworkDirs {
  std::string preview, text;
};
ArtworkDirs ArtworkBeside(const PlatformProfile& p, const std::string& boxartDir);
// The profile's ROM folder on this card.
std::string DefaultRomsDir(const PlatformProfile& p, const ExistsFunc& exists);
// The first storage choice that names a folder, or "".
std::string StorageMount(const PlatformProfile& p, const StorageFunc& storage);
// The profile's ROM folder below a mount: an existing one with one of its endings, else romsBelow.
std::string RomsBelow(const PlatformProfile& p, const std::string& mount);
// Reads storage choices below root (a link or a folder, or a file holding an absolute path); the
// answer is an existing folder or "". An empty root reads nothing.
StorageFunc StorageUnder(std::string root);

}  // namespace pn
