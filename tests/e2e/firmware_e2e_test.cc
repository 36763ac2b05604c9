// Living inside the firmware, through the built playnook --sim: the card muOS chose for ROMs, the
// files its front end shows, and a download that the firmware stops and continues.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/hash.h"
#include "gfx/picture.h"
#include "run.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pn::testing::DemoStore;
using pn::testing::Exists;
using pn::testing::ReadText;
using pn::testing::TempDir;
using pn::testing::WaitExit;
using pn::testing::Within;
using pn::testing::WriteText;

constexpr const char* kKeymap =
    R"({"up": 103, "down": 108, "left": 105, "right": 106, "a": 30, "b": 48, "x": 45, "y": 21,
        "l1": 38, "r1": 19, "select": 57, "start": 28, "menu": 1})";

// Whether every thread of a process has stopped: kill returns before they all have.
bool Stopped(pid_t pid) {
  std::error_code ec;
  int seen = 0;
  for (auto& t : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::string stat = ReadText(t.path() / "stat");
    auto end = stat.rfind(") ");
    if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'T') return false;
    ++seen;
  }
  return !ec && seen > 0;
}

// muOS put the ROMs on a second card: ROMs, box art, preview and text land there, and a delete
// takes all four away.
TEST(Firmware, MuosCardChoiceAndCatalogueFiles) {
  TempDir d;
  DemoStore store(d / "store");
  ASSERT_FALSE(store.url().empty());
  // A JPEG screenshot: the front end is given a PNG all the same.
  fs::copy_file(d / "store/media/night-train-shot2.jpg", d / "store/media/lantern-maze-shot1.png",
                fs::copy_options::overwrite_existing);
  fs::create_directories(d / "card2");
  fs::create_directories(d / "fw/run/muos/storage");
  fs::create_directory_symlink(d / "card2", d / "fw/run/muos/storage/rom");
  WriteText(d / "data/keymap.json", kKeymap);
  auto sim = [&](const std::string& script) {
    pid_t pid = pn::testing::Spawn(
        pn::testing::kPlaynookBin,
        pn::testing::SimArgs{d.path(), store.url(), script, {"--platform", "muos"}, true}.Args(),
        {{"PLAYNOOK_FIRMWARE_ROOT", d / "fw"}}, d / "log");
    return WaitExit(pid);
  };

  ASSERT_EQ(sim("idle x idle assert-installed:lantern-maze"), 0) << ReadText(d / "log");
  std::string shelf = d / "card2/MUOS/info/catalogue/Nintendo Game Boy Advance";
  std::vector<std::string> files = {
      d / "card2/ROMS/GBA/Lantern Maze.gba", shelf + "/box/Lantern Maze.png",
      shelf + "/preview/Lantern Maze.png", shelf + "/text/Lantern Maze.txt"};
  for (auto& f : files) EXPECT_TRUE(Exists(f)) << f;
  std::string preview = ReadText(files[2]);
  EXPECT_TRUE(IsPNG(preview));
  auto shot = DecodeImage(preview);
  ASSERT_TRUE(shot) << shot.error().text();
  auto jpeg = DecodeImage(ReadText(d / "store/media/night-train-shot2.jpg"));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(shot->W, jpeg->W);
  EXPECT_EQ(shot->H, jpeg->H);
  EXPECT_EQ(ReadText(files[3]).rfind("Lantern Maze\nby ", 0), 0u) << ReadText(files[3]);

  ASSERT_EQ(sim("idle a y a assert-not-installed:lantern-maze"), 0) << ReadText(d / "log");
  for (auto& f : files) EXPECT_FALSE(Exists(f)) << f;
}

// Three entries as a user edits them by hand, a comment and their own tags among them.
constexpr const char* kHandEdited =
    "<?xml version=\"1.0\"?>\n<gameList>\n"
    "  <!-- mine -->\n"
    "  <game id=\"1\"><path>./Alpha.gba</path><name>Alpha &amp; Co</name>"
    "<favorite>true</favorite></game>\n"
    "\t<game>\n\t\t<path>./Beta.gba</path>\n\t\t<rating>0.9</rating>\n\t</game>\n"
    "<game><path>./Gamma.gba</path><desc><![CDATA[<b>old</b>]]></desc></game>\n"
    "</gameList>\n";

// Each row on a card laid out as its firmware does, without --roms or --boxart: an install puts
// the ROM and its art where that firmware reads them, a delete takes them away, the
// EmulationStation family's gamelist.xml keeps the user's entries byte for byte and the front
// end hears of each change.
TEST(Firmware, EachRowInstallsWhereItsFrontEndReads) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;   // none: told from the card
    std::vector<std::string> layout;  // folders and files (a name with a dot) under the root
    std::string rom, art;             // under the root
    bool gamelist;
  };
  const std::string nextui = "mnt/SDCARD/Roms/";
  const Case cases[] = {
      {"knulli",
       {},
       {"usr/share/batocera/batocera.version", "userdata/roms/gba"},
       "userdata/roms/gba/Lantern Maze.gba",
       "userdata/roms/gba/images/Lantern Maze.png",
       true},
      {"batocera",
       {"--platform", "batocera"},
       {"userdata/system"},
       "userdata/roms/gba/Lantern Maze.gba",
       "userdata/roms/gba/images/Lantern Maze.png",
       true},
      {"rocknix",
       {},
       {"storage/.config/emulationstation", "storage/roms/gba"},
       "storage/roms/gba/Lantern Maze.gba",
       "storage/roms/gba/images/Lantern Maze.png",
       true},
      {"arkos",
       {},
       {"etc/emulationstation", "roms/gba"},
       "roms/gba/Lantern Maze.gba",
       "roms/gba/images/Lantern Maze.png",
       true},
      {"nextui",
       {},
       {"mnt/SDCARD/.system/tg5040", nextui + "Game Boy (GB)"},
       nextui + "Game Boy Advance (GBA)/Lantern Maze.gba",
       nextui + "Game Boy Advance (GBA)/.media/Lantern Maze.png",
       false},
      {"nextui mgba",
       {"--platform", "minui"},
       {nextui + "GBA (MGBA)"},
       nextui + "GBA (MGBA)/Lantern Maze.gba",
       nextui + "GBA (MGBA)/.media/Lantern Maze.png",
       false},
      {"spruce",
       {},
       {"mnt/SDCARD/spruce", "mnt/SDCARD/.tmp_update", "mnt/SDCARD/Roms/GBA"},
       "mnt/SDCARD/Roms/GBA/Lantern Maze.gba",
       "mnt/SDCARD/Roms/GBA/Imgs/Lantern Maze.png",
       false},
  };
  // EmulationStation's local API, where the family's front end answers.
  std::atomic<int> reloads{0};
  pn::testing::TestServer frontEnd;
  frontEnd.srv().Get("/reloadgames", [&](const httplib::Request&, httplib::Response& res) {
    ++reloads;
    res.set_content("", "text/plain");
  });
  frontEnd.Start(1234);
  ASSERT_EQ(frontEnd.port(), 1234) << "127.0.0.1:1234 is taken";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    DemoStore store(d / "store");
    ASSERT_FALSE(store.url().empty());
    std::string fw = d / "fw";
    for (const std::string& p : c.layout) {
      if (fs::path(p).has_extension() && p.find('(') == std::string::npos) {
        WriteText(fw + "/" + p, "1\n");
      } else {
        fs::create_directories(fw + "/" + p);
      }
    }
    std::string list = fw + "/" + fs::path(c.rom).parent_path().string() + "/gamelist.xml";
    if (c.gamelist) WriteText(list, kHandEdited);
    WriteText(d / "data/keymap.json", kKeymap);
    auto sim = [&](const std::string& script) {
      pid_t pid = pn::testing::Spawn(
          pn::testing::kPlaynookBin,
          pn::testing::SimArgs{d.path(), store.url(), script, c.flags, true}.Args(),
          {{"PLAYNOOK_FIRMWARE_ROOT", fw}}, d / "log");
      return WaitExit(pid);
    };
    int before = reloads;
    ASSERT_EQ(sim("idle x idle assert-installed:lantern-maze"), 0) << ReadText(d / "log");
    EXPECT_TRUE(Exists(fw + "/" + c.rom)) << ReadText(d / "log");
    EXPECT_TRUE(IsPNG(ReadText(fw + "/" + c.art)));
    if (c.gamelist) {
      std::string after = ReadText(list);
      std::string keep(kHandEdited);
      size_t end = keep.rfind("</gameList>");
      EXPECT_EQ(after.substr(0, end), keep.substr(0, end));
      EXPECT_NE(after.find("\t<game>\n\t\t<path>./Lantern Maze.gba</path>\n\t\t<name>Lantern "
                           "Maze</name>\n\t\t<desc>"),
                std::string::npos)
          << after;
      EXPECT_NE(after.find("<image>./images/Lantern Maze.png</image>"), std::string::npos);
      EXPECT_TRUE(after.ends_with("\t</game>\n</gameList>\n")) << after;
      EXPECT_EQ(reloads, before + 1);
    } else {
      EXPECT_FALSE(Exists(list));
      EXPECT_EQ(reloads, before);
    }
    ASSERT_EQ(sim("idle a y a assert-not-installed:lantern-maze"), 0) << ReadText(d / "log");
    EXPECT_FALSE(Exists(fw + "/" + c.rom));
    EXPECT_FALSE(Exists(fw + "/" + c.art));
    if (c.gamelist) {
      EXPECT_EQ(ReadText(list), kHandEdited);
      EXPECT_EQ(reloads, before + 2);
    }
  }
}

// A store of one game whose first ROM request breaks off once the test says so; later requests
// are answered whole.
class BreakingStore {
 public:
  BreakingStore() : rom_(256 << 10, 'r') {
    catalog_ = R"({"store": "One", "games": [{"slug": "lantern-maze", "title": "Lantern Maze",
        "release": {"version": "1", "filename": "Lantern Maze.gba", "sha256": ")" +
               Sha256Hex(rom_) + R"(", "size": )" + std::to_string(rom_.size()) + "}}]}";
    s_.srv().Get("/api/v1/catalog", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(catalog_, "application/json");
    });
    s_.srv().Get(
        "/api/v1/games/lantern-maze/rom", [this](const httplib::Request&, httplib::Response& res) {
          bool first = requests_.fetch_add(1) == 0;
          res.set_content_provider(rom_.size(), "application/octet-stream",
                                   [this, first](size_t off, size_t, httplib::DataSink& sink) {
                                     if (first && off >= (64u << 10)) {
                                       for (int i = 0; i < 2000 && !break_; ++i)
                                         std::this_thread::sleep_for(10ms);
                                       return false;  // the connection drops
                                     }
                                     size_t n = std::min<size_t>(16 << 10, rom_.size() - off);
                                     return sink.write(rom_.data() + off, n);
                                   });
        });
    s_.Start();
  }
  std::string url() const { return s_.url(); }
  void Break() { break_ = true; }
  int requests() const { return requests_; }

 private:
  std::string rom_, catalog_;
  std::atomic<bool> break_{false};
  std::atomic<int> requests_{0};
  pn::testing::TestServer s_;
};

// The power button stops every process and continues it later; a connection that broke in the
// meantime is asked again, and the device is kept awake while it runs and let sleep after.
TEST(Firmware, DownloadCarriesOnAfterAStopAndKeepsOnionAwake) {
  TempDir d;
  BreakingStore store;
  fs::create_directories(d / "fw/tmp");
  std::string awake = d / "fw/tmp/stay_awake", part = d / "roms/Lantern Maze.gba.part";
  pid_t pid = pn::testing::Spawn(pn::testing::kPlaynookBin,
                                 pn::testing::SimArgs{d.path(),
                                                      store.url(),
                                                      "idle x idle assert-installed:lantern-maze",
                                                      {"--platform", "onion"}}
                                     .Args(),
                                 {{"PLAYNOOK_FIRMWARE_ROOT", d / "fw"}}, d / "log");
  bool started = Within(20s, [&] {
    std::error_code ec;
    return fs::file_size(part, ec) >= (64u << 10) && !ec;
  });
  EXPECT_TRUE(Exists(awake));
  if (started) {
    kill(pid, SIGSTOP);
    // The connection breaks only once nothing of the process runs any more.
    EXPECT_TRUE(Within(10s, [&] { return Stopped(pid); }));
    store.Break();
    std::this_thread::sleep_for(6s);  // longer than a transfer may pause unnoticed
    kill(pid, SIGCONT);
  }
  store.Break();
  EXPECT_EQ(WaitExit(pid), 0) << ReadText(d / "log");
  ASSERT_TRUE(started) << ReadText(d / "log");
  EXPECT_EQ(store.requests(), 2);
  EXPECT_FALSE(Exists(awake));
  EXPECT_FALSE(Exists(part));
}

}  // namespace
}  // namespace pn
