// Kills an install or a delete at each of its steps (SIGKILL, in a child process), starts the
// manager again and checks what the card and the ledger say.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "base/fs.h"
#include "base/hash.h"
#include "games.h"
#include "install/manager.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::MakeRelease;

namespace fs = std::filesystem;
using pn::testing::Exists;
using pn::testing::ReadText;
using pn::testing::TempDir;
using pn::testing::WriteText;

int g_killAt = 0, g_steps = 0;
void KillAtStep(const char*) {
  if (++g_steps == g_killAt) kill(getpid(), SIGKILL);
}

// Counts the steps between the rename of the ROM and the final ledger.
int g_lastSteps = 0;
bool g_inLastStep = false;
void CountLastSteps(const char* step) {
  if (std::string(step) == "rom moved in") g_inLastStep = true;
  if (std::string(step) == "install finished") g_inLastStep = false;
  if (g_inLastStep) ++g_lastSteps;
}

struct Scenario {
  const char* name;
  std::function<void(Manager&)> before;  // the card as it was before the change
  std::function<void(Manager&)> change;  // run in the child, killed at one of its steps
  Game oldGame, newGame;                 // what the ledger may describe afterwards
  std::string oldRom, newRom;
};

class CrashTest : public ::testing::Test {
 protected:
  TempDir d;
  std::string roms = d / "Roms", art = d / "Imgs", data = d / "data";  // the card

  std::shared_ptr<Manager> Open() {
    auto m = Manager::Open(roms, art, data, false);
    EXPECT_TRUE(m) << m.error().text();
    return m ? *m : nullptr;
  }

  // Runs the change in a child killed at step k; true when the child got that far.
  bool KilledAt(const Scenario& s, int k) {
    pid_t pid = fork();
    if (pid == 0) {
      auto m = Manager::Open(roms, art, data, false);
      if (!m) _exit(3);
      g_steps = 0;
      g_killAt = k;
      CardHook.step = KillAtStep;
      s.change(**m);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // What a restart must find: a ledger that reads, nothing left over, a game shown installed
  // only over the very ROM the ledger describes, and the ledger, the ROMs and the box art in
  // agreement: every file named by an entry, every entry's ROM there.
  void Check(const Scenario& s, int k, const std::string& root, const char* how) {
    SCOPED_TRACE(std::string(s.name) + ", killed at step " + std::to_string(k) + how);
    std::string r = root + "/Roms", a = root + "/Imgs", dd = root + "/data";
    auto opened = Manager::Open(r, a, dd, false);
    ASSERT_TRUE(opened);
    auto m = *opened;
    // What a start does once the catalog is in: a ROM the ledger lost is recognised.
    if (*how) {
      ASSERT_TRUE(m->Adopt({s.newGame}));
    }
    for (auto& dir : {r, a, dd}) {
      if (!fs::exists(dir)) continue;
      for (auto& f : fs::directory_iterator(dir)) {
        std::string n = f.path().filename();
        EXPECT_EQ(n.find(".part"), std::string::npos) << n;
        EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
      }
    }
    auto e = m->Get("g");
    for (auto& dir : {r, a}) {
      if (!fs::exists(dir)) continue;
      for (auto& f : fs::directory_iterator(dir)) {
        std::string rom = f.path().stem().string() + ".gba";
        EXPECT_TRUE(e && e->Filename == rom) << f.path().filename() << " belongs to no entry";
      }
    }
    if (!e) {
      EXPECT_EQ(m->Status(s.newGame), NotInstalled);
      return;
    }
    std::string file = r + "/" + e->Filename;
    ASSERT_TRUE(Exists(file)) << e->Filename;
    EXPECT_EQ(Sha256Hex(ReadText(file)), e->SHA256);
    bool isNew = e->Version == s.newGame.Release.Version;
    EXPECT_EQ(ReadText(file), isNew ? s.newRom : s.oldRom);
    EXPECT_EQ(m->Status(isNew ? s.newGame : s.oldGame), Installed);
  }

  // The same restart from a copy of the card whose ledger a power cut damaged: the backup
  // must tell as true a story.
  void CheckWithDamagedLedger(const Scenario& s, int k) {
    std::string copy = d / "copy";
    fs::remove_all(copy);
    fs::create_directories(copy);
    for (const char* dir : {"Roms", "Imgs", "data"}) {
      if (fs::exists(d / dir)) fs::copy(d / dir, copy + "/" + dir, fs::copy_options::recursive);
    }
    if (Exists(copy + "/data/installed.json"))
      WriteText(copy + "/data/installed.json", "{\"g\": {");
    Check(s, k, copy, ", ledger damaged");
  }

  int Run(const Scenario& s) {
    int points = 0;
    for (int k = 1; k < 200; ++k) {
      fs::remove_all(roms);
      fs::remove_all(art);
      fs::remove_all(data);
      {
        auto m = Open();
        s.before(*m);
      }
      if (!KilledAt(s, k)) break;  // the change ran to its end before step k
      ++points;
      CheckWithDamagedLedger(s, k);
      Check(s, k, d.path(), "");
    }
    return points;
  }
};

void Install(Manager& m, const Game& g, const std::string& rom, bool stepped) {
  // The download: the partial file grows in chunks, a step after each.
  std::string part = m.PartPath(g);
  static_cast<void>(MkdirAll(DirName(part)));  // the commit tells
  FILE* f = fopen(part.c_str(), "wb");
  for (size_t off = 0; off < rom.size(); off += 4) {
    fwrite(rom.data() + off, 1, std::min<size_t>(4, rom.size() - off), f);
    fflush(f);
    if (stepped) CardStep("chunk written");
  }
  fclose(f);
  static_cast<void>(
      m.Commit(g, part, Artwork{.boxart = "ART-" + g.Release.Version}));  // killed on the way
}

TEST_F(CrashTest, EveryStepOfInstallsAndDeletes) {
  std::string v1 = "ROM-1.0-OLD!", v2 = "ROM-2.0-NEW!!!";
  Game old = MakeRelease("g", "Old.gba", "1.0", Sha256Hex(v1));
  std::vector<Scenario> scenarios = {
      {"first install", [](Manager&) {}, [&](Manager& m) { Install(m, old, v1, true); }, old, old,
       "", v1},
      {"update to a new name", [&](Manager& m) { Install(m, old, v1, false); },
       [&](Manager& m) { Install(m, MakeRelease("g", "New.gba", "2.0", Sha256Hex(v2)), v2, true); },
       old, MakeRelease("g", "New.gba", "2.0", Sha256Hex(v2)), v1, v2},
      {"update under the same name", [&](Manager& m) { Install(m, old, v1, false); },
       [&](Manager& m) { Install(m, MakeRelease("g", "Old.gba", "2.0", Sha256Hex(v2)), v2, true); },
       old, MakeRelease("g", "Old.gba", "2.0", Sha256Hex(v2)), v1, v2},
      {"delete", [&](Manager& m) { Install(m, old, v1, false); },
       [](Manager& m) { static_cast<void>(m.Uninstall("g")); }, old, old, v1, v1},
  };
  int total = 0, lastStep = 0;
  std::string counts;
  for (auto& s : scenarios) {
    int n = Run(s);
    EXPECT_GT(n, 5) << s.name;
    total += n;
    counts += std::string(counts.empty() ? "" : ", ") + s.name + " " + std::to_string(n);
  }
  // Inside the last step of an update: after the ROM is moved in, before the ledger is final.
  CardHook.step = nullptr;
  {
    fs::remove_all(d / "count");
    auto m = Manager::Open(d / "count/r", d / "count/a", d / "count/d", false);
    Install(**m, old, v1, false);
    CardHook.step = CountLastSteps;
    Install(**m, MakeRelease("g", "New.gba", "2.0", Sha256Hex(v2)), v2, false);
    CardHook.step = nullptr;
    lastStep = g_lastSteps;
  }
  EXPECT_GE(lastStep, 10);
  EXPECT_GE(total, 50);
  std::printf(
      "kill points: %d (%s), of which %d per update between the rename and the final "
      "ledger\n",
      total, counts.c_str(), lastStep);
}

}  // namespace
}  // namespace pn
