#include "app/platform.h"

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
        .storageChoice = "run/muos/storage/rom",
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
// Taken when no firmware's markers exist.
constexpr std::string_view kDefaultPlatform = "onion";

const PlatformProfile kUnknown = {.name = "", .systemName = kSystem};

}  // namespace

std::span<const PlatformProfile> KnownPlatforms() {
  return kProfiles;
}

const PlatformProfile& ProfileFor(std::string_view name) {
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

ArtworkDirs ArtworkBeside(const PlatformProfile& p, const std::string& boxartDir) {
  if (p.catalogueBox.empty() || BaseName(boxartDir) != p.catalogueBox) return {};
  std::string shelf = DirName(boxartDir);
  ArtworkDirs d;
  if (!p.previewFolder.empty()) d.preview = JoinPath(shelf, p.previewFolder);
  if (!p.textFolder.empty()) d.text = JoinPath(shelf, p.textFolder);
  return d;
}

std::string DefaultRomsDir(const PlatformProfile& p, const ExistsFunc& exists) {
  std::string_view last;
  for (std::string_view d : p.romsDirs) {
    if (d.empty()) continue;
    last = d;
    if (exists(std::string(d))) return std::string(d);
  }
  return std::string(last);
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
    if (!realpath(path.c_str(), real)) return "";
    if (IsDir(real)) return real;
    // A file naming the mount: one absolute path, nothing else.
    auto text = ReadFile(real, 4096);
    if (!text) return "";
    std::string named = TrimSpace(*text);
    if (named.empty() || named[0] != '/' || named.find('\n') != std::string::npos ||
        !IsDir(named)) {
      return "";
    }
    return named;
  };
}

}  // namespace pn
