// PlayNook's update of itself: versions, the published index, and the swap that the launch
// script finishes or undoes whenever it was cut.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "base/fs.h"
#include "base/hash.h"
#include "test_paths.h"
#include "testutil.h"
#include "update/selfupdate.h"

namespace pn {
namespace {

using pn::testing::Exists;
using pn::testing::ReadText;
using pn::testing::TempDir;
using pn::testing::WriteText;
namespace fs = std::filesystem;

TEST(SelfUpdate, VersionsInOrder) {
  struct {
    const char *a, *b;
    int want;
  } cases[] = {
      {"0.1.0", "0.1.0", 0},      {"0.1.10", "0.1.9", 1}, {"v0.2.0", "0.2.0", 0},
      {"0.2.0-rc1", "0.2.0", -1}, {"0.2", "0.2.0", -1},   {"1.0.0", "0.99.99", 1},
      {"0.1.0", "0.1.0.1", -1},   {"", "0.0.1", -1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want);
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want);
  }
}

std::string Index(const std::string& files, const std::string& version = "0.2.0") {
  return R"({"targets": {"linux-arm": {"version": ")" + version +
         R"(", "changelog": "Faster.", "files": [)" + files + "]}}}";
}
const std::string kSha(64, 'a');
std::string File(const std::string& name, const std::string& size = "10") {
  return R"({"name": ")" + name + R"(", "size": )" + size + R"(, "sha256": ")" + kSha + R"("})";
}

TEST(SelfUpdate, OnlySafeReleasesAreRead) {
  auto ok =
      ParseAppIndex(Index(File("playnook") + "," + File("wqy-microhei.ttc", "20")), "linux/arm");
  ASSERT_TRUE(ok && *ok) << (ok ? "none" : ok.error().text());
  EXPECT_EQ((*ok)->version, "0.2.0");
  EXPECT_EQ((*ok)->size, 30);
  EXPECT_EQ((*ok)->Ref((*ok)->files[0], "linux/arm"), "/api/v1/app/0.2.0/linux-arm/playnook");
  auto other = ParseAppIndex(Index(File("playnook")), "linux/arm64");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other) << "a release for another target";

  struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"a path", Index(File("../playnook"))},
      {"the settings", Index(File("playnook.json"))},
      {"the journal", Index(File("playnook.trial"))},
      {"a kept copy", Index(File("playnook.prev"))},
      {"a hidden file", Index(File(".profile"))},
      {"the ledger", Index(File("installed.json"))},
      {"the ledger's backup", Index(File("installed.json.bak"))},
      {"the signed times", Index(File("signed_catalogs.json"))},
      {"the keymap", Index(File("keymap.json"))},
      {"the cache", Index(File("cache"))},
      {"a log", Index(File("playnook.log"))},
      {"twice", Index(File("playnook") + "," + File("playnook"))},
      {"empty", Index(File("playnook", "0"))},
      {"too large", Index(File("playnook", "67108865"))},
      {"a version that is a path", Index(File("playnook"), "../../x")},
      {"no files", Index("")},
      {"not JSON", "{\"targets\": "},
  };
  for (auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParseAppIndex(c.text, "linux/arm"));
  }
  // On muOS the executable is playnook-armhf: "playnook" names the same file.
  std::string both = Index(File("playnook") + "," + File("playnook-armhf"));
  EXPECT_TRUE(ParseAppIndex(both, "linux/arm", "playnook"));
  auto twice = ParseAppIndex(both, "linux/arm", "playnook-armhf");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().text().find("listed twice"), std::string::npos);
}

TEST(SelfUpdate, OnlyFilesOfTheAppFolderAreSwapped) {
  TempDir d;
  fs::create_directories(d / "data");
  WriteText(d / "data/installed.json", "{}");
  WriteText(d / "data.new", "a file where the data folder is");
  WriteText(d / "x.new", "x");
  for (const char* name : {"data", "../x", "playnook.json"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SwapIn(d.path(), {SwapFile{name}}, "0.2.0", "0.1.0"));
    EXPECT_FALSE(Exists(d / kSwapJournal));
    EXPECT_EQ(ReadText(d / "data/installed.json"), "{}");
  }
}

// The test's own copy of a bundle: the onion launch script, its helper, stand-ins for the two
// versions (each notes that it ran), settings and a data folder, the new files staged.
struct Bundle {
  TempDir d;
  std::string app = d / "App", fw = d / "fw";
  Bundle() {
    std::string pk = std::string(pn::testing::kTestData) + "/../../packaging";
    fs::create_directories(app + "/data");
    fs::create_directories(fw + "/tmp");
    fs::copy_file(pk + "/onion/launch.sh", app + "/launch.sh");
    fs::copy_file(pk + "/common/selfupdate.sh", app + "/selfupdate.sh");
    Exe("playnook", "echo old >>ran\n");
    Exe("playnook.new", "echo new >>ran\n[ -f playnook.trial ] && : >playnook.started\n");
    WriteText(app + "/wqy-microhei.ttc", "old face");
    WriteText(app + "/wqy-microhei.ttc.new", "new face");
    WriteText(app + "/extra.dat.new", "added");
    WriteText(app + "/" + kStagingList, "playnook\nwqy-microhei.ttc\nextra.dat\n");
    WriteText(app + "/playnook.json", R"({"server": "http://127.0.0.1:1"})");
    WriteText(app + "/data/installed.json", R"({"games": {}})");
  }
  // The staged files as the swap is given them.
  std::vector<SwapFile> Staged() const {
    std::vector<SwapFile> out;
    for (const char* n : {"playnook", "wqy-microhei.ttc", "extra.dat"}) {
      std::string bytes = ReadText(app + "/" + n + ".new");
      out.push_back({n, static_cast<int64_t>(bytes.size()), Sha256Hex(bytes)});
    }
    return out;
  }
  void Exe(const std::string& name, const std::string& body) {
    WriteText(app + "/" + name, "#!/bin/sh\n" + body);
    fs::permissions(app + "/" + name, fs::perms::owner_all);
  }
  // Runs the launch script; what ran, one line a start. env: assignments before it.
  std::string Launch(const std::string& env = "", bool whole = true) {
    fs::remove(app + "/ran");
    std::string cmd = env + " PLAYNOOK_FIRMWARE_ROOT='" + fw + "' sh '" + app + "/launch.sh'";
    int st = std::system(cmd.c_str());
    if (whole) {
      EXPECT_TRUE(WIFEXITED(st)) << cmd;
    }
    return Exists(app + "/ran") ? ReadText(app + "/ran") : "";
  }
  std::string Text(const std::string& name) const {
    return Exists(app + "/" + name) ? ReadText(app + "/" + name) : "";
  }
  // The new version in place and on trial, as a finished swap leaves it.
  void OnTrial(const std::string& newBody) {
    Exe("playnook.new", newBody);
    ASSERT_FALSE(SwapIn(app, Staged(), "0.2.0", "0.1.0"));
  }
  // Old files whole, or new ones, and nothing of the swap left.
  void ExpectOneVersion(bool isNew) const {
    EXPECT_NE(Text("playnook").find(isNew ? "echo new" : "echo old"), std::string::npos);
    EXPECT_EQ(Text("wqy-microhei.ttc"), isNew ? "new face" : "old face");
    EXPECT_EQ(Exists(app + "/extra.dat"), isNew);
    for (const char* gone : {kSwapJournal, kTrialJournal, kStartedMark, "playnook.new",
                             "wqy-microhei.ttc.new", "extra.dat.new"})
      EXPECT_FALSE(Exists(app + "/" + gone)) << gone;
    EXPECT_EQ(Text("playnook.json"), R"({"server": "http://127.0.0.1:1"})");
    EXPECT_EQ(Text("data/installed.json"), R"({"games": {}})");
  }
};

int g_kill = 0, g_steps = 0;
void KillAt(const char*) {
  if (++g_steps == g_kill) raise(SIGKILL);
}

// Killed after any step of the swap, the launch script runs one whole version: the old one
// with all of its files, or the new one with all of its files; the settings and the data are
// untouched.
TEST(SelfUpdate, AKillAtEveryStepOfTheSwapLeavesOneWholeVersion) {
  std::vector<SwapFile> names;
  bool finished = false;
  int sawOld = 0, sawNew = 0;
  for (int k = 1; !finished && k < 100; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    Bundle b;
    names = b.Staged();
    std::string settings = ReadText(b.app + "/playnook.json");
    std::string ledger = ReadText(b.app + "/data/installed.json");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      g_kill = k;
      CardHook.step = KillAt;
      _exit(SwapIn(b.app, names, "0.2.0", "0.1.0") ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    finished = WIFEXITED(status);
    if (finished) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_EQ(WTERMSIG(status), SIGKILL);
    }
    bool swapped = Exists(b.app + "/" + kTrialJournal) && !Exists(b.app + "/" + kSwapJournal);
    std::string ran = b.Launch();
    // What a cut swap staged goes at the next start of PlayNook itself.
    SweepStaged(b.app);
    EXPECT_EQ(ran, swapped ? "new\n" : "old\n");
    if (ran == "old\n") {
      ++sawOld;
      EXPECT_EQ(ReadText(b.app + "/wqy-microhei.ttc"), "old face");
      EXPECT_FALSE(Exists(b.app + "/extra.dat"));
    } else if (ran == "new\n") {
      ++sawNew;
      EXPECT_EQ(ReadText(b.app + "/wqy-microhei.ttc"), "new face");
      EXPECT_EQ(ReadText(b.app + "/extra.dat"), "added");
      EXPECT_EQ(ReadText(b.app + "/wqy-microhei.ttc.prev"), "old face");
      EXPECT_NE(ReadText(b.app + "/playnook.prev").find("echo old"), std::string::npos);
    } else {
      ADD_FAILURE() << "ran: " << ran;
    }
    for (const char* gone : {kSwapJournal, kTrialJournal, kStartedMark, "playnook.swap.tmp",
                             "playnook.new", "playnook.prev.tmp", "wqy-microhei.ttc.new"})
      EXPECT_FALSE(Exists(b.app + "/" + gone)) << gone;
    EXPECT_EQ(ReadText(b.app + "/playnook.json"), settings);
    EXPECT_EQ(ReadText(b.app + "/data/installed.json"), ledger);
  }
  std::printf("swap kill points: %d (the old version ran after %d, the new after %d)\n",
              sawOld + sawNew - 1, sawOld, sawNew - 1);
  EXPECT_TRUE(finished);
  EXPECT_GT(sawOld, 3);
  EXPECT_GT(sawNew, 0);
}

// A new version on trial, each way it can end, through the launch script: exactly one whole
// version runs at the next launch, and only a version that ended on its own is never offered
// again.
TEST(SelfUpdate, ABuildOnTrialIsKeptOnlyOnceItHasShownItsStore) {
  const std::string mark = "[ -f playnook.trial ] && : >playnook.started\n";
  struct {
    const char* name;
    std::string body, env;
    const char* ran;   // at the launch that tries it
    bool kept;         // the new version stays
    const char* list;  // where it is noted when it goes
  } cases[] = {
      {"shows its store", "echo new >>ran\n" + mark, "", "new\n", true, ""},
      {"shows its store, then crashes", "echo new >>ran\n" + mark + "kill -SEGV $$\n", "", "new\n",
       true, ""},
      {"ends with an error", "echo new >>ran\nexit 1\n", "", "new\nold\n", false, "failed"},
      {"crashes", "echo new >>ran\nkill -SEGV $$\n", "", "new\nold\n", false, "failed"},
      {"asks to be started again", "echo new >>ran\nexit 75\n", "", "new\nold\n", false, "failed"},
      {"quits before its mark", "echo new >>ran\nexit 0\n", "", "new\nold\n", false, "stopped"},
      {"hangs", "echo new >>ran\nsleep 30\necho late >>ran\n", "PLAYNOOK_TRIAL_SECONDS=1",
       "new\nold\n", false, "stopped"},
      {"hangs and will not end", "trap '' TERM\necho new >>ran\nwhile :; do sleep 1; done\n",
       "PLAYNOOK_TRIAL_SECONDS=1", "new\nold\n", false, "stopped"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bundle b;
    b.OnTrial(c.body);
    EXPECT_EQ(b.Launch(c.env), c.ran);
    b.ExpectOneVersion(c.kept);
    EXPECT_EQ(b.Text(kFailedList), std::string(c.list) == "failed" ? "0.2.0\n" : "");
    EXPECT_EQ(b.Text(kStoppedList), std::string(c.list) == "stopped" ? "0.2.0\n" : "");
    EXPECT_EQ(b.Text(kRollbackNote), c.kept ? "" : "0.2.0 0.1.0\n");
    if (c.kept) {
      EXPECT_NE(b.Text("playnook.prev").find("echo old"), std::string::npos);
    }
    // The next launch runs the same one version, once.
    EXPECT_EQ(b.Launch(), c.kept ? "new\n" : "old\n");
    b.ExpectOneVersion(c.kept);
  }
}

// Ended from outside twice, a version counts as failed; a launch script killed while the
// version on trial runs (a power cut) goes back at the next launch, and one killed after the swap
// but before the restart starts the new version on trial.
TEST(SelfUpdate, ATrialCutFromOutsideGoesBackAndIsOfferedOnceMore) {
  Bundle b;
  b.OnTrial("echo new >>ran\nexec sleep 30\n");
  EXPECT_EQ(b.Launch("PLAYNOOK_TRIAL_SECONDS=1"), "new\nold\n");
  fs::remove(b.app + "/" + kRollbackNote);
  for (const char* n : {"playnook.new", "wqy-microhei.ttc.new", "extra.dat.new"})
    WriteText(b.app + "/" + n, std::string(n) == "playnook.new" ? "" : "again");
  WriteText(b.app + "/wqy-microhei.ttc.new", "new face");
  WriteText(b.app + "/extra.dat.new", "added");
  b.OnTrial("echo new >>ran\nexec sleep 30\n");
  EXPECT_EQ(b.Launch("PLAYNOOK_TRIAL_SECONDS=1"), "new\nold\n");
  EXPECT_EQ(b.Text(kFailedList), "0.2.0\n");
  EXPECT_EQ(b.Text(kStoppedList), "0.2.0\n");

  Bundle cut;
  // The version on trial kills the launch script under it, as a power cut ends both.
  cut.OnTrial("echo new >>ran\nkill -9 $PPID\nexit 1\n");
  EXPECT_EQ(cut.Launch("", false), "new\n");
  EXPECT_TRUE(Exists(cut.app + "/" + kTrialJournal));
  EXPECT_EQ(cut.Launch(), "old\n");
  cut.ExpectOneVersion(false);
  EXPECT_EQ(cut.Text(kStoppedList), "0.2.0\n");

  Bundle swapped;
  swapped.OnTrial("echo new >>ran\n[ -f playnook.trial ] && : >playnook.started\n");
  EXPECT_EQ(swapped.Launch(), "new\n");
  swapped.ExpectOneVersion(true);
}

// The launch script killed after each file it moves while going back: the next launch finishes
// the way back, and the version that failed stays noted.
TEST(SelfUpdate, AKillAtEveryStepOfTheWayBackLeavesTheOldVersion) {
  std::string realMv = "/bin/mv";
  if (!Exists(realMv)) realMv = "/usr/bin/mv";
  bool finished = false;
  int points = 0;
  for (int k = 1; !finished && k < 20; ++k) {
    SCOPED_TRACE("killed after move " + std::to_string(k));
    Bundle b;
    b.OnTrial("echo new >>ran\nexit 1\n");
    fs::create_directories(b.d / "bin");
    WriteText(b.d / "bin/mv",
              "#!/bin/sh\nn=$(cat \"$MV_COUNT\" 2>/dev/null || echo 0)\nn=$((n + 1))\n"
              "echo $n >\"$MV_COUNT\"\n" +
                  realMv +
                  " \"$@\"\nrc=$?\n"
                  "[ \"$n\" -eq \"$MV_KILL\" ] && kill -9 $PPID\nexit $rc\n");
    fs::permissions(b.d / "bin/mv", fs::perms::owner_all);
    std::string env = "PATH='" + (b.d / "bin") + ":'\"$PATH\" MV_COUNT='" + (b.d / "count") +
                      "' MV_KILL=" + std::to_string(k);
    std::string ran = b.Launch(env, false);
    finished = ran == "new\nold\n";
    if (!finished) ++points;
    EXPECT_EQ(b.Launch(), "old\n");
    b.ExpectOneVersion(false);
    EXPECT_EQ(b.Text(kFailedList), "0.2.0\n");
  }
  std::printf("way-back kill points: %d\n", points);
  EXPECT_TRUE(finished);
  EXPECT_GE(points, 3);
}

// A swap cut in the states a card can be left in: the launch script and UndoSwap each keep a
// whole copy of every file, preferring the old one, and never remove the last.
TEST(SelfUpdate, AnUnfinishedSwapKeepsWhicheverCopyIsWhole) {
  struct {
    const char* name;
    std::function<void(const std::string&)> cut;
    const char* want;  // the executable that runs after
  } cases[] = {
      {"journal written", [](const std::string&) {}, "echo old"},
      {"the new executable in place",
       [](const std::string& app) {
         ASSERT_FALSE(ReplaceFile(app + "/playnook.new", app + "/playnook"));
       },
       "echo old"},
      {"the copy aside cut short",
       [](const std::string& app) {
         std::string prev = ReadText(app + "/playnook.prev");
         WriteText(app + "/playnook.prev", prev.substr(0, prev.size() / 2));
       },
       "echo old"},
      {"no old copy left whole",
       [](const std::string& app) {
         fs::remove(app + "/playnook");
         WriteText(app + "/playnook.prev", "");
       },
       "echo new"},
  };
  for (bool shell : {true, false}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (shell ? " (launch script)" : " (UndoSwap)"));
      Bundle b;
      b.Exe("playnook.new", "echo new >>ran\n");
      auto staged = b.Staged();
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        CardHook.step = [](const char* step) {
          if (std::string_view(step) == "swap: journal written") raise(SIGKILL);
        };
        _exit(SwapIn(b.app, staged, "0.2.0", "0.1.0") ? 1 : 0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status));
      c.cut(b.app);
      if (shell) {
        EXPECT_NE(b.Launch().find(std::string(c.want).substr(5)), std::string::npos);
      } else {
        ASSERT_FALSE(UndoSwap(b.app));
      }
      EXPECT_NE(b.Text("playnook").find(c.want), std::string::npos);
      EXPECT_FALSE(Exists(b.app + "/" + kSwapJournal));
      EXPECT_EQ(b.Text("wqy-microhei.ttc"), "old face");
      EXPECT_FALSE(Exists(b.app + "/extra.dat"));
      EXPECT_FALSE(Exists(b.app + "/playnook.new"));
    }
  }
}

int FailFirstRenameOfNew(const char* op, const std::string& path) {
  static int calls = 0;
  if (std::string_view(op) == "rename" && path.ends_with("playnook.new") && calls++ == 0)
    return EIO;
  return 0;
}

// A swap that failed part-way is refused a second time until undone, and undoing it keeps the
// build that runs: "Try again" then swaps the new one in.
TEST(SelfUpdate, ASwapThatFailedIsUndoneBeforeTheNextOne) {
  Bundle b;
  std::string old = b.Text("playnook");
  auto staged = b.Staged();
  CardHook.fail = FailFirstRenameOfNew;
  EXPECT_TRUE(SwapIn(b.app, staged, "0.2.0", "0.1.0"));
  CardHook.fail = nullptr;
  EXPECT_TRUE(Exists(b.app + "/" + kSwapJournal));
  EXPECT_TRUE(SwapIn(b.app, staged, "0.2.0", "0.1.0")) << "a second swap over the first";
  EXPECT_EQ(b.Text("playnook"), old);
  ASSERT_FALSE(UndoSwap(b.app));
  EXPECT_EQ(b.Text("playnook"), old);
  EXPECT_FALSE(Exists(b.app + "/" + kSwapJournal));
  // Staged again, as the download does.
  b.Exe("playnook.new", "echo new >>ran\n");
  WriteText(b.app + "/wqy-microhei.ttc.new", "new face");
  WriteText(b.app + "/extra.dat.new", "added");
  ASSERT_FALSE(SwapIn(b.app, b.Staged(), "0.2.0", "0.1.0"));
  EXPECT_EQ(b.Text("playnook.prev"), old);
  EXPECT_TRUE(OnTrial(b.app));
  // None while that one is on trial.
  EXPECT_TRUE(SwapIn(b.app, b.Staged(), "0.3.0", "0.2.0"));
}

// A card the launch script cannot write to (its log cannot be opened) still starts PlayNook.
TEST(SelfUpdate, TheLaunchScriptStartsPlayNookWhereItCannotWrite) {
  Bundle b;
  fs::create_directories(b.app + "/playnook.log");
  EXPECT_EQ(b.Launch(), "old\n");
}

// What an update cut short staged goes; nothing of the data does, nor anything while a swap is
// unfinished.
TEST(SelfUpdate, StagedFilesOfACutUpdateAreSwept) {
  Bundle b;
  WriteText(b.app + "/playnook.prev.tmp", "cut copy");
  WriteText(b.app + "/installed.json.new", "not ours");
  WriteText(b.app + "/notes.txt.new", "a file the update did not stage");
  WriteText(b.d / "kept.json", "x");
  WriteText(b.app + "/" + kSwapJournal, "version 0.2.0\nfrom 0.1.0\nfile playnook\n");
  EXPECT_TRUE(SweepStaged(b.app).empty());
  fs::remove(b.app + "/" + kSwapJournal);
  auto gone = SweepStaged(b.app);
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<std::string>{"extra.dat.new", "playnook.new", "playnook.prev.tmp",
                                            "wqy-microhei.ttc.new"}));
  EXPECT_TRUE(Exists(b.app + "/installed.json.new"));
  EXPECT_TRUE(Exists(b.app + "/notes.txt.new"));
  EXPECT_FALSE(Exists(b.app + "/" + kStagingList));
  EXPECT_EQ(b.Text("wqy-microhei.ttc"), "old face");
}

}  // namespace
}  // namespace pn
