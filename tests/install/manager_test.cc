#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/json.h"
#include "install/manager.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::Exists;
using pn::testing::ReadText;
using pn::testing::TempDir;
using pn::testing::WriteText;

Game MakeGame(std::string slug, std::string filename, std::string version, std::string sha = "") {
  Game g;
  g.Slug = slug;
  g.Title = "Title " + slug;
  g.Release.Filename = std::move(filename);
  g.Release.Version = std::move(version);
  g.Release.SHA256 = std::move(sha);
  return g;
}

TEST(Naming, Cases) {
  EXPECT_EQ(RomFilename(MakeGame("s", "Mega Game (Rev 1).GBA", "1")), "Mega Game (Rev 1).gba");
  EXPECT_EQ(BoxartName("Mega Game (Rev 1).gba"), "Mega Game (Rev 1).png");
  EXPECT_EQ(RomFilename(MakeGame("s", "../x/y.gba", "1")), "xy.gba");
  Game nonAscii = MakeGame("the-slug", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.gba", "1");
  nonAscii.Title = "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0";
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
    return m.Commit(g, part, boxart);
  }
};

TEST_F(ManagerTest, StatusFollowsLedgerAndFiles) {
  auto m = Open();
  Game g = MakeGame("hero", "Hero.gba", "1.0", "ABCD");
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

  std::filesystem::remove(roms + "/Hero.gba");
  EXPECT_EQ(m->Status(g), NotInstalled);
  EXPECT_TRUE(m->Get("hero"));
}

TEST_F(ManagerTest, LedgerFileLayoutAndReopen) {
  auto m = Open();
  ASSERT_FALSE(Install(*m, MakeGame("b<&>", "B.gba", "v2", "FF")));
  ASSERT_FALSE(Install(*m, MakeGame("a", "A.gba", "1")));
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
  for (std::string bad :
       {"[1, 2]", "{\"x\": 5}", "not json", "{\"x\": {\"installed_at\": \"then\"}}"}) {
    WriteText(data + "/installed.json", bad);
    auto m = Open();
    EXPECT_FALSE(m->Get("x")) << bad;
    EXPECT_FALSE(Exists(data + "/installed.json")) << bad;
    EXPECT_EQ(ReadText(data + "/installed.json.corrupt"), bad);
  }
  WriteText(data + "/installed.json", "null");
  Open();
  EXPECT_TRUE(Exists(data + "/installed.json"));  // null is an empty ledger, left in place
  std::filesystem::remove(data + "/installed.json");
  std::filesystem::create_directories(data + "/installed.json");
  EXPECT_FALSE(Manager::Open(roms, art, data, false));  // unreadable: Open fails
}

TEST_F(ManagerTest, UpdateWithNewNameDeletesOldFiles) {
  auto m = Open();
  ASSERT_FALSE(Install(*m, MakeGame("g", "Old.gba", "1")));
  ASSERT_FALSE(Install(*m, MakeGame("g", "New.gba", "2"), "ROM2"));
  EXPECT_FALSE(Exists(roms + "/Old.gba"));
  EXPECT_FALSE(Exists(art + "/Old.png"));
  EXPECT_EQ(ReadText(roms + "/New.gba"), "ROM2");
  ASSERT_FALSE(Install(*m, MakeGame("g", "New.gba", "3"), "ROM3", ""));
  EXPECT_EQ(ReadText(roms + "/New.gba"), "ROM3");
  EXPECT_EQ(ReadText(art + "/New.png"), "PNG");  // kept: same name, no new art
  EXPECT_EQ(m->Get("g")->Version, "3");
}

TEST_F(ManagerTest, FailuresAndTheirEffects) {
  auto m = Open();
  Game g = MakeGame("g", "G.gba", "1");
  Error moved = m->Commit(g, roms + "/missing.part", "");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved.text().rfind("move into place: ", 0), 0u) << moved.text();
  EXPECT_FALSE(m->Get("g"));
  EXPECT_FALSE(Exists(data + "/installed.json"));

  // Box art that cannot be written does not fail the install.
  WriteText(d / "artfile", "x");
  auto noArt = Manager::Open(roms, d / "artfile", data, false);
  ASSERT_FALSE(Install(**noArt, g));
  EXPECT_EQ((*noArt)->Status(g), Installed);

  // A ledger that cannot be saved is reported after the change took effect.
  auto m2 = Open();
  std::filesystem::remove(data + "/installed.json");
  std::filesystem::create_directories(data + "/installed.json");
  Game h = MakeGame("h", "H.gba", "1");
  EXPECT_TRUE(Install(*m2, h));
  EXPECT_EQ(m2->Status(h), Installed);
  EXPECT_TRUE(m2->Uninstall("h"));
  EXPECT_FALSE(m2->Get("h"));
  EXPECT_FALSE(Exists(roms + "/H.gba"));

  EXPECT_EQ(m->Uninstall("nobody").text(), "nobody is not installed");
}

TEST_F(ManagerTest, UninstallToleratesMissingRom) {
  auto m = Open();
  ASSERT_FALSE(Install(*m, MakeGame("g", "G.gba", "1")));
  std::filesystem::remove(roms + "/G.gba");
  EXPECT_FALSE(m->Uninstall("g"));
  EXPECT_FALSE(Exists(art + "/G.png"));
  EXPECT_FALSE(m->Get("g"));
}

TEST_F(ManagerTest, FrontendCacheClearedOnOnionOnly) {
  for (bool onion : {true, false}) {
    auto m = Open(onion);
    WriteText(roms + "/list_cache2.db", "cache");
    WriteText(roms + "/keep.db", "keep");
    ASSERT_FALSE(Install(*m, MakeGame("g", "G.gba", "1")));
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
    Game g = MakeGame(slug, "Safe.gba", "1");
    EXPECT_EQ(m->Status(g), NotInstalled) << slug;
    EXPECT_TRUE(m->Uninstall(slug)) << slug;
  }
  // Installing over a tampered entry does not delete its named file either.
  ASSERT_FALSE(Install(*m, MakeGame("a", "Safe.gba", "2")));
  EXPECT_EQ(ReadText(d / "etc/hosts"), "precious");
  EXPECT_EQ(ReadText(roms + "/sub/x.gba"), "inner");
  EXPECT_EQ(m->Status(MakeGame("a", "Safe.gba", "2")), Installed);
}

TEST_F(ManagerTest, LedgerIsNeverSeenHalfWritten) {
  auto m = Open();
  ASSERT_FALSE(Install(*m, MakeGame("seed", "Seed.gba", "1")));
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
    Game g =
        MakeGame("g" + std::to_string(i % 5), "G" + std::to_string(i) + ".gba", std::to_string(i));
    ASSERT_FALSE(Install(*m, g));
    if (i % 3 == 0) {
      ASSERT_FALSE(m->Uninstall(g.Slug));
    }
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_FALSE(Exists(data + "/installed.json.tmp"));
}

}  // namespace
}  // namespace pn
