// PlayNook updating itself, through a copy of the built playnook in a folder of its own and
// playnook-store publishing a later build beside the demo games.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "app/self_update.h"
#include "base/hash.h"
#include "run.h"
#include "testutil.h"
#include "update/selfupdate.h"

namespace pn {
namespace {

namespace fs = std::filesystem;
using pn::testing::DemoStore;
using pn::testing::Exists;
using pn::testing::Keygen;
using pn::testing::ReadText;
using pn::testing::RunTool;
using pn::testing::TempDir;
using pn::testing::WriteText;

// The demo store publishing the later build as version; the app folder holds a copy of the
// built playnook and the given settings.
struct Published {
  TempDir d;
  std::string store = d / "store", app = d / "app";
  DemoStore demo{store};
  std::string key = Keygen(d / "store.key"), otherKey = Keygen(d / "other.key");
  std::string published;  // the executable of the later build, as the store has it

  void Publish(const std::string& version, bool sign) {
    fs::path to = fs::path(store) / "app" / version / TargetFolder(BuildTarget());
    fs::create_directories(to);
    published = (to / "playnook").string();
    // A sanitizer's build is larger than a store may publish: its symbols go.
    if (fs::file_size(pn::testing::kPlaynookNextBin) > uint64_t{kAppFileLimit}) {
      ASSERT_EQ(
          pn::testing::RunHost("strip", {"-o", published, pn::testing::kPlaynookNextBin}).status,
          0);
    } else {
      fs::copy_file(pn::testing::kPlaynookNextBin, published);
    }
    WriteText(store + "/app/" + version + "/changelog.txt", "Starts faster.\n");
    std::vector<std::string> args = {"index", store};
    if (sign) args.insert(args.end(), {"--key", d / "store.key"});
    auto r = RunTool(pn::testing::kStoreBin, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  pn::testing::RunResult Run(const std::string& settings, const std::string& script) {
    fs::create_directories(app);
    if (!Exists(app + "/playnook")) fs::copy_file(pn::testing::kPlaynookBin, app + "/playnook");
    WriteText(app + "/playnook.json", settings);
    pn::testing::SimArgs s{d / "card", demo.url(), script};
    return RunTool(app + "/playnook", s.Args());
  }
};

// What index publishes minisign verifies, and check finds a file that is not the one listed, a
// signature of another key, and a build that is not there.
TEST(SelfUpdate, PublishedBuildsAreSignedAndChecked) {
  Published p;
  std::string next = pn::testing::kVersionNext;
  p.Publish(next, true);
  EXPECT_EQ(pn::testing::RunHost("minisign",
                                 {"-V", "-m", p.store + "/app.json", "-p", p.d / "store.key.pub"})
                .status,
            0);
  auto check = [&](const std::string& key) {
    return RunTool(pn::testing::kStoreBin, {"check", p.store, "--key", key});
  };
  auto ok = check(p.d / "store.key.pub");
  EXPECT_EQ(ok.status, 0) << ok.out;
  auto other = check(p.d / "other.key.pub");
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.out.find("app.json: signed by key"), std::string::npos) << other.out;
  std::string file = p.store + "/app/" + next + "/" + TargetFolder(BuildTarget()) + "/playnook";
  std::string bytes = ReadText(file);
  WriteText(file, bytes.substr(0, bytes.size() - 1) + "!");
  auto changed = check(p.d / "store.key.pub");
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.out.find("is not the file listed"), std::string::npos) << changed.out;
  fs::remove(file);
  auto gone = check(p.d / "store.key.pub");
  EXPECT_NE(gone.out.find("404"), std::string::npos) << gone.out;
  // A name the handheld would refuse is not published.
  WriteText(file, bytes);
  WriteText(fs::path(file).parent_path() / "playnook.json", "{}");
  EXPECT_EQ(RunTool(pn::testing::kStoreBin, {"index", p.store}).status, 1);
  // A changelog in another encoding than UTF-8 is published, not a crash.
  fs::remove(fs::path(file).parent_path() / "playnook.json");
  WriteText(p.store + "/app/" + next + "/changelog.txt", "Caf\xe9 menu.\n");
  auto latin1 = RunTool(pn::testing::kStoreBin, {"index", p.store});
  EXPECT_EQ(latin1.status, 0) << latin1.err;
}

TEST(SelfUpdate, ASignedLaterBuildIsOfferedAndSwappedIn) {
  Published p;
  p.Publish(std::string(pn::testing::kVersionNext), true);
  std::string next = pn::testing::kVersionNext;
  auto r = p.Run(R"({"app_keys": [")" + p.key + R"("]})",
                 "idle assert-text:\"" + next +
                     " available\" select assert-screen:update assert-text:\"PlayNook " + next +
                     " is available\" assert-text:\"Starts faster.\" a idle assert-exited");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("ending with status 75"), std::string::npos) << r.err;
  EXPECT_EQ(Sha256Hex(ReadText(p.app + "/playnook")), Sha256Hex(ReadText(p.published)));
  EXPECT_EQ(Sha256Hex(ReadText(p.app + "/playnook.prev")),
            Sha256Hex(ReadText(pn::testing::kPlaynookBin)));
  EXPECT_TRUE(Exists(p.app + "/" + kTrialJournal));
  EXPECT_FALSE(Exists(p.app + "/" + kStagingList));
  auto v = RunTool(p.app + "/playnook", {"--version"});
  EXPECT_EQ(v.out.rfind("playnook " + next + " ", 0), 0u) << v.out;
}

TEST(SelfUpdate, NothingIsReplacedWithoutAVerifiedNewerBuild) {
  // Without a build that verifies, SELECT tells why; an older build is not told of at all.
  const std::string why = "select assert-screen:update assert-text:\"" + std::string(kNeedsSigned) +
                          "\" b assert-screen:catalog";
  struct {
    const char* name;
    bool sign, lower;
    std::string settings;
    std::string script;
  } cases[] = {
      {"no key set", true, false, "{}", "assert-text:\"PlayNook's update: not signed\" " + why},
      {"unsigned", false, false, "", why},
      {"signed by another key", true, false, "other", why},
      {"an older version", true, true, "", "assert-text:1/12 select assert-screen:catalog"},
      // The right key in app_keys that does not read: nothing is asked of the store, and
      // store_keys, which would verify, does not stand in for it.
      {"app_keys as a string", true, false, R"({"app_keys": "KEY", "store_keys": ["KEY"]})",
       "assert-text:\"PlayNook's update: not signed\" select assert-screen:update "
       "assert-text:\"app_keys is a string, not a list of keys\" b assert-screen:catalog"},
      {"app_keys as an object", true, false, R"({"app_keys": {"k": "KEY"}, "store_keys": ["KEY"]})",
       "select assert-screen:update assert-text:\"app_keys is an object, not a list of keys\""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Published p;
    p.Publish(c.lower ? "0.0.9" : pn::testing::kVersionNext, c.sign);
    std::string settings = c.settings == "{}"      ? "{}"
                           : c.settings == "other" ? R"({"app_keys": [")" + p.otherKey + R"("]})"
                                                   : R"({"app_keys": [")" + p.key + R"("]})";
    // Settings written out, KEY standing for the publisher's key.
    bool written = c.settings.starts_with("{\"");
    if (written) {
      settings = c.settings;
      for (size_t at; (at = settings.find("KEY")) != std::string::npos;)
        settings.replace(at, 3, p.key);
    }
    auto r = p.Run(settings, "idle " + c.script);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (written) {
      EXPECT_NE(r.err.find("PlayNook's own updates: playnook.json: app_keys is "),
                std::string::npos)
          << r.err;
    }
    if (c.lower) {
      EXPECT_NE(r.err.find("app.json offers 0.0.9, not newer than 0.1.0"), std::string::npos)
          << r.err;
    }
    EXPECT_EQ(Sha256Hex(ReadText(p.app + "/playnook")),
              Sha256Hex(ReadText(pn::testing::kPlaynookBin)));
    EXPECT_FALSE(Exists(p.app + "/playnook.prev"));
    EXPECT_FALSE(Exists(p.app + "/playnook.new"));
  }
}

// No going back for app.json: an older one with its own valid signature, replayed at the store's
// address, offers nothing, nor does a mirror's copy once the store answers 404 for app.json.
TEST(SelfUpdate, AnOlderOrWithdrawnAppJsonOffersNothing) {
  const std::string next = pn::testing::kVersionNext;
  const std::string offered = "idle assert-text:\"" + next + " available\"";
  const std::string nothing = "idle assert-text:1/12 select assert-screen:catalog";
  {
    Published p;
    p.Publish(next, true);
    const std::string older = ReadText(p.store + "/app.json"),
                      olderSig = ReadText(p.store + "/app.json.minisig");
    // Signed again, a second later at least.
    ASSERT_EQ(
        RunTool(pn::testing::kStoreBin, {"index", p.store, "--key", p.d / "store.key"}).status, 0);
    ASSERT_NE(ReadText(p.store + "/app.json.minisig"), olderSig);
    const std::string settings = R"({"app_keys": [")" + p.key + R"("]})";
    auto r = p.Run(settings, offered);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    WriteText(p.store + "/app.json", older);
    WriteText(p.store + "/app.json.minisig", olderSig);
    r = p.Run(settings, nothing);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("PlayNook's own updates: app.json: signed at "), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("is available"), std::string::npos) << r.err;
  }
  Published p;
  p.Publish(next, true);
  DemoStore mirror(p.d / "mirror");
  ASSERT_FALSE(mirror.url().empty());
  fs::copy(p.store + "/app", p.d / "mirror/app", fs::copy_options::recursive);
  for (const char* f : {"/app.json", "/app.json.minisig"}) {
    fs::copy_file(p.store + f, p.d / "mirror" + f);
    fs::remove(p.store + f);
  }
  const std::string settings =
      R"({"app_keys": [")" + p.key + R"("], "mirrors": [")" + mirror.url() + R"("]})";
  auto r = p.Run(settings, nothing);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("is available"), std::string::npos) << r.err;
  // Published at the store again, it is offered.
  fs::copy_file(p.d / "mirror/app.json", p.store + "/app.json");
  fs::copy_file(p.d / "mirror/app.json.minisig", p.store + "/app.json.minisig");
  r = p.Run(settings, offered);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The launch script went back from a build that did not start: the version before it says so
// once, and that build is not announced again; SELECT shows why, and installs it only when asked
// again.
TEST(SelfUpdate, ABuildThatDidNotStartIsToldAndInstalledOnlyWhenAskedAgain) {
  Published p;
  std::string next = pn::testing::kVersionNext;
  p.Publish(next, true);
  fs::create_directories(p.app);
  WriteText(p.app + "/" + kFailedList, next + "\n");
  WriteText(p.app + "/" + kRollbackNote, next + " 0.1.0\n");
  std::string settings = R"({"app_keys": [")" + p.key + R"("]})";
  auto r = p.Run(settings, "idle assert-text:\"" + next + " did not start: back on 0.1.0\"");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("PlayNook " + next + " did not start; you are back on 0.1.0"),
            std::string::npos);
  EXPECT_FALSE(Exists(p.app + "/" + kRollbackNote));
  r = p.Run(settings,
            "idle assert-text:1/12 select assert-screen:update assert-text:\"did not start here "
            "before\" assert-text:\"Try again anyway\" a idle assert-exited");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Sha256Hex(ReadText(p.app + "/playnook")), Sha256Hex(ReadText(p.published)));
  EXPECT_TRUE(Exists(p.app + "/" + kTrialJournal));
}

// Through the launch scripts' own run loop and the built simulator, a new build on trial: kept
// once it has shown its store; when its run ends before that (its store never answers), the build
// before it comes back and starts. The settings and the ledger are left as they were.
TEST(SelfUpdate, TheLaunchScriptKeepsOnlyABuildThatShowedItsStore) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the store answers" : "the store never answers");
    TempDir d;
    std::string app = d / "app";
    fs::create_directories(app);
    fs::copy_file(pn::testing::kPlaynookBin, app + "/playnook");
    fs::copy_file(pn::testing::kPlaynookNextBin, app + "/playnook.new");
    fs::copy_file(std::string(pn::testing::kTestData) + "/../../packaging/common/selfupdate.sh",
                  app + "/selfupdate.sh");
    WriteText(app + "/playnook.json", "{}");
    WriteText(d / "card/data/installed.json", "{}\n");
    std::string next = ReadText(app + "/playnook.new");
    std::string old = Sha256Hex(ReadText(app + "/playnook"));
    ASSERT_FALSE(SwapIn(app, {{"playnook", int64_t(next.size()), Sha256Hex(next)}},
                        pn::testing::kVersionNext, "0.1.0"));
    // A store that takes the connection and never answers keeps the loading screen up.
    int held = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&at), len), 0);
    ASSERT_EQ(listen(held, 8), 0);
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&at), &len), 0);
    std::optional<DemoStore> demo;
    if (answers) demo.emplace(d / "store");
    std::string url =
        answers ? demo->url() : "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    pn::testing::SimArgs sim{d / "card", url, answers ? "idle assert-screen:catalog" : ""};
    std::vector<std::string> args = {"-c",
                                     "cd \"$1\" && shift && . ./selfupdate.sh && "
                                     "pn_run playnook.log " PN_EMULATOR " ./playnook \"$@\"",
                                     "sh", app};
    for (const std::string& a : sim.Args()) args.push_back(a);
    auto r = pn::testing::RunHost("sh", args);
    close(held);
    std::string log = ReadText(app + "/playnook.log");
    EXPECT_EQ(r.status, 0) << log;
    if (answers) {
      // Compared whole but told by their hashes: a diff of two executables fills the memory.
      EXPECT_EQ(Sha256Hex(ReadText(app + "/playnook")), Sha256Hex(next));
      EXPECT_EQ(Sha256Hex(ReadText(app + "/playnook.prev")), old);
      EXPECT_NE(log.find(std::string("PlayNook ") + pn::testing::kVersionNext +
                         " showed its store: kept"),
                std::string::npos)
          << log;
      EXPECT_FALSE(Exists(app + "/" + kStoppedList));
    } else {
      EXPECT_EQ(Sha256Hex(ReadText(app + "/playnook")), old);
      EXPECT_EQ(ReadText(app + "/" + kStoppedList), std::string(pn::testing::kVersionNext) + "\n");
      // The build before it started after it, in the same launch.
      EXPECT_NE(log.find("playnook 0.1.0 "), std::string::npos) << log;
    }
    for (const char* gone : {kSwapJournal, kTrialJournal, kStartedMark, "playnook.new"})
      EXPECT_FALSE(Exists(app + "/" + gone)) << gone;
    EXPECT_FALSE(Exists(app + "/" + kFailedList));
    EXPECT_EQ(ReadText(app + "/playnook.json"), "{}");
    EXPECT_EQ(ReadText(d / "card/data/installed.json"), "{}\n");
  }
}

}  // namespace
}  // namespace pn
