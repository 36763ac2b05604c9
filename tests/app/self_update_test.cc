// A build of PlayNook on trial earns its health mark: its store shown, then 10 s or the user
// leaving; nothing else keeps it.
#include <gtest/gtest.h>

#include <filesystem>

#include "apptest.h"
#include "base/hash.h"
#include "games.h"
#include "signatures.h"
#include "update/selfupdate.h"

namespace pn {
namespace {

namespace fs = std::filesystem;
using pn::testing::AppFixture;
using pn::testing::Exists;
using pn::testing::MakeCatalog;
using pn::testing::TestStore;
using pn::testing::WriteText;
using namespace std::chrono_literals;

TEST(SelfUpdate, ABuildOnTrialIsMarkedOnlyOnceItShowedItsStore) {
  enum class End { kTicks, kUser, kSignal };
  struct {
    const char* name;
    bool trial;
    int status;  // of the catalog's answer
    bool wait;   // for the store's answer before the frame
    std::chrono::seconds after;
    End end;
    bool marked;
  } cases[] = {
      {"the catalog, 10 s", true, 200, true, 10s, End::kTicks, true},
      {"the catalog, 9 s", true, 200, true, 9s, End::kTicks, false},
      {"an error screen, 10 s", true, 500, true, 10s, End::kTicks, true},
      {"the catalog, left by the user", true, 200, true, 1s, End::kUser, true},
      {"the catalog, ended by a signal", true, 200, true, 1s, End::kSignal, false},
      {"the loading screen, 10 s and left", true, 200, false, 10s, End::kUser, false},
      {"not on trial", false, 200, true, 10s, End::kUser, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore store;
    store.SetCatalog(MakeCatalog(3));
    if (c.status != 200) store.SetCatalogBody("", c.status);
    AppFixture f(store.url());
    Instant now{};
    f.clock = [&now] { return now; };
    f.cfg.AppDir = f.dir / "app";
    f.cfg.Executable = "playnook";
    fs::create_directories(f.cfg.AppDir);
    if (c.trial) WriteText(f.cfg.AppDir + "/" + kTrialJournal, "version 0.1.0\nfrom 0.0.9\n");
    App& a = f.Make();
    a.Start();
    if (c.wait) f.Drain();
    a.ForceFrame();
    now += c.after;
    a.Handle(msgTick{});
    if (c.end != End::kTicks) a.Shutdown(c.end == End::kUser);
    EXPECT_EQ(Exists(f.cfg.AppDir + "/" + kStartedMark), c.marked) << f.Log();
    // On trial, no second update is asked for.
    if (c.trial && c.wait && c.status == 200) {
      EXPECT_NE(f.Log().find("is on trial: none asked for"), std::string::npos) << f.Log();
    }
    f.Drain();
  }
}

// B on the update's screen stops the download at once and says so; nothing is staged or swapped
// in, and it can be installed again.
TEST(SelfUpdate, BCancelsTheDownloadOfANewBuild) {
  TestStore store;
  store.SetCatalog(MakeCatalog(3));
  pn::testing::TestKey key;
  std::string exe = "#!/bin/sh\necho 0.2.0\n";
  std::string index = AppIndexText(
      {{TargetFolder(BuildTarget()),
        AppRelease{"0.2.0", "Faster.", {{"playnook", int64_t(exe.size()), Sha256Hex(exe)}}}}});
  store.SetFile(kAppIndexPath, index);
  store.SetFile(std::string(kAppIndexPath) + ".minisig",
                *SignData(key.Secret(), index, TrustedComment(1000, "app.json")));
  store.SetFile("/api/v1/app/0.2.0/" + TargetFolder(BuildTarget()) + "/playnook", exe);
  AppFixture f(store.url());
  f.cfg.AppDir = f.dir / "app";
  f.cfg.Executable = "playnook";
  f.cfg.AppKeys = {key.Line()};
  fs::create_directories(f.cfg.AppDir);
  WriteText(f.cfg.AppDir + "/playnook", "old");
  App& a = f.Make();
  a.Start();
  f.Drain();
  ASSERT_EQ(a.selfUpdate().phase(), SelfUpdate::Phase::kOffered) << f.Log();
  f.Press("select");
  ASSERT_EQ(a.Screen(), "update");
  store.Hold();
  f.Press("a");
  EXPECT_EQ(a.selfUpdate().phase(), SelfUpdate::Phase::kInstalling);
  f.Press("b");
  EXPECT_EQ(a.Screen(), "update");
  EXPECT_TRUE(f.Drew("Cancelled. Nothing was changed"));
  store.Release();
  f.Drain();
  EXPECT_EQ(a.selfUpdate().phase(), SelfUpdate::Phase::kCancelled);
  EXPECT_FALSE(a.Quit());
  EXPECT_EQ(pn::testing::ReadText(f.cfg.AppDir + "/playnook"), "old");
  for (const char* n : {"playnook.new", "playnook.prev", kSwapJournal, kTrialJournal, kStagingList})
    EXPECT_FALSE(Exists(f.cfg.AppDir + "/" + n)) << n;
  // Installed when asked again.
  f.Press("a");
  f.Drain();
  EXPECT_TRUE(a.Quit());
  EXPECT_EQ(a.ExitStatus(), kRestartStatus);
  EXPECT_EQ(pn::testing::ReadText(f.cfg.AppDir + "/playnook"), exe);
}

}  // namespace
}  // namespace pn
