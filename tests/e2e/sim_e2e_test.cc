// Runs the built playnook --sim against playnook-store and test servers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "app/images.h"
#include "base/fs.h"
#include "base/hash.h"
#include "input/buttons.h"
#include "run.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::Exists;
using pn::testing::ReadText;
using pn::testing::TempDir;

using pn::testing::RunResult;

// Waits for the app to end and gives its exit status with stdout and stderr apart. The tests rely
// on that split: script progress and the OK or FAIL line are looked for in out, the app's log in
// err.
RunResult Exec(const std::vector<std::string>& args) {
  return pn::testing::RunTool(pn::testing::kPlaynookBin, args);
}

using pn::testing::DemoStore;

class SimTest : public ::testing::Test {
 protected:
  // Made anew for each test, so no test sees another's installs, keymap or shots. Runs within one
  // test do share it, and a later Exec finds what an earlier one left.
  TempDir d;
  // The card is d itself, which is why the tests look for data/, roms/ and shots/ right under it.
  // Callers may append flags to the returned list before passing it to Exec.
  std::vector<std::string> Base(const std::string& server, const std::string& script) {
    return pn::testing::SimArgs{d.path(), server, script}.Args();
  }
};

// An empty server address stands for a missing setting. No idle step comes first, as the error
// must be there without any request, and A leaves the app here.
TEST_F(SimTest, NotConfigured) {
  // Quotes cannot be escaped in scripts: the message is checked in two parts.
  RunResult r = Exec(Base("",
                          "assert-screen:error assert-text:\"Not configured\" "
                          "assert-text:\"no server configured (set \" "
                          "assert-text:\" in playnook.json)\" "
                          "assert-text:\"Edit playnook.json next to the app\" a assert-exited"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OK: script passed\n"), std::string::npos);
}

// Here A tries again, so after idle the same error screen must come back, and B is what leaves. On
// the "Not configured" screen A leaves, since a retry could not help.
TEST_F(SimTest, RefusedConnection) {
  std::string server = "127.0.0.1:" + std::to_string(pn::testing::DeadPort());
  RunResult r = Exec(Base(server,
                          "idle assert-screen:error assert-text:\"Can't reach the store\" "
                          "assert-text:\"dial tcp 127.0.0.1:\" assert-text:refused "
                          "assert-text:\"Is the PlayNook server running?\" "
                          "assert-text:\"Check the port in playnook.json\" assert-text:" +
                              server + " a idle assert-screen:error b assert-exited"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') >= 3, true);
  EXPECT_NE(r.err.find("catalog: Get \"http://" + server + "/api/v1/catalog\""), std::string::npos)
      << r.err;
}

TEST_F(SimTest, DemoStoreWalkthrough) {
  DemoStore store(d / "store");
  // Stop here without a URL: an empty one would bring up the "Not configured" screen, and the
  // script would fail for the wrong reason.
  ASSERT_FALSE(store.url().empty());
  // The first B asks whether to leave and the second takes that back, with the cursor still on
  // entry 3, Night Train, for X to install. After the deletion, B goes from details to the
  // catalog, B asks again and A confirms.
  RunResult r = Exec(
      Base(store.url(),
           "idle assert-screen:catalog assert-text:1/12 down down assert-text:3/12 shot:catalog "
           "b assert-screen:confirm assert-text:\"Leave PlayNook?\" b assert-screen:catalog "
           "x idle assert-screen:done assert-text:Installed! assert-installed:night-train "
           "a assert-screen:details y assert-screen:confirm a "
           "assert-text:\"Deleted Night Train\" assert-not-installed:night-train "
           "b b a assert-exited"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("catalog: 12 games from \"PlayNook Demo Shelf\"\n"), std::string::npos)
      << r.err;
  // The total is known before the first step runs. A quoted text with spaces counts as one step,
  // which gives 28 here; adding or removing a step in the script means changing this number.
  EXPECT_EQ(r.out.rfind("[1/28] idle\n", 0), 0u);
  EXPECT_TRUE(Exists(d / "shots/catalog.png"));
  // Deleting must remove the ROM file as well as the installed mark that the script checks.
  EXPECT_FALSE(Exists(d / "roms/Night Train.gba"));
}

// playnook.json as the program reads it: one that does not read has the error screen with its
// line and column, a name that is no setting the footer's toast; one that is right draws the
// catalog as none does, pixel for pixel.
TEST_F(SimTest, SettingsFileIsToldOnScreen) {
  DemoStore store(d / "store");
  ASSERT_FALSE(store.url().empty());
  auto run = [&](const std::string& json, const std::string& script) {
    std::vector<std::string> flags;
    if (!json.empty()) {
      pn::testing::WriteText(d / "playnook.json", json);
      flags = {"--config", d / "playnook.json"};
    }
    return pn::testing::RunSim({d.path(), store.url(), script, flags});
  };
  RunResult broken = run("{\n  \"cache\": true,\n}\n",
                         "assert-screen:error assert-text:\"PlayNook's settings are wrong\" "
                         "assert-text:\"playnook.json: parse error at line 3, column 1\" "
                         "assert-text:\"Edit playnook.json next to the app\" shot:broken "
                         "a assert-exited");
  EXPECT_EQ(broken.status, 0) << broken.out << broken.err;
  EXPECT_TRUE(Exists(d / "shots/broken.png"));
  EXPECT_EQ(broken.err.find("catalog: 12 games"), std::string::npos) << broken.err;
  EXPECT_NE(broken.err.find("config: playnook.json: parse error at line 3, column 1: "),
            std::string::npos)
      << broken.err;

  RunResult unknown =
      run(R"({"sever": "http://192.168.1.10:8080"})",
          "idle assert-screen:catalog assert-text:sever assert-text:\"did you mean \" "
          "shot:unknown down assert-screen:catalog b a assert-exited");
  EXPECT_EQ(unknown.status, 0) << unknown.out << unknown.err;
  EXPECT_NE(unknown.err.find(R"(playnook.json: unknown setting "sever": did you mean "server"?)"),
            std::string::npos)
      << unknown.err;

  const std::string still = "idle assert-screen:catalog shot:still b a assert-exited";
  RunResult none = run("", still);
  ASSERT_EQ(none.status, 0) << none.out << none.err;
  std::string plain = ReadText(d / "shots/still.png");
  RunResult right = run(R"({"cache": true, "cache_mib": 32, "rotate": 0, "mirrors": []})", still);
  ASSERT_EQ(right.status, 0) << right.out << right.err;
  EXPECT_FALSE(plain.empty());
  EXPECT_TRUE(ReadText(d / "shots/still.png") == plain)
      << "a right playnook.json changed the catalog";
  EXPECT_NE(ReadText(d / "shots/unknown.png"), plain);
}

// Y searches the tab: typing narrows the list, a result opens, B goes back to the search and then
// to the catalog as it was.
TEST_F(SimTest, SearchTypesOpensAndGoesBack) {
  DemoStore store(d / "store");
  ASSERT_FALSE(store.url().empty());
  // Typing adds to the query: "NI" leaves 2 games and "NIght t" leaves 1. Each X takes off the
  // last character, so two of them drop the "t" and the space, and "NIght" matches 2 again. Night
  // Train is the second of those, hence the extra down before A. Going back must keep both the
  // query and the catalog's place at 3/12.
  RunResult r =
      Exec(Base(store.url(),
                "idle down down assert-text:3/12 assert-text:Search y "
                "assert-screen:search assert-text:\"12 of 12 games\" type:\"NI\" "
                "assert-text:\"2 of 12 games\" type:\"ght t\" "
                "assert-text:\"1 of 12 games\" x x assert-text:\"2 of 12 games\" "
                "down down down down down right right a down a idle assert-screen:details "
                "assert-text:\"Night Train\" b assert-screen:search "
                "assert-text:\"2 of 12 games\" b assert-screen:catalog assert-text:3/12"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A character without a key fails the step and the script, instead of being dropped from the
  // query.
  r = Exec(Base(store.url(), "idle y type:\"ok\u00e9\""));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("is not on the keyboard"), std::string::npos) << r.out;
  r = Exec(Base(store.url(), "idle type:a"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("type needs the search's keyboard; screen is \"catalog\""),
            std::string::npos)
      << r.out;
}

TEST_F(SimTest, QuitChordFromAnyScreen) {
  DemoStore store(d / "store");
  // The walks end on the catalog, on the details and on an install just begun. No idle follows the
  // "x", so the chord may arrive while the download is still running.
  for (std::string walk : {"", "a", "x"}) {
    RunResult r = Exec(Base(store.url(), "idle " + walk + " start+select assert-exited"));
    EXPECT_EQ(r.status, 0) << walk << r.out << r.err;
  }
}

TEST_F(SimTest, MuosSetupLearnsTwelveButtons) {
  DemoStore store(d / "store");
  // The fresh card holds no keymap, so setup comes before the catalog. The twelve presses must
  // follow the order in which setup asks for the buttons, starting with UP.
  auto args = Base(store.url(),
                   "assert-screen:calibrate assert-text:\"Step 1 of 12\" assert-text:\"Press UP\" "
                   "up down left right a b x y l1 r1 start select idle assert-screen:catalog");
  args.push_back("--platform=muos");
  RunResult r = Exec(args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Read back with the app's own loader, so this also shows that the saved file can be used by the
  // next start.
  auto k = LoadKeymap(d / "data/keymap.json");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->size(), 12u);
  // The empty list means that every button was learned from a press and none was passed over.
  EXPECT_NE(r.err.find("keymap saved to " + (d / "data/keymap.json") + " (skipped: [])"),
            std::string::npos);
}

TEST_F(SimTest, ParseErrorsAndBadSize) {
  struct {
    std::string script, fail;
  } cases[] = {
      {"\"", "FAIL: unterminated quote in script\n"},
      {"idle wait:x", "FAIL: bad step \"wait:x\": wait:MS needs a number\n"},
      {"foo:1", "FAIL: unknown step \"foo:1\"\n"},
  };
  for (auto& c : cases) {
    RunResult r = Exec(Base("", c.script));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.fail);  // no progress line either
  }
  auto args = Base("", "idle");
  args.insert(args.end(), {"--size", "63x480"});
  RunResult r = Exec(args);
  // A bad command line exits with 2, a failed script with 1. The value does have the WxH form, so
  // it is its numbers that are refused.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--size: want WxH, got \"63x480\""), std::string::npos);

  // The inline script alone would fail as an unknown step, so a status of 0 can only come from the
  // file's script.
  auto file = Base("", "foo:1");
  file.insert(file.end(), {"--script-file", d / "script.txt"});
  pn::testing::WriteText(d / "script.txt", "a assert-exited");
  EXPECT_EQ(Exec(file).status, 0);  // the file wins
  // Replaces the script path, which works only while that path is the last argument.
  file.back() = d / "missing.txt";
  EXPECT_EQ(Exec(file).status, 1);
}

TEST_F(SimTest, ShotsFollowThePanelOrientation) {
  auto plain = Base("", "shot:plain");
  RunResult r1 = Exec(plain);
  ASSERT_EQ(r1.status, 0) << r1.out << r1.err;
  auto rotated = Base("", "shot:rotated");
  // A half turn keeps width and height, so the shot must still be 320x240. It moves pixel (x, y)
  // to (319-x, 239-y), which puts the top-left corner at (319, 239). The two shots differ in size,
  // so only a corner pixel of the header is compared, not the whole picture.
  rotated.insert(rotated.end(), {"--sim-rotate", "--size", "320x240"});
  RunResult r2 = Exec(rotated);
  ASSERT_EQ(r2.status, 0) << r2.out << r2.err;
  auto a = DecodeImage(ReadText(d / "shots/plain.png"));
  auto b = DecodeImage(ReadText(d / "shots/rotated.png"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->W, 640);
  EXPECT_EQ(b->W, 320);
  EXPECT_EQ(b->H, 240);
  // Onion turns the panel by 180 degrees: the header's top-left is bottom-right.
  EXPECT_EQ(b->Get(319, 239), a->Get(1, 1));
  EXPECT_NE(r1.out.find("      wrote " + (d / "shots/plain.png") + "\n"), std::string::npos);
}

// A title in decomposed form (e + U+0302) draws as its composed twin, on the list and the
// details, never with a box.
TEST_F(SimTest, DecomposedTitlesDrawAsComposed) {
  // Outlive the server's threads; the title changes between runs, while the server runs.
  std::mutex mu;
  std::string title;
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lk(mu);
    res.set_content(R"({"store": "S", "games": [{"slug": "c", "title": ")" + title +
                        R"(", "release": {"version": "1"}}]})",
                    "application/json");
  });
  s.Start();
  for (std::string form : {"composed", "decomposed"}) {
    {
      std::lock_guard<std::mutex> lk(mu);
      title = form == "composed" ? "Cr\u00eape" : "Cre\u0302pe";
    }
    RunResult r = Exec(Base(s.url(), "idle shot:list-" + form + " a shot:details-" + form));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  for (std::string shot : {"list", "details"}) {
    std::string a = ReadText(d / ("shots/" + shot + "-composed.png"));
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == ReadText(d / ("shots/" + shot + "-decomposed.png"))) << shot;
  }
}

// A ledger record damaged into something that still parses (a hash that is not hexadecimal) is
// mended from the ROM on the card: the game shows as installed, not as an update.
TEST_F(SimTest, ADamagedLedgerRecordIsMendedFromTheCard) {
  // The size in the catalog below, 11, is the length of this text; change them together.
  const std::string rom = "THE RELEASE", sum = Sha256Hex(rom);
  std::string flipped = sum;
  // Keeps the length and the JSON valid, so only a check of the digits themselves can tell that
  // the hash is damaged.
  flipped[1] = '>';
  pn::testing::WriteText(d / "roms/Alpha.gba", rom);
  // The version equals the store's, which leaves the hash as the one difference that could make
  // the game look like an update.
  pn::testing::WriteText(
      d / "data/installed.json",
      R"({"alpha": {"version": "1", "sha256": ")" + flipped +
          R"(", "filename": "Alpha.gba", "installed_at": "2026-10-14T10:00:00Z"}})");
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"store": "S", "games": [{"slug": "alpha", "title": "Alpha", "release":
        {"version": "1", "filename": "Alpha.gba", "size": 11, "sha256": ")" +
                        sum + R"("}}]})",
                    "application/json");
  });
  s.Start();
  RunResult r = Exec(Base(s.url(), "idle assert-text:INSTALLED assert-text:Reinstall"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The mended hash must also reach the file on the card, not just the screen, and the damaged one
  // must be gone from it.
  std::string ledger = ReadText(d / "data/installed.json");
  EXPECT_NE(ledger.find(sum), std::string::npos) << ledger;
  EXPECT_EQ(ledger.find(flipped), std::string::npos) << ledger;
}

}  // namespace
}  // namespace pn
