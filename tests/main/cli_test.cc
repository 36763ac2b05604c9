/*
 * Drives the program's command line in process, from argument strings to exit status and both
 * output streams, and checks the flag parser underneath it on its own. The command-line tests pass
 * through one helper that captures everything a run prints, so they can compare whole outputs. The
 * flag tests build small flag sets bound to local variables and look at what parsing leaves in
 * them. Tests that touch a config or a device path use a temporary folder, so their outcome does
 * not depend on files lying on the machine.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "main/cli.h"
#include "main/flags.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::TempDir;
using pn::testing::WriteText;

// What one run leaves behind: its exit status, then the text of standard output and of standard
// error, kept apart so that a test can require one of them to be empty.
struct Out {
  int status;
  std::string out, err;
};

// Calls run directly with string streams, so no child process is started. The arguments go in
// without a program name in front.
Out Invoke(std::vector<std::string> args) {
  std::ostringstream o, e;
  int st = run(args, o, e);
  return {st, o.str(), e.str()};
}

// Compared byte for byte with standard error, so adding a flag or rewording its help means
// changing this text too. Flags stand in alphabetical order, and each help line is indented by
// spaces and then a tab.
const char* kUsage = R"(Usage of playnook:
  -boxart string
    	box art folder (default per platform)
  -calibrate
    	force the button calibration screen
  -config string
    	config file (default: playnook.json next to the binary)
  -data string
    	folder for installed.json, keymap.json (default: next to the binary)
  -fb string
    	framebuffer device (default "/dev/fb0")
  -help-script
    	print the sim script syntax
  -platform string
    	onion or muos (default: auto-detect)
  -roms string
    	ROM folder (default per platform)
  -rotate int
    	panel rotation in degrees: 0, 90, 180, 270 (default per platform)
  -script string
    	sim script (see --help-script)
  -script-file string
    	read the sim script from a file
  -server string
    	store server base URL, e.g. http://192.168.1.10:8080
  -shots string
    	sim screenshot folder (default "shots")
  -sim
    	headless simulator: no framebuffer/evdev, input from --script
  -sim-rotate
    	apply the platform rotation in sim screenshots too
  -size string
    	sim panel size WxH (default "640x480")
  -version
    	print version and exit
)";

// The build's own target, as a store names the builds it publishes.
#if defined(__aarch64__)
constexpr const char* kTarget = "linux/arm64";
#elif defined(__arm__)
constexpr const char* kTarget = "linux/arm";
#else
constexpr const char* kTarget = "linux/amd64";
#endif

// The third case puts -help-script first and the version still wins, so the order of the flags
// does not decide.
TEST(Cli, VersionWinsOverEverything) {
  for (auto args : std::vector<std::vector<std::string>>{{"--version"},
                                                         {"--version", "--sim"},
                                                         {"-help-script", "-version"},
                                                         {"--version=true", "--fb", "x"}}) {
    Out r = Invoke(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("playnook 0.1.0 (built 2026-10-14, ") + kTarget + ")\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, HelpScriptReadsNoConfig) {
  TempDir d;
  // Broken on purpose: if the config were read at all, a complaint would show up on standard
  // error.
  WriteText(d / "cfg.json", "not json");
  Out r = Invoke({"--help-script", "--config", d / "cfg.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");  // no "config:" line
  EXPECT_EQ(r.out, std::string(kScriptHelp) + "\n");
  // The count includes the newline added after the help text, so the text itself holds 12.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 13);
  EXPECT_NE(r.out.find("\n  start+select                       chord:"), std::string::npos);
}

// A bad flag gives status 2, one line naming the flag with a single dash however it was typed,
// then the full usage. "09" fails because a leading zero means octal, where 9 is no digit.
TEST(Cli, ParseErrors) {
  struct {
    std::vector<std::string> args;
    std::string firstLine;
  } cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-rotate"}, "flag needs an argument: -rotate"},
      {{"--rotate", "ninety"}, "invalid value \"ninety\" for flag -rotate: parse error"},
      {{"--rotate=99999999999"},
       "invalid value \"99999999999\" for flag -rotate: value out of range"},
      {{"--rotate=09"}, "invalid value \"09\" for flag -rotate: parse error"},
      {{"--sim=yes"}, "invalid boolean value \"yes\" for -sim: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (auto& c : cases) {
    Out r = Invoke(c.args);
    EXPECT_EQ(r.status, 2) << c.firstLine;
    EXPECT_EQ(r.err, c.firstLine + "\n" + kUsage);
    EXPECT_EQ(r.out, "");
  }
  // Asking for help prints the usage with no error line before it, yet still ends with status 2.
  for (auto h : {"-h", "--help", "-help", "--h"}) {
    Out r = Invoke({h});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, kUsage);
  }
}

// The prefix picks the base: 0x5A is 5*16+10 = 90, and both 0o17 and 017 are 8+7 = 15. A single
// underscore may separate digits, a double one may not. 2147483648 is one past the upper limit
// passed in, so it is out of range rather than a parse error.
TEST(Flags, Integers) {
  struct {
    std::string in;
    int64_t want;
    std::string err;
  } cases[] = {
      {"90", 90, ""},
      {"-90", -90, ""},
      {"+7", 7, ""},
      {"0x5A", 90, ""},
      {"0o17", 15, ""},
      {"017", 15, ""},
      {"0b101", 5, ""},
      {"0", 0, ""},
      {"1_000", 1000, ""},
      {"1__0", 0, "parse error"},
      {"", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483648LL, ""},
      {"2147483648", 0, "value out of range"},
      {"1.5", 0, "parse error"},
  };
  for (auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseIntFlag(c.in, INT32_MIN, INT32_MAX, &v), c.err) << c.in;
    // The value is only compared on success, which the parser reports as an empty error text.
    if (c.err.empty()) {
      EXPECT_EQ(v, c.want) << c.in;
    }
  }
}

TEST(Flags, SyntaxRules) {
  FlagSet fs("t");
  std::string s;
  bool b = false;
  int n = 0;
  fs.String("s", &s, "", "");
  fs.Bool("b", &b, false, "");
  fs.Int("n", &n, 0, "");
  std::ostringstream err;
  // One dash and two are equal, and the first argument that is neither a flag nor a flag's value
  // ends parsing, so the second -n stays in the rest.
  ASSERT_TRUE(fs.Parse({"-s", "one", "--s=two", "-b", "--n", "3", "rest", "-n", "9"}, err));
  EXPECT_EQ(s, "two");  // last value wins
  EXPECT_TRUE(b);
  EXPECT_EQ(n, 3);  // parsing stopped at "rest"
  EXPECT_EQ(fs.Rest(), (std::vector<std::string>{"rest", "-n", "9"}));
  EXPECT_TRUE(fs.Given("n"));

  FlagSet fs2("t");
  fs2.Bool("b", &b, false, "");
  fs2.Int("n", &n, 0, "");
  // Here "false" is therefore a plain argument: it ends parsing before -n is reached, and b stays
  // true.
  ASSERT_TRUE(fs2.Parse({"-b", "false", "-n", "5"}, err));  // a boolean takes no next argument
  EXPECT_TRUE(b);
  EXPECT_FALSE(fs2.Given("n"));
  // A bare "--" ends the flags as well.
  ASSERT_TRUE(fs2.Parse({"--", "-n", "5"}, err));
  EXPECT_FALSE(fs2.Given("n"));

  // An empty value is the same as not giving the flag: defaults stay.
  FlagSet fs3("t");
  std::string shots;
  // Starts at 0 while the default is 7, so finding 7 at the end shows that the default was really
  // stored.
  int rotate = 0;
  fs3.String("shots", &shots, "shots", "");
  fs3.Int("rotate", &rotate, 7, "");
  fs3.Bool("b", &b, false, "");
  ASSERT_TRUE(fs3.Parse({"--shots=", "-rotate", "", "--b="}, err)) << err.str();
  EXPECT_EQ(shots, "shots");
  EXPECT_EQ(rotate, 7);
  EXPECT_FALSE(b);
  EXPECT_FALSE(fs3.Given("rotate"));
  EXPECT_FALSE(fs3.Given("shots"));
}

// Cuts the startup line out of the log, from the program name to the end of that line, dropping
// whatever precedes it. Returns an empty string if there is none.
std::string StartLine(const std::string& err) {
  auto p = err.find("playnook 0.1.0 linux/arm ");
  if (p == std::string::npos) return "";
  return err.substr(p, err.find('\n', p) - p);
}

TEST(Cli, StartupLine) {
  TempDir d;
  std::string exe = exeDir();
  // A config file that does not exist leaves the defaults in force; without --data, the data
  // folder is the program's own.
  Out r = Invoke({"--config", d / "missing.json"});
  EXPECT_EQ(r.status, 1);  // the device run cannot start here
  EXPECT_EQ(StartLine(r.err),
            "playnook 0.1.0 linux/arm platform=onion server= roms=\"/mnt/SDCARD/Roms/GBA\" "
            "boxart=\"/mnt/SDCARD/Roms/GBA/Imgs\" data=\"" +
                exe + "\" rotate=180");
  EXPECT_NE(r.err.find("fatal: "), std::string::npos);

  // An explicit 0 must override the platform's 180 and not count as unset. 450 is reduced by a
  // full turn to 90.
  EXPECT_NE(
      StartLine(Invoke({"--config", d / "missing.json", "--rotate", "0"}).err).find(" rotate=0"),
      std::string::npos);
  EXPECT_NE(
      StartLine(Invoke({"--config", d / "missing.json", "--rotate=450"}).err).find(" rotate=90"),
      std::string::npos);

  // The platform is matched despite capitals and a trailing blank, and the server loses its final
  // slash.
  WriteText(d / "muos.json", R"({"platform": "MUOS ", "server": "http://h:8080/"})");
  std::string line = StartLine(Invoke({"--config", d / "muos.json", "--data", d.path()}).err);
  EXPECT_NE(line.find("platform=muos server=http://h:8080 "), std::string::npos) << line;
  EXPECT_NE(line.find(" rotate=0"), std::string::npos) << line;

  // A config that does not parse is reported by its bare file name, and the run still gets as far
  // as the startup line.
  WriteText(d / "playnook.json", "{oops");
  Out bad = Invoke({"--config", d / "playnook.json"});
  EXPECT_NE(bad.err.find(" config: playnook.json: parse error"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("(using defaults)\n"), std::string::npos);
  EXPECT_NE(StartLine(bad.err), "");
}

TEST(Cli, DeviceRunWithoutFramebuffer) {
  TempDir d;
  // The framebuffer path lies in the empty temporary folder, so opening it fails on any machine,
  // even one with a real framebuffer.
  Out r = Invoke({"--config", d / "none.json", "--data", d / "data", "--fb", d / "fb0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find(" fatal: framebuffer: open " + (d / "fb0") + ": no such file or directory\n"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("input:"), std::string::npos);  // nothing opened after the failure
}

TEST(Cli, ParseDate) {
  // 20740 days of 86400 seconds: midnight UTC. Empty text, a month 13 and another date layout all
  // fall back to one fixed day.
  EXPECT_EQ(parseDate("2026-10-14").sec, 1791936000);
  EXPECT_EQ(parseDate("").sec, parseDate("2026-10-01").sec);
  EXPECT_EQ(parseDate("2026-13-01").sec, parseDate("2026-10-01").sec);
  EXPECT_EQ(parseDate("14/10/2026").sec, parseDate("2026-10-01").sec);
}

}  // namespace
}  // namespace pn
