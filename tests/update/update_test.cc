// PlayNook's update of itself: versions, the published index, and the swap that the launch
// script finishes or undoes whenever it was cut.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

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
  std::string Launch() {
    std::string cmd = "PLAYNOOK_FIRMWARE_ROOT='" + fw + "' sh '" + app + "/launch.sh'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return Exists(app + "/ran") ? ReadText(app + "/ran") : "";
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
    for (const char* gone : {kSwapJournal, kTrialJournal, kStartedMark, "playnook.swap.tmp"})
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

}  // namespace
}  // namespace pn
