#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/config.h"
#include "store/signing.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::TempDir;
using pn::testing::WriteText;

// The set is captured by value, so the returned function stays valid after the argument is gone.
// Matching is exact: listing "/mnt/mmc/MUOS" does not make "/mnt/mmc" exist.
ExistsFunc Having(std::set<std::string> paths) {
  return [paths](const std::string& p) { return paths.count(p) > 0; };
}

// A missing file is no error and gives empty settings, while a file that is there but cannot be
// used gives an error. The two results are independent: settings may come back filled in beside an
// error.
TEST(Config, LoadFileConfig) {
  TempDir d;
  auto [none, e0] = LoadFileConfig(d / "playnook.json");
  EXPECT_FALSE(e0);
  EXPECT_EQ(none.Server, "");

  // Key names match whatever their case, so "SERVER" and "server" are one setting, and the unknown
  // "other" passes without an error. Values come back as written: the space in "MUOS " is still
  // there, and Resolve is what later turns it into "muos".
  WriteText(d / "a.json",
            R"({"SERVER": "http://x", "Platform": "MUOS ", "rotate": 90, "other": 1,
                "server": "http://y", "roms_dir": "/r", "keymap": {"a": 57}})");
  auto [fc, e1] = LoadFileConfig(d / "a.json");
  EXPECT_FALSE(e1) << e1.text();
  EXPECT_EQ(fc.Server, "http://y");  // the last of two keys wins
  EXPECT_EQ(fc.Platform, "MUOS ");
  EXPECT_EQ(fc.Rotate, 90);
  EXPECT_EQ(fc.RomsDir, "/r");
  EXPECT_EQ(fc.keymap.at("a").Code, 57);

  // A relative CA file lies beside the settings, wherever the program was started from.
  WriteText(d / "sub/ca.json", R"({"ca_file": "certs/store-ca.pem"})");
  EXPECT_EQ(LoadFileConfig(d / "sub/ca.json").first.CAFile, d / "sub/certs/store-ca.pem");
  WriteText(d / "abs.json", R"({"ca_file": "/etc/store-ca.pem"})");
  EXPECT_EQ(LoadFileConfig(d / "abs.json").first.CAFile, "/etc/store-ca.pem");

  // One wrong type must not cost the user the other settings. The server is kept, the text "90" is
  // not converted to a number so Rotate stays unset, and the number 5 leaves Platform empty.
  WriteText(d / "typed.json", R"({"server": "http://z", "rotate": "90", "platform": 5})");
  auto [tc, e2] = LoadFileConfig(d / "typed.json");
  ASSERT_TRUE(e2);
  // rfind with position 0 can match only at the start, so this is a prefix test: the message opens
  // with the bare file name, not its folder.
  EXPECT_EQ(e2.text().rfind("typed.json: ", 0), 0u) << e2.text();
  EXPECT_EQ(tc.Server, "http://z");
  EXPECT_FALSE(tc.Rotate);
  EXPECT_EQ(tc.Platform, "");

  WriteText(d / "playnook.json", "server = nope");
  auto [bad, e3] = LoadFileConfig(d / "playnook.json");
  ASSERT_TRUE(e3);
  EXPECT_EQ(e3.text().rfind("playnook.json: parse error", 0), 0u) << e3.text();
  EXPECT_EQ(bad.Server, "");

  // Keys: an array, or one; what is not a text is reported and left out.
  WriteText(d / "keys.json", R"({"store_keys": [" ed25519:A ", 5, "", "ed25519:B"]})");
  // Of the four entries two survive: after loading and resolving, the spaces around the first key
  // are gone and the empty text is dropped along with the number.
  auto [kc, ek] = LoadFileConfig(d / "keys.json");
  EXPECT_TRUE(ek);
  Config keyed = Resolve(kc, {}, "/x", [](const std::string&) { return false; });
  EXPECT_EQ(keyed.StoreKeys, (std::vector<std::string>{"ed25519:A", "ed25519:B"}));
  WriteText(d / "key.json", R"({"store_keys": "ed25519:A"})");
  EXPECT_EQ(LoadFileConfig(d / "key.json").first.StoreKeys, std::vector<std::string>{"ed25519:A"});

  auto [dir, e4] = LoadFileConfig(d.path());  // a folder in place of the file
  EXPECT_TRUE(e4);

  // The cache: on with 32 MiB unless the file says otherwise; a wrong type is reported.
  Config def = Resolve({}, {}, "/x", [](const std::string&) { return false; });
  EXPECT_TRUE(def.Cache);
  EXPECT_EQ(def.CacheMiB, 32);
  WriteText(d / "cache.json", R"({"cache": false, "cache_mib": 8})");
  auto [cc, e5] = LoadFileConfig(d / "cache.json");
  EXPECT_FALSE(e5) << e5.text();
  Config off = Resolve(cc, {}, "/x", [](const std::string&) { return false; });
  EXPECT_FALSE(off.Cache);
  EXPECT_EQ(off.CacheMiB, 8);
  // The text "no" is not taken as false. The setting counts as not given, so Resolve falls back to
  // its default and the cache stays on.
  WriteText(d / "cache.json", R"({"cache": "no"})");
  auto [cs, e6] = LoadFileConfig(d / "cache.json");
  ASSERT_TRUE(e6);
  EXPECT_NE(e6.text().find("\"cache\" of type bool"), std::string::npos) << e6.text();
  EXPECT_TRUE(Resolve(cs, {}, "/x", [](const std::string&) { return false; }).Cache);
}

TEST(Config, Resolve) {
  struct Case {
    std::string name;
    Settings file;
    Settings flags;
    std::set<std::string> exists;
    std::string platform, roms, boxart, data, server;
    int rotate;
  };
  Case cases[] = {
      {"defaults",
       {},
       {},
       {},
       "onion",
       "/mnt/SDCARD/Roms/GBA",
       "/mnt/SDCARD/Roms/GBA/Imgs",
       "/exe",
       "",
       180},
      {"muos markers",
       {},
       {},
       {"/opt/muos", "/mnt/sdcard/ROMS/GBA"},
       "muos",
       "/mnt/sdcard/ROMS/GBA",
       "/mnt/mmc/MUOS/info/catalogue/Nintendo Game Boy Advance/box",
       "/exe",
       "",
       0},
      {"muos mmc",
       {},
       {},
       {"/mnt/mmc/MUOS"},
       "muos",
       "/mnt/mmc/ROMS/GBA",
       "/mnt/mmc/MUOS/info/catalogue/Nintendo Game Boy Advance/box",
       "/exe",
       "",
       0},
      {"platform from file",
       {.Platform = "MUOS "},
       {},
       {},
       "muos",
       "/mnt/mmc/ROMS/GBA",
       "/mnt/mmc/MUOS/info/catalogue/Nintendo Game Boy Advance/box",
       "/exe",
       "",
       0},
      // A firmware without a row gives way to the one detected (and is told, see BadValues).
      {"other platform",
       {.Platform = "retro"},
       {},
       {},
       "onion",
       "/mnt/SDCARD/Roms/GBA",
       "/mnt/SDCARD/Roms/GBA/Imgs",
       "/exe",
       "",
       180},
      {"slashes trimmed",
       {.Server = " http://h:1/// "},
       {},
       {},
       "onion",
       "/mnt/SDCARD/Roms/GBA",
       "/mnt/SDCARD/Roms/GBA/Imgs",
       "/exe",
       "http://h:1",
       180},
      {"blank server",
       {.Server = " \t "},
       {},
       {},
       "onion",
       "/mnt/SDCARD/Roms/GBA",
       "/mnt/SDCARD/Roms/GBA/Imgs",
       "/exe",
       "",
       180},
      {"blank flag keeps file",
       {.Server = "http://f"},
       {.Server = "  ", .DataDir = "/d "},
       {},
       "onion",
       "/mnt/SDCARD/Roms/GBA",
       "/mnt/SDCARD/Roms/GBA/Imgs",
       "/d",
       "http://f",
       180},
      {"flags win",
       {.Server = "http://f", .RomsDir = "/fr"},
       {.Server = "http://c", .RomsDir = "/cr", .BoxartDir = "/cb"},
       {},
       "onion",
       "/cr",
       "/cb",
       "/exe",
       "http://c",
       180},
      {"file rotate 0",
       {.Rotate = 0},
       {},
       {},
       "onion",
       "/mnt/SDCARD/Roms/GBA",
       "/mnt/SDCARD/Roms/GBA/Imgs",
       "/exe",
       "",
       0},
      {"flag beats file",
       {.Rotate = 0},
       {.Rotate = 90},
       {},
       "onion",
       "/mnt/SDCARD/Roms/GBA",
       "/mnt/SDCARD/Roms/GBA/Imgs",
       "/exe",
       "",
       90},
      {"flag 0",
       {},
       {.Rotate = 0},
       {},
       "onion",
       "/mnt/SDCARD/Roms/GBA",
       "/mnt/SDCARD/Roms/GBA/Imgs",
       "/exe",
       "",
       0},
      {"flag 450",
       {},
       {.Rotate = 450},
       {},
       "onion",
       "/mnt/SDCARD/Roms/GBA",
       "/mnt/SDCARD/Roms/GBA/Imgs",
       "/exe",
       "",
       90},
      {"-90",
       {.Rotate = -90},
       {},
       {},
       "onion",
       "/mnt/SDCARD/Roms/GBA",
       "/mnt/SDCARD/Roms/GBA/Imgs",
       "/exe",
       "",
       270},
      {"359",
       {.Rotate = 359},
       {},
       {},
       "onion",
       "/mnt/SDCARD/Roms/GBA",
       "/mnt/SDCARD/Roms/GBA/Imgs",
       "/exe",
       "",
       270},
  };
  for (auto& c : cases) {
    Config cfg = Resolve(c.file, c.flags, "/exe", Having(c.exists));
    EXPECT_EQ(cfg.Platform, c.platform) << c.name;
    EXPECT_EQ(cfg.RomsDir, c.roms) << c.name;
    EXPECT_EQ(cfg.BoxartDir, c.boxart) << c.name;
    EXPECT_EQ(cfg.DataDir, c.data) << c.name;
    EXPECT_EQ(cfg.Server, c.server) << c.name;
    EXPECT_EQ(cfg.Rotate, c.rotate) << c.name;
  }
  for (auto [in, want] :
       std::initializer_list<std::pair<int, int>>{{45, 0}, {100, 90}, {720, 0}, {-450, 270}}) {
    EXPECT_EQ(NormalizeRotation(in), want) << in;
  }
}

// muOS says which card holds the ROMs; without a word from it, or with a flag, the fixed folders.
TEST(Config, MuosStorageChoice) {
  namespace fs = std::filesystem;
  TempDir d;
  fs::create_directories(d / "card2");
  fs::create_directories(d / "fw/run/muos/storage");
  // canonical needs the folder to exist, so it comes after the creation above. Its result holds no
  // links, so the expected paths match even if the lookup resolves the link it finds.
  std::string card2 = fs::canonical(d / "card2").string();
  std::string rom = d / "fw/run/muos/storage/rom";
  // With no path reported as existing, the fixed ROM folder is the one on /mnt/mmc, so a result on
  // card2 can only come from the storage lookup.
  auto none = [](const std::string&) { return false; };
  Settings muos{.Platform = "muos"};
  auto resolve = [&](const Settings& flags) {
    return Resolve(muos, flags, "/exe", none, StorageUnder(d / "fw"));
  };
  const std::string box = "/MUOS/info/catalogue/Nintendo Game Boy Advance/box";

  // Nothing published: the fixed folders, as without a probe.
  EXPECT_EQ(resolve({}).RomsDir, "/mnt/mmc/ROMS/GBA");
  EXPECT_EQ(resolve({}).BoxartDir, "/mnt/mmc" + box);

  // Each case makes the same path in its own way, so the making is a function run in the loop, not
  // while the table is built. A file counts when it holds one absolute path, a closing newline
  // allowed; a relative path, a second line or a dangling link falls back to the fixed folders.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string roms, boxart;
  } cases[] = {
      {"link to the second card", [&] { fs::create_directory_symlink(card2, rom); },
       card2 + "/ROMS/GBA", card2 + box},
      {"link to nothing", [&] { fs::create_directory_symlink(d / "gone", rom); },
       "/mnt/mmc/ROMS/GBA", "/mnt/mmc" + box},
      {"file naming the mount", [&] { WriteText(rom, card2 + "\n"); }, card2 + "/ROMS/GBA",
       card2 + box},
      {"file with a relative path", [&] { WriteText(rom, "card2"); }, "/mnt/mmc/ROMS/GBA",
       "/mnt/mmc" + box},
      {"file with two lines", [&] { WriteText(rom, card2 + "\n/mnt/mmc"); }, "/mnt/mmc/ROMS/GBA",
       "/mnt/mmc" + box},
  };
  for (auto& c : cases) {
    // This removes the link itself and not the card2 folder behind it, and does nothing in the
    // first round, when the path is not there yet. Without it, making the next link would throw
    // because the name is taken.
    fs::remove(rom);
    c.make();
    Config cfg = resolve({});
    EXPECT_EQ(cfg.RomsDir, c.roms) << c.name;
    EXPECT_EQ(cfg.BoxartDir, c.boxart) << c.name;
  }

  // What the user set holds; the other folder still follows the firmware.
  fs::remove(rom);
  fs::create_directory_symlink(card2, rom);
  Config set = resolve({.RomsDir = "/mine"});
  EXPECT_EQ(set.RomsDir, "/mine");
  EXPECT_EQ(set.BoxartDir, card2 + box);
  // Other firmwares, and no root (the simulator), read nothing.
  EXPECT_EQ(Resolve({.Platform = "onion"}, {}, "/exe", none, StorageUnder(d / "fw")).RomsDir,
            "/mnt/SDCARD/Roms/GBA");
  EXPECT_EQ(Resolve(muos, {}, "/exe", none, StorageUnder("")).RomsDir, "/mnt/mmc/ROMS/GBA");
}

// A key setting that is there but does not read as a list of public keys, or a name near one,
// is a problem of that setting, naming it and the file; what reads as keys, or is no key
// setting, is none.
TEST(Config, KeySettingsThatCannotBeReadAreProblems) {
  TempDir d;
  std::string key = *PublicKeyLine(*NewSecretKey());
  std::string q = "\"" + key + "\"";
  struct Case {
    std::string json;
    std::string key;  // the setting with the problem; "" for none
    std::string why;
  } cases[] = {
      {"{\"store_keys\": {\"main\": " + q + "}}", "store_keys",
       "store_keys is an object, not a list of keys"},
      {"{\"store_keys\": " + q + "}", "store_keys", "store_keys is a string, not a list of keys"},
      {"{\"store_keys\": [" + q + ", 5]}", "store_keys",
       "store_keys: item 2 is a number, not a key"},
      {"{\"store_keys\": [null]}", "store_keys", "store_keys: item 1 is null, not a key"},
      {"{\"store_keys\": [" + q + ", \"RWQabc\"]}", "store_keys",
       "store_keys: item 2 is not a public key"},
      {"{\"store_keys\": [\"\"]}", "store_keys", "store_keys: item 1 is not a public key"},
      {"{\"app_keys\": " + q + ", \"store_keys\": [" + q + "]}", "app_keys",
       "app_keys is a string, not a list of keys"},
      {"{\"app_keys\": false}", "app_keys", "app_keys is a bool, not a list of keys"},
      {"{\"store_key\": [" + q + "]}", "store_keys",
       "unknown setting store_key: did you mean store_keys?"},
      {"{\"storekeys\": []}", "store_keys", "unknown setting storekeys: did you mean store_keys?"},
      {"{\"storeKeys\": [" + q + "]}", "store_keys",
       "unknown setting storeKeys: did you mean store_keys?"},
      {"{\"Store-Key\": [" + q + "]}", "store_keys",
       "unknown setting Store-Key: did you mean store_keys?"},
      {"{\"app_key\": [" + q + "]}", "app_keys", "unknown setting app_key: did you mean app_keys?"},
      {"{\"appkeys\": [" + q + "]}", "app_keys", "unknown setting appkeys: did you mean app_keys?"},
      // None: the settings themselves in any letter case, keys in both forms, none, or nothing
      // near a key setting.
      {"{\"Store_Keys\": [" + q + ", \" " + key + " \"], \"APP_KEYS\": [" + q + "]}", "", ""},
      {"{\"store_keys\": [\"ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"]}", "", ""},
      {"{\"store_keys\": [], \"app_keys\": null}", "", ""},
      {"{\"mirrors\": \"http://m\", \"store\": 1, \"keys\": 2, \"store_keyring\": 3}", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WriteText(d / "playnook.json", c.json);
    auto [file, err] = LoadFileConfig(d / "playnook.json");
    Config cfg = Resolve(file, {}, "/x", [](const std::string&) { return false; });
    if (c.key.empty()) {
      EXPECT_TRUE(cfg.Problems.empty()) << cfg.Problems.front().err.text();
      EXPECT_FALSE(err) << err.text();
      continue;
    }
    ASSERT_EQ(cfg.Problems.size(), 1u);
    Error e = cfg.Problem(c.key);
    EXPECT_EQ(e.text(), "playnook.json: " + c.why);
    EXPECT_TRUE(e.Has(ErrorKind::kBadSetting));
    EXPECT_FALSE(cfg.Problem(c.key == "store_keys" ? "app_keys" : "store_keys"));
    EXPECT_TRUE(err);  // logged at start as well
  }
}

// A file that does not read is a problem of the file itself, naming it and where it goes wrong;
// nothing of it is taken.
TEST(Config, FileThatDoesNotReadIsAProblemOfTheFile) {
  TempDir d;
  struct {
    std::string text;
    std::string why;  // the start of the file's problem; "" for none
  } cases[] = {
      {"{\n  \"server\": \"http://h\",\n  \"rotate\": 90,\n}\n",
       "playnook.json: parse error at line 4, column 1: syntax error while parsing object key"},
      {"{\"server\": \"http://h\"} x", "playnook.json: parse error at line 1, column 24:"},
      {"[{\"server\": \"http://h\"}]", "playnook.json: the settings are an array, not an object"},
      {std::string("{\"server\": \"http://h\"}\0", 23),
       "playnook.json: syntax error at byte 23: a NUL byte is no JSON"},
      {"null", ""},
      {"{\"server\": \"http://h\"}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteText(d / "playnook.json", c.text);
    auto [file, err] = LoadFileConfig(d / "playnook.json");
    Config cfg = Resolve(file, {}, "/x", Having({}));
    if (c.why.empty()) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_TRUE(cfg.Problems.empty());
      continue;
    }
    ASSERT_EQ(cfg.Problems.size(), 1u);
    Error e = cfg.Problem("");
    EXPECT_EQ(e.text().rfind(c.why, 0), 0u) << e.text();
    EXPECT_TRUE(e.Has(ErrorKind::kBadSetting));
    EXPECT_EQ(err.text(), e.text());
    EXPECT_EQ(cfg.Server, "");
  }
  std::filesystem::remove(d / "playnook.json");
  EXPECT_TRUE(
      Resolve(LoadFileConfig(d / "playnook.json").first, {}, "/x", Having({})).Problems.empty());
}

// A name that is no setting, and a value that cannot be taken, are told with the nearest name
// or with what is used instead; the value itself is not used.
TEST(Config, UnknownSettingsAndBadValuesAreTold) {
  TempDir d;
  struct {
    std::string json;
    std::vector<std::string> notices;
  } cases[] = {
      {R"({"sever": "http://h"})", {R"(unknown setting "sever": did you mean "server"?)"}},
      {R"({"Romsdir": "/r", "cahce": false})",
       {R"(unknown setting "Romsdir": did you mean "roms_dir"?)",
        R"(unknown setting "cahce": did you mean "cache"?)"}},
      {R"({"colour": "red"})", {R"(unknown setting "colour" (left out))"}},
      // The bundled settings' notes.
      {R"({"//": "notes", "// server": "the store's address", "//rotate": 90})", {}},
      // A key setting's near name is a problem of its own, not told twice.
      {R"({"store_key": []})", {}},
      {R"({"rotate": 45})", {"rotate 45 is not 0, 90, 180 or 270: using 180"}},
      {R"({"rotate": 360})", {"rotate 360 is not 0, 90, 180 or 270: using 180"}},
      {R"({"rotate": "90"})", {"rotate is a string, not a number: using 180"}},
      {R"({"rotate": 90.5})", {"rotate 90.5 is no whole number: using 180"}},
      {R"({"platform": "onoin"})",
       {R"(platform "onoin" is not muos, knulli, nextui, spruce or onion: using "onion")"}},
      {R"({"cache_mib": -5})", {"cache_mib -5 is negative: using 32"}},
      {R"({"cache": "no"})", {"cache is a string, not true or false: using true"}},
      {R"({"boxart_dir": ["/a"]})",
       {R"(boxart_dir is an array, not a text: using "/mnt/SDCARD/Roms/GBA/Imgs")"}},
      {R"({"mirrors": "notaurl"})", {R"(mirrors: "notaurl" is not an http(s) address: left out)"}},
      {R"({"mirrors": ["http://m", "ftp://m", "http:///p", 5]})",
       {R"(mirrors: "ftp://m" is not an http(s) address: left out)",
        R"(mirrors: "http:///p" is not an http(s) address: left out)",
        "mirrors: a number is no address: left out"}},
      {R"({"server": "http://h", "platform": " MUOS", "rotate": 270, "cache_mib": 0,
           "mirrors": ["HTTPS://m", " http://n "], "ca_file": "ca.pem", "cache": false})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    WriteText(d / "playnook.json", c.json);
    Config cfg = Resolve(LoadFileConfig(d / "playnook.json").first, {}, "/x", Having({}));
    std::vector<std::string> told;
    for (const SettingNotice& n : cfg.Notices) told.push_back(n.text);
    EXPECT_EQ(told, c.notices);
  }
  // What was used instead is what the configuration holds.
  WriteText(d / "playnook.json", R"({"rotate": 45, "platform": "onoin", "cache_mib": -5,
                                     "mirrors": ["notaurl", "http://m"]})");
  Config cfg = Resolve(LoadFileConfig(d / "playnook.json").first, {}, "/x", Having({}));
  EXPECT_EQ(cfg.Rotate, 180);
  EXPECT_EQ(cfg.Platform, "onion");
  EXPECT_EQ(cfg.RomsDir, "/mnt/SDCARD/Roms/GBA");
  EXPECT_EQ(cfg.CacheMiB, 32);
  EXPECT_EQ(cfg.Mirrors, std::vector<std::string>{"http://m"});
  EXPECT_TRUE(cfg.Problems.empty());
  // A server that is no text leaves nothing to ask: a problem of the setting, not a notice.
  WriteText(d / "playnook.json", R"({"server": 8080})");
  cfg = Resolve(LoadFileConfig(d / "playnook.json").first, {}, "/x", Having({}));
  EXPECT_EQ(cfg.Problem("server").text(), "playnook.json: server is a number, not a text");
  EXPECT_TRUE(cfg.Problem("server").Has(ErrorKind::kBadSetting));
  EXPECT_TRUE(cfg.Notices.empty());
}

// The host keeps its port and loses scheme and path. A scheme is not required: in "myhost:80/p"
// the colon belongs to the port, so the result is "myhost:80".
TEST(Config, ServerHost) {
  for (auto [server, host] : std::initializer_list<std::pair<const char*, const char*>>{
           {"", ""},
           {"http://192.168.1.10:8080", "192.168.1.10:8080"},
           {"https://store.example/shelf/x", "store.example"},
           {"myhost:80/p", "myhost:80"}}) {
    Config c;
    c.Server = server;
    EXPECT_EQ(c.ServerHost(), host) << server;
  }
}

}  // namespace
}  // namespace pn
