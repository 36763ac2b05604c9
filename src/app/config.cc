#include "app/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "store/signing.h"
#include "words/words.h"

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

// A blank candidate counts as not given: {"  ", " onion "} yields "onion". With nothing but blanks
// the result is "", which Resolve takes as the sign to use a default.
std::string FirstOf(std::initializer_list<std::string_view> cands) {
  for (auto c : cands) {
    std::string t = TrimSpace(c);
    if (!t.empty()) return t;
  }
  return "";
}

// "a string", "an object", "null".
std::string a(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return Text(Word::kJsonNull);
    case Json::value_t::boolean:
      return Text(Word::kJsonBool);
    case Json::value_t::string:
      return Text(Word::kJsonString);
    case Json::value_t::array:
      return Text(Word::kJsonArray);
    case Json::value_t::object:
      return Text(Word::kJsonObject);
    default:
      return Text(Word::kJsonNumber);
  }
}

// Why v, given for the key setting name, is not a list of public keys; none when it is one.
Error KeysProblem(const Json& v, std::string_view name) {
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

// Edits (insertions, deletions, substitutions) that turn one text into the other.
size_t Distance(std::string_view x, std::string_view y) {
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[y.size()];
}

// The setting a name that is none was most likely meant to be: a mistyped one, a letter or two
// off; "" when none is that near.
std::string_view Nearest(std::string_view name) {
  std::string_view best;
  size_t bestD = 3;
  for (const Setting& s : kSettings) {
    if (s.key.empty()) continue;
    size_t d = Distance(Loose(name), Loose(s.key));
    if (d < bestD && d < Loose(s.key).size() / 2 + 1) {
      best = s.key;
      bestD = d;
    }
  }
  return best;
}

bool HttpAddress(std::string_view v) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (ToLower(v.substr(0, scheme.size())) == scheme && v.size() > scheme.size() &&
        v[scheme.size()] != '/')
      return true;
  }
  return false;
}

// What a value that was not taken gave way to, as the user would write it.
std::string UsedInstead(const Setting& s, const Config& c) {
  switch (s.kind) {
    case SettingKind::Text:
    case SettingKind::Path:
      return (c.*s.resolved).empty() ? Text(Word::kSetNone) : Quote(c.*s.resolved);
    case SettingKind::Int:
      return std::to_string(s.resolvedInt ? c.*s.resolvedInt : c.Rotate);
    case SettingKind::Bool:
      return c.*s.resolvedBool ? "true" : "false";
    default:
      return "";
  }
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
  // A file that does not read says nothing that can be trusted: nothing of it is used, and
  // the error screen tells where it goes wrong.
  auto unreadable = [&](Error e) {
    Error err = Error::Wrap(base, Error(ErrorKind::kBadSetting, e.text()));
    fc.Problems.push_back({"", err});
    return std::pair{fc, err};
  };
  auto j = ParseJson(*text);
  if (!j) return unreadable(j.error());
  if (!j->is_object()) {
    if (j->is_null()) return {fc, Error()};
    return unreadable(Error(fmt::format("the settings are {}, not an object", a(*j))));
  }
  Error first;
  auto note = [&](Error e) {
    if (!first) first = std::move(e);
  };
  auto problem = [&](std::string_view key, Error e) {
    note(e);
    fc.Problems.push_back({std::string(key), Error::Wrap(base, e)});
  };
  auto reject = [&](std::string_view key, std::string why) {
    fc.Rejected.push_back({std::string(key), std::move(why)});
  };
  // Members come in file order, so a later duplicate overwrites an earlier one.
  for (auto& [k, v] : j->items()) {
    // Notes: the bundled settings explain each setting under a key of its own.
    if (std::string_view(k).starts_with("//")) continue;
    bool known = false;
    for (const Setting& s : kSettings) known = known || (!s.key.empty() && KeyIs(k, s.key));
    // A key setting under a name near its own is no setting left out but a mistake: it is told,
    // and what the keys guard is refused.
    bool keysNear = false;
    for (const Setting& s : kSettings) {
      if (known || s.kind != SettingKind::Keys || Loose(k) != Loose(s.key)) continue;
      keysNear = true;
      problem(s.key, Error(ErrorKind::kBadSetting,
                           fmt::format("unknown setting {}: did you mean {}?", k, s.key)));
    }
    if (!known && !keysNear) {
      std::string_view near = Nearest(k);
      if (near.empty()) {
        fc.Unknown.push_back({Say(Word::kSetUnknown, Quote(k)), ""});
      } else {
        fc.Unknown.push_back({Say(Word::kSetDidYouMean, Quote(k), Quote(near)),
                              Say(Word::kSetDidYouMeanBrief, Quote(k), Quote(near))});
      }
    }
    for (const Setting& s : kSettings) {
      if (s.key.empty() || !KeyIs(k, s.key)) continue;
      std::string name(s.key);
      switch (s.kind) {
        case SettingKind::Text:
        case SettingKind::Path: {
          std::string& dst = fc.*s.text;
          if (v.is_string()) {
            dst = v.get<std::string>();
          } else if (!v.is_null()) {
            std::string why = Say(Word::kSetNotText, name, a(v));
            note(JsonTypeError(v, name, "string"));
            // Without its address no store can be asked: the error screen, not a toast.
            if (s.text == &Settings::Server)
              problem(s.key, Error(ErrorKind::kBadSetting, why));
            else
              reject(name, why);
          }
          if (s.kind == SettingKind::Path && !dst.empty() && dst[0] != '/') {
            dst = JoinPath(DirName(path), dst);
          }
          break;
        }
        case SettingKind::Int: {
          int64_t n;
          if (v.is_null()) {
            (fc.*s.number).reset();
          } else if (!JsonInt(v, INT32_MIN, INT32_MAX, &n)) {
            note(JsonTypeError(v, name, "int"));
            reject(name, v.is_number() ? Say(Word::kSetNotWhole, name, v.dump())
                                       : Say(Word::kSetNotNumber, name, a(v)));
          } else if (s.number == &Settings::Rotate && n != 0 && n != 90 && n != 180 && n != 270) {
            reject(name, Say(Word::kSetBadRotate, name, n));
          } else if (s.number == &Settings::CacheMiB && n < 0) {
            reject(name, Say(Word::kSetNegative, name, n));
          } else {
            fc.*s.number = static_cast<int>(n);
          }
          break;
        }
        case SettingKind::Bool:
          if (v.is_null())
            (fc.*s.boolean).reset();
          else if (v.is_boolean())
            fc.*s.boolean = v.get<bool>();
          else {
            note(JsonTypeError(v, name, "bool"));
            reject(name, Say(Word::kSetNotBool, name, a(v)));
          }
          break;
        case SettingKind::List: {
          auto& dst = fc.*s.list;
          dst.clear();
          // A mirror is an address of the store: anything else is never looked up.
          auto add = [&](const std::string& t) {
            if (s.list == &Settings::Mirrors && !TrimSpace(t).empty() &&
                !HttpAddress(TrimSpace(t))) {
              reject(name, Say(Word::kSetNotHttp, name, Quote(t)));
              return;
            }
            dst.push_back(t);
          };
          if (v.is_string()) {
            add(v.get<std::string>());
          } else if (v.is_array()) {
            for (auto& e : v) {
              if (e.is_string()) {
                add(e.get<std::string>());
              } else {
                note(JsonTypeError(e, name, "string"));
                reject(name, Say(Word::kSetNoAddress, name, a(e)));
              }
            }
          } else if (!v.is_null()) {
            note(JsonTypeError(v, name, "array of strings"));
            reject(name, Say(Word::kSetNotAddresses, name, a(v)));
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
  // The remainder of a negative number is negative in C++, hence the added turn: -90 becomes 270,
  // and 450 becomes 90.
  r = ((r % 360) + 360) % 360;
  // Integer division rounds down to a quarter turn: 100 / 90 * 90 is 90.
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
  std::string unknownPlatform;
  if (!c.Platform.empty() && ProfileFor(c.Platform).name.empty()) {
    unknownPlatform = std::exchange(c.Platform, "");
  }
  if (c.Platform.empty()) c.Platform = DetectPlatform(exists);
  if (c.DataDir.empty()) c.DataDir = TrimSpace(exeDir);
  const PlatformProfile& p = ProfileFor(c.Platform);
  c.Platform = std::string(p.name);  // a family's other names mean its row
  std::string mount;
  if (c.RomsDir.empty() || c.BoxartDir.empty()) mount = StorageMount(p, storage);
  if (c.RomsDir.empty())
    c.RomsDir = mount.empty() ? DefaultRomsDir(p, exists) : RomsBelow(p, mount);
  if (c.BoxartDir.empty()) {
    c.BoxartDir = !p.artInRoms.empty() ? JoinPath(c.RomsDir, p.artInRoms)
                  : mount.empty()      ? std::string(p.boxartDir)
                                       : JoinPath(mount, p.boxartBelow);
  }
  rot = p.rotate;
  if (file.Rotate) rot = *file.Rotate;
  if (flags.Rotate) rot = *flags.Rotate;
  c.Rotate = NormalizeRotation(rot);
  c.Notices = file.Unknown;
  if (!unknownPlatform.empty()) {
    std::string names;
    auto known = KnownPlatforms();
    for (size_t i = 0; i < known.size(); ++i) {
      names += (i == 0                  ? ""
                : i + 1 == known.size() ? Text(Word::kSetOr)
                                        : Text(Word::kSetAnd)) +
               std::string(known[i].name);
    }
    c.Notices.push_back(
        {Say(Word::kSetBadPlatform, Quote(unknownPlatform), names, Quote(c.Platform)), ""});
  }
  for (const SettingRejected& r : file.Rejected) {
    for (const Setting& s : kSettings) {
      if (s.key != r.key) continue;
      std::string used = UsedInstead(s, c);
      c.Notices.push_back(
          {used.empty() ? Say(Word::kSetLeftOut, r.why) : Say(Word::kSetUsing, r.why, used), ""});
    }
  }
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
  // True for folders as well as files. A failed stat counts as absent whatever the reason, and a
  // link whose target is gone does too.
  return stat(path.c_str(), &st) == 0;
}

}  // namespace pn
