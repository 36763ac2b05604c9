// The card failing under the manager: injected errors at each kind of card operation, a
// damaged, lost or unreadable ledger, and the order in which a change reaches the card.
#include <gtest/gtest.h>

#include <cerrno>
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
using pn::testing::WithRom;

namespace fs = std::filesystem;
using pn::testing::Exists;
using pn::testing::ReadText;
using pn::testing::TempDir;
using pn::testing::WriteText;

// What the hook saw ("rename data/installed.json.tmp", paths below the test's folder), and the
// one operation it fails: the nth whose kind is op and whose path ends with suffix.
struct Faults {
  std::string root;
  std::vector<std::string> ops;
  std::string op, suffix;
  int nth = 0, err = EIO, seen = 0;
};
Faults* g_faults = nullptr;

int FaultHook(const char* op, const std::string& path) {
  Faults& f = *g_faults;
  std::string rel = path == f.root                     ? "."
                    : path.rfind(f.root + "/", 0) == 0 ? path.substr(f.root.size() + 1)
                                                       : path;
  f.ops.push_back(std::string(op) + " " + rel);
  bool match = op == f.op && rel.size() >= f.suffix.size() &&
               rel.compare(rel.size() - f.suffix.size(), f.suffix.size(), f.suffix) == 0;
  return match && ++f.seen == f.nth ? f.err : 0;
}

class CardFaults : public ::testing::Test {
 protected:
  TempDir d;
  std::string roms = d / "Roms", art = d / "Imgs", data = d / "data";
  Faults faults{d.path()};
  std::vector<std::string> notes;

  void SetUp() override {
    g_faults = &faults;
    CardHook.fail = FaultHook;
  }
  void TearDown() override {
    CardHook.fail = nullptr;
    g_faults = nullptr;
  }
  std::shared_ptr<Manager> Open() {
    auto m =
        Manager::Open(roms, art, data, false, [this](const std::string& t) { notes.push_back(t); });
    EXPECT_TRUE(m);
    return *m;
  }
  Error Install(Manager& m, const Game& g, const std::string& rom) {
    WriteText(m.PartPath(g), rom);
    Error e = m.Commit(g, m.PartPath(g), Artwork{.boxart = "ART"});
    if (e && !e.FindTag(Error::kApplied)) fs::remove(m.PartPath(g));  // as the download does
    return e;
  }
  void Arm(const std::string& op, const std::string& suffix, int nth, int err = EIO) {
    faults.op = op;
    faults.suffix = suffix;
    faults.nth = nth;
    faults.err = err;
    faults.seen = 0;
    faults.ops.clear();
  }
};

const std::string kRom = "ROM-BYTES-1";

// Each failure either undoes the change and says so, or leaves it made and says that; a restart
// then finds the same state on the card and in the ledger.
TEST_F(CardFaults, EachFailureTellsWhatHappened) {
  struct Case {
    const char* name;
    bool del;  // a delete of an installed game, else an install
    const char* op;
    const char* suffix;
    int nth, err;
    const char* error;  // start of the error's text; "" for none
    bool applied;       // the error is tagged as a change that took effect
    bool installedAfter;
  } cases[] = {
      {"flush of the pending ledger", false, "fsync", "installed.json.tmp", 1, EIO,
       "record the install: sync ", false, false},
      {"flush of its folder before its rename", false, "syncdir", "data", 1, EIO,
       "record the install: sync ", false, false},
      {"rename of the ROM", false, "rename", "G.gba.part", 1, EIO, "move into place: rename ",
       false, false},
      {"flush of the ROM folder after the move", false, "syncdir", "Roms", 2, EIO, "installed, but",
       true, true},
      {"flush of the final ledger", false, "fsync", "installed.json.tmp", 2, ENOSPC,
       "installed, but its record was not saved", true, true},
      {"rename of the final ledger", false, "rename", "installed.json.tmp", 2, EIO,
       "installed, but its record was not saved", true, true},
      {"flush of the box art", false, "fsync", "G.png.tmp", 1, EIO, "", false, true},
      {"flush of the pending delete", true, "fsync", "installed.json.tmp", 1, EIO,
       "record the delete: sync ", false, true},
      {"removal of the ROM", true, "unlink", "G.gba", 1, EROFS, "remove ", false, true},
      {"final save of a delete", true, "fsync", "installed.json.tmp", 2, ENOSPC,
       "deleted, but its record was not saved", true, false},
  };
  Game g = WithRom(MakeRelease("g", "G.gba", "1"), kRom);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(roms);
    fs::remove_all(art);
    fs::remove_all(data);
    notes.clear();
    auto m = Open();
    if (c.del) {
      ASSERT_FALSE(Install(*m, g, kRom));
    }
    Arm(c.op, c.suffix, c.nth, c.err);
    Error e = c.del ? m->Uninstall("g") : Install(*m, g, kRom);
    faults.nth = 0;
    ASSERT_EQ(faults.seen >= c.nth, true) << "the fault was never reached";
    EXPECT_EQ(e.text().rfind(c.error, 0), 0u) << e.text();
    EXPECT_EQ(bool(e), *c.error != 0) << e.text();
    EXPECT_EQ(bool(e.FindTag(Error::kApplied)), c.applied) << e.text();
    EXPECT_EQ(m->Status(g) == Installed, c.installedAfter);
    EXPECT_EQ(Exists(roms + "/G.gba"), c.installedAfter);
    auto again = Open();
    EXPECT_EQ(again->Status(g) == Installed, c.installedAfter);
    EXPECT_EQ(Exists(roms + "/G.gba"), c.installedAfter);
    EXPECT_FALSE(again->Get("g") && !c.installedAfter);
    EXPECT_FALSE(Exists(data + "/installed.json.tmp"));
    if (c.installedAfter) {
      EXPECT_EQ(ReadText(roms + "/G.gba"), kRom);
    }
  }
  // The box art that could not be flushed is not there, and the log says why.
  notes.clear();
  fs::remove_all(roms);
  fs::remove_all(art);
  fs::remove_all(data);
  auto m = Open();
  Arm("fsync", "G.png.tmp", 1);
  ASSERT_FALSE(Install(*m, g, kRom));
  EXPECT_FALSE(Exists(art + "/G.png"));
  EXPECT_FALSE(Exists(art + "/G.png.tmp"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("box art for g: sync ", 0), 0u) << notes[0];
  EXPECT_NE(notes[0].find("input/output error"), std::string::npos) << notes[0];
}

// Every rename or removal that a later step relies on is flushed, in its folder, before that
// step runs; a moved file is flushed after its folder (on a FAT card its entry is whole only
// then); a written file's folder is flushed before its rename, and a new folder's own data before
// its parent (on FAT that writes the clusters' allocation before an entry names them).
TEST_F(CardFaults, ChangesReachTheCardInOrder) {
  auto keep = [&] {
    std::vector<std::string> out;
    for (auto& o : faults.ops) {
      bool movedFlushed = o.rfind("fsync", 0) == 0 && !o.ends_with(".tmp") && !o.ends_with(".part");
      if (o.rfind("rename", 0) == 0 || o.rfind("syncdir", 0) == 0 || o.rfind("unlink", 0) == 0 ||
          o.rfind("datasync", 0) == 0 || movedFlushed) {
        out.push_back(o);
      }
    }
    return out;
  };
  auto m = Open();
  Arm("", "", 0);
  ASSERT_FALSE(Install(*m, WithRom(MakeRelease("g", "Old.gba", "1"), kRom), kRom));
  EXPECT_EQ(keep(), (std::vector<std::string>{
                        "syncdir Roms",                    // the partial file
                        "datasync data",                   // a new folder: its FAT first,
                        "syncdir .",                       // then its entry
                        "syncdir data",                    // a written file's FAT before its rename
                        "rename data/installed.json.tmp",  // pending
                        "syncdir data",
                        "fsync data/installed.json",
                        "syncdir data",
                        "rename data/installed.json.bak.tmp",
                        "syncdir data",
                        "fsync data/installed.json.bak",
                        "rename Roms/Old.gba.part",  // the ROM moves in
                        "syncdir Roms",
                        "fsync Roms/Old.gba",
                        "datasync Imgs",
                        "syncdir .",
                        "syncdir Imgs",
                        "rename Imgs/Old.png.tmp",  // box art
                        "syncdir Imgs",
                        "fsync Imgs/Old.png",
                        "syncdir data",
                        "rename data/installed.json.tmp",  // final
                        "syncdir data",
                        "fsync data/installed.json",
                        "syncdir data",
                        "rename data/installed.json.bak.tmp",  // its backup
                        "syncdir data",
                        "fsync data/installed.json.bak",
                    }));
  Arm("", "", 0);
  ASSERT_FALSE(Install(*m, WithRom(MakeRelease("g", "New.gba", "2"), "ROM-2"), "ROM-2"));
  EXPECT_EQ(keep(), (std::vector<std::string>{
                        "syncdir Roms",
                        "syncdir data",
                        "rename data/installed.json.tmp",
                        "syncdir data",
                        "fsync data/installed.json",
                        "syncdir data",
                        "rename data/installed.json.bak.tmp",
                        "syncdir data",
                        "fsync data/installed.json.bak",
                        "rename Roms/New.gba.part",
                        "syncdir Roms",
                        "fsync Roms/New.gba",
                        "unlink Roms/Old.gba",  // the replaced version, after the new one is in
                        "syncdir Roms",
                        "unlink Imgs/Old.png",
                        "syncdir Imgs",
                        "syncdir Imgs",
                        "rename Imgs/New.png.tmp",
                        "syncdir Imgs",
                        "fsync Imgs/New.png",
                        "syncdir data",
                        "rename data/installed.json.tmp",
                        "syncdir data",
                        "fsync data/installed.json",
                        "syncdir data",
                        "rename data/installed.json.bak.tmp",
                        "syncdir data",
                        "fsync data/installed.json.bak",
                    }));
  Arm("", "", 0);
  ASSERT_FALSE(m->Uninstall("g"));
  EXPECT_EQ(keep(), (std::vector<std::string>{
                        "syncdir data",
                        "rename data/installed.json.tmp",  // pending delete
                        "syncdir data",
                        "fsync data/installed.json",
                        "syncdir data",
                        "rename data/installed.json.bak.tmp",
                        "syncdir data",
                        "fsync data/installed.json.bak",
                        "unlink Roms/New.gba",
                        "syncdir Roms",
                        "unlink Imgs/New.png",
                        "syncdir Imgs",
                        "syncdir data",
                        "rename data/installed.json.tmp",
                        "syncdir data",
                        "fsync data/installed.json",
                        "syncdir data",
                        "rename data/installed.json.bak.tmp",
                        "syncdir data",
                        "fsync data/installed.json.bak",
                    }));
}

// A ledger that is damaged, empty or gone is taken from its backup, one save behind at most,
// and the unfinished change in it is finished.
TEST_F(CardFaults, TheBackupStandsInForALostLedger) {
  Game a = WithRom(MakeRelease("a", "A.gba", "1"), "ROM-A"),
       b = WithRom(MakeRelease("b", "B.gba", "1"), "ROM-B");
  struct Damage {
    const char* name;
    std::function<void(const std::string&)> apply;
  } damages[] = {
      {"damaged", [](const std::string& p) { WriteText(p, "{\"a\": {\"versi"); }},
      {"empty", [](const std::string& p) { WriteText(p, ""); }},
      {"missing", [](const std::string& p) { fs::remove(p); }},
  };
  for (auto& dmg : damages) {
    SCOPED_TRACE(dmg.name);
    fs::remove_all(roms);
    fs::remove_all(data);
    notes.clear();
    {
      auto m = Open();
      ASSERT_FALSE(Install(*m, a, "ROM-A"));
      ASSERT_FALSE(Install(*m, b, "ROM-B"));
    }
    dmg.apply(data + "/installed.json");
    auto m = Open();
    EXPECT_EQ(m->Status(a), Installed);
    EXPECT_EQ(m->Status(b), Installed);  // pending in the backup: finished at the open
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes[0].find("using installed.json.bak"), std::string::npos) << notes[0];
    auto again = Open();  // the ledger itself is whole again
    EXPECT_TRUE(again->Get("b"));
    EXPECT_TRUE(Manager::Decode(ReadText(data + "/installed.json")));
  }
}

// A ledger that cannot be read is never written over; installs and deletes are refused while
// the backup still tells what is installed.
TEST_F(CardFaults, AnUnreadableLedgerIsLeftAlone) {
  Game a = WithRom(MakeRelease("a", "A.gba", "1"), "ROM-A");
  {
    auto m = Open();
    ASSERT_FALSE(Install(*m, a, "ROM-A"));
    ASSERT_FALSE(Install(*m, a, "ROM-A"));  // the backup now holds a's entry
  }
  fs::remove(data + "/installed.json");
  fs::create_directories(data + "/installed.json");
  auto m = Open();
  ASSERT_TRUE(m->LoadError());
  EXPECT_EQ(m->LoadError().FindErrno(), EISDIR) << m->LoadError().text();
  EXPECT_EQ(m->Status(a), Installed);
  Error del = m->Uninstall("a");
  EXPECT_EQ(del.text().rfind("installed.json: read ", 0), 0u) << del.text();
  Game b = WithRom(MakeRelease("b", "B.gba", "1"), "ROM-B");
  Error inst = Install(*m, b, "ROM-B");
  EXPECT_EQ(inst.text().rfind("installed.json: ", 0), 0u) << inst.text();
  EXPECT_TRUE(fs::is_directory(data + "/installed.json"));
  EXPECT_FALSE(Exists(data + "/installed.json.tmp"));
  EXPECT_EQ(ReadText(roms + "/A.gba"), "ROM-A");
  EXPECT_FALSE(Exists(roms + "/B.gba"));
}

// With no ledger at all, a ROM that is exactly a catalog release, under the name an install
// gives it, is that game again: installing it once more does not make a second copy.
TEST_F(CardFaults, RomsOfALostLedgerAreRecognised) {
  Game moss = WithRom(MakeRelease("moss-knight", "Moss Knight.gba", "1.0"), "MOSS");
  Game other = WithRom(MakeRelease("other", "Other.gba", "1.0"), "OTHER");
  Game sized = WithRom(MakeRelease("sized", "Sized.gba", "1.0"), "SIZED");
  Game noSha = WithRom(MakeRelease("nosha", "NoSha.gba", "1.0"), "NOSHA");
  noSha.Release.SHA256.clear();
  WriteText(roms + "/Moss Knight.gba", "MOSS");
  WriteText(roms + "/Other.gba", "OTHER, changed");  // not the release
  WriteText(roms + "/Sized.gba", "SIZEX");           // same size, other bytes
  WriteText(roms + "/NoSha.gba", "NOSHA");           // nothing to compare with
  auto m = Open();
  auto adopted = m->Adopt({moss, other, sized, noSha});
  ASSERT_TRUE(adopted);
  EXPECT_EQ(*adopted, std::vector<std::string>{"moss-knight"});
  EXPECT_EQ(m->Status(moss), Installed);
  EXPECT_EQ(m->Status(other), NotInstalled);
  EXPECT_EQ(Open()->Status(moss), Installed);  // recorded on the card
  EXPECT_TRUE(m->Adopt({moss})->empty());      // once

  Game next = WithRom(MakeRelease("moss-knight", "Moss Knight.gba", "1.1"), "MOSS 1.1");
  ASSERT_FALSE(Install(*m, next, "MOSS 1.1"));
  EXPECT_EQ(ReadText(roms + "/Moss Knight.gba"), "MOSS 1.1");
  EXPECT_FALSE(Exists(roms + "/Moss Knight (moss-knight).gba"));
}

// A game whose ROM is gone is forgotten at the next start, unless the whole ROM folder is
// missing (a card not mounted).
TEST_F(CardFaults, GamesWithoutTheirRomAreForgottenAtStart) {
  Game a = WithRom(MakeRelease("a", "A.gba", "1"), "ROM-A"),
       b = WithRom(MakeRelease("b", "B.gba", "1"), "ROM-B");
  {
    auto m = Open();
    ASSERT_FALSE(Install(*m, a, "ROM-A"));
    ASSERT_FALSE(Install(*m, b, "ROM-B"));
  }
  fs::remove(roms + "/A.gba");
  auto m = Open();
  EXPECT_FALSE(m->Get("a"));
  EXPECT_TRUE(m->Get("b"));
  EXPECT_EQ(notes.back(), "forgot a: A.gba is gone");
  fs::rename(roms, d / "Elsewhere");
  EXPECT_TRUE(Open()->Get("b"));
}

}  // namespace
}  // namespace pn
