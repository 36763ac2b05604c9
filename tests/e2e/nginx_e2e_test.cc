// The client against Debian's nginx serving an exported store: HTTP with gzip, HTTPS with a
// private CA given through ca_file, and a redirect.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/images.h"
#include "run.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::ReadText;
using pn::testing::RunTool;
using pn::testing::TempDir;
using pn::testing::WriteText;

// Both tests look for execute permission here before anything else and skip without it. The child
// process runs this exact path, with no search through PATH.
constexpr const char* kNginx = "/usr/sbin/nginx";

// nginx in the foreground with a configuration of its own, serving www on two loopback ports.
class Nginx {
 public:
  // Picks the ports, writes the configuration, starts nginx and returns once the HTTP port
  // accepts, nginx has ended, or 500 tries 20 ms apart (about 10 s) have passed. It reports
  // nothing itself, so a test must ask running() before using url().
  Nginx(const std::string& dir, const std::string& www, const std::string& cert,
        const std::string& key)
      : dir_(dir) {
    http_ = pn::testing::DeadPort();
    // Nothing holds the first port yet, so the second call may name it again; nginx could not
    // listen on one port both with and without TLS.
    do https_ = pn::testing::DeadPort();
    while (https_ == http_);
    // As root the master drops its workers to nobody, as on a real host.
    std::string user = geteuid() == 0 ? "user nobody nogroup;\n" : "";
    // "daemon off" keeps the nginx master in the forked process, so pid_ is the one to signal and
    // wait for. The temp paths lie under dir, so a user other than root can write them. The tests
    // search the access log for the pn format, as in "pn /api/v1/catalog 200 gzip"; changing it
    // means changing their strings.
    WriteText(dir + "/nginx.conf", user + R"(daemon off;
worker_processes 1;
pid )" + dir + R"(/nginx.pid;
error_log )" + dir + R"(/error.log;
events { worker_connections 64; }
http {
  types { application/json json; image/png png; image/jpeg jpg jpeg; image/gif gif; }
  default_type application/octet-stream;
  log_format pn 'pn $request_uri $status $sent_http_content_encoding';
  access_log )" + dir + R"(/access.log pn;
  client_body_temp_path )" + dir + R"(/tmp-body;
  proxy_temp_path )" + dir + R"(/tmp-proxy;
  fastcgi_temp_path )" + dir + R"(/tmp-fastcgi;
  uwsgi_temp_path )" + dir + R"(/tmp-uwsgi;
  scgi_temp_path )" + dir + R"(/tmp-scgi;
  gzip on;
  gzip_types application/json;
  server {
    listen 127.0.0.1:)" + std::to_string(http_) +
                                       R"(;
    listen 127.0.0.1:)" + std::to_string(https_) +
                                       R"( ssl;
    ssl_certificate )" + cert + R"(;
    ssl_certificate_key )" + key + R"(;
    root )" + www + R"(;
    location = /api/v1/catalog { default_type application/json; }
    location /legacy/ { rewrite ^/legacy/(.*)$ /$1 permanent; }
  }
}
)");
    pid_ = fork();
    if (pid_ == 0) {
      if (!freopen((dir + "/nginx.out").c_str(), "w", stderr)) _exit(126);
      execl(kNginx, "nginx", "-p", (dir + "/").c_str(), "-c", (dir + "/nginx.conf").c_str(), "-e",
            (dir + "/error.log").c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 500 && !Accepting(); ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }
  std::string url(bool tls) const {
    return tls ? "https://127.0.0.1:" + std::to_string(https_)
               : "http://127.0.0.1:" + std::to_string(http_);
  }
  std::string log() const { return ReadText(dir_ + "/access.log"); }
  std::string errors() const {
    return ReadText(dir_ + "/nginx.out") + ReadText(dir_ + "/error.log");
  }

 private:
  bool Accepting() const { return pn::testing::Accepts(http_); }
  std::string dir_;
  int http_ = 0, https_ = 0;
  pid_t pid_ = -1;
};

class NginxTest : public ::testing::Test {
 protected:
  // A fixture member outlives the locals of a test body, so nginx is stopped before this directory
  // object is destroyed.
  TempDir d;
  // A card of its own for each name.
  std::vector<std::string> Sim(const std::string& server, const std::string& name,
                               const std::string& script) {
    // Using a name twice gives the same card again, which is how the second test gets its second
    // start.
    return pn::testing::SimArgs{d / name, server, script}.Args();
  }
};

TEST_F(NginxTest, BrowsesInstallsAndDeletesThroughAnExportedStore) {
  if (access(kNginx, X_OK) != 0)
    GTEST_SKIP() << "nginx is not installed (scripts/deps.sh installs it)";
  chmod(d.path().c_str(), 0755);  // nginx's worker runs as nobody
  const std::string store = d / "store", www = d / "www";
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"demo", store}).status, 0);
  // The first row's ROM moved (the old path redirects), the second row's hash is wrong.
  auto cat = nlohmann::json::parse(ReadText(store + "/catalog.json"));
  // ROMs are named with their bytes' hash in a query, which nginx serves as the file.
  std::string mossRom;
  for (auto& g : cat["games"]) {
    if (g["slug"] == "lantern-maze") g["release"]["rom_url"] = "/legacy/roms/lantern-maze.gba";
    if (g["slug"] == "moss-knight") {
      g["release"]["sha256"] = std::string(64, 'a');
      mossRom = g["release"]["rom_url"];
    }
  }
  ASSERT_TRUE(mossRom.starts_with("/api/v1/games/moss-knight/rom?v=")) << mossRom;
  WriteText(store + "/catalog.json", cat.dump(2));
  auto ex = RunTool(pn::testing::kStoreBin, {"export", store, www});
  ASSERT_EQ(ex.status, 0) << ex.out << ex.err;

  auto ca = pn::testing::MakeCert("PlayNook Test CA", nullptr, true, -1, 30);
  auto leaf = pn::testing::MakeCert("127.0.0.1", &ca, false, -1, 30);
  std::filesystem::create_directories(d / "client");
  pn::testing::WritePem(ca, d / "client/ca.pem", "");
  pn::testing::WritePem(leaf, d / "server.pem", d / "server.key");
  pn::testing::FreeCert(ca);
  pn::testing::FreeCert(leaf);
  WriteText(d / "client/playnook.json", R"({"ca_file": "ca.pem"})");

  Nginx nginx(d / "nginx", www, d / "server.pem", d / "server.key");
  ASSERT_TRUE(nginx.running()) << nginx.errors();

  auto http = RunTool(
      pn::testing::kPlaynookBin,
      Sim(nginx.url(false), "http",
          "idle assert-screen:catalog wait:300 idle shot:http "
          "x idle assert-screen:done assert-installed:lantern-maze "
          "a assert-screen:details y assert-screen:confirm a assert-not-installed:lantern-maze "
          "b assert-screen:catalog down x idle assert-screen:error "
          "assert-text:\"checksum mismatch\" assert-not-installed:moss-knight"));
  EXPECT_EQ(http.status, 0) << http.out << http.err;
  std::string log = nginx.log();
  for (const std::string& line :
       {std::string("pn /api/v1/catalog 200 gzip\n"),
        std::string("pn /media/lantern-maze-thumb.png 200"),
        std::string("pn /media/lantern-maze-cover.png 200"),
        std::string("pn /legacy/roms/lantern-maze.gba 301"),
        std::string("pn /roms/lantern-maze.gba 200"), "pn " + mossRom + " 200"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }

  auto https = RunTool(pn::testing::kPlaynookBin, [&] {
    auto a = Sim(nginx.url(true), "https",
                 "idle assert-screen:catalog wait:300 idle shot:https "
                 "x idle assert-screen:done assert-installed:lantern-maze");
    a.insert(a.end(), {"--config", d / "client/playnook.json"});
    return a;
  }());
  EXPECT_EQ(https.status, 0) << https.out << https.err;
  // Without the store's CA the same server is refused.
  auto untrusted = RunTool(
      pn::testing::kPlaynookBin,
      Sim(nginx.url(true), "untrusted", "idle assert-screen:error assert-text:certificate"));
  EXPECT_EQ(untrusted.status, 0) << untrusted.out << untrusted.err;

  // check reads the hosted store as the handheld does: the one wrong hash is all it finds.
  auto chk =
      RunTool(pn::testing::kStoreBin, {"check", nginx.url(true), "--ca-file", d / "client/ca.pem"});
  EXPECT_EQ(chk.status, 1) << chk.out << chk.err;
  EXPECT_EQ(chk.out.rfind("moss-knight: rom_url " + mossRom + ": checksum mismatch: ", 0), 0u)
      << chk.out;
  EXPECT_NE(chk.out.find("12 games, 12 ROMs, 42 pictures checked: 1 problem\n"), std::string::npos)
      << chk.out;

  // The pictures arrived over both: the catalog looks as it does from playnook-store serve.
  pn::testing::StoreProcess own(pn::testing::kStoreBin, store);
  auto ref = RunTool(pn::testing::kPlaynookBin,
                     Sim(own.url(), "own", "idle assert-screen:catalog wait:300 idle shot:own"));
  ASSERT_EQ(ref.status, 0) << ref.out << ref.err;
  auto want = DecodeImage(ReadText(d / "own/shots/own.png"));
  ASSERT_TRUE(want);
  for (const char* name : {"http", "https"}) {
    auto got = DecodeImage(ReadText(d / (name + ("/shots/" + std::string(name) + ".png"))));
    ASSERT_TRUE(got) << name;
    EXPECT_TRUE(got->Pix == want->Pix) << name << ": the catalog differs from the reference";
  }
}

// A second start asks nginx only whether anything changed: the catalog and every picture shown
// are answered 304, nothing is sent whole again.
TEST_F(NginxTest, SecondStartIsAnsweredNotModified) {
  if (access(kNginx, X_OK) != 0)
    GTEST_SKIP() << "nginx is not installed (scripts/deps.sh installs it)";
  chmod(d.path().c_str(), 0755);
  const std::string store = d / "store", www = d / "www";
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"demo", store}).status, 0);
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"export", store, www}).status, 0);
  auto ca = pn::testing::MakeCert("PlayNook Test CA", nullptr, true, -1, 30);
  // The plain HTTP address is used here, but the configuration's TLS port still needs a
  // certificate and key, so the self-signed one serves.
  pn::testing::WritePem(ca, d / "server.pem", d / "server.key");
  pn::testing::FreeCert(ca);
  Nginx nginx(d / "nginx", www, d / "server.pem", d / "server.key");
  ASSERT_TRUE(nginx.running()) << nginx.errors();

  const std::string script = "idle assert-screen:catalog wait:300 idle down down idle";
  auto first = RunTool(pn::testing::kPlaynookBin, Sim(nginx.url(false), "twice", script));
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  // Both runs write to one access log; its length now marks where the second run's lines begin.
  size_t firstEnd = nginx.log().size();
  // The added assertion comes before the first idle, so the catalog has to be on screen from the
  // card without waiting for the network.
  auto second = RunTool(pn::testing::kPlaynookBin,
                        Sim(nginx.url(false), "twice", "assert-screen:catalog " + script));
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  std::string log = nginx.log().substr(firstEnd);
  EXPECT_NE(log.find("pn /api/v1/catalog 304"), std::string::npos) << log;
  EXPECT_NE(log.find("pn /media/lantern-maze-thumb.png 304"), std::string::npos) << log;
  // The format puts a space before the status, so this finds a 200 for any request of the second
  // run.
  EXPECT_EQ(log.find(" 200"), std::string::npos) << "nothing sent whole again\n" << log;
}

}  // namespace
}  // namespace pn
