// Configuration: the playnook.json file, the command-line overrides and the per-firmware
// defaults, resolved into one Config. Every setting is one row of AllSettings().
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/platform.h"
#include "base/error.h"
#include "base/time.h"
#include "input/buttons.h"

namespace pn {

// A setting that is given but cannot be used: the row it concerns (also when its name is
// misspelt) and why, naming the setting and the file (ErrorKind::kBadSetting). What such a key
// setting guards is refused, never let through unchecked.
struct SettingProblem {
  std::string key;  // "" for the file itself (it does not read as JSON)
  Error err;
};

// What the user is told once of the settings; brief where the whole does not fit ("" when it
// is the whole).
struct SettingNotice {
  std::string text;
  std::string brief;
  bool operator==(const SettingNotice&) const = default;
};

// A value given in the file that is not taken: what it is and what is used in its place.
struct SettingRejected {
  std::string key;
  std::string why;  // "rotate 45 is not 0, 90, 180 or 270"
};

// One layer of settings: the file's or the command line's. Empty means not given.
struct Settings {
  std::string Server;
  std::string Platform;
  std::string RomsDir;
  std::string BoxartDir;
  std::string DataDir;
  std::optional<int> Rotate;
  Keymap keymap;
  // Trusted roots (PEM) instead of the system's, for a store with a private CA; a relative path
  // is taken from the file's own folder.
  std::string CAFile;
  std::optional<bool> Cache;
  std::optional<bool> Resume;
  std::optional<int> CacheMiB;
  std::vector<std::string> StoreKeys;
  std::vector<std::string> Mirrors;
  std::vector<std::string> AppKeys;
  std::vector<SettingProblem> Problems;
  // Names that are no setting, each with the nearest one when there is one.
  std::vector<SettingNotice> Unknown;
  std::vector<SettingRejected> Rejected;
};

struct Config {
  std::string Server;
  std::string Platform;
  std::string RomsDir;
  std::string BoxartDir;
  std::string DataDir;
  int Rotate = 0;
  Keymap keymap;
  std::string CAFile;
  // The last catalog and the pictures are kept on the card; false also empties what is kept.
  bool Cache = true;
  // A download that breaks off is tried again and resumed; false: as before, it fails.
  bool Resume = true;
  // The wait before a broken download's second try, doubled before each next one; no setting:
  // tests shorten it.
  std::chrono::milliseconds RetryWait{1000};
  int CacheMiB = 32;  // the pictures' budget
  // Public keys of the store's publisher: when any is set, only a catalog signed with one of them
  // is used.
  std::vector<std::string> StoreKeys;
  // Further addresses of the same store, tried in order when one fails.
  std::vector<std::string> Mirrors;
  // Public keys that builds of PlayNook itself must be signed with; StoreKeys when empty.
  std::vector<std::string> AppKeys;
  // The executable's folder and its name there: what an update of PlayNook replaces. Empty (no
  // updates of itself) unless the program's entry sets them.
  std::string AppDir;
  std::string Executable;
  bool Calibrate = false;
  std::string ConfigPath;
  std::string Version;
  Time BuildDate;
  bool Sim = false;
  // The largest catalog taken from the store; 0: kCatalogLimit. Not a setting: tests lower it.
  int64_t CatalogLimit = 0;
  // Where the firmware's /tmp and /run are: "/" on the device; "" (none) in the simulator unless
  // PLAYNOOK_FIRMWARE_ROOT names a folder that stands in for them.
  std::string FirmwareRoot;
  // Font files for what the embedded faces lack, asked in turn.
  std::vector<std::string> FontFallbacks;
  std::vector<SettingProblem> Problems;
  // What the user is told once, on the catalog: settings that are no setting, values not taken
  // and what was used instead.
  std::vector<SettingNotice> Notices;

  // Host (and port) of Server, without scheme or path.
  std::string ServerHost() const;
  // Why the setting of this key cannot be used; none when it can (or is not given).
  Error Problem(std::string_view key) const;
};

enum class SettingKind {
  Text,    // blanks around it are dropped; the command line wins over the file
  Path,    // as written; relative to the file's folder
  Int,     // the command line wins over the file, the file over the default
  Keymap,  // bindings by button name
  Bool,    // true or false; the file's, else the default
  List,    // texts: an array of them, or one; blanks around each are dropped
  Keys,    // public keys: an array of them and nothing else, or a problem (also for a misspelt
           // name)
};

struct Setting {
  std::string_view key;   // in playnook.json; "" when only a flag
  std::string_view flag;  // on the command line; "" when only in the file
  std::string_view help;  // for -h
  SettingKind kind;
  std::string Settings::*text = nullptr;  // Text and Path
  std::string Config::*resolved = nullptr;
  std::optional<int> Settings::*number = nullptr;    // Int
  Keymap Settings::*keymap = nullptr;                // Keymap
  int Config::*resolvedInt = nullptr;                // Int, except the rotation
  std::optional<bool> Settings::*boolean = nullptr;  // Bool
  bool Config::*resolvedBool = nullptr;
  std::vector<std::string> Settings::*list = nullptr;  // List and Keys
  std::vector<std::string> Config::*resolvedList = nullptr;
};

std::span<const Setting> AllSettings();

// A missing file is no error. A malformed one returns what was decoded
// together with "playnook.json: <decoder message>"; a key setting that cannot be used is also
// one of the Problems.
std::pair<Settings, Error> LoadFileConfig(const std::string& path);
// storage: where the firmware says the ROMs are, for a firmware that says so (none: the fixed
// folders).
Config Resolve(const Settings& file, const Settings& flags, const std::string& exeDir,
               const ExistsFunc& exists, const StorageFunc& storage = nullptr);
bool FileExists(const std::string& path);
int NormalizeRotation(int64_t r);

}  // namespace pn
