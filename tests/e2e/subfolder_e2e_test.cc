// A store in a folder of its host: an exported store served only under a path, checked and
// installed from through the built playnook-store and playnook --sim.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "run.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

namespace fs = std::filesystem;
using pn::testing::Keygen;
using pn::testing::RunTool;
using pn::testing::TempDir;
using pn::testing::WriteText;

// A static host that has www under folder ("/shelf") only: anything else is 404. Every request
// path it saw is kept.
class FolderHost {
 public:
  FolderHost(const std::string& folder, const std::string& www) : folder_(folder) {
    s_.srv().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> l(mu_);
      paths_.push_back(req.path);
      if (req.path.starts_with(folder_ + "/")) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 404;
      return httplib::Server::HandlerResponse::Handled;
    });
    EXPECT_TRUE(s_.srv().set_mount_point(folder, www));
    s_.Start();
  }
  std::string url() const { return s_.url() + folder_; }
  // The paths asked for outside the folder.
  std::vector<std::string> outside() {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> out;
    for (auto& p : paths_) {
      if (!p.starts_with(folder_ + "/")) out.push_back(p);
    }
    return out;
  }
  bool saw(const std::string& path) {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& p : paths_) {
      if (p == path) return true;
    }
    return false;
  }
  size_t count() {
    std::lock_guard<std::mutex> l(mu_);
    return paths_.size();
  }

 private:
  std::string folder_;
  std::mutex mu_;
  std::vector<std::string> paths_;
  // Last: stopped first, before the paths its threads write go.
  pn::testing::TestServer s_;
};

// A signed demo store exported to www.
void Export(const TempDir& d, const std::string& store, const std::string& www) {
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"demo", store}).status, 0);
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"sign", store, "--key", d / "store.key"}).status, 0);
  auto ex = RunTool(pn::testing::kStoreBin, {"export", store, www});
  ASSERT_EQ(ex.status, 0) << ex.out << ex.err;
}

TEST(Subfolder, AStoreUnderAPathIsCheckedAndInstalledFromThere) {
  TempDir d;
  std::string pub = Keygen(d / "store.key");
  Export(d, d / "store", d / "www");
  FolderHost host("/shelf", d / "www");

  auto chk = RunTool(pn::testing::kStoreBin, {"check", host.url(), "--key", pub});
  EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
  EXPECT_NE(chk.out.find("12 games, 12 ROMs, 42 pictures checked: no problems\n"),
            std::string::npos)
      << chk.out;

  // With and without the trailing slash, signed: the signature too lies under the folder.
  for (const std::string& server : {host.url(), host.url() + "/"}) {
    TempDir card;
    WriteText(card / "playnook.json", "{\"store_keys\": [\"" + pub + "\"]}");
    auto r =
        pn::testing::RunSim({card.path(),
                             server,
                             "idle assert-screen:catalog wait:300 idle x idle assert-screen:done "
                             "assert-installed:lantern-maze",
                             {"--config", card / "playnook.json"}});
    EXPECT_EQ(r.status, 0) << server << "\n" << r.out << r.err;
  }
  for (const char* p :
       {"/shelf/api/v1/catalog", "/shelf/api/v1/catalog.minisig",
        "/shelf/media/lantern-maze-thumb.png", "/shelf/api/v1/games/lantern-maze/rom"}) {
    EXPECT_TRUE(host.saw(p)) << p;
  }
  EXPECT_EQ(host.outside(), std::vector<std::string>{});
}

// The main store lacks a ROM that its mirror, in a folder of its own, has; with the main store
// down, everything comes from the mirror's folder.
TEST(Subfolder, AMirrorUnderAPathServesUnderItsPath) {
  TempDir d;
  std::string pub = Keygen(d / "store.key");
  Export(d, d / "store", d / "www");
  fs::copy(d / "www", d / "copy", fs::copy_options::recursive);
  fs::remove(d / "www/api/v1/games/lantern-maze/rom");
  FolderHost main("/shelf", d / "www"), mirror("/copy", d / "copy");

  auto chk = RunTool(pn::testing::kStoreBin, {"check", mirror.url() + "/", "--key", pub});
  EXPECT_EQ(chk.status, 0) << chk.out << chk.err;

  auto sim = [&](const std::string& server) {
    TempDir card;
    WriteText(card / "playnook.json",
              "{\"store_keys\": [\"" + pub + "\"], \"mirrors\": [\"" + mirror.url() + "\"]}");
    return pn::testing::RunSim({card.path(),
                                server,
                                "idle assert-screen:catalog x idle assert-screen:done "
                                "assert-installed:lantern-maze",
                                {"--config", card / "playnook.json"}});
  };
  auto r = sim(main.url());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(main.saw("/shelf/api/v1/catalog"));
  EXPECT_TRUE(main.saw("/shelf/api/v1/games/lantern-maze/rom"));
  EXPECT_TRUE(mirror.saw("/copy/api/v1/games/lantern-maze/rom"));
  // The last word of the ROM (its address carries its hash, ?v=…): it came from the mirror.
  size_t last = r.err.rfind("store: /api/v1/games/lantern-maze/rom");
  ASSERT_NE(last, std::string::npos) << r.err;
  std::string line = r.err.substr(last, r.err.find('\n', last) - last);
  EXPECT_NE(line.find(" from " + mirror.url() + "/"), std::string::npos) << r.err;

  size_t before = mirror.count();
  auto down = sim("http://127.0.0.1:" + std::to_string(pn::testing::DeadPort()) + "/shelf");
  EXPECT_EQ(down.status, 0) << down.out << down.err;
  EXPECT_TRUE(mirror.saw("/copy/api/v1/catalog"));
  EXPECT_TRUE(mirror.saw("/copy/api/v1/catalog.minisig"));
  EXPECT_GT(mirror.count(), before + 2);
  EXPECT_EQ(main.outside(), std::vector<std::string>{});
  EXPECT_EQ(mirror.outside(), std::vector<std::string>{});
}

// One store, two spellings of its address: the catalog kept under one is the other's too.
TEST(Subfolder, TheHostsLetterCaseMakesNoOtherStore) {
  TempDir d, card;
  Keygen(d / "store.key");
  Export(d, d / "store", d / "www");
  int port = 0;
  {
    FolderHost host("/shelf", d / "www");
    port = std::stoi(host.url().substr(host.url().rfind(':') + 1));
    auto r =
        pn::testing::RunSim({card.path(), "http://localhost:" + std::to_string(port) + "/shelf",
                             "idle assert-screen:catalog"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  auto off =
      pn::testing::RunSim({card.path(), "http://LocalHost:" + std::to_string(port) + "/shelf/",
                           "idle assert-screen:catalog assert-text:Offline"});
  EXPECT_EQ(off.status, 0) << off.out << off.err;
}

}  // namespace
}  // namespace pn
