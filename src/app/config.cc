#include "app/config.h"

#include <sys/stat.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"

namespace pn {

std::pair<FileConfig, Error> LoadFileConfig(const std::string& path) {
  FileConfig fc;
  auto text = ReadFile(path);
  if (!text) {
    if (IsNotExist(text.error())) return {fc, Error()};
    return {fc, text.error()};
  }
  std::string base = BaseName(path);
  auto j = ParseJson(*text);
  if (!j) return {fc, Error::Wrap(base, j.error())};
  if (!j->is_object()) {
    if (j->is_null()) return {fc, Error()};
    return {fc, Error::Wrap(base, JsonTypeError(*j, "(root)", "object"))};
  }
  Error first;
  auto str = [&](const Json& v, const char* name, std::string* dst) {
    if (v.is_string())
      *dst = v.get<std::string>();
    else if (!v.is_null() && !first)
      first = JsonTypeError(v, name, "string");
  };
  // Members come in file order, so a later duplicate overwrites an earlier one.
  for (auto& [k, v] : j->items()) {
    if (KeyIs(k, "server")) {
      str(v, "server", &fc.Server);
    } else if (KeyIs(k, "platform")) {
      str(v, "platform", &fc.Platform);
    } else if (KeyIs(k, "roms_dir")) {
      str(v, "roms_dir", &fc.RomsDir);
    } else if (KeyIs(k, "boxart_dir")) {
      str(v, "boxart_dir", &fc.BoxartDir);
    } else if (KeyIs(k, "ca_file")) {
      str(v, "ca_file", &fc.CAFile);
      if (!fc.CAFile.empty() && fc.CAFile[0] != '/') fc.CAFile = JoinPath(DirName(path), fc.CAFile);
    } else if (KeyIs(k, "rotate")) {
      int64_t n;
      if (v.is_null())
        fc.Rotate.reset();
      else if (JsonInt(v, INT32_MIN, INT32_MAX, &n))
        fc.Rotate = static_cast<int>(n);
      else if (!first)
        first = JsonTypeError(v, "rotate", "int");
    } else if (KeyIs(k, "keymap")) {
      // A bad binding is reported; the good ones still count.
      std::vector<Error> skipped;
      auto km = KeymapFromJson(v, &skipped);
      if (km) fc.keymap = *km;
      if (!km && !first) first = km.error();
      if (!skipped.empty() && !first) first = Error::Wrap("keymap", skipped.front());
    }
  }
  if (first) return {fc, Error::Wrap(base, first)};
  return {fc, Error()};
}

std::string DetectPlatform(const ExistsFunc& exists) {
  if (exists("/opt/muos") || exists("/mnt/mmc/MUOS")) return "muos";
  // Onion's markers are looked at, but onion is the answer without them too.
  for (const char* m : {"/mnt/SDCARD/.tmp_update", "/mnt/SDCARD/miyoo", "/customer/app"}) {
    if (exists(m)) break;
  }
  return "onion";
}

int NormalizeRotation(int64_t r) {
  r = ((r % 360) + 360) % 360;
  return static_cast<int>(r / 90 * 90);
}

namespace {
std::string FirstOf(std::initializer_list<std::string_view> cands) {
  for (auto c : cands) {
    std::string t = TrimSpace(c);
    if (!t.empty()) return t;
  }
  return "";
}
}  // namespace

Config Resolve(const FileConfig& file, const Overrides& flags, const std::string& exeDir,
               const ExistsFunc& exists) {
  Config c;
  c.Server = FirstOf({flags.Server, file.Server});
  while (!c.Server.empty() && c.Server.back() == '/') c.Server.pop_back();
  c.Platform = ToLower(FirstOf({flags.Platform, file.Platform}));
  if (c.Platform.empty()) c.Platform = DetectPlatform(exists);
  c.RomsDir = FirstOf({flags.RomsDir, file.RomsDir});
  c.BoxartDir = FirstOf({flags.BoxartDir, file.BoxartDir});
  c.DataDir = FirstOf({flags.DataDir, exeDir});
  int rot = 0;
  if (c.Platform == "muos") {
    if (c.RomsDir.empty()) {
      c.RomsDir = exists("/mnt/sdcard/ROMS/GBA") ? "/mnt/sdcard/ROMS/GBA" : "/mnt/mmc/ROMS/GBA";
    }
    if (c.BoxartDir.empty()) {
      c.BoxartDir = "/mnt/mmc/MUOS/info/catalogue/Nintendo Game Boy Advance/box";
    }
  } else if (c.Platform == "onion") {
    if (c.RomsDir.empty()) c.RomsDir = "/mnt/SDCARD/Roms/GBA";
    if (c.BoxartDir.empty()) c.BoxartDir = "/mnt/SDCARD/Roms/GBA/Imgs";
    rot = 180;
  }
  int64_t r = rot;
  if (file.Rotate) r = *file.Rotate;
  if (flags.Rotate) r = *flags.Rotate;
  c.Rotate = NormalizeRotation(r);
  c.keymap = file.keymap;
  c.CAFile = file.CAFile;
  return c;
}

std::string Config::ServerHost() const {
  std::string s = Server;
  auto p = s.find("://");
  if (p != std::string::npos) s.erase(0, p + 3);
  auto slash = s.find('/');
  if (slash != std::string::npos) s.erase(slash);
  return s;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace pn
