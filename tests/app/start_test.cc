// Start-up: the catalog's arrival and what blocks it.
#include <gtest/gtest.h>

#include <filesystem>

#include "apptest.h"
#include "store/cache.h"
#include "store/signing.h"

namespace pn {
namespace {

using pn::testing::AppFixture;
using pn::testing::TestStore;

TEST(App, NoServerShowsNotConfigured) {
  AppFixture f;
  App& a = f.Make();
  a.Start();
  EXPECT_EQ(a.Screen(), "error");
  ASSERT_TRUE(a.err());
  EXPECT_EQ(a.err()->title, "Not configured");
  EXPECT_EQ(a.err()->msg, "no server configured (set \"server\" in playnook.json)");
  EXPECT_EQ(a.err()->hints,
            (std::vector<std::string>{"Edit playnook.json next to the app",
                                      "Example: \"server\": \"http://192.168.1.10:8080\""}));
  EXPECT_EQ(a.Pending(), 0);
  EXPECT_TRUE(f.Drew("Not configured"));
  f.Press("a");
  EXPECT_TRUE(a.Quit());
}

// The store answered, but what came is no catalog: the user is told so, with what its publisher
// can do, not sent to look at the Wi-Fi.
TEST(App, DamagedCatalogHasItsOwnScreen) {
  const std::string good = R"({"store": "Shelf", "games": [{"slug": "a", "title": "A"}]})";
  TestStore store;
  AppFixture f(store.url());
  App& a = f.Make();
  bool started = false;
  for (const std::string& bad : {good + "GARBAGE <html>", good.substr(0, 30)}) {
    store.SetCatalogBody(bad);
    if (started)
      f.Press("a");  // retry
    else
      a.Start();
    started = true;
    f.Drain();
    ASSERT_EQ(a.Screen(), "error") << bad;
    EXPECT_EQ(a.err()->title, "The catalog is damaged");
    EXPECT_EQ(a.err()->msg.rfind("bad catalog JSON: ", 0), 0u) << a.err()->msg;
    EXPECT_EQ(a.err()->hints, (std::vector<std::string>{
                                  "The store answered, but its catalog does not read",
                                  "Its publisher can find the fault with playnook-store check"}));
  }
  store.SetCatalogBody(good);
  f.Press("a");
  f.Drain();
  EXPECT_EQ(a.Screen(), "catalog");
}

TEST(App, CatalogArrivesAndRetryAfterFailure) {
  TestStore store;
  store.SetCatalogBody("", 500);
  AppFixture f(store.url());
  App& a = f.Make();
  a.Start();
  EXPECT_EQ(a.Screen(), "loading");
  EXPECT_EQ(a.Pending(), 1);
  f.Drain();
  EXPECT_EQ(a.Screen(), "error");
  EXPECT_EQ(a.err()->title, "Can't reach the store");
  EXPECT_EQ(a.err()->msg, "server said 500 Internal Server Error for /api/v1/catalog");
  store.SetCatalogBody(R"({"store": "Shelf", "games": [{"slug": "a", "title": "A"}]})");
  f.Press("a");
  EXPECT_EQ(a.Screen(), "loading");
  EXPECT_EQ(a.Pending(), 1);
  f.Drain();
  EXPECT_EQ(a.Screen(), "catalog");
  EXPECT_NE(f.Log().find("catalog: 1 games from \"Shelf\"\n"), std::string::npos);
}

// A ledger that cannot be read does not keep the program from starting: its own screen says
// what to check, A browses the store, B leaves.
TEST(App, UnreadableLedgerHasItsOwnScreen) {
  AppFixture f;
  std::filesystem::create_directories(f.dir / "data/installed.json");
  App& a = f.Make();
  a.Start();
  ASSERT_EQ(a.Screen(), "error");
  EXPECT_EQ(a.err()->title, "Can't read the install records");
  EXPECT_NE(a.err()->msg.find("is a directory"), std::string::npos) << a.err()->msg;
  EXPECT_EQ(a.err()->hints[0], "Check installed.json in the data folder");
  EXPECT_NE(f.Log().find("installed.json: read "), std::string::npos);
  f.Press("a");
  EXPECT_EQ(a.err()->title, "Not configured");  // the next step of the start: the catalog
  EXPECT_TRUE(std::filesystem::is_directory(f.dir / "data/installed.json"));
  AppFixture g;
  std::filesystem::create_directories(g.dir / "data/installed.json");
  g.Make().Start();
  g.Press("b");
  EXPECT_TRUE(g.app->Quit());
}

// Store keys that cannot be read refuse every catalog on a screen that names the setting and the
// file: the store's unsigned catalog is not asked for, nor the one kept on the card shown.
TEST(App, UnreadableStoreKeysShowNoCatalog) {
  std::string key = *PublicKeyLine(*NewSecretKey());
  std::string q = "\"" + key + "\"";
  struct {
    std::string json;
    std::string msg;  // "": the settings read, and the kept catalog shows
  } cases[] = {
      {"{}", ""},
      {"{\"store_keys\": {\"main\": " + q + "}}",
       "playnook.json: store_keys is an object, not a list of keys"},
      {"{\"store_keys\": " + q + "}", "playnook.json: store_keys is a string, not a list of keys"},
      {"{\"store_keys\": [" + q + ", 5]}",
       "playnook.json: store_keys: item 2 is a number, not a key"},
      {"{\"store_keys\": [\"" + key.substr(0, key.size() - 4) + "\"]}",  // cut short
       "playnook.json: store_keys: item 1 is not a public key"},
      {"{\"store_key\": [" + q + "]}",
       "playnook.json: unknown setting store_key: did you mean store_keys?"},
  };
  TestStore store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    AppFixture f;
    // An earlier run without keys kept the store's unsigned catalog.
    f.Browse(store, pn::testing::MakeCatalog(1));
    std::string path = f.dir / "playnook.json";
    pn::testing::WriteText(path, c.json);
    Config file = Resolve(LoadFileConfig(path).first, {}, f.dir.path(), FileExists);
    f.cfg.StoreKeys = file.StoreKeys;
    f.cfg.Problems = file.Problems;
    App& a = f.Make();
    a.Start();
    f.KeptRead();
    if (c.msg.empty()) {
      EXPECT_EQ(a.Screen(), "catalog");
      EXPECT_TRUE(f.Drew("Game A"));
      EXPECT_EQ(a.Pending(), 2);  // the store asked whether it changed, the card looked at
      continue;
    }
    EXPECT_EQ(a.Pending(), 0);  // nothing asked of the store
    f.Drain();
    ASSERT_EQ(a.Screen(), "error");
    EXPECT_EQ(a.err()->title, "PlayNook's settings are wrong");
    EXPECT_EQ(a.err()->msg, c.msg);
    EXPECT_EQ(a.err()->hints,
              (std::vector<std::string>{"Edit playnook.json next to the app",
                                        "Until it reads, no catalog is fetched or shown"}));
    EXPECT_TRUE(f.Drew("PlayNook's settings are wrong"));
    std::string drawn;  // the message's lines as one
    for (const std::string& t : a.frame().texts) drawn += t + " ";
    EXPECT_NE(drawn.find(c.msg + " "), std::string::npos) << drawn;
    EXPECT_FALSE(f.Shown("Game A"));
    EXPECT_FALSE(a.catalog().cat);
    f.Press("a");
    EXPECT_TRUE(a.Quit());
  }
}

// Takes what playnook.json in the fixture's folder says, as the program's start does; the
// folders stay the fixture's.
void FromFile(AppFixture& f, const std::string& json) {
  std::string path = f.dir / "playnook.json";
  pn::testing::WriteText(path, json);
  Config file = Resolve(LoadFileConfig(path).first, {}, f.dir.path(), FileExists);
  f.cfg.Problems = file.Problems;
  f.cfg.Notices = file.Notices;
  f.cfg.Mirrors = file.Mirrors;
  f.cfg.CacheMiB = file.CacheMiB;
  f.cfg.Rotate = file.Rotate;
}

// Settings that do not read as JSON say where on the error screen, and a server that is no text
// says so: no store is asked and nothing kept is shown, as nothing can work.
TEST(App, SettingsThatCannotWorkShowWhere) {
  struct {
    std::string json;  // $ stands for the store's address
    std::string msg;   // the start of the message
  } cases[] = {
      {"{\n  \"server\": \"$\",\n}\n", "playnook.json: parse error at line 3, column 1: "},
      {R"({"server": 8080})", "playnook.json: server is a number, not a text"},
  };
  TestStore store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    AppFixture f;
    f.Browse(store, pn::testing::MakeCatalog(1));  // an earlier run kept a catalog
    std::string json = c.json;
    if (size_t at = json.find('$'); at != std::string::npos) json.replace(at, 1, f.cfg.Server);
    FromFile(f, json);
    App& a = f.Make();
    a.Start();
    EXPECT_EQ(a.Pending(), 0);
    ASSERT_EQ(a.Screen(), "error");
    EXPECT_EQ(a.err()->title, "PlayNook's settings are wrong");
    EXPECT_EQ(a.err()->msg.rfind(c.msg, 0), 0u) << a.err()->msg;
    EXPECT_EQ(a.err()->hints,
              (std::vector<std::string>{"Edit playnook.json next to the app",
                                        "Until it reads, no catalog is fetched or shown"}));
    EXPECT_TRUE(f.Drew("PlayNook's settings are wrong"));
    std::string drawn;
    for (const std::string& t : a.frame().texts) drawn += t + " ";
    EXPECT_NE(drawn.find(c.msg), std::string::npos) << drawn;
    EXPECT_FALSE(f.Shown("Game A"));
    f.Press("a");
    EXPECT_TRUE(a.Quit());
  }
}

// A name that is no setting, or a value not taken, is said once on the catalog's footer (the
// first of them; the log has all) and the catalog is used as ever.
TEST(App, SettingsNoticesAreToldOnceOnTheCatalog) {
  struct {
    std::string json;
    std::vector<std::string> logged;  // the first is the toast
    std::string drawn;                // what of it fits the footer
  } cases[] = {
      {R"({"sever": "http://192.168.1.10:8080"})",
       {R"(unknown setting "sever": did you mean "server"?)"},
       R"(unknown "sever": did you mean "server"?)"},
      {R"({"rotate": 45, "cache_mib": -5})",
       {"rotate 45 is not 0, 90, 180 or 270: using 180", "cache_mib -5 is negative: using 32"},
       "rotate 45 is not 0, 90, 180 or 270: using 180"},
  };
  TestStore store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    AppFixture f(store.url());
    FromFile(f, c.json);
    App& a = f.Browse(store, pn::testing::MakeCatalog(2));
    EXPECT_EQ(a.toast().text, c.logged.front());
    EXPECT_EQ(a.toast().kind, ToastKind::Failure);
    EXPECT_TRUE(f.Drew(c.drawn)) << ::testing::PrintToString(a.frame().texts);
    for (const std::string& n : c.logged)
      EXPECT_NE(f.Log().find("playnook.json: " + n + "\n"), std::string::npos) << f.Log();
    f.Press("down");
    EXPECT_TRUE(a.toast().empty());
    f.Press("b");
    f.Press("b");  // out of the leave question, back on the catalog
    EXPECT_EQ(a.Screen(), "catalog");
    EXPECT_FALSE(f.Drew(c.drawn));
  }
  // Settings that are right, or none, keep the footer as it was.
  AppFixture plain(store.url());
  FromFile(plain, R"({"rotate": 90, "mirrors": ["http://127.0.0.1:1"]})");
  EXPECT_TRUE(plain.Browse(store, pn::testing::MakeCatalog(2)).toast().empty());
}

// A store whose certificate comes from a CA of its own: without ca_file the hint names the
// setting, a ca_file that cannot be read is told as the setting it is, and the right one shows
// the catalog.
TEST(App, PrivateCAAndCAFile) {
  pn::testing::TempDir d;
  auto ca = pn::testing::MakeCert("Test CA", nullptr, true, -1, 30);
  auto leaf = pn::testing::MakeCert("127.0.0.1", &ca, false, -1, 30);
  pn::testing::WritePem(ca, d / "ca.pem", "");
  pn::testing::WritePem(leaf, d / "leaf.pem", d / "leaf.key");
  pn::testing::WriteText(d / "junk.pem", "not a certificate\n");
  auto srv =
      std::make_unique<httplib::SSLServer>((d / "leaf.pem").c_str(), (d / "leaf.key").c_str());
  srv->Get("/api/v1/catalog", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(pn::testing::CatalogJson(pn::testing::MakeCatalog(1)), "application/json");
  });
  pn::testing::TestServer s(std::move(srv));
  s.Start();
  const std::vector<std::string> caFileHints = {"Check ca_file in playnook.json next to the app",
                                                "It names the PEM file of the store's own CA"};
  struct {
    std::string caFile;
    std::string title;  // "": the catalog shows
    std::string msg;    // the start of the message
    std::vector<std::string> hints;
  } cases[] = {
      {"",
       "Can't reach the store",
       "tls: failed to verify certificate: x509: ",
       {"A store with its own CA? Set ca_file in playnook.json",
        "Or try the server's http:// address"}},
      {d / "missing.pem", "PlayNook's settings are wrong",
       "ca_file: open " + (d / "missing.pem") + ": no such file or directory", caFileHints},
      {d.path(), "PlayNook's settings are wrong", "ca_file: ", caFileHints},
      {d / "junk.pem", "PlayNook's settings are wrong", "ca_file: ", caFileHints},
      {d / "ca.pem", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caFile);
    AppFixture f(s.url(true));
    f.cfg.CAFile = c.caFile;
    App& a = f.Make();
    a.Start();
    f.Drain();
    if (c.title.empty()) {
      EXPECT_EQ(a.Screen(), "catalog") << f.Log();
      continue;
    }
    ASSERT_EQ(a.Screen(), "error");
    EXPECT_EQ(a.err()->title, c.title);
    EXPECT_EQ(a.err()->msg.rfind(c.msg, 0), 0u) << a.err()->msg;
    EXPECT_EQ(a.err()->hints, c.hints);
    EXPECT_TRUE(f.Drew(c.hints[0]));
  }
  pn::testing::FreeCert(ca);
  pn::testing::FreeCert(leaf);
}

// A store that signs nothing, asked for a signed catalog, is told by the file the client
// fetches, not by the older name it also tries.
TEST(App, UnsignedStoreNamesTheSignatureFile) {
  TestStore store;
  AppFixture f(store.url());
  f.cfg.StoreKeys = {*PublicKeyLine(*NewSecretKey())};
  App& a = f.Make();
  a.Start();
  f.Drain();
  ASSERT_EQ(a.Screen(), "error");
  EXPECT_EQ(a.err()->title, "The catalog is not signed by this store's key");
  EXPECT_EQ(a.err()->msg,
            "The catalog has no signature: server said 404 Not Found for /api/v1/catalog.minisig");
}

// A catalog game whose ROM is already on the card, byte for byte, is recorded once the catalog
// arrives.
TEST(App, GamesOnTheCardAreRecognised) {
  using pn::testing::MakeGame;
  using pn::testing::WithRom;
  TestStore store;
  AppFixture f;
  pn::testing::WriteText(f.cfg.RomsDir + "/Game A.gba", "ROM");
  pn::testing::WriteText(f.cfg.RomsDir + "/Game B.gba", "NOT THE RELEASE");
  App& a = f.Browse(store, pn::testing::MakeCatalog(
                               {WithRom(MakeGame(0), "ROM"), WithRom(MakeGame(1), "OTHER")}));
  EXPECT_EQ(a.inst().Status(*a.catalog().BySlug("g0")), Installed);
  EXPECT_EQ(a.inst().Status(*a.catalog().BySlug("g1")), NotInstalled);
  EXPECT_NE(f.Log().find("g0 is on the card: recorded as installed\n"), std::string::npos)
      << f.Log();
  EXPECT_EQ(f.Log().find("g1 is on the card"), std::string::npos);
}

// Games whose tabs differ in order: titles in mixed case with a tie, some featured, release times
// with ties; one installed.
Catalog OrderedCatalog() {
  std::vector<Game> games;
  const char* titles[] = {"delta", "Alpha", "charlie", "Bravo", "alpha", "Echo", "bravo", "Zulu"};
  for (int i = 0; i < 8; ++i) {
    Game g = pn::testing::MakeGame(i);
    g.Title = titles[i];
    g.Featured = i % 3 == 0;
    g.PublishedAt = Time::Unix(1700000000 + (i % 4) * 86400);
    games.push_back(std::move(g));
  }
  return pn::testing::MakeCatalog(std::move(games), "Ordered");
}

// What a start shows of the catalog: each tab's slugs, the selection and a search's results.
struct Shown {
  std::vector<std::vector<std::string>> tabs;
  std::vector<std::string> found;
  bool operator==(const Shown&) const = default;
};
Shown ShownOf(App& a, AppFixture& f) {
  Shown s;
  for (int t = 0; t < kTabCount; ++t) {
    s.tabs.emplace_back();
    for (uint32_t i : a.catalog().Shown(TabListing(static_cast<Tab>(t))))
      s.tabs.back().push_back(a.catalog().cat->Games[i].Slug.str());
    f.Press("r1");
    a.ForceFrame();
  }
  s.tabs.emplace_back(1,
                      a.catalog().SelectedShown() ? a.catalog().SelectedShown()->Slug.str() : "");
  return s;
}

// A start from the card: the catalog arrives by a message, nothing shows before it, and what
// shows is the store's catalog as a start that decoded it shows it.
TEST(App, SecondStartShowsTheKeptCatalogFromItsSnapshot) {
  TestStore store;
  AppFixture f;
  Catalog c = OrderedCatalog();
  f.Installed(c.Games[5]);
  App& first = f.Browse(store, c);
  first.ForceFrame();
  Shown want = ShownOf(first, f);
  ASSERT_EQ(want.tabs[3], (std::vector<std::string>{"g5"}));
  ASSERT_TRUE(pn::testing::Exists(SnapshotPathOf(KeptCatalogPath(f.cfg.DataDir))));

  App& a = f.Make();
  a.Start();
  EXPECT_FALSE(a.link().checking);  // the store is asked with what the catalog was kept with
  // Decoded in a job: the loop thread has no catalog until the message comes.
  EXPECT_EQ(a.Screen(), "loading");
  EXPECT_FALSE(a.catalog().cat);
  f.KeptRead();
  ASSERT_EQ(a.Screen(), "catalog") << f.Log();
  // The lists came with it: none sorted on the loop thread for the first page.
  EXPECT_EQ(a.catalog().Computed(), 0u);
  EXPECT_TRUE(a.link().checking);
  a.ForceFrame();
  EXPECT_EQ(ShownOf(a, f), want);
  EXPECT_EQ(f.Log().find("snapshot"), std::string::npos) << f.Log();
  f.Drain();
}

// A snapshot that cannot be used is passed over for the JSON, which shows, and is made again.
TEST(App, AnUnusableSnapshotFallsBackToTheKeptJson) {
  struct {
    const char* name;
    std::function<std::string(std::string)> spoil;
    const char* logged;
  } cases[] = {
      {"cut short", [](std::string s) { return s.substr(0, s.size() / 2); }, "its header says"},
      {"a flipped bit",
       [](std::string s) {
         s[s.size() / 2] ^= 0x10;
         return s;
       },
       "fails its checksum"},
      {"an older format",
       [](std::string s) {
         s[8] = 0;  // the version
         return s;
       },
       "version 0"},
      {"of another kept catalog",
       [](std::string) {
         Catalog other = pn::testing::MakeCatalog(3);
         SnapshotExtras x = PrebuiltLists(other.Games);
         x.orders.emplace_back("kept 1 00000000", std::vector<uint32_t>{});
         return EncodeSnapshot(other, x);
       },
       "of another kept catalog"},
  };
  TestStore store;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    Catalog cat = OrderedCatalog();
    App& first = f.Browse(store, cat);
    first.ForceFrame();
    Shown want = ShownOf(first, f);
    std::string snap = SnapshotPathOf(KeptCatalogPath(f.cfg.DataDir));
    std::string good = pn::testing::ReadText(snap);
    pn::testing::WriteText(snap, c.spoil(good));

    App& a = f.Make();
    a.Start();
    f.KeptRead();
    ASSERT_EQ(a.Screen(), "catalog") << f.Log();
    EXPECT_NE(f.Log().find("catalog: snapshot"), std::string::npos) << f.Log();
    EXPECT_NE(f.Log().find(c.logged), std::string::npos) << f.Log();
    a.ForceFrame();
    EXPECT_EQ(ShownOf(a, f), want);
    f.Drain();
    // Made again from the JSON: the same bytes as the one the store's answer made.
    EXPECT_EQ(pn::testing::ReadText(snap), good);
  }
}

}  // namespace
}  // namespace pn
