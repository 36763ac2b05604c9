// Configuration: the playnook.json file, the command-line overrides and the
// per-firmware defaults, resolved into one Config.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "input/buttons.h"

namespace pn {

struct FileConfig {
  std::string Server;
  std::string Platform;
  std::string RomsDir;
  std::string BoxartDir;
  std::optional<int> Rotate;
  Keymap keymap;
  // Trusted roots (PEM) instead of the system's, for a store with a private CA; a relative path
  // is taken from the file's own folder.
  std::string CAFile;
};

struct Overrides {
  std::string Server;
  std::string Platform;
  std::string RomsDir;
  std::string BoxartDir;
  std::string DataDir;
  std::optional<int> Rotate;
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
  bool Calibrate = false;
  std::string ConfigPath;
  std::string Version;
  Time BuildDate;
  bool Sim = false;

  // Host (and port) of Server, without scheme or path.
  std::string ServerHost() const;
};

using ExistsFunc = std::function<bool(const std::string&)>;

// A missing file is no error. A malformed one returns what was decoded
// together with "playnook.json: <decoder message>".
std::pair<FileConfig, Error> LoadFileConfig(const std::string& path);
std::string DetectPlatform(const ExistsFunc& exists);
Config Resolve(const FileConfig& file, const Overrides& flags, const std::string& exeDir,
               const ExistsFunc& exists);
bool FileExists(const std::string& path);
int NormalizeRotation(int64_t r);

}  // namespace pn
