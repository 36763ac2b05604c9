#include "app/config.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "store/signing.h"

namespace pn {

namespace {

const Setting kSettings[] = {
    {"server", "server", "store server base URL, e.g. http://192.168.1.10:8080", SettingKind::Text,
     &Settings::Server, &Config::Server},
    {"platform", "platform", "onion or muos (default: auto-detect)", SettingKind::Text,
     &Settings::Platform, &Config::Platform},
    {"roms_dir", "roms", "ROM folder (default per platform)", SettingKind::Text, &Settings::RomsDir,
     &Config::RomsDir},
    {"boxart_dir", "boxart", "box art folder (default per platform)", SettingKind::Text,
     &Settings::BoxartDir, &Config::BoxartDir},
    {"", "data", "folder for installed.json, keymap.json (default: next to the binary)",
     SettingKind::Text, &Settings::DataDir, &Config::DataDir},
    {"rotate", "rotate", "panel rotation in degrees: 0, 90, 180, 270 (default per platform)",
     SettingKind::Int, nullptr, nullptr, &Settings::Rotate},
    {"ca_file", "", "PEM file of the roots that the store's certificate is checked against",
     SettingKind::Path, &Settings::CAFile, &Config::CAFile},
    {"keymap", "", "button bindings", SettingKind::Keymap, nullptr, nullptr, nullptr,
     &Settings::keymap},
    {"cache", "", "keep the last catalog and the pictures on the card (default true)",
     SettingKind::Bool, nullptr, nullptr, nullptr, nullptr, nullptr, &Settings::Cache,
     &Config::Cache},
    {"resume", "", "try a broken download again and resume it (default true)", SettingKind::Bool,
     nullptr, nullptr, nullptr, nullptr, nullptr, &Settings::Resume, &Config::Resume},
    {"cache_mib", "", "space the kept pictures may take, in MiB (default 32)", SettingKind::Int,
     nullptr, nullptr, &Settings::CacheMiB, nullptr, &Config::CacheMiB},
    {"store_keys", "", "public keys the catalog must be signed with (default: none asked)",
     SettingKind::Keys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     &Settings::StoreKeys, &Config::StoreKeys},
    {"mirrors", "", "further base addresses of the same store", SettingKind::List, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, &Settings::Mirrors, &Config::Mirrors},
    {"app_keys", "", "public keys PlayNook's own updates must be signed with (default: store_keys)",
     SettingKind::Keys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     &Settings::AppKeys, &Config::AppKeys},
};

std::string FirstOf(std::initializer_list<std::string_view> cands) {
  for (auto c : cands) {
    std::string t = TrimSpace(c);
    if (!t.empty()) return t;
  }
  return "";
}

// Why v, given for the key setting name, is not a list of public keys; none when it is one.
Error KeysProblem(const Json& v, std::string_view name) {
  auto a = [](const Json& j) {
    std::string kind = JsonKind(j);
    if (j.is_null()) return kind;
    return (j.is_array() || j.is_object() ? "an " : "a ") + kind;
  };
  if (!v.is_array()) {
    return Error(ErrorKind::kBadSetting, fmt::format("{} is {}, not a list of keys", name, a(v)));
  }
  size_t n = 0;
  for (auto& e : v) {
    ++n;
    if (!e.is_string()) {
      return Error(ErrorKind::kBadSetting,
                   fmt::format("{}: item {} is {}, not a key", name, n, a(e)));
    }
    if (!WellFormedPublicKey(e.get<std::string>())) {
      return Error(ErrorKind::kBadSetting, fmt::format("{}: item {} is not a public key", name, n));
    }
  }
  return Error();
}

// A name as it may be mistyped: letter case, underscores (or dashes) and a plural s left out.
std::string Loose(std::string_view name) {
  std::string out;
  for (char ch : ToLower(name)) {
    if (ch != '_' && ch != '-') out += ch;
  }
  if (!out.empty() && out.back() == 's') out.pop_back();
  return out;
}

}  // namespace

std::span<const Setting> AllSettings() {
  return kSettings;
}

std::pair<Settings, Error> LoadFileConfig(const std::string& path) {
  Settings fc;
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
  auto note = [&](Error e) {
    if (!first) first = std::move(e);
  };
  auto problem = [&](std::string_view key, Error e) {
    note(e);
    fc.Problems.push_back({std::string(key), Error::Wrap(base, e)});
  };
  // Members come in file order, so a later duplicate overwrites an earlier one.
  for (auto& [k, v] : j->items()) {
    bool known = false;
    for (const Setting& s : kSettings) known = known || (!s.key.empty() && KeyIs(k, s.key));
    // A key setting under a name near its own is no setting left out but a mistake: it is told,
    // and what the keys guard is refused.
    for (const Setting& s : kSettings) {
      if (known || s.kind != SettingKind::Keys || Loose(k) != Loose(s.key)) continue;
      problem(s.key, Error(ErrorKind::kBadSetting,
                           fmt::format("unknown setting {}: did you mean {}?", k, s.key)));
    }
    for (const Setting& s : kSettings) {
      if (s.key.empty() || !KeyIs(k, s.key)) continue;
      std::string name(s.key);
      switch (s.kind) {
        case SettingKind::Text:
        case SettingKind::Path: {
          std::string& dst = fc.*s.text;
          if (v.is_string())
            dst = v.get<std::string>();
          else if (!v.is_null())
            note(JsonTypeError(v, name, "string"));
          if (s.kind == SettingKind::Path && !dst.empty() && dst[0] != '/') {
            dst = JoinPath(DirName(path), dst);
          }
          break;
        }
        case SettingKind::Int: {
          int64_t n;
          if (v.is_null())
            (fc.*s.number).reset();
          else if (JsonInt(v, INT32_MIN, INT32_MAX, &n))
            fc.*s.number = static_cast<int>(n);
          else
            note(JsonTypeError(v, name, "int"));
          break;
        }
        case SettingKind::Bool:
          if (v.is_null())
            (fc.*s.boolean).reset();
          else if (v.is_boolean())
            fc.*s.boolean = v.get<bool>();
          else
            note(JsonTypeError(v, name, "bool"));
          break;
        case SettingKind::List: {
          auto& dst = fc.*s.list;
          dst.clear();
          if (v.is_string()) {
            dst.push_back(v.get<std::string>());
          } else if (v.is_array()) {
            for (auto& e : v) {
              if (e.is_string())
                dst.push_back(e.get<std::string>());
              else
                note(JsonTypeError(e, name, "string"));
            }
          } else if (!v.is_null()) {
            note(JsonTypeError(v, name, "array of strings"));
          }
          break;
        }
        case SettingKind::Keys: {
          // What reads is kept, as for a list; a problem refuses it all the same.
          auto& dst = fc.*s.list;
          dst.clear();
          if (v.is_null()) break;
          if (v.is_string()) dst.push_back(v.get<std::string>());
          for (auto& e : v.is_array() ? v : Json::array()) {
            if (e.is_string()) dst.push_back(e.get<std::string>());
          }
          if (Error e = KeysProblem(v, name)) problem(s.key, e);
          break;
        }
        case SettingKind::Keymap: {
          // A bad binding is reported; the good ones still count.
          std::vector<Error> skipped;
          auto km = KeymapFromJson(v, &skipped);
          if (km) fc.*s.keymap = *km;
          if (!km) note(km.error());
          if (!skipped.empty()) note(Error::Wrap(name, skipped.front()));
          break;
        }
      }
    }
  }
  if (first) return {fc, Error::Wrap(base, first)};
  return {fc, Error()};
}

int NormalizeRotation(int64_t r) {
  r = ((r % 360) + 360) % 360;
  return static_cast<int>(r / 90 * 90);
}

Config Resolve(const Settings& file, const Settings& flags, const std::string& exeDir,
               const ExistsFunc& exists, const StorageFunc& storage) {
  Config c;
  int64_t rot = 0;
  for (const Setting& s : kSettings) {
    switch (s.kind) {
      case SettingKind::Text:
        c.*s.resolved = FirstOf({flags.*s.text, file.*s.text});
        break;
      case SettingKind::Path:
        c.*s.resolved = file.*s.text;
        break;
      case SettingKind::Int:  // the rotation is resolved below with its per-firmware default
        if (s.resolvedInt) {
          if (file.*s.number) c.*s.resolvedInt = *(file.*s.number);
          if (flags.*s.number) c.*s.resolvedInt = *(flags.*s.number);
        }
        break;
      case SettingKind::Keymap:
        c.keymap = file.*s.keymap;
        break;
      case SettingKind::Bool:
        if (file.*s.boolean) c.*s.resolvedBool = *(file.*s.boolean);
        break;
      case SettingKind::List:
      case SettingKind::Keys:
        for (const std::string& t : file.*s.list) {
          if (std::string v = TrimSpace(t); !v.empty()) (c.*s.resolvedList).push_back(v);
        }
        break;
    }
  }
  c.Problems = file.Problems;
  c.Problems.insert(c.Problems.end(), flags.Problems.begin(), flags.Problems.end());
  while (!c.Server.empty() && c.Server.back() == '/') c.Server.pop_back();
  c.Platform = ToLower(c.Platform);
  if (c.Platform.empty()) c.Platform = DetectPlatform(exists);
  if (c.DataDir.empty()) c.DataDir = TrimSpace(exeDir);
  const PlatformProfile& p = ProfileFor(c.Platform);
  std::string mount;
  if (storage && !p.storageChoice.empty() && (c.RomsDir.empty() || c.BoxartDir.empty())) {
    mount = storage(p.storageChoice);
  }
  if (c.RomsDir.empty())
    c.RomsDir = mount.empty() ? DefaultRomsDir(p, exists) : JoinPath(mount, p.romsBelow);
  if (c.BoxartDir.empty())
    c.BoxartDir = mount.empty() ? std::string(p.boxartDir) : JoinPath(mount, p.boxartBelow);
  rot = p.rotate;
  if (file.Rotate) rot = *file.Rotate;
  if (flags.Rotate) rot = *flags.Rotate;
  c.Rotate = NormalizeRotation(rot);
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

Error Config::Problem(std::string_view key) const {
  for (const SettingProblem& p : Problems) {
    if (p.key == key) return p.err;
  }
  return Error();
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace pn
