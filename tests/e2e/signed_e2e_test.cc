// Signed catalogs, through the built playnook --sim and playnook-store: the catalog is used only
// when its signature verifies with a key of the settings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "base/hash.h"
#include "base/time.h"
#include "run.h"
#include "store/cache.h"
#include "store/signing.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

namespace fs = std::filesystem;
using pn::testing::DemoStore;
using pn::testing::Exists;
using pn::testing::Keygen;
using pn::testing::ReadText;
using pn::testing::RunHost;
using pn::testing::RunTool;
using pn::testing::TempDir;
using pn::testing::WriteText;

// Passes the store through, with one ROM hash of the catalog changed on the way.
class TamperingProxy {
 public:
  explicit TamperingProxy(const std::string& upstream) : up_(upstream) {
    s_.srv().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      auto r = up_.Get(req.path);
      if (!r) return;
      std::string body = r->body;
      if (req.path == "/api/v1/catalog") {
        auto at = body.find("\"sha256\": \"");
        if (at != std::string::npos) body[at + 11] = body[at + 11] == '0' ? '1' : '0';
      }
      res.status = r->status;
      res.set_content(body, r->get_header_value("Content-Type"));
    });
    s_.Start();
  }
  std::string url() const { return s_.url(); }

 private:
  httplib::Client up_;
  pn::testing::TestServer s_;
};

TEST(Signed, OnlyACatalogSignedWithAKeyOfTheSettingsIsUsed) {
  TempDir d;
  std::string store = d / "store";
  DemoStore demo(store);
  ASSERT_FALSE(demo.url().empty());
  std::string pub = Keygen(d / "store.key"), otherPub = Keygen(d / "other.key");
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"sign", store, "--key", d / "store.key"}).status, 0);
  std::string catalog = ReadText(store + "/catalog.json");
  std::string sig = ReadText(store + "/catalog.json.minisig");
  // The signature of the catalog before its last change.
  std::string older = catalog;
  older.replace(older.find("PlayNook Demo Shelf"), 19, "PlayNook Demo Shelf (old)");
  WriteText(store + "/catalog.json", older);
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"sign", store, "--key", d / "store.key"}).status, 0);
  std::string olderSig = ReadText(store + "/catalog.json.minisig");
  TamperingProxy proxy(demo.url());

  const std::string installs = "idle assert-screen:catalog x idle assert-installed:lantern-maze";
  const std::string refuses =
      "idle assert-screen:error assert-text:\"The catalog is not signed by this store's key\" x "
      "idle assert-screen:error";
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::function<void()> serve;  // lays the store out
    std::string script;
    bool viaProxy = false;
  } cases[] = {
      {"the right key", {pub}, [] {}, installs},
      {"two keys, rolled over", {otherPub, pub}, [] {}, installs},
      {"another key", {otherPub}, [] {}, refuses},
      {"no signature file", {pub}, [&] { fs::remove(store + "/catalog.json.minisig"); }, refuses},
      {"one byte of the catalog changed",
       {pub},
       [&] {
         std::string c = catalog;
         c[c.find("Lantern Maze")] = 'l';
         WriteText(store + "/catalog.json", c);
       },
       refuses},
      {"an older catalog's signature",
       {pub},
       [&] { WriteText(store + "/catalog.json.minisig", olderSig); },
       refuses},
      {"a ROM hash changed on the way", {pub}, [] {}, refuses, true},
      {"no keys, no signature", {}, [&] { fs::remove(store + "/catalog.json.minisig"); }, installs},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(store + "/catalog.json", catalog);
    WriteText(store + "/catalog.json.minisig", sig);
    c.serve();
    TempDir run;
    std::string keys;
    for (auto& k : c.keys) keys += (keys.empty() ? "\"" : ", \"") + k + "\"";
    WriteText(run / "playnook.json", "{\"store_keys\": [" + keys + "]}");
    auto r = pn::testing::RunSim({run.path(),
                                  c.viaProxy ? proxy.url() : demo.url(),
                                  c.script,
                                  {"--config", run / "playnook.json"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (c.script == refuses) {
      EXPECT_FALSE(Exists(run / "roms/Lantern Maze.gba"));
      EXPECT_FALSE(Exists(run / "data/installed.json") &&
                   ReadText(run / "data/installed.json").find("lantern") != std::string::npos);
    }
  }

  // The publisher's check: the signed store passes; a stale signature is reported as such.
  WriteText(store + "/catalog.json", catalog);
  WriteText(store + "/catalog.json.minisig", sig);
  auto ok = RunTool(pn::testing::kStoreBin, {"check", store, "--key", d / "store.key"});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  WriteText(store + "/catalog.json.minisig", olderSig);
  auto stale = RunTool(pn::testing::kStoreBin, {"check", store, "--key", pub});
  EXPECT_EQ(stale.status, 1);
  EXPECT_NE(stale.out.find("catalog: the signature is stale"), std::string::npos) << stale.out;
  fs::remove(store + "/catalog.json.minisig");
  auto none = RunTool(pn::testing::kStoreBin, {"check", store, "--key", pub});
  EXPECT_NE(none.out.find("catalog: no signature at /api/v1/catalog.minisig"), std::string::npos)
      << none.out;
}

// A signature is taken only for the document it names: app.json with its own valid signature,
// served as the catalog, is refused naming app.json, check says so too, and its signed time is
// not kept to lock out the publisher's catalog, signed in the same run of index.
TEST(Signed, ASignatureIsTakenOnlyForTheDocumentItNames) {
  TempDir d;
  std::string store = d / "store";
  DemoStore demo(store);
  ASSERT_FALSE(demo.url().empty());
  std::string pub = Keygen(d / "store.key");
  WriteText(store + "/app/0.2.0/linux-arm/playnook", "a build");
  auto index = RunTool(pn::testing::kStoreBin, {"index", store, "--key", d / "store.key"});
  ASSERT_EQ(index.status, 0) << index.out << index.err;
  const std::string catalog = ReadText(store + "/catalog.json"),
                    sig = ReadText(store + "/catalog.json.minisig");
  WriteText(store + "/catalog.json", ReadText(store + "/app.json"));
  WriteText(store + "/catalog.json.minisig", ReadText(store + "/app.json.minisig"));

  auto check = RunTool(pn::testing::kStoreBin, {"check", store, "--key", pub});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("catalog: signature: the signature is for app.json, not catalog.json"),
            std::string::npos)
      << check.out;
  WriteText(d / "playnook.json", "{\"store_keys\": [\"" + pub + "\"]}");
  auto sim = [&](const std::string& script) {
    return pn::testing::RunSim({d / "card", demo.url(), script, {"--config", d / "playnook.json"}});
  };
  auto r =
      sim("idle assert-screen:error assert-text:\"The catalog is not signed by this store's key\" "
          "assert-text:\"the signature is for app.json\"");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("catalog: the signature is for app.json, not catalog.json"),
            std::string::npos)
      << r.err;

  WriteText(store + "/catalog.json", catalog);
  WriteText(store + "/catalog.json.minisig", sig);
  // On linux/arm the build published is offered too, in the footer's place of the position.
  r = sim("idle assert-screen:catalog");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("catalog: 12 games from"), std::string::npos) << r.err;
  check = RunTool(pn::testing::kStoreBin, {"check", store, "--key", pub});
  EXPECT_EQ(check.status, 0) << check.out;
}

// A store that fails to send the signature (a 500) is a store that fails, not a forgery: the
// screen says it cannot reach the store, with the network's hints.
TEST(Signed, ASignatureTheStoreFailsToSendIsNoForgery) {
  TempDir d;
  std::string pub = Keygen(d / "store.key");
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/catalog", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"store": "S", "games": []})", "application/json");
  });
  s.srv().Get("/api/v1/catalog.minisig",
              [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  s.Start();
  WriteText(d / "playnook.json", "{\"store_keys\": [\"" + pub + "\"]}");
  auto r = pn::testing::RunSim({d / "card",
                                s.url(),
                                "idle assert-screen:error assert-text:\"Can't reach the store\"",
                                {"--config", d / "playnook.json"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A catalog kept on the card is checked again before it is shown, here with the store gone.
TEST(Signed, AKeptCatalogIsCheckedAgain) {
  TempDir d;
  std::string pub = Keygen(d / "store.key");
  std::string url;
  // Each card its own data folder.
  auto sim = [&](const std::string& card, bool keys, const std::string& script) {
    WriteText(d / "playnook.json", keys ? "{\"store_keys\": [\"" + pub + "\"]}" : "{}");
    return pn::testing::RunSim({card, url, script, {"--config", d / "playnook.json"}});
  };
  {
    DemoStore demo(d / "store");
    ASSERT_EQ(
        RunTool(pn::testing::kStoreBin, {"sign", d / "store", "--key", d / "store.key"}).status, 0);
    url = demo.url();
    // Kept once with its signature, once by a run that asked for none.
    EXPECT_EQ(sim(d / "signed", true, "idle assert-screen:catalog").status, 0);
    EXPECT_EQ(sim(d / "plain", false, "idle assert-screen:catalog").status, 0);
  }
  auto kept = sim(d / "signed", true, "idle assert-screen:catalog assert-text:Offline");
  EXPECT_EQ(kept.status, 0) << kept.out << kept.err;
  auto plain = sim(d / "plain", true, "idle assert-screen:error");
  EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_NE(plain.err.find("kept catalog: there is no signature: ignored"), std::string::npos)
      << plain.err;

  // Its bytes changed on the card, with a header that fits them: the signature no longer does.
  const std::string path = KeptCatalogPath(d / "signed/data");
  auto k = ReadKept(path, kCatalogLimit);
  ASSERT_TRUE(k) << k.error().text();
  size_t at = k->body.find("Lantern Maze");
  ASSERT_NE(at, std::string::npos);
  k->body[at] = 'l';
  WriteText(path, EncodeKept(*k));
  auto changed = sim(d / "signed", true, "idle assert-screen:error");
  EXPECT_EQ(changed.status, 0) << changed.out << changed.err;
  EXPECT_NE(changed.err.find("does not match the catalog: ignored"), std::string::npos)
      << changed.err;
}

// A port nothing listens on: connections to it are refused.
int DeadPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The main address is down: a signed store's catalog, pictures and ROMs come from its mirrors,
// a file missing on one from the next; an unsigned catalog is never taken from a mirror.
TEST(Signed, MirrorsStandInForADownStore) {
  TempDir d;
  std::string pub = Keygen(d / "store.key");
  DemoStore first(d / "m1"), second(d / "m2");
  ASSERT_FALSE(first.url().empty());
  ASSERT_FALSE(second.url().empty());
  for (const char* m : {"m1", "m2"}) {
    ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"sign", d / m, "--key", d / "store.key"}).status, 0);
  }
  fs::remove(d / "m1/roms/lantern-maze.gba");
  std::string main = "http://127.0.0.1:" + std::to_string(DeadPort());
  auto sim = [&](bool keys, const std::string& script) {
    WriteText(d / "playnook.json", "{\"mirrors\": [\"" + first.url() + "/\", \"" + second.url() +
                                       "\"]" +
                                       (keys ? ", \"store_keys\": [\"" + pub + "\"]}" : "}"));
    TempDir run;
    return pn::testing::RunSim({run.path(), main, script, {"--config", d / "playnook.json"}});
  };
  auto r = sim(true, "idle assert-screen:catalog x idle assert-installed:lantern-maze");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string m1 = first.url() + "/", m2 = second.url() + "/";
  std::string rom;  // the ROM's URL, its bytes' hash in a query
  auto cat = nlohmann::json::parse(ReadText(d / "m1/catalog.json"));
  for (auto& g : cat["games"]) {
    if (g["slug"] == "lantern-maze") rom = g["release"]["rom_url"];
  }
  ASSERT_TRUE(rom.starts_with("/api/v1/games/lantern-maze/rom?v=")) << rom;
  for (std::string line :
       {"store: /api/v1/catalog at " + main + "/: ", "store: /api/v1/catalog from " + m1,
        "store: /api/v1/catalog.minisig from " + m1,
        "store: /media/lantern-maze-thumb.png from " + m1,
        "store: " + rom + " at " + m1 + ": server said 404 Not Found",
        "store: " + rom + " from " + m2}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  // Without keys the catalog comes from the main address alone, which names the failure.
  auto plain = sim(false, "idle assert-screen:error assert-text:\"Can't reach the store\"");
  EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_EQ(plain.err.find(" from " + first.url()), std::string::npos) << plain.err;
}

// A catalog taken from a mirror keeps the mirror's validators for the mirror: the main store,
// back, is not asked "modified since" the mirror's later copy, and its newer catalog shows.
TEST(Signed, AMirrorsValidatorsStayWithTheMirror) {
  TempDir d;
  std::string pub = Keygen(d / "store.key");
  std::map<std::string, std::string> catalog, sig;
  for (std::string v : {"1", "2"}) {
    WriteText(d / "store/catalog.json",
              R"({"store": "S", "games": [{"slug": "alpha", "title": "Alpha", "release": )"
              R"({"size": 10, "sha256": ")" +
                  std::string(64, v[0]) + R"(", "version": "v)" + v + R"(.0"}}]})");
    ASSERT_EQ(
        RunTool(pn::testing::kStoreBin, {"sign", d / "store", "--key", d / "store.key"}).status, 0);
    catalog[v] = ReadText(d / "store/catalog.json");
    sig[v] = ReadText(d / "store/catalog.json.minisig");
  }
  // Each serves one version; the main store answers 304 to any If-Modified-Since, as a server
  // whose file is older than the date asked about does.
  auto serve = [&](pn::testing::TestServer& s, const std::string& v, const char* modified,
                   bool honour) {
    s.srv().Get("/api/v1/catalog",
                [&, v, modified, honour](const httplib::Request& req, httplib::Response& res) {
                  if (honour && req.has_header("If-Modified-Since")) {
                    res.status = 304;
                    return;
                  }
                  res.set_header("Last-Modified", modified);
                  res.set_content(catalog[v], "application/json");
                });
    s.srv().Get("/api/v1/catalog.minisig", [&, v](const httplib::Request&, httplib::Response& res) {
      res.set_content(sig[v], "application/octet-stream");
    });
  };
  pn::testing::TestServer mirror;
  serve(mirror, "1", "Wed, 16 Dec 2026 12:00:00 GMT", false);
  mirror.Start();
  const int port = DeadPort();
  const std::string main = "http://127.0.0.1:" + std::to_string(port);
  WriteText(d / "playnook.json",
            "{\"mirrors\": [\"" + mirror.url() + "\"], \"store_keys\": [\"" + pub + "\"]}");
  auto sim = [&](const std::string& script) {
    return pn::testing::RunSim({d / "card", main, script, {"--config", d / "playnook.json"}});
  };
  auto r = sim("idle assert-screen:catalog assert-text:v1.0");
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  pn::testing::TestServer back;
  serve(back, "2", "Tue, 15 Dec 2026 12:00:00 GMT", true);
  back.Start(port);
  ASSERT_EQ(back.port(), port);
  r = sim("idle assert-screen:catalog assert-text:v2.0");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The key id minisign gives a public key file in its comment.
std::string IdOf(const std::string& pubFile) {
  std::string f = ReadText(pubFile);
  size_t at = f.find("public key ");
  return at == std::string::npos ? "?" : f.substr(at + 11, f.find('\n', at) - at - 11);
}

std::string LastLine(const std::string& file) {
  std::string f = ReadText(file);
  while (!f.empty() && f.back() == '\n') f.pop_back();
  return f.substr(f.rfind('\n') + 1);
}

// minisign checks what playnook-store signs; the client and check take what minisign signs,
// prehashed and in its legacy form; a wrong key is named with both ids.
TEST(Signed, MinisignAndPlaynookStoreVerifyEachOther) {
  TempDir d;
  std::string ours = Keygen(d / "ours.key");
  auto gen = RunHost("minisign", {"-G", "-W", "-p", d / "m.pub", "-s", d / "m.key"});
  ASSERT_EQ(gen.status, 0) << gen.out << gen.err;
  DemoStore demo(d / "store");
  ASSERT_FALSE(demo.url().empty());
  const std::string cat = d / "store/catalog.json";

  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"sign", d / "store", "--key", d / "ours.key"}).status,
            0);
  auto v = RunHost("minisign", {"-V", "-m", cat, "-p", d / "ours.key.pub"});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  EXPECT_NE(v.out.find("\tfile:catalog.json"), std::string::npos) << v.out;

  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::vector<std::string> args = {"-S", "-s", d / "m.key", "-m", cat};
    if (legacy) args.push_back("-l");
    ASSERT_EQ(RunHost("minisign", args).status, 0);
    auto c = RunTool(pn::testing::kStoreBin, {"check", d / "store", "--key", d / "m.pub"});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    TempDir run;
    WriteText(run / "playnook.json", "{\"store_keys\": [\"" + LastLine(d / "m.pub") + "\"]}");
    auto r = pn::testing::RunSim({run.path(),
                                  demo.url(),
                                  "idle assert-screen:catalog",
                                  {"--config", run / "playnook.json"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  auto wrong = RunTool(pn::testing::kStoreBin, {"check", d / "store", "--key", ours});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.out.find("signed by key " + IdOf(d / "m.pub") + ", which is not in store_keys (" +
                           IdOf(d / "ours.key.pub") + ")"),
            std::string::npos)
      << wrong.out;
}

// Keys as minisign makes them without a password (its checksum left zero) sign with sign and
// index, for minisign, check (its public key file or line) and the client.
TEST(Signed, KeysMinisignMakesSign) {
  TempDir d;
  auto gen = RunHost("minisign", {"-G", "-W", "-p", d / "m.pub", "-s", d / "m.key"});
  ASSERT_EQ(gen.status, 0) << gen.out << gen.err;
  DemoStore demo(d / "store");
  ASSERT_FALSE(demo.url().empty());
  const std::string cat = d / "store/catalog.json";
  WriteText(d / "playnook.json", "{\"store_keys\": [\"" + LastLine(d / "m.pub") + "\"]}");

  for (const char* cmd : {"sign", "index"}) {
    SCOPED_TRACE(cmd);
    std::string before = Exists(cat + ".minisig") ? ReadText(cat + ".minisig") : "";
    auto s = RunTool(pn::testing::kStoreBin, {cmd, d / "store", "--key", d / "m.key"});
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_NE(ReadText(cat + ".minisig"), before);
    auto v = RunHost("minisign", {"-V", "-m", cat, "-p", d / "m.pub"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    for (std::string key : {d / "m.pub", LastLine(d / "m.pub")}) {
      auto c = RunTool(pn::testing::kStoreBin, {"check", d / "store", "--key", key});
      EXPECT_EQ(c.status, 0) << key << "\n" << c.out << c.err;
    }
    TempDir run;
    auto r = pn::testing::RunSim(
        {run.path(), demo.url(), "idle assert-screen:catalog", {"--config", d / "playnook.json"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// A key minisign encrypted signs once its password is typed on the terminal; a wrong one signs
// nothing, and without a terminal sign says how else to sign.
TEST(Signed, AnEncryptedKeySignsWithItsPassword) {
  TempDir d;
  auto gen = RunHost(
      "sh", {"-c", "printf 'pw\\npw\\n' | minisign -G -p \"$0.pub\" -s \"$0\"", d / "e.key"});
  ASSERT_EQ(gen.status, 0) << gen.out << gen.err;
  WriteText(d / "store/catalog.json", R"({"store": "S", "games": []})");
  const std::string cat = d / "store/catalog.json";
  // playnook-store sign under a terminal that script gives it, the password typed into it.
  auto typed = [&](const std::string& password) {
    return RunHost("sh",
                   {"-c",
                    "printf '%s\\n' \"$1\" | script -qec \"$0 sign '$2/store' --key '$2/e.key'\" "
                    "/dev/null",
                    pn::testing::Command(pn::testing::kStoreBin), password, d.path()});
  };
  auto wrong = typed("nope");
  EXPECT_NE(wrong.out.find("e.key: signing key: wrong password"), std::string::npos) << wrong.out;
  EXPECT_FALSE(Exists(cat + ".minisig"));

  auto right = typed("pw");
  EXPECT_NE(right.out.find("signed " + cat), std::string::npos) << right.out;
  auto v = RunHost("minisign", {"-V", "-m", cat, "-p", d / "e.key.pub"});
  EXPECT_EQ(v.status, 0) << v.out << v.err;

  std::string sig = ReadText(cat + ".minisig");
  auto s = RunTool(pn::testing::kStoreBin, {"sign", d / "store", "--key", d / "e.key"});
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.err.find("signing key: encrypted with a password; make one with minisign -G -W, or "
                       "sign with minisign -Sm catalog.json and publish its .minisig"),
            std::string::npos)
      << s.err;
  EXPECT_EQ(ReadText(cat + ".minisig"), sig);
}

// A store whose catalog and signature the test swaps between runs, with Alpha's ROM at each
// version; the ROM route counts its requests.
class SwappedStore {
 public:
  SwappedStore() {
    s_.srv().Get("/api/v1/catalog", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard l(mu_);
      res.set_content(catalog_, "application/json");
    });
    s_.srv().Get("/api/v1/catalog.minisig",
                 [this](const httplib::Request&, httplib::Response& res) {
                   std::lock_guard l(mu_);
                   res.set_content(sig_, "text/plain");
                 });
    s_.srv().Get("/api/v1/games/alpha/rom",
                 [this](const httplib::Request&, httplib::Response& res) {
                   std::lock_guard l(mu_);
                   ++roms_;
                   res.set_content(rom_, "application/octet-stream");
                 });
  }
  void Start(int port = 0) { s_.Start(port); }
  void Stop() { s_.Stop(); }
  std::string url() const { return s_.url(); }
  void Serve(std::string catalog, std::string sig, std::string rom = "") {
    std::lock_guard l(mu_);
    catalog_ = std::move(catalog), sig_ = std::move(sig), rom_ = std::move(rom);
  }
  int Roms() {
    std::lock_guard l(mu_);
    return roms_;
  }

 private:
  std::mutex mu_;
  std::string catalog_, sig_, rom_;
  int roms_ = 0;
  pn::testing::TestServer s_;  // last: stops before what its handlers use goes
};

// The publisher's catalog of Alpha at a version, signed with key in dir; empty sha for a
// release without one. Gives the catalog and its signature.
std::pair<std::string, std::string> SignAlpha(const std::string& dir, const std::string& key,
                                              const std::string& version, const std::string& rom,
                                              const std::string& store = "S") {
  WriteText(dir + "/catalog.json",
            R"({"store": ")" + store +
                R"(", "games": [{"slug": "alpha", "title": "Alpha", "release": {"version": ")" +
                version + R"(", "filename": "Alpha.gba", "size": )" + std::to_string(rom.size()) +
                R"(, "sha256": ")" + Sha256Hex(rom) + R"("}}]})");
  auto r = RunTool(pn::testing::kStoreBin, {"sign", dir, "--key", key});
  EXPECT_EQ(r.status, 0) << r.err;
  return {ReadText(dir + "/catalog.json"), ReadText(dir + "/catalog.json.minisig")};
}

// An older catalog with its own valid signature, replayed by the store or by a mirror, is
// refused: what is kept and installed stays, update all offers nothing. A newer catalog that
// lists the older version again is taken.
TEST(Signed, AnOlderCatalogIsRefused) {
  TempDir d;
  std::string pub = Keygen(d / "k");
  auto [cat1, sig1] = SignAlpha(d / "pub", d / "k", "v1.0", "ROM v1");
  auto [cat2, sig2] = SignAlpha(d / "pub", d / "k", "v2.0", "ROM v2");
  auto [cat3, sig3] = SignAlpha(d / "pub", d / "k", "v1.0", "ROM v1", "S (v2.0 withdrawn)");
  const int port = DeadPort();
  SwappedStore main, mirror;
  main.Start(port);
  mirror.Start();
  WriteText(d / "playnook.json",
            "{\"store_keys\": [\"" + pub + "\"], \"mirrors\": [\"" + mirror.url() + "\"]}");
  auto sim = [&](const std::string& script) {
    return pn::testing::RunSim({d / "card",
                                "http://127.0.0.1:" + std::to_string(port),
                                script,
                                {"--config", d / "playnook.json"}});
  };
  main.Serve(cat2, sig2, "ROM v2");
  auto r = sim("idle x idle assert-installed:alpha");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string kept = ReadText(KeptCatalogPath(d / "card/data"));

  struct {
    const char* name;
    bool viaMirror;
  } replays[] = {{"the store", false}, {"a mirror", true}};
  for (auto& c : replays) {
    SCOPED_TRACE(c.name);
    if (c.viaMirror) {
      main.Stop();
      mirror.Serve(cat1, sig1, "ROM v1");
    } else {
      main.Serve(cat1, sig1, "ROM v1");
    }
    r =
        sim("idle assert-screen:catalog assert-text:\"Older catalog refused\" assert-text:v2.0 "
            "start assert-screen:catalog idle assert-queue:0");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("signed at"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(d / "card/roms/Alpha.gba"), "ROM v2");
    EXPECT_EQ(ReadText(KeptCatalogPath(d / "card/data")), kept);
  }
  main.Start(port);
  // Turning the cache off forgets the kept catalog, not the newest signed time.
  WriteText(d / "off.json", "{\"store_keys\": [\"" + pub + "\"], \"cache\": false}");
  main.Serve(cat1, sig1, "ROM v1");
  r = pn::testing::RunSim({d / "card",
                           main.url(),
                           "idle assert-screen:error assert-text:\"The store's catalog is older "
                           "than the one PlayNook already has\"",
                           {"--config", d / "off.json"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(main.Roms() + mirror.Roms(), 1);

  main.Serve(cat3, sig3, "ROM v1");
  r = sim("idle assert-text:UPDATE a assert-text:\"you have v2.0, the store has v1.0\"");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// sign and index never write a time older than the signature they replace, nor one more than a
// day ahead of their clock: after a signature at the furthest time there is, the present time.
TEST(Signed, SigningFollowsTheOldTimeOnlyWithinADay) {
  TempDir d;
  Keygen(d / "k");
  const std::string secret = ReadText(d / "k");
  WriteText(d / "store/app/0.2.0/linux-arm/playnook", "a build");
  WriteText(d / "store/catalog.json", R"({"store": "S", "games": []})");
  const int64_t now = Time::Now().sec;
  struct {
    const char* name;
    int64_t before;
    bool follows;  // signed a second after it; otherwise at the present time
  } cases[] = {
      {"an hour ahead", now + 3600, true},
      {"the furthest time there is", std::numeric_limits<int64_t>::max(), false},
  };
  for (auto& c : cases) {
    for (const char* cmd : {"sign", "index"}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(cmd);
      const std::string file = std::string(cmd) == "sign" ? "catalog.json" : "app.json";
      const std::string path = d / "store/" + file, sigPath = path + ".minisig";
      if (!Exists(path)) WriteText(path, "{}");
      WriteText(sigPath, *SignData(secret, "old", TrustedComment(c.before, file)));
      auto r = RunTool(pn::testing::kStoreBin, {cmd, d / "store", "--key", d / "k"});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      auto at = SignedTimestamp(ReadText(sigPath));
      ASSERT_TRUE(at);
      if (c.follows) {
        EXPECT_EQ(*at, c.before + 1);
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_GE(*at, now);
        EXPECT_LE(*at, Time::Now().sec);
        EXPECT_NE(r.err.find(file + ".minisig was signed at " + std::to_string(c.before) +
                             ", more than a day ahead of this machine's clock"),
                  std::string::npos)
            << r.err;
      }
    }
  }
}

// A signed catalog vouches for a ROM by its hash: sign refuses a release without one, and one
// signed so by hand cannot be installed.
TEST(Signed, AReleaseWithoutAHashIsNeverInstalled) {
  TempDir d;
  auto gen = RunHost("minisign", {"-G", "-W", "-p", d / "m.pub", "-s", d / "m.key"});
  ASSERT_EQ(gen.status, 0) << gen.out << gen.err;
  WriteText(d / "store/catalog.json",
            R"({"store": "S", "games": [{"slug": "alpha", "title": "Alpha", "release":
               {"version": "1", "filename": "Alpha.gba", "size": 6}}]})");
  auto sign = RunTool(pn::testing::kStoreBin, {"sign", d / "store", "--key", d / "m.key"});
  EXPECT_EQ(sign.status, 1);
  EXPECT_NE(sign.err.find("alpha: release has no sha256"), std::string::npos) << sign.err;
  EXPECT_FALSE(Exists(d / "store/catalog.json.minisig"));
  WriteText(d / "store/bad/catalog.json", "{\"games\": [");
  sign = RunTool(pn::testing::kStoreBin, {"sign", d / "store/bad", "--key", d / "m.key"});
  EXPECT_EQ(sign.status, 1);
  EXPECT_NE(sign.err.find("bad catalog JSON"), std::string::npos) << sign.err;

  ASSERT_EQ(RunHost("minisign", {"-S", "-s", d / "m.key", "-m", d / "store/catalog.json"}).status,
            0);
  SwappedStore s;
  s.Start();
  s.Serve(ReadText(d / "store/catalog.json"), ReadText(d / "store/catalog.json.minisig"), "ROM v1");
  WriteText(d / "playnook.json", "{\"store_keys\": [\"" + LastLine(d / "m.pub") + "\"]}");
  auto r = pn::testing::RunSim(
      {d / "card",
       s.url(),
       "idle x idle assert-screen:error assert-text:\"This release has no checksum in the signed "
       "catalog\" assert-not-installed:alpha",
       {"--config", d / "playnook.json"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(s.Roms(), 0);
  EXPECT_FALSE(Exists(d / "card/roms/Alpha.gba"));
}

// The key file is the owner's alone and never written over.
TEST(Signed, KeygenGuardsItsKey) {
  TempDir d;
  std::string pub = Keygen(d / "k");
  EXPECT_EQ(pub.rfind("RW", 0), 0u) << pub;
  // The public key beside it, as minisign writes and reads one.
  std::string pubFile = ReadText(d / "k.pub");
  EXPECT_EQ(pubFile.rfind("untrusted comment: minisign public key ", 0), 0u) << pubFile;
  EXPECT_NE(pubFile.find("\n" + pub + "\n"), std::string::npos) << pubFile;
  EXPECT_EQ(fs::status(d / "k").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string before = ReadText(d / "k");
  auto again = RunTool(pn::testing::kStoreBin, {"keygen", d / "k"});
  EXPECT_NE(again.status, 0);
  EXPECT_EQ(ReadText(d / "k"), before);
}

}  // namespace
}  // namespace pn
