#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "base/fs.h"
#include "base/hash.h"
#include "base/json.h"
#include "games.h"
#include "install/manager.h"
#include "install/partial.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::MakeRelease;
using pn::testing::WithRom;

using namespace std::chrono_literals;

using pn::testing::Exists;
using pn::testing::ReadText;
using pn::testing::TempDir;
using pn::testing::WriteText;

TEST(Naming, Cases) {
  EXPECT_EQ(RomFilename(MakeRelease("s", "Mega Game (Rev 1).GBA", "1")), "Mega Game (Rev 1).gba");
  EXPECT_EQ(BoxartName("Mega Game (Rev 1).gba"), "Mega Game (Rev 1).png");
  EXPECT_EQ(RomFilename(MakeRelease("s", "../x/y.gba", "1")), "xy.gba");
  Game nonAscii = MakeRelease("the-slug", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.gba", "1");
  nonAscii.Title = "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0";
  EXPECT_EQ(RomFilename(nonAscii), "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.gba");
  nonAscii.Release.Filename = "?.gba";
  nonAscii.Title = "*";
  EXPECT_EQ(RomFilename(nonAscii), "the-slug.gba");
  nonAscii.Slug = "";
  EXPECT_EQ(RomFilename(nonAscii), "game.gba");
  EXPECT_EQ(SanitizeFilename("  a   b  "), "a b");
  EXPECT_EQ(SanitizeFilename("..  .hidden.. "), "hidden..");
  EXPECT_EQ(SanitizeFilename("a\tb/c\\d:e"), "abcde");
  EXPECT_EQ(BoxartName("noext"), "noext.png");

  std::string longName = std::string(150, 'n') + " " + std::string(44, 'm') + ".beta";
  longName[114] = ' ';  // a blank just before where the cut lands
  std::string cut = SanitizeFilename(longName);
  EXPECT_LE(cut.size(), 120u);
  EXPECT_EQ(cut.substr(cut.size() - 5), ".beta");
  EXPECT_NE(cut[cut.size() - 6], ' ');
  EXPECT_EQ(SanitizeFilename(std::string(200, 'a')).size(), 120u);
  EXPECT_EQ(SanitizeFilename("x." + std::string(200, 'e')).size(), 120u);
}

// Letters beyond ASCII stay; what FAT forbids, controls and bytes that are not UTF-8 go, as the
// ASCII characters outside the kept set always went.
TEST(Naming, TitlesKeepTheirLetters) {
  struct {
    const char *filename, *title, *rom, *boxart;
  } cases[] = {
      {"Rock'n'Roll! & Co. (v2).GBA", "", "RocknRoll Co. (v2).gba", "RocknRoll Co. (v2).png"},
      {"\u017b\u00f3\u0142w-Express.gba", "", "\u017b\u00f3\u0142w-Express.gba",
       "\u017b\u00f3\u0142w-Express.png"},
      {"Stra\u00dfe der Br\u00fccken.gba", "", "Stra\u00dfe der Br\u00fccken.gba",
       "Stra\u00dfe der Br\u00fccken.png"},
      {"\u0152uvre d'\u00c9t\u00e9.gba", "", "\u0152uvre d\u00c9t\u00e9.gba",
       "\u0152uvre d\u00c9t\u00e9.png"},
      {"", "\u30bc\u30eb\u30c0\u306e\u4f1d\u8aac", "\u30bc\u30eb\u30c0\u306e\u4f1d\u8aac.gba",
       "\u30bc\u30eb\u30c0\u306e\u4f1d\u8aac.png"},
      {"Cre\u0302pe.gba", "", "Cr\u00eape.gba", "Cr\u00eape.png"},  // composed
      {"\u017b\u00f3\u0142w: \"Express\" <2>?|*\\.gba", "", "\u017b\u00f3\u0142w Express 2.gba",
       "\u017b\u00f3\u0142w Express 2.png"},
      {"Gra\u0085\u200b\xff\u00f3 .gba", "", "Gra\u00f3.gba", "Gra\u00f3.png"},
      {"\u0085\xff.gba", "\u00c6on", "\u00c6on.gba", "\u00c6on.png"},
  };
  for (const auto& c : cases) {
    Game g = MakeRelease("s", c.filename, "1");
    g.Title = c.title;
    std::string rom = RomFilename(g);
    EXPECT_EQ(rom, c.rom) << c.filename;
    EXPECT_EQ(BoxartName(rom), c.boxart) << c.filename;
  }

  // The title cut at 120 UTF-16 units, well within FAT's 255, between characters: "\u017c" is
  // two bytes and one unit, an emoji four bytes and two units.
  std::string polish;
  for (int i = 0; i < 200; ++i) polish += "\u017c";
  std::string want;
  for (int i = 0; i < 120; ++i) want += "\u017c";
  EXPECT_EQ(RomFilename(MakeRelease("s", polish + ".gba", "1")), want + ".gba");
  std::string emoji = "a";
  for (int i = 0; i < 100; ++i) emoji += "\U0001F600";
  want = "a";
  for (int i = 0; i < 59; ++i) want += "\U0001F600";  // 119 units: a 60th would make 121
  EXPECT_EQ(RomFilename(MakeRelease("s", emoji + ".gba", "1")), want + ".gba");
}

class ManagerTest : public ::testing::Test {
 protected:
  TempDir d;
  std::string roms = d / "Roms/GBA", art = d / "Roms/GBA/Imgs", data = d / "data";

  std::shared_ptr<Manager> Open(bool onion = false) {
    auto m = Manager::Open(roms, art, data, onion);
    EXPECT_TRUE(m) << m.error().text();
    (*m)->Now = [] { return *ParseRFC3339("2026-10-14T12:00:00.120+02:00"); };
    return *m;
  }
  Error Install(Manager& m, const Game& g, std::string rom = "ROM", std::string boxart = "PNG") {
    std::string part = m.PartPath(g);
    WriteText(part, rom);
    return m.Commit(g, part, Artwork{.boxart = boxart});
  }
};

TEST_F(ManagerTest, StatusFollowsLedgerAndFiles) {
  auto m = Open();
  Game g = MakeRelease("hero", "Hero.gba", "1.0", "ABCD");
  EXPECT_EQ(m->Status(g), NotInstalled);
  ASSERT_FALSE(Install(*m, g));
  EXPECT_EQ(ReadText(roms + "/Hero.gba"), "ROM");
  EXPECT_EQ(ReadText(art + "/Hero.png"), "PNG");
  EXPECT_FALSE(Exists(roms + "/Hero.gba.part"));
  EXPECT_EQ(m->Status(g), Installed);
  EXPECT_EQ(m->Get("hero")->SHA256, "abcd");

  Game newer = g;
  newer.Release.Version = "1.1";
  EXPECT_EQ(m->Status(newer), UpdateAvailable);
  Game rehashed = g;
  rehashed.Release.SHA256 = "abce";
  EXPECT_EQ(m->Status(rehashed), UpdateAvailable);
  rehashed.Release.SHA256 = "";
  EXPECT_EQ(m->Status(rehashed), Installed);

  // A ROM removed by hand is noticed at the next look at the card.
  std::filesystem::remove(roms + "/Hero.gba");
  uint64_t gen = m->Generation();
  EXPECT_TRUE(m->RefreshCard());
  EXPECT_NE(m->Generation(), gen);
  EXPECT_EQ(m->Status(g), NotInstalled);
  EXPECT_TRUE(m->Get("hero"));
  EXPECT_FALSE(m->RefreshCard());
}

TEST_F(ManagerTest, LedgerFileLayoutAndReopen) {
  auto m = Open();
  ASSERT_FALSE(Install(*m, MakeRelease("b<&>", "B.gba", "v2", "FF")));
  ASSERT_FALSE(Install(*m, MakeRelease("a", "A.gba", "1")));
  EXPECT_EQ(ReadText(data + "/installed.json"), R"({
  "a": {
    "version": "1",
    "sha256": "",
    "filename": "A.gba",
    "installed_at": "2026-10-14T10:00:00.12Z"
  },
  "b\u003c\u0026\u003e": {
    "version": "v2",
    "sha256": "ff",
    "filename": "B.gba",
    "installed_at": "2026-10-14T10:00:00.12Z"
  }
}
)");
  EXPECT_FALSE(Exists(data + "/installed.json.tmp"));
  auto again = Open();
  EXPECT_EQ(again->Get("b<&>")->Filename, "B.gba");
  EXPECT_EQ(Manager::Encode({}), "{}\n");
  ASSERT_FALSE(again->Uninstall("a"));
  ASSERT_FALSE(again->Uninstall("b<&>"));
  EXPECT_EQ(ReadText(data + "/installed.json"), "{}\n");
}

TEST_F(ManagerTest, DamagedLedgersAreMovedAside) {
  // Each damaged ledger is kept under a name of its own: none replaces an earlier one.
  std::vector<std::string> bads = {"[1, 2]", "{\"x\": 5}", "not json",
                                   "{\"x\": {\"installed_at\": 5}}"};
  for (size_t i = 0; i < bads.size(); ++i) {
    WriteText(data + "/installed.json", bads[i]);
    auto m = Open();
    EXPECT_FALSE(m->Get("x")) << bads[i];
    EXPECT_FALSE(Exists(data + "/installed.json")) << bads[i];
  }
  EXPECT_EQ(ReadText(data + "/installed.json.corrupt"), bads[0]);
  for (size_t i = 1; i < bads.size(); ++i) {
    EXPECT_EQ(ReadText(data + "/installed.json.corrupt." + std::to_string(i)), bads[i]);
  }
  WriteText(data + "/installed.json", "null");
  Open();
  EXPECT_TRUE(Exists(data + "/installed.json"));  // null is an empty ledger, left in place
}

TEST_F(ManagerTest, UpdateWithNewNameDeletesOldFiles) {
  auto m = Open();
  ASSERT_FALSE(Install(*m, MakeRelease("g", "Old.gba", "1")));
  ASSERT_FALSE(Install(*m, MakeRelease("g", "New.gba", "2"), "ROM2"));
  EXPECT_FALSE(Exists(roms + "/Old.gba"));
  EXPECT_FALSE(Exists(art + "/Old.png"));
  EXPECT_EQ(ReadText(roms + "/New.gba"), "ROM2");
  ASSERT_FALSE(Install(*m, MakeRelease("g", "New.gba", "3"), "ROM3", ""));
  EXPECT_EQ(ReadText(roms + "/New.gba"), "ROM3");
  EXPECT_EQ(ReadText(art + "/New.png"), "PNG");  // kept: same name, no new art
  EXPECT_EQ(m->Get("g")->Version, "3");
}

// The front end's preview and text follow the ROM's name through an update and go with it.
TEST_F(ManagerTest, PreviewAndTextFollowTheRom) {
  auto m = Open();
  m->PreviewDir = d / "catalogue/preview";
  m->TextDir = d / "catalogue/text";
  auto install = [&](const Game& g, std::string_view preview) {
    std::string part = m->PartPath(g);
    WriteText(part, "ROM " + g.Release.Version);
    return m->Commit(g, part, Artwork{"PNG", preview, "About " + g.Release.Version});
  };
  ASSERT_FALSE(install(MakeRelease("g", "Old.gba", "1"), "SHOT1"));
  EXPECT_EQ(ReadText(m->PreviewDir + "/Old.png"), "SHOT1");
  EXPECT_EQ(ReadText(m->TextDir + "/Old.txt"), "About 1");
  // Another game's files under a clashing name are not touched.
  WriteText(m->TextDir + "/Other.txt", "theirs");

  ASSERT_FALSE(install(MakeRelease("g", "New.gba", "2"), "SHOT2"));
  EXPECT_FALSE(Exists(m->PreviewDir + "/Old.png"));
  EXPECT_FALSE(Exists(m->TextDir + "/Old.txt"));
  EXPECT_EQ(ReadText(m->PreviewDir + "/New.png"), "SHOT2");
  EXPECT_EQ(ReadText(m->TextDir + "/New.txt"), "About 2");
  // Same name, no screenshot this time: the text is rewritten, the old preview stays.
  ASSERT_FALSE(install(MakeRelease("g", "New.gba", "3"), ""));
  EXPECT_EQ(ReadText(m->PreviewDir + "/New.png"), "SHOT2");
  EXPECT_EQ(ReadText(m->TextDir + "/New.txt"), "About 3");

  ASSERT_FALSE(m->Uninstall("g"));
  for (auto f : {art + "/New.png", m->PreviewDir + "/New.png", m->TextDir + "/New.txt"}) {
    EXPECT_FALSE(Exists(f)) << f;
  }
  EXPECT_EQ(ReadText(m->TextDir + "/Other.txt"), "theirs");
}

TEST_F(ManagerTest, FailuresAndTheirEffects) {
  auto m = Open();
  Game g = MakeRelease("g", "G.gba", "1");
  Error moved = m->Commit(g, roms + "/missing.part", Artwork{});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved.text().rfind("move into place: ", 0), 0u) << moved.text();
  EXPECT_FALSE(m->Get("g"));
  EXPECT_FALSE(Exists(data + "/installed.json"));

  // Box art that cannot be written does not fail the install.
  WriteText(d / "artfile", "x");
  auto noArt = Manager::Open(roms, d / "artfile", data, false);
  ASSERT_FALSE(Install(**noArt, g));
  EXPECT_EQ((*noArt)->Status(g), Installed);

  // An install that cannot be recorded does not happen: no untracked ROM on the card.
  auto m2 = Open();
  Game h = MakeRelease("h", "H.gba", "1");
  ASSERT_FALSE(Install(*m2, h));
  std::filesystem::remove(data + "/installed.json");
  std::filesystem::create_directories(data + "/installed.json");
  Game k = MakeRelease("k", "K.gba", "1");
  Error unrecorded = Install(*m2, k);
  ASSERT_TRUE(unrecorded);
  EXPECT_EQ(unrecorded.text().rfind("record the install: ", 0), 0u) << unrecorded.text();
  EXPECT_EQ(m2->Status(k), NotInstalled);
  EXPECT_FALSE(Exists(roms + "/K.gba"));
  EXPECT_TRUE(Exists(m2->PartPath(k)));  // left for the caller, which deletes it
  // A delete that cannot be recorded does not happen either.
  Error undeleted = m2->Uninstall("h");
  EXPECT_EQ(undeleted.text().rfind("record the delete: ", 0), 0u) << undeleted.text();
  EXPECT_TRUE(m2->Get("h"));
  EXPECT_EQ(ReadText(roms + "/H.gba"), "ROM");

  EXPECT_EQ(m->Uninstall("nobody").text(), "nobody is not installed");
}

TEST_F(ManagerTest, UninstallToleratesMissingRom) {
  auto m = Open();
  ASSERT_FALSE(Install(*m, MakeRelease("g", "G.gba", "1")));
  std::filesystem::remove(roms + "/G.gba");
  EXPECT_FALSE(m->Uninstall("g"));
  EXPECT_FALSE(Exists(art + "/G.png"));
  EXPECT_FALSE(m->Get("g"));
  // Nor is a ROM folder gone as a whole.
  ASSERT_FALSE(Install(*m, MakeRelease("h", "H.gba", "1")));
  std::filesystem::remove_all(roms);
  Error e = m->Uninstall("h");
  EXPECT_FALSE(e) << e.text();
  EXPECT_FALSE(m->Get("h"));
}

TEST_F(ManagerTest, FrontendCacheClearedOnOnionOnly) {
  for (bool onion : {true, false}) {
    auto m = Open(onion);
    WriteText(roms + "/list_cache2.db", "cache");
    WriteText(roms + "/keep.db", "keep");
    ASSERT_FALSE(Install(*m, MakeRelease("g", "G.gba", "1")));
    EXPECT_EQ(Exists(roms + "/list_cache2.db"), !onion);
    WriteText(roms + "/list_cache2.db", "cache");
    ASSERT_FALSE(m->Uninstall("g"));
    EXPECT_EQ(Exists(roms + "/list_cache2.db"), !onion);
    EXPECT_TRUE(Exists(roms + "/keep.db"));
  }
}

TEST_F(ManagerTest, TamperedFilenamesNeverReachOutside) {
  WriteText(d / "etc/hosts", "precious");
  WriteText(roms + "/sub/x.gba", "inner");
  WriteText(data + "/installed.json",
            R"({"a": {"version": "1", "filename": "../../etc/hosts"},
                "b": {"version": "1", "filename": "sub/x.gba"},
                "c": {"version": "1", "filename": ".."}})");
  auto m = Open();
  for (const char* slug : {"a", "b", "c"}) {
    Game g = MakeRelease(slug, "Safe.gba", "1");
    EXPECT_EQ(m->Status(g), NotInstalled) << slug;
    EXPECT_TRUE(m->Uninstall(slug)) << slug;
  }
  // Installing over a tampered entry does not delete its named file either.
  ASSERT_FALSE(Install(*m, MakeRelease("a", "Safe.gba", "2")));
  EXPECT_EQ(ReadText(d / "etc/hosts"), "precious");
  EXPECT_EQ(ReadText(roms + "/sub/x.gba"), "inner");
  EXPECT_EQ(m->Status(MakeRelease("a", "Safe.gba", "2")), Installed);
}

TEST_F(ManagerTest, LedgerIsNeverSeenHalfWritten) {
  auto m = Open();
  ASSERT_FALSE(Install(*m, MakeRelease("seed", "Seed.gba", "1")));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    while (!stop) {
      std::string t = ReadText(data + "/installed.json");
      if (t.empty() || !ParseJson(t) || t.back() != '\n') ++bad;
      ++reads;
    }
  });
  for (int i = 0; i < 40; ++i) {
    Game g = MakeRelease("g" + std::to_string(i % 5), "G" + std::to_string(i) + ".gba",
                         std::to_string(i));
    ASSERT_FALSE(Install(*m, g));
    if (i % 3 == 0) {
      ASSERT_FALSE(m->Uninstall(g.Slug.str()));
    }
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_FALSE(Exists(data + "/installed.json.tmp"));
}

// A frame asks for install states while a commit flushes the card: the answer is the state
// before the commit, at once, not after the commit's flushes.
std::atomic<int> g_phase{0};
void HoldAtRecord(const char* step) {
  if (std::string(step) != "install recorded") return;
  g_phase = 1;
  for (int i = 0; i < 500 && g_phase == 1; ++i) std::this_thread::sleep_for(10ms);
}

// A record that parses but cannot be true (a hash that is no hash, a date that is no date) is
// not trusted, and the others stay: the backup's sound record is taken, else the ROM on the card
// tells its hash, else it is forgotten.
TEST_F(ManagerTest, DamagedRecordsAreMendedNotTrusted) {
  const std::string rom = "THE RELEASE", sum = Sha256Hex(rom);
  std::string flipped = sum;
  flipped[1] = '>';
  WriteText(roms + "/A.gba", rom);
  WriteText(roms + "/B.gba", rom);
  WriteText(roms + "/D.gba", rom);
  auto entry = [&](const std::string& sha, const std::string& file,
                   const std::string& date = "2026-10-14T10:00:00Z") {
    return R"({"version": "1", "sha256": ")" + sha + R"(", "filename": ")" + file +
           R"(", "installed_at": ")" + date + "\"}";
  };
  WriteText(data + "/installed.json", "{\"a\": " + entry(flipped, "A.gba") + ", \"b\": " +
                                          entry(flipped, "B.gba") + ", \"c\": " + entry(sum, "") +
                                          ", \"d\": " + entry(sum, "D.gba", "2026-1O-14") + "}");
  WriteText(data + "/installed.json.bak", "{\"b\": " + entry(sum, "B.gba") + "}");
  auto m = Open();
  for (const char* slug : {"a", "b", "d"}) {
    SCOPED_TRACE(slug);
    ASSERT_TRUE(m->Get(slug));
    EXPECT_EQ(m->Get(slug)->SHA256, sum);
    Game g = MakeRelease(slug, std::string(1, static_cast<char>(std::toupper(slug[0]))) + ".gba",
                         "1", sum);
    EXPECT_EQ(m->Status(g), Installed);
  }
  EXPECT_FALSE(m->Get("c"));
  // Mended for good: the next start reads sound records.
  EXPECT_NE(ReadText(data + "/installed.json").find(sum), std::string::npos);
  EXPECT_EQ(ReadText(data + "/installed.json").find(flipped), std::string::npos);
  EXPECT_EQ(ReadText(data + "/installed.json").find("2026-1O-14"), std::string::npos);
}

TEST_F(ManagerTest, ReadersNeverWaitForACommit) {
  auto m = Open();
  Game g = MakeRelease("g", "G.gba", "1");
  WriteText(m->PartPath(g), "ROM");
  g_phase = 0;
  CardHook.step = HoldAtRecord;
  std::thread commit([&] { EXPECT_FALSE(m->Commit(g, m->PartPath(g), Artwork{})); });
  while (g_phase == 0) std::this_thread::sleep_for(1ms);
  auto status = std::async(std::launch::async, [&] { return m->Status(g); });
  bool answered = status.wait_for(2s) == std::future_status::ready;
  g_phase = 2;  // let the commit go on
  commit.join();
  CardHook.step = nullptr;
  ASSERT_TRUE(answered);
  EXPECT_EQ(status.get(), NotInstalled);
  EXPECT_EQ(m->Status(g), Installed);
}

// An update whose file name differs only in letter case: on a card that ignores case the old
// name is the new ROM. Stand-in here: the old name is a second link to the new file.
TEST_F(ManagerTest, UpdateNeverDeletesTheNewRomUnderAnotherSpelling) {
  auto m = Open();
  ASSERT_FALSE(Install(*m, MakeRelease("g", "game.gba", "1.0"), "OLD"));
  Game next = MakeRelease("g", "Game.gba", "1.1");
  std::string part = m->PartPath(next);
  WriteText(part, "NEW");
  std::filesystem::remove(roms + "/game.gba");
  std::filesystem::create_hard_link(part, roms + "/game.gba");
  ASSERT_FALSE(m->Commit(next, part, Artwork{.boxart = "PNG"}));
  EXPECT_EQ(ReadText(roms + "/Game.gba"), "NEW");
  EXPECT_TRUE(Exists(roms + "/game.gba"));
  EXPECT_EQ(m->Status(next), Installed);
}

// The same on a real case-insensitive file system: exFAT through FUSE on a loop device.
TEST_F(ManagerTest, CaseOnlyRenameOnExfat) {
  std::string img = d / "card.img", mnt = d / "card";
  std::filesystem::create_directories(mnt);
  std::string loop;
  auto sh = [](const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  };
  if (!sh("truncate -s 16M " + img) || !sh("mkfs.exfat " + img)) GTEST_SKIP() << "no mkfs.exfat";
  if (FILE* p = popen(("losetup -f --show " + img + " 2>/dev/null").c_str(), "r")) {
    char buf[64] = {0};
    if (fgets(buf, sizeof buf, p)) loop = std::string(buf, strcspn(buf, "\n"));
    pclose(p);
  }
  if (loop.empty()) GTEST_SKIP() << "no loop device here (losetup needs root)";
  if (!sh("mount.exfat-fuse " + loop + " " + mnt)) {
    sh("losetup -d " + loop);
    GTEST_SKIP() << "cannot mount exFAT through FUSE here";
  }
  {
    auto m = Manager::Open(mnt + "/Roms/GBA", mnt + "/Roms/GBA/Imgs", data, false);
    ASSERT_TRUE(m);
    Game v1 = MakeRelease("g", "game.gba", "1.0"), v2 = MakeRelease("g", "Game.gba", "1.1");
    WriteText((*m)->PartPath(v1), "OLD");
    ASSERT_FALSE((*m)->Commit(v1, (*m)->PartPath(v1), Artwork{.boxart = "PNG1"}));
    WriteText((*m)->PartPath(v2), "NEW");
    ASSERT_FALSE((*m)->Commit(v2, (*m)->PartPath(v2), Artwork{.boxart = "PNG2"}));
    EXPECT_EQ(ReadText(mnt + "/Roms/GBA/Game.gba"), "NEW");
    EXPECT_EQ(ReadText(mnt + "/Roms/GBA/Imgs/Game.png"), "PNG2");
    EXPECT_EQ((*m)->Status(v2), Installed);
  }
  sh("fusermount -u " + mnt + " || umount " + mnt);
  sh("losetup -d " + loop);
}

// Two games, or a game and a file copied in by hand, never share a ROM.
TEST_F(ManagerTest, NamesThatClashGetTheSlug) {
  auto m = Open();
  WriteText(roms + "/Hand.gba", "MINE");
  Game a = MakeRelease("star-a", "Star.gba", "1"), b = MakeRelease("star-b", "STAR.gba", "1");
  Game h = MakeRelease("hand", "hand.gba", "1");
  ASSERT_FALSE(Install(*m, a, "A", "ART-A"));
  ASSERT_FALSE(Install(*m, b, "B", "ART-B"));
  ASSERT_FALSE(Install(*m, h, "H"));
  EXPECT_EQ(m->Get("star-b")->Filename, "STAR (star-b).gba");
  EXPECT_EQ(m->Get("hand")->Filename, "hand (hand).gba");
  EXPECT_EQ(ReadText(roms + "/Star.gba"), "A");
  EXPECT_EQ(ReadText(roms + "/STAR (star-b).gba"), "B");
  EXPECT_EQ(ReadText(art + "/STAR (star-b).png"), "ART-B");
  EXPECT_EQ(ReadText(roms + "/Hand.gba"), "MINE");
  // Reinstalling keeps a game's own name; deleting one leaves the other's files.
  ASSERT_FALSE(Install(*m, b, "B2", "ART-B"));
  EXPECT_EQ(m->Get("star-b")->Filename, "STAR (star-b).gba");
  ASSERT_FALSE(m->Uninstall("star-a"));
  EXPECT_EQ(ReadText(roms + "/STAR (star-b).gba"), "B2");
  EXPECT_EQ(ReadText(art + "/STAR (star-b).png"), "ART-B");
  EXPECT_EQ(m->Status(b), Installed);
  // A long name still fits in 120 characters with the slug.
  Game l1 = MakeRelease("l1", std::string(130, 'x') + ".gba", "1");
  Game l2 = MakeRelease("l2", std::string(130, 'X') + ".gba", "1");
  ASSERT_FALSE(Install(*m, l1));
  ASSERT_FALSE(Install(*m, l2));
  std::string n2 = m->Get("l2")->Filename;
  EXPECT_LE(n2.size(), 124u) << n2;
  EXPECT_NE(n2.find("(l2).gba"), std::string::npos) << n2;
}

// A long name beyond ASCII that clashes is cut for the slug between characters, within 120
// UTF-16 units.
TEST_F(ManagerTest, ClashingLongNamesAreCutBetweenCharacters) {
  auto m = Open();
  std::string title;
  for (int i = 0; i < 130; ++i) title += "\u017c";
  ASSERT_FALSE(Install(*m, MakeRelease("a", title + ".gba", "1")));
  ASSERT_FALSE(Install(*m, MakeRelease("b", title + ".gba", "1"), "B"));
  std::string want;
  for (int i = 0; i < 112; ++i) want += "\u017c";
  want += " (b).gba";
  EXPECT_EQ(m->Get("b")->Filename, want);
  EXPECT_EQ(ReadText(roms + "/" + want), "B");
}

// A game an earlier build installed, when names lost every letter beyond ASCII ("w-Express.gba"
// for "\u017b\u00f3\u0142w-Express"), keeps that name: the ledger it wrote is read as it is,
// the ROM is updated and deleted under it, and with the ledger lost the ROM is still found there.
TEST_F(ManagerTest, GamesInstalledUnderOldStyleNamesKeepThem) {
  const std::string polish = "\u017b\u00f3\u0142w-Express.gba";
  Game v1 = WithRom(MakeRelease("zolw-express", polish, "1.0"), "OLD");
  Game v2 = WithRom(MakeRelease("zolw-express", polish, "2.0"), "NEW");
  WriteText(roms + "/w-Express.gba", "OLD");
  WriteText(art + "/w-Express.png", "OLD ART");
  WriteText(data + "/installed.json", R"({"zolw-express": {"version": "1.0", "sha256": ")" +
                                          Sha256Hex("OLD") + R"(", "filename": "w-Express.gba",
      "installed_at": "2026-10-14T10:00:00Z"}})");
  auto m = Open();
  EXPECT_EQ(m->Status(v1), Installed);
  EXPECT_EQ(m->Status(v2), UpdateAvailable);
  EXPECT_TRUE(m->Adopt({v2})->empty());

  ASSERT_FALSE(Install(*m, v2, "NEW", "NEW ART"));
  EXPECT_EQ(m->Get("zolw-express")->Filename, "w-Express.gba");
  EXPECT_EQ(ReadText(roms + "/w-Express.gba"), "NEW");
  EXPECT_EQ(ReadText(art + "/w-Express.png"), "NEW ART");
  EXPECT_FALSE(Exists(roms + "/" + polish));
  EXPECT_EQ(Open()->Status(v2), Installed);

  ASSERT_FALSE(m->Uninstall("zolw-express"));
  EXPECT_FALSE(Exists(roms + "/w-Express.gba"));
  EXPECT_FALSE(Exists(art + "/w-Express.png"));

  // No ledger: the old-style name is recognised, and a new install takes the new name.
  std::filesystem::remove(data + "/installed.json");
  std::filesystem::remove(data + "/installed.json.bak");
  WriteText(roms + "/w-Express.gba", "NEW");
  m = Open();
  EXPECT_EQ(*m->Adopt({v2}), std::vector<std::string>{"zolw-express"});
  EXPECT_EQ(m->Get("zolw-express")->Filename, "w-Express.gba");
  ASSERT_FALSE(m->Uninstall("zolw-express"));
  ASSERT_FALSE(Install(*m, v2, "NEW"));
  EXPECT_EQ(m->Get("zolw-express")->Filename, polish);
  EXPECT_EQ(ReadText(roms + "/" + polish), "NEW");
}

// A time the reader takes is written so that the reader takes it again.
TEST_F(ManagerTest, OddTimesSurviveTheRoundTrip) {
  WriteText(
      data + "/installed.json",
      R"({"a": {"version": "1", "filename": "A.gba", "installed_at": "9999-12-31T23:59:59-23:59"},
                "b": {"version": "1", "filename": "B.gba", "installed_at": "0001-01-01T00:00:00+01:00"}})");
  WriteText(roms + "/A.gba", "A");
  WriteText(roms + "/B.gba", "B");
  auto m = Open();
  ASSERT_TRUE(m->Get("a"));
  ASSERT_FALSE(Install(*m, MakeRelease("c", "C.gba", "1")));  // rewrites the ledger
  auto again = Open();
  EXPECT_TRUE(again->Get("a"));
  EXPECT_TRUE(again->Get("b"));
  EXPECT_TRUE(again->Get("c"));
  EXPECT_FALSE(Exists(data + "/installed.json.corrupt"));
}

// A crash between recording an install and finishing it is settled at the next start.
TEST_F(ManagerTest, InterruptedCommitsAreSettledAtStart) {
  Game v1 = MakeRelease("g", "Old.gba", "1"), v2 = MakeRelease("g", "New.gba", "2");
  auto m = Open();
  ASSERT_FALSE(Install(*m, v1, "OLD"));
  std::string part = m->PartPath(v2);
  Entry next{"2", "", "New.gba", {}, BaseName(part), std::make_shared<Entry>(*m->Get("g"))};
  std::string pending = Manager::Encode({{"g", next}});

  // Recorded, not moved in: back to the old version, the partial file removed.
  WriteText(part, "NEW");
  WriteText(data + "/installed.json", pending);
  auto before = Open();
  EXPECT_EQ(before->Get("g")->Version, "1");
  EXPECT_EQ(before->Status(v1), Installed);
  EXPECT_FALSE(Exists(part));
  EXPECT_EQ(ReadText(roms + "/Old.gba"), "OLD");

  // Moved in, but a FAT card cut between the flush of the folder and that of the ROM: the new
  // name has no bytes under it, or (with a hash to compare) not the release's. Back to the old
  // version, and the commit's file goes.
  Entry hashed = next;
  hashed.SHA256 = Sha256Hex("NEW");
  for (auto [ledger, left] : {std::pair{pending, ""}, {Manager::Encode({{"g", hashed}}), "N"}}) {
    WriteText(roms + "/New.gba", left);
    WriteText(data + "/installed.json", ledger);
    auto cut = Open();
    EXPECT_EQ(cut->Get("g")->Version, "1");
    EXPECT_FALSE(Exists(roms + "/New.gba"));
    EXPECT_EQ(ReadText(roms + "/Old.gba"), "OLD");
  }

  // Moved in, old file not yet removed: the new version, the old ROM and box art gone.
  WriteText(roms + "/New.gba", "NEW");
  WriteText(data + "/installed.json", pending);
  auto after = Open();
  EXPECT_EQ(after->Get("g")->Version, "2");
  EXPECT_TRUE(after->Get("g")->PendingPart.empty());
  EXPECT_EQ(after->Status(v2), Installed);
  EXPECT_FALSE(Exists(roms + "/Old.gba"));
  EXPECT_FALSE(Exists(art + "/Old.png"));
  EXPECT_EQ(ReadText(data + "/installed.json").find("pending"), std::string::npos);

  // Left-over partial and temporary files of this program go; other files stay.
  WriteText(roms + "/Other.gba.part", "x");
  WriteText(art + "/Other.png.tmp", "x");
  WriteText(data + "/installed.json.tmp", "x");
  WriteText(roms + "/notes.part.txt", "keep");
  Open();
  EXPECT_FALSE(Exists(roms + "/Other.gba.part"));
  EXPECT_FALSE(Exists(art + "/Other.png.tmp"));
  EXPECT_FALSE(Exists(data + "/installed.json.tmp"));
  EXPECT_TRUE(Exists(roms + "/notes.part.txt"));
}

// A partial download whose record says how to continue it outlives a restart when downloads
// resume; one that cannot be continued goes, with its record, and so does everything of the
// kind when they do not.
TEST_F(ManagerTest, PartialsThatCanBeContinuedOutliveARestart) {
  PartRecord sound{"http://127.0.0.1/api/v1/games/g/rom", "\"e\"", "", "1", "", 10, 4};
  struct {
    const char* name;
    std::string part;    // "" for none
    std::string record;  // "" for none
    bool keepPartials;
    bool kept;
  } cases[] = {
      {"sound", "0123456789", "sound", true, true},
      {"without its record", "0123", "", true, false},
      {"a damaged record", "0123", "{\"url\": ", true, false},
      {"a record that names no file", "0123", "no validators", true, false},
      {"a record of more bytes than the file", "012", "sound", true, false},
      {"a record without its partial", "", "sound", true, false},
      {"sound, downloads not resumed", "0123", "sound", false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string part = roms + "/G.gba.part";
    RemovePartial(part);
    if (!c.part.empty()) WriteText(part, c.part);
    PartRecord r = sound;
    if (c.record == "no validators") r.etag.clear();
    if (c.record == "sound" || c.record == "no validators") {
      WriteText(part, c.part);  // the record is written beside a file
      ASSERT_FALSE(WritePartRecord(part, r));
      if (c.part.empty()) std::filesystem::remove(part);
    } else if (!c.record.empty()) {
      WriteText(PartRecordPath(part), c.record);
    }
    auto m = Manager::Open(roms, art, data, false, nullptr, c.keepPartials);
    ASSERT_TRUE(m);
    EXPECT_EQ(Exists(part), c.kept);
    EXPECT_EQ(Exists(PartRecordPath(part)), c.kept);
    if (c.kept) {
      auto back = ReadPartRecord(part);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(back->bytes, 4);
      EXPECT_EQ(back->etag, "\"e\"");
    }
  }
}

}  // namespace
}  // namespace pn
