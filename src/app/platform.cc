#include "app/platform.h"

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "base/text.h"

namespace pn {

namespace {

constexpr std::string_view kSystem = "Game Boy Advance";

const PlatformProfile kProfiles[] = {
    {
        .name = "muos",
        .markers = {"/opt/muos", "/mnt/mmc/MUOS", ""},
        // A second card, when present, holds the ROMs.
        .romsDirs = {"/mnt/sdcard/ROMS/GBA", "/mnt/mmc/ROMS/GBA"},
        .boxartDir = "/mnt/mmc/MUOS/info/catalogue/Nintendo Game Boy Advance/box",
        .storageChoices = {"run/muos/storage/rom", "", ""},
        .romsBelow = "ROMS/GBA",
        .boxartBelow = "MUOS/info/catalogue/Nintendo Game Boy Advance/box",
        .catalogueBox = "box",
        .previewFolder = "preview",
        .textFolder = "text",
        .rotate = 0,
        .builtinKeymap = nullptr,
        .setupWithoutKeymap = true,
        .clearFrontendCache = false,
        .systemName = kSystem,
        .awake = AwakeWay::kVariable,
        .awakeFile = "run/muos/system/idle_inhibit",
    },
    {
        // Knulli and Batocera keep their data in /userdata, ROCKNIX and AmberELEC in /storage,
        // ArkOS at the root: the same folders and the same EmulationStation below them.
        .name = "knulli",
        .markers = {"/usr/share/batocera/batocera.version", "/storage/.config/emulationstation",
                    "/etc/emulationstation"},
        .romsDirs = {"/userdata/roms/gba", ""},
        .boxartDir = "/userdata/roms/gba/images",
        .storageChoices = {"userdata", "storage", "."},
        .romsBelow = "roms/gba",
        .boxartBelow = "roms/gba/images",
        .artInRoms = "images",
        .gamelist = "gamelist.xml",
        .reloadPort = 1234,
        .builtinKeymap = nullptr,
        .setupWithoutKeymap = true,
        .systemName = kSystem,
    },
    {
        // MinUI's layout: a card of dot folders, each system's folder named with its tag.
        .name = "nextui",
        .markers = {"/mnt/SDCARD/.system", "/mnt/SDCARD/.userdata", ""},
        .romsDirs = {"/mnt/SDCARD/Roms/Game Boy Advance (GBA)", ""},
        .boxartDir = "/mnt/SDCARD/Roms/Game Boy Advance (GBA)/.media",
        .storageChoices = {"mnt/SDCARD", "", ""},
        .romsBelow = "Roms/Game Boy Advance (GBA)",
        .romsEndings = {" (GBA)", " (MGBA)"},
        .artInRoms = ".media",
        .builtinKeymap = nullptr,
        .setupWithoutKeymap = true,
        .systemName = kSystem,
    },
    {
        // Onion's layout and sleep; the A30's panel is mounted turned a quarter.
        .name = "spruce",
        .markers = {"/mnt/SDCARD/spruce", "/mnt/SDCARD/App/spruce", ""},
        .romsDirs = {"/mnt/SDCARD/Roms/GBA", ""},
        .boxartDir = "/mnt/SDCARD/Roms/GBA/Imgs",
        .storageChoices = {"mnt/SDCARD", "", ""},
        .romsBelow = "Roms/GBA",
        .boxartBelow = "Roms/GBA/Imgs",
        .rotate = 270,
        .builtinKeymap = nullptr,
        .setupWithoutKeymap = true,
        .clearFrontendCache = true,
        .systemName = kSystem,
        .awake = AwakeWay::kMarkerFile,
        .awakeFile = "tmp/stay_awake",
    },
    {
        // Last: the others' cards may carry Onion's markers too.
        .name = "onion",
        .markers = {"/mnt/SDCARD/.tmp_update", "/mnt/SDCARD/miyoo", "/customer/app"},
        .romsDirs = {"/mnt/SDCARD/Roms/GBA", ""},
        .boxartDir = "/mnt/SDCARD/Roms/GBA/Imgs",
        .rotate = 180,
        .builtinKeymap = OnionKeymap,
        .setupWithoutKeymap = false,
        .clearFrontendCache = true,
        .systemName = kSystem,
        // The stock system's face for its Chinese menus.
        .fonts = {"customer/app/wqy-microhei.ttc", ""},
        .awake = AwakeWay::kMarkerFile,
        .awakeFile = "tmp/stay_awake",
    },
};
// Other members of a row's family, by the row they share.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"batocera", "knulli"}, {"rocknix", "knulli"}, {"amberelec", "knulli"},
    {"arkos", "knulli"},    {"minui", "nextui"},   {"spruceos", "spruce"},
};
// Taken when no firmware's markers exist.
constexpr std::string_view kDefaultPlatform = "onion";

const PlatformProfile kUnknown = {.name = "", .systemName = kSystem};

}  // namespace

std::span<const PlatformProfile> KnownPlatforms() {
  return kProfiles;
}

const PlatformProfile& ProfileFor(std::string_view name) {
  for (auto [alias, row] : kAliases) {
    if (alias == name) name = row;
  }
  for (const PlatformProfile& p : kProfiles) {
    if (p.name == name) return p;
  }
  return kUnknown;
}

std::string DetectPlatform(const ExistsFunc& exists) {
  for (const PlatformProfile& p : kProfiles) {
    for (std::string_view m : p.markers) {
      if (!m.empty() && exists(std::string(m))) return std::string(p.name);
    }
  }
  return std::string(kDefaultPlatform);
}

// A box-art folder ending in "catalogue/Nintendo Game Boy Advance/box" gives "preview" and "text"
// beside that "box". A row without catalogueBox, such as onion, gives two empty paths.
ArtworkDirs ArtworkBeside(const PlatformProfile& p, const std::string& boxartDir) {
  if (p.catalogueBox.empty() || BaseName(boxartDir) != p.catalogueBox) return {};
  std::string shelf = DirName(boxartDir);
  ArtworkDirs d;
  if (!p.previewFolder.empty()) d.preview = JoinPath(shelf, p.previewFolder);
  if (!p.textFolder.empty()) d.text = JoinPath(shelf, p.textFolder);
  return d;
}

// With neither folder present, muos gets "/mnt/mmc/ROMS/GBA"; the empty second entry of onion is
// skipped, so its only folder is returned even when absent.
std::string DefaultRomsDir(const PlatformProfile& p, const ExistsFunc& exists) {
  std::string_view last;
  for (std::string_view d : p.romsDirs) {
    if (d.empty()) continue;
    last = d;
    if (exists(std::string(d))) return std::string(d);
  }
  return std::string(last);
}

std::string StorageMount(const PlatformProfile& p, const StorageFunc& storage) {
  if (!storage) return "";
  for (std::string_view c : p.storageChoices) {
    if (c.empty()) break;
    if (std::string m = storage(c); !m.empty()) return m;
  }
  return "";
}

std::string RomsBelow(const PlatformProfile& p, const std::string& mount) {
  std::string named = JoinPath(mount, p.romsBelow);
  if (p.romsEndings[0].empty() || IsDir(named)) return named;
  std::string parent = DirName(named);
  std::vector<std::string> found;
  if (DIR* d = opendir(parent.c_str())) {
    while (dirent* de = readdir(d)) {
      std::string_view n = de->d_name;
      for (std::string_view end : p.romsEndings) {
        if (!end.empty() && n.size() > end.size() && n.ends_with(end) &&
            IsDir(JoinPath(parent, n))) {
          found.emplace_back(n);
        }
      }
    }
    closedir(d);
  }
  // The same folder whatever order the card lists them in.
  std::sort(found.begin(), found.end());
  return found.empty() ? named : JoinPath(parent, found.front());
}

std::vector<std::string> FallbackFonts(const PlatformProfile& p, const std::string& exeDir,
                                       const std::string& root) {
  std::vector<std::string> out = {JoinPath(exeDir, std::string(kFallbackFontFile))};
  if (root.empty()) return out;
  for (std::string_view f : p.fonts) {
    if (!f.empty()) out.push_back(JoinPath(root, std::string(f)));
  }
  return out;
}

StorageFunc StorageUnder(std::string root) {
  return [root = std::move(root)](std::string_view choice) -> std::string {
    if (root.empty() || choice.empty()) return "";
    std::string path = JoinPath(root, std::string(choice));
    char real[PATH_MAX];
    // Resolves links and fails when the path does not exist, so a link to a folder yields its
    // target.
    if (!realpath(path.c_str(), real)) return "";
    if (IsDir(real)) return real;
    // A file naming the mount: one absolute path, nothing else.
    auto text = ReadFile(real, 4096);
    if (!text) return "";
    std::string named = TrimSpace(*text);
    // The trimmed text "/mnt/sdcard" passes if that folder exists; a relative path or a second
    // line is refused. The path is taken as written, not placed below root.
    if (named.empty() || named[0] != '/' || named.find('\n') != std::string::npos ||
        !IsDir(named)) {
      return "";
    }
    return named;
  };
}

}  // namespace pn
