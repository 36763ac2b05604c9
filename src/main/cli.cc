#include "main/cli.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/fs.h"
#include "base/text.h"
#include "main/flags.h"
#include "update/selfupdate.h"

#ifndef PLAYNOOK_VERSION
#define PLAYNOOK_VERSION "0.1.0"
#endif
#ifndef PLAYNOOK_BUILD_DATE
#define PLAYNOOK_BUILD_DATE "2026-10-14"
#endif

namespace pn {

const char* const kVersion = PLAYNOOK_VERSION;
const char* const kBuildDate = PLAYNOOK_BUILD_DATE;

// A raw literal, printed as it stands by --help-script. The text may hold quotes and parentheses,
// but a closing parenthesis directly followed by a double quote would end it.
const char* const kScriptHelp =
    R"(Script steps (space separated; quote arguments with spaces: assert-text:"Leave PlayNook?"):
  up down left right a b x y l1 r1 l2 r2 start select menu   press+release a button
  start+select                       chord: press all, then release all
  wait:MS                            let MS milliseconds pass (async work continues)
  idle                               wait until no work is pending nor download queued (30 s)
  shot:NAME                          write SHOTS/NAME.png of the panel output
  type:TEXT                          on the search's keyboard, go to each key of TEXT and press A
  assert-screen:ID                   loading|error|catalog|details|download|done|confirm|calibrate|search
  assert-text:SUBSTR                 some string drawn in the last frame contains SUBSTR
  assert-installed:SLUG              installed.json has SLUG, ROM exists, sha256 matches catalog
  assert-not-installed:SLUG          SLUG is not in installed.json and its ROM is gone
  assert-queue:N                     N downloads run or wait (the running one counts)
  assert-exited                      the app has quit)";

namespace {
// A build may define the date as an empty string; the version line and cfg.BuildDate then agree on
// the date that parseDate also falls back to.
std::string buildDateOrFallback() {
  std::string d = kBuildDate;
  return d.empty() ? "2026-10-01" : d;
}
}  // namespace

// Falls back in two steps: the link's own parent folder when its target cannot be resolved, and
// the current directory when the link cannot be read.
std::string exeDir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  auto resolved = std::filesystem::canonical(p, ec);
  if (ec) return p.parent_path().string();
  return resolved.parent_path().string();
}

std::string exeName() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(kExecutableName) : p.filename().string();
}

Time parseDate(const std::string& text) {
  auto parse = [](const std::string& s, Time* t) {
    // Fixes the layout first, so that the substr calls below stay within the text.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    auto year = ParseInt(s.substr(0, 4), 0, 9999, false);
    auto month = ParseInt(s.substr(5, 2), 0, 99, false);
    auto day = ParseInt(s.substr(8, 2), 0, 99, false);
    if (!year || !month || !day) return false;
    int y = static_cast<int>(*year), m = static_cast<int>(*month), d = static_cast<int>(*day);
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes kDays; ParseInt above lets through values up to 99.
    if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
    // The table allows 29 days in February, and this takes the day back in common years:
    // 2000-02-29 passes (divisible by 400), 2100-02-29 does not.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m == 2 && d == 29 && !leap) return false;
    *t = Time::Unix(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400);
    return true;
  };
  Time t;
  if (parse(text, &t)) return t;
  parse("2026-10-01", &t);
  return t;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet fs("playnook");
  // The settings that have a flag, then the run's own flags.
  Settings ov;
  std::map<std::string, int> numbers;
  for (const Setting& st : AllSettings()) {
    if (st.flag.empty()) continue;
    std::string flag(st.flag), help(st.help);
    if (st.kind == SettingKind::Int)
      fs.Int(flag, &numbers[flag], 0, help);
    else
      fs.String(flag, &(ov.*st.text), "", help);
  }
  std::string config, fb, size, shots, script, scriptFile;
  bool calibrate = false, sim = false, simRotate = false, helpScript = false, version = false;
  fs.String("config", &config, "", "config file (default: playnook.json next to the binary)");
  fs.Bool("calibrate", &calibrate, false, "force the button calibration screen");
  fs.String("fb", &fb, "/dev/fb0", "framebuffer device");
  fs.Bool("sim", &sim, false, "headless simulator: no framebuffer/evdev, input from --script");
  fs.Bool("sim-rotate", &simRotate, false, "apply the platform rotation in sim screenshots too");
  fs.String("size", &size, "640x480", "sim panel size WxH");
  fs.String("shots", &shots, "shots", "sim screenshot folder");
  fs.String("script", &script, "", "sim script (see --help-script)");
  fs.String("script-file", &scriptFile, "", "read the sim script from a file");
  fs.Bool("help-script", &helpScript, false, "print the sim script syntax");
  fs.Bool("version", &version, false, "print version and exit");
  if (!fs.Parse(args, err)) return 2;

  if (version) {
    out << "playnook " << kVersion << " (built " << buildDateOrFallback() << ", " << BuildTarget()
        << ")\n";
    out.flush();
    return 0;
  }
  if (helpScript) {
    out << kScriptHelp << "\n";
    out.flush();
    return 0;
  }
  for (const Setting& st : AllSettings()) {
    std::string flag(st.flag);
    if (st.kind == SettingKind::Int && fs.Given(flag)) ov.*st.number = numbers[flag];
  }

  Logger log(err);
  std::string dir = exeDir();
  std::string path = config.empty() ? JoinPath(dir, "playnook.json") : config;
  auto [file, ferr] = LoadFileConfig(path);
  if (ferr) log.Printf("config: {} (using defaults)", ferr.text());

  // Tests point the firmware's /tmp and /run at a folder of their own; the simulator otherwise
  // touches none of the firmware's files.
  const char* rootEnv = std::getenv("PLAYNOOK_FIRMWARE_ROOT");
  std::string root = rootEnv && *rootEnv ? rootEnv : sim ? "" : "/";
  // A card laid out as a firmware's below the stand-in root tells which firmware it is.
  auto exists = [&root](const std::string& p) {
    return FileExists(root.empty() || root == "/" ? p : JoinPath(root, p));
  };
  Config cfg = Resolve(file, ov, dir, exists, StorageUnder(root));
  cfg.FirmwareRoot = root;
  cfg.FontFallbacks = FallbackFonts(ProfileFor(cfg.Platform), dir, root);
  cfg.ConfigPath = path;
  cfg.Calibrate = calibrate;
  cfg.Version = kVersion;
  cfg.BuildDate = parseDate(buildDateOrFallback());
  cfg.Sim = sim;
  cfg.AppDir = dir;
  cfg.Executable = exeName();

  log.Printf("playnook {} linux/arm platform={} server={} roms={} boxart={} data={} rotate={}",
             kVersion, cfg.Platform, cfg.Server, Quote(cfg.RomsDir), Quote(cfg.BoxartDir),
             Quote(cfg.DataDir), cfg.Rotate);

  if (sim) return runSim(cfg, log, SimFlags{size, shots, script, scriptFile, simRotate}, out);
  return runDeviceMode(cfg, log, fb);
}

}  // namespace pn
