#include "app/platform.h"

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
        .rotate = 0,
        .builtinKeymap = nullptr,
        .setupWithoutKeymap = true,
        .clearFrontendCache = false,
        .systemName = kSystem,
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
    },
};
// Taken when no firmware's markers exist.
constexpr std::string_view kDefaultPlatform = "onion";

const PlatformProfile kUnknown = {.name = "", .systemName = kSystem};

}  // namespace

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

std::string DefaultRomsDir(const PlatformProfile& p, const ExistsFunc& exists) {
  std::string_view last;
  for (std::string_view d : p.romsDirs) {
    if (d.empty()) continue;
    last = d;
    if (exists(std::string(d))) return std::string(d);
  }
  return std::string(last);
}

}  // namespace pn
