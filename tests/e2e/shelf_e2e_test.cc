// The publisher's commands of playnook-store against the client that reads their output.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/hash.h"
#include "run.h"
#include "testserver.h"
#include "testutil.h"

namespace pn {
namespace {

using nlohmann::json;
using pn::testing::ReadText;
using pn::testing::RunTool;
using pn::testing::TempDir;
using pn::testing::WriteText;

json ReadJson(const std::string& path) {
  return json::parse(ReadText(path));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t b = 0, e; b < text.size(); b = e + 1) {
    e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(b, e - b));
  }
  return out;
}

TEST(Shelf, IndexWritesACatalogThatCheckAndTheClientAccept) {
  TempDir d;
  const std::string shelf = d / "shelf";
  WriteText(shelf + "/roms/rune-runner.gba", std::string(3000, 'r'));
  WriteText(shelf + "/roms/Moss Knight.gba", std::string(2000, 'm'));
  WriteText(shelf + "/roms/sky_garden.gba", std::string(1000, 's'));

  auto idx = RunTool(pn::testing::kStoreBin, {"index", shelf});
  ASSERT_EQ(idx.status, 0) << idx.out << idx.err;
  EXPECT_NE(idx.out.find("3 games: 3 added, 0 updated"), std::string::npos) << idx.out;
  auto chk = RunTool(pn::testing::kStoreBin, {"check", shelf});
  EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
  EXPECT_NE(chk.out.find("3 games, 3 ROMs, 0 pictures checked: no problems"), std::string::npos)
      << chk.out;

  {
    pn::testing::StoreProcess store(pn::testing::kStoreBin, shelf);
    // The first row (by title) is the ROM whose name has a blank: it is reached by its own path.
    auto sim = pn::testing::RunSim({d.path(), store.url(),
                                    "idle assert-screen:catalog assert-text:\"Moss Knight\" "
                                    "assert-text:\"Sky Garden\" x idle assert-screen:done "
                                    "assert-installed:moss-knight"});
    EXPECT_EQ(sim.status, 0) << sim.out << sim.err;
    EXPECT_NE(sim.err.find("catalog: 3 games from \"shelf\""), std::string::npos) << sim.err;
  }

  // A hand-written title, then new bytes for another game's ROM: index touches that game's hash
  // and size and nothing else.
  json cat = ReadJson(shelf + "/catalog.json");
  for (auto& g : cat["games"]) {
    if (g["slug"] == "sky-garden") g["title"] = "Sky Garden";
  }
  // An entry written by hand, without id or ROM: listed as gone and left as it is.
  cat["games"].push_back({{"slug", "hand-made"}, {"title", "Hand Made"}, {"notes", "mine"}});
  WriteText(shelf + "/catalog.json", cat.dump(2));
  std::string rom = std::string(4096, 'R');
  WriteText(shelf + "/roms/rune-runner.gba", rom);
  idx = RunTool(pn::testing::kStoreBin, {"index", shelf});
  ASSERT_EQ(idx.status, 0) << idx.out << idx.err;
  EXPECT_EQ(Lines(idx.out)[0], "updated rune-runner: sha256, rom_url, size (roms/rune-runner.gba)");
  EXPECT_EQ(Lines(idx.out)[1], "hand-made: ROM gone (roms/hand-made.gba is missing)");
  json after = ReadJson(shelf + "/catalog.json");
  for (auto& g : cat["games"]) {
    if (g["slug"] == "rune-runner") {
      g["release"]["sha256"] = Sha256Hex(rom);
      g["release"]["rom_url"] = "/api/v1/games/rune-runner/rom?v=" + Sha256Hex(rom).substr(0, 16);
      g["release"]["size"] = rom.size();
    }
  }
  cat["generated_at"] = after["generated_at"];
  EXPECT_EQ(after, cat) << after.dump(2);

  // A ROM taken away is listed and its entry kept.
  std::filesystem::remove(shelf + "/roms/sky_garden.gba");
  idx = RunTool(pn::testing::kStoreBin, {"index", shelf});
  EXPECT_NE(idx.out.find("sky-garden: ROM gone (/roms/sky_garden.gba is missing)"),
            std::string::npos)
      << idx.out;
  EXPECT_EQ(ReadJson(shelf + "/catalog.json")["games"].size(), 4u);
}

// A ROM named in Polish keeps its letters from the shelf to the card: index gives it a slug in
// plain Latin letters and its own title, the simulator installs it under its own name and finds
// it by the plain spelling typed on the keyboard.
TEST(Shelf, ANameBeyondAsciiKeepsItsLettersFromShelfToCard) {
  TempDir d;
  const std::string shelf = d / "shelf";
  const std::string polish = "\u017b\u00f3\u0142w-Express";
  WriteText(shelf + "/roms/" + polish + ".gba", std::string(3000, 'z'));
  WriteText(shelf + "/roms/Moss Knight.gba", std::string(2000, 'm'));
  auto idx = RunTool(pn::testing::kStoreBin, {"index", shelf});
  ASSERT_EQ(idx.status, 0) << idx.out << idx.err;
  json cat = ReadJson(shelf + "/catalog.json"), game;
  for (auto& g : cat["games"]) {
    if (g["release"]["filename"] == polish + ".gba") game = g;
  }
  EXPECT_EQ(game["slug"], "zolw-express") << game.dump();
  EXPECT_EQ(game["title"], "\u017b\u00f3\u0142w Express") << game.dump();

  pn::testing::StoreProcess store(pn::testing::kStoreBin, shelf);
  // "zolw" is typed, the cursor then on "w": four keys left and once more to the results.
  auto sim = pn::testing::RunSim(
      {d.path(), store.url(),
       "idle y type:\"zolw\" assert-text:\"1 of 2 games\" left left left left left a idle "
       "assert-screen:details assert-text:\"" +
           std::string("\u017b\u00f3\u0142w Express") +
           "\" a idle assert-screen:done assert-installed:zolw-express"});
  EXPECT_EQ(sim.status, 0) << sim.out << sim.err;
  EXPECT_EQ(ReadText(d / ("roms/" + polish + ".gba")), std::string(3000, 'z'));
  EXPECT_NE(ReadText(d / "data/installed.json").find("\"filename\": \"" + polish + ".gba\""),
            std::string::npos);
}

// The slugs index makes for new ROMs: lower-case Latin letters and digits, a letter beyond ASCII
// by its plain spelling, anything else a single '-' between words.
TEST(Shelf, IndexSlugsSpellLettersInAscii) {
  TempDir d;
  const std::string shelf = d / "shelf";
  struct {
    const char *stem, *slug;
  } cases[] = {
      {"Moss Knight (v1.2)", "moss-knight-v1-2"},
      {"\u017b\u00f3\u0142w-Express", "zolw-express"},
      {"Stra\u00dfe der Br\u00fccken", "strasse-der-brucken"},
      {"\u0152uvre d'\u00c9t\u00e9", "oeuvre-d-ete"},
      {"\u00c6r\u00f8 \u00de\u00f3r", "aero-thor"},
      {"\uff33\uff4b\uff59 \u2460", "sky-1"},  // compatibility forms
      {"\u30bc\u30eb\u30c0 2", "2"},
      {"\u30bc\u30eb\u30c0", "game"},
  };
  for (const auto& c : cases) WriteText(shelf + "/roms/" + c.stem + ".gba", c.stem);
  auto idx = RunTool(pn::testing::kStoreBin, {"index", shelf});
  ASSERT_EQ(idx.status, 0) << idx.out << idx.err;
  std::map<std::string, std::string> slugs;
  json cat = ReadJson(shelf + "/catalog.json");
  for (auto& g : cat["games"]) {
    slugs[g["release"]["filename"].get<std::string>()] = g["slug"].get<std::string>();
  }
  for (const auto& c : cases) EXPECT_EQ(slugs[std::string(c.stem) + ".gba"], c.slug) << c.stem;
}

TEST(Shelf, IndexTitlesGamesAsTheirFileNamesAreWritten) {
  struct Case {
    const char* file;
    const char* title;
  };
  const Case cases[] = {
      {"moss-knight.gba", "Moss Knight"},
      {"sky_garden.gba", "Sky Garden"},
      {"Rune Runner.gba", "Rune Runner"},
      {"legend_of_the-lake.gba", "Legend of the Lake"},  // small words stay small inside
      {"of-mice-and-men-of.gba", "Of Mice and Men Of"},  // but not at either end
      {"Spider-Man 2.gba", "Spider-Man 2"},              // blanks: the hyphen is the title's
      {"NES__remix-.gba", "NES Remix"},                  // capitals kept, runs of breaks one blank
      {"tetris99.GBA", "Tetris99"},
  };
  TempDir d;
  const std::string shelf = d / "shelf";
  for (const Case& c : cases) WriteText(shelf + "/roms/" + c.file, c.file);
  auto idx = RunTool(pn::testing::kStoreBin, {"index", shelf});
  ASSERT_EQ(idx.status, 0) << idx.out << idx.err;
  std::map<std::string, std::string> titles;
  json cat = ReadJson(shelf + "/catalog.json");
  for (auto& g : cat["games"])
    titles[g["release"]["filename"].get<std::string>()] = g["title"].get<std::string>();
  for (const Case& c : cases) EXPECT_EQ(titles[c.file], c.title) << c.file;
}

TEST(Shelf, IndexWarnsOfROMsItCannotAddAndOfChangesUnderTheSameVersion) {
  TempDir d;
  const std::string shelf = d / "shelf";
  // Only outside roms/: nothing is written and the run fails.
  WriteText(shelf + "/moss-knight.gba", "moss");
  WriteText(shelf + "/games/sky_garden.gba", "sky");
  auto idx = RunTool(pn::testing::kStoreBin, {"index", shelf});
  EXPECT_EQ(idx.status, 1) << idx.out << idx.err;
  EXPECT_NE(
      idx.err.find("no ROMs in " + shelf + "/roms, but 2 outside it (first games/sky_garden.gba)"),
      std::string::npos)
      << idx.err;
  EXPECT_FALSE(std::filesystem::exists(shelf + "/catalog.json"));

  // With ROMs in roms/, the others are named and the catalog is written.
  WriteText(shelf + "/roms/rune-runner.gba", "rune 1");
  idx = RunTool(pn::testing::kStoreBin, {"index", shelf});
  EXPECT_EQ(idx.status, 0) << idx.out << idx.err;
  EXPECT_EQ(idx.err,
            "playnook-store: warning: games/sky_garden.gba lies outside roms/: not added\n"
            "playnook-store: warning: moss-knight.gba lies outside roms/: not added\n");
  std::filesystem::remove(shelf + "/moss-knight.gba");
  std::filesystem::remove_all(shelf + "/games");

  // New bytes: a warning while the version is the one those bytes replaced, none once it rose.
  auto setVersion = [&](const std::string& v) {
    json cat = ReadJson(shelf + "/catalog.json");
    cat["games"][0]["release"]["version"] = v;
    WriteText(shelf + "/catalog.json", cat.dump(2));
  };
  const std::string same =
      "playnook-store: warning: rune-runner: the ROM changed but its version is still \"1.0\": "
      "handhelds that have it offer \"Get the rebuilt file\", not an update (raise "
      "release.version)\n";
  struct Step {
    const char* bytes;
    const char* version;  // written by hand before index, or null
    std::string err;
  };
  const Step steps[] = {
      {"rune 1", nullptr, ""},    // nothing changed
      {"rune 2", nullptr, same},  // new bytes under 1.0
      {"rune 3", "1.1", ""},      // new bytes, version raised
      {"rune 3", nullptr, ""},    // index again: nothing new
  };
  for (const Step& s : steps) {
    WriteText(shelf + "/roms/rune-runner.gba", s.bytes);
    if (s.version) setVersion(s.version);
    idx = RunTool(pn::testing::kStoreBin, {"index", shelf});
    EXPECT_EQ(idx.status, 0) << s.bytes << "\n" << idx.out << idx.err;
    EXPECT_EQ(idx.err, s.err) << s.bytes;
  }
  EXPECT_EQ(ReadJson(shelf + "/catalog.json")["games"][0]["release"]["version"], "1.1");
}

TEST(Shelf, AROMsURLChangesWithItsBytes) {
  TempDir d;
  const std::string shelf = d / "shelf";
  auto urls = [&] {
    std::map<std::string, std::string> out;
    json cat = ReadJson(shelf + "/catalog.json");
    for (auto& g : cat["games"])
      out[g["slug"].get<std::string>()] = g["release"]["rom_url"].get<std::string>();
    return out;
  };
  WriteText(shelf + "/roms/moss-knight.gba", "moss 1");
  WriteText(shelf + "/files/Sky Garden.gba", "sky 1");
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"index", shelf}).status, 0);
  // Kept elsewhere, a ROM is named by its own path; a hand-written one keeps its path.
  json cat = ReadJson(shelf + "/catalog.json");
  cat["games"].push_back(
      {{"slug", "sky-garden"},
       {"title", "Sky Garden"},
       {"release", {{"version", "1.0"}, {"rom_url", "/files/Sky%20Garden.gba"}}}});
  WriteText(shelf + "/catalog.json", cat.dump(2));
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"index", shelf}).status, 0);
  auto before = urls();
  EXPECT_EQ(before["moss-knight"],
            "/api/v1/games/moss-knight/rom?v=" + Sha256Hex("moss 1").substr(0, 16));
  EXPECT_EQ(before["sky-garden"], "/files/Sky%20Garden.gba?v=" + Sha256Hex("sky 1").substr(0, 16));

  WriteText(shelf + "/roms/moss-knight.gba", "moss 2");
  auto idx = RunTool(pn::testing::kStoreBin, {"index", shelf});
  ASSERT_EQ(idx.status, 0) << idx.out << idx.err;
  auto after = urls();
  EXPECT_EQ(after["moss-knight"],
            "/api/v1/games/moss-knight/rom?v=" + Sha256Hex("moss 2").substr(0, 16));
  EXPECT_EQ(after["sky-garden"], before["sky-garden"]);
  EXPECT_NE(idx.out.find("1 updated"), std::string::npos) << idx.out;

  // Both are served by that URL, and check finds them as they are.
  auto chk = RunTool(pn::testing::kStoreBin, {"check", shelf});
  EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
  pn::testing::StoreProcess store(pn::testing::kStoreBin, shelf);
  for (auto [keys, slug] : {std::pair{"", "moss-knight"}, std::pair{"down ", "sky-garden"}}) {
    const std::string card = d / slug;
    std::filesystem::create_directories(card);
    auto sim = pn::testing::RunSim({card, store.url(),
                                    std::string("idle assert-screen:catalog ") + keys +
                                        "x idle assert-screen:done assert-installed:" + slug});
    EXPECT_EQ(sim.status, 0) << slug << "\n" << sim.out << sim.err;
  }
}

// Every file below dir with its bytes, the hidden ones too.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file())
      out[std::filesystem::relative(e.path(), dir).generic_string()] = ReadText(e.path());
  }
  return out;
}

// A handheld installs from a live export while the publisher exports into it again and again:
// every request finds a whole export, so every install verifies.
TEST(Shelf, AnExportReplacedWhileAHandheldInstallsLeavesEveryInstallWhole) {
  TempDir d;
  const std::string shelf = d / "shelf", out = d / "www";
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"demo", shelf}).status, 0);
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"export", shelf, out}).status, 0);
  pn::testing::StoreProcess site(pn::testing::kStoreBin, out);
  std::atomic<bool> done{false};
  int exports = 0, failed = 0;
  std::thread publisher([&] {
    while (!done && exports < 200) {
      ++exports;
      if (RunTool(pn::testing::kStoreBin, {"export", shelf, out}).status != 0) ++failed;
    }
  });
  std::string installs;
  for (int i = 0; i < 4; ++i) installs += " x idle assert-screen:done b down";
  auto sim = pn::testing::RunSim({d / "card", site.url(), "idle assert-screen:catalog" + installs});
  done = true;
  publisher.join();
  EXPECT_EQ(sim.status, 0) << sim.out << sim.err;
  EXPECT_EQ(failed, 0);
  EXPECT_GT(exports, 1);
  EXPECT_EQ(sim.err.find("checksum"), std::string::npos) << sim.err;
}

TEST(Shelf, ExportReplacesItsEarlierExportInOneStep) {
  TempDir d;
  const std::string shelf = d / "shelf", out = d / "site/www";
  WriteText(shelf + "/roms/moss-knight.gba", "moss 1");
  WriteText(shelf + "/roms/sky-garden.gba", "sky 1");
  WriteText(shelf + "/media/moss.png", "old picture");
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"index", shelf}).status, 0);
  auto ex = RunTool(pn::testing::kStoreBin, {"export", shelf, out});
  ASSERT_EQ(ex.status, 0) << ex.out << ex.err;
  EXPECT_EQ(Tree(out).count("api/v1/games/sky-garden/rom"), 1u);

  // A game and a picture gone, a ROM changed: the second export holds what a fresh one does.
  std::filesystem::remove(shelf + "/roms/sky-garden.gba");
  std::filesystem::remove(shelf + "/media/moss.png");
  WriteText(shelf + "/roms/moss-knight.gba", "moss 2");
  json cat = ReadJson(shelf + "/catalog.json");
  cat["games"].erase(1);
  WriteText(shelf + "/catalog.json", cat.dump(2));
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"index", shelf}).status, 0);

  // The folder's modes, set for the web server, stay.
  namespace fs = std::filesystem;
  fs::permissions(out, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // While it runs, the live folder is never without its catalog.
  std::atomic<bool> done{false};
  int missing = 0, reads = 0;
  std::thread reader([&] {
    while (!done) {
      ++reads;
      if (!std::filesystem::exists(out + "/api/v1/catalog")) ++missing;
    }
  });
  ex = RunTool(pn::testing::kStoreBin, {"export", shelf, out});
  done = true;
  reader.join();
  ASSERT_EQ(ex.status, 0) << ex.out << ex.err;
  EXPECT_NE(ex.out.find("the earlier export replaced in one step"), std::string::npos) << ex.out;
  EXPECT_EQ(missing, 0) << "of " << reads << " looks";
  EXPECT_EQ(fs::status(out).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"export", shelf, d / "fresh"}).status, 0);
  auto got = Tree(out);
  EXPECT_EQ(got, Tree(d / "fresh"));
  EXPECT_EQ(got["api/v1/games/moss-knight/rom"], "moss 2");
  EXPECT_EQ(got.count("media/moss.png"), 0u);
  // Nothing staged is left beside it.
  std::vector<std::string> beside;
  for (auto& e : std::filesystem::directory_iterator(d / "site"))
    beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"www"});

  // A folder that is no export of this store is still refused, and left as it was.
  const std::string other = d / "other";
  WriteText(other + "/index.html", "mine");
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"export", shelf, d / "other2"}).status, 0);
  WriteText(shelf + "/../shelf2/catalog.json", ReadText(shelf + "/catalog.json"));
  for (const std::string& target : {other, std::string(d / "other2")}) {
    auto before = Tree(target);
    auto r = RunTool(pn::testing::kStoreBin, {"export", d / "shelf2", target});
    EXPECT_EQ(r.status, 1) << target << "\n" << r.out;
    EXPECT_EQ(r.err, "playnook-store: " + target + ": exists and is not empty\n");
    EXPECT_EQ(Tree(target), before) << target;
  }
}

void WriteWidePng(const std::string& path, int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3, 0x80);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, px.data(), w * 3, nullptr));
}

TEST(Shelf, CheckReportsEveryProblemOnItsOwnLine) {
  TempDir d;
  const std::string store = d / "store";
  ASSERT_EQ(RunTool(pn::testing::kStoreBin, {"demo", store}).status, 0);
  // Nothing to change in a correct store, whether its ROMs lie in roms/ or elsewhere.
  const std::string written = ReadText(store + "/catalog.json");
  auto idx = RunTool(pn::testing::kStoreBin, {"index", store});
  EXPECT_EQ(idx.out, "catalog.json: 12 games: 0 added, 0 updated, 0 gone, 12 unchanged\n");
  EXPECT_EQ(ReadText(store + "/catalog.json"), written);
  auto clean = RunTool(pn::testing::kStoreBin, {"check", store});
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_NE(clean.out.find("12 games, 12 ROMs, 42 pictures checked: no problems"),
            std::string::npos)
      << clean.out;
  EXPECT_EQ(clean.out.find("warning"), std::string::npos) << clean.out;

  json cat = ReadJson(store + "/catalog.json");
  auto& g = cat["games"];
  auto slug = [&](int i) { return g[i]["slug"].get<std::string>(); };
  g[0]["release"]["sha256"] = std::string(64, '0');
  g[1]["cover_url"] = "/media/gone.png";
  g[2]["cover_url"] = "/media/huge.png";
  WriteWidePng(store + "/media/huge.png", 5000, 8);
  g[3]["release"]["filename"] = "Same Name.gba";
  g[4]["release"]["filename"] = "SAME  name.GBA";
  g[9]["slug"] = slug(6);  // both name their ROM by rom_url, so only the slug clashes
  WriteText(store + "/catalog.json", cat.dump(2));
  // A JPEG cut short: the handheld shows it, damaged; libjpeg's warning is one more line.
  std::string jpeg;
  int jpegGame = -1;
  for (int i = 0; i < static_cast<int>(g.size()) && jpegGame < 0; ++i) {
    if (g[i]["screenshots"].size() >= 2) jpegGame = i;
  }
  ASSERT_GE(jpegGame, 0);
  jpeg = g[jpegGame]["screenshots"][1].get<std::string>();
  ASSERT_TRUE(jpeg.ends_with(".jpg")) << jpeg;
  std::string whole = ReadText(store + jpeg);
  WriteText(store + jpeg, whole.substr(0, whole.size() * 2 / 3));

  auto r = RunTool(pn::testing::kStoreBin, {"check", store});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_EQ(r.err, "");
  auto has = [&](const std::string& want) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << r.out;
  };
  has(slug(6) + ": slug used by more than one game");
  has(slug(3) + ", " + slug(4) +
      ": ROM file names differ only in letter case or not at all (\"same name.gba\" after "
      "sanitising)");
  has(slug(1) + ": cover_url /media/gone.png: 404 Not Found");
  has(slug(2) + ": cover_url /media/huge.png: picture too large (5000x8)");
  has(slug(jpegGame) + ": screenshots[1] " + jpeg + ": jpeg: Premature end of JPEG file");
  std::string romRef = g[0]["release"]["rom_url"];
  EXPECT_TRUE(romRef.starts_with("/files/" + slug(0) + "-v1.gba?v=")) << romRef;
  std::string sum = slug(0) + ": rom_url " + romRef + ": checksum mismatch: got ";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) {
                            return l.starts_with(sum) && l.ends_with(", want 00000000");
                          }),
            1)
      << r.out;
  EXPECT_NE(lines.back().find(": 6 problems"), std::string::npos) << r.out;
}

// A catalog without validators is no error, but every start then downloads it whole: a warning.
TEST(Shelf, CheckWarnsOfACatalogWithoutValidators) {
  pn::testing::TestServer s;
  s.srv().Get("/api/v1/catalog", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"games": []})", "application/json");
  });
  s.Start();
  auto r = RunTool(pn::testing::kStoreBin, {"check", s.url()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "warning: catalog: answered without ETag or Last-Modified: every start of the "
            "handheld downloads it whole (serve it as a plain file, or have the server send one "
            "of them)\n" +
                s.url() + ": 0 games, 0 ROMs, 0 pictures checked: no problems\n");
}

// A server that alters its ETag on the way, as Apache's mod_deflate does ("-gzip" added, never
// matched when it comes back), answers no conditional request: a warning, not a problem. A
// server that answers 304 gets none.
TEST(Shelf, CheckWarnsWhenConditionalRequestsDoNotWork) {
  for (bool altered : {true, false}) {
    SCOPED_TRACE(altered ? "ETag altered" : "ETag kept");
    pn::testing::TestServer s;
    s.srv().Get("/api/v1/catalog", [&](const httplib::Request& req, httplib::Response& res) {
      if (!altered && req.get_header_value("If-None-Match") == "\"v1\"") {
        res.status = 304;
        return;
      }
      res.set_header("ETag", altered ? "\"v1-gzip\"" : "\"v1\"");
      res.set_content(R"({"games": []})", "application/json");
    });
    s.Start();
    auto r = RunTool(pn::testing::kStoreBin, {"check", s.url()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string warning =
        "warning: catalog: conditional requests do not work: every start downloads the whole "
        "catalog (the server does not answer 304 to the ETag it sent; with Apache's mod_deflate, "
        "set \"DeflateAlterETag NoChange\")\n";
    EXPECT_EQ(r.out, (altered ? warning : "") + s.url() +
                         ": 0 games, 0 ROMs, 0 pictures checked: no problems\n");
  }
}

// check says when the store does not answer Range: a handheld's broken download then starts
// again from its first byte. A store that does gets no warning.
TEST(Shelf, CheckWarnsWhenRangesAreNotAnswered) {
  const std::string rom = "THE ROM BYTES";
  for (bool ranges : {false, true}) {
    SCOPED_TRACE(ranges ? "ranges" : "no ranges");
    pn::testing::TestServer s;
    s.srv().Get("/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("ETag", "\"c\"");
      res.set_content(R"({"store": "S", "games": [{"slug": "a", "title": "A", "release":
          {"version": "1", "size": 13, "sha256": ")" +
                          Sha256Hex(rom) + R"("}}]})",
                      "application/json");
    });
    s.srv().Get("/api/v1/games/a/rom", [&](const httplib::Request&, httplib::Response& res) {
      // The server cuts a body of known length to a Range itself; a status set keeps it whole.
      if (!ranges) res.status = 200;
      res.set_content(rom, "application/octet-stream");
    });
    s.Start();
    auto r = RunTool(pn::testing::kStoreBin, {"check", s.url()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(
        r.out.find("warning: ROMs: the store does not answer Range requests") != std::string::npos,
        !ranges)
        << r.out;
  }
}

// What makes the handheld refuse the whole catalog is reported as such.
TEST(Shelf, CheckReportsWhatTheClientRefuses) {
  struct {
    const char* name;
    std::string catalog;
    std::string line;
  } cases[] = {
      {"one invalid byte", "{\"games\": [{\"slug\": \"a\", \"title\": \"Bad \xff\"}]}",
       "catalog: bad catalog JSON: parse error at line 1, column 40: syntax error while parsing "
       "value - invalid string: ill-formed UTF-8 byte"},
      {"a wrong type", R"({"games": [{"slug": "a", "downloads": "many"}]})",
       "catalog: bad catalog JSON: json: cannot unmarshal string into "},
      {"bytes after the document", std::string(R"({"games": []})") + "GARBAGE <html>",
       "catalog: bad catalog JSON: parse error at line 1, column 14: syntax error while parsing "
       "value - invalid literal; last read: '\"games\": []}G'; expected end of input"},
      {"a document cut short", R"({"games": [{"slug": "a")",
       "catalog: bad catalog JSON: parse error at line 1, column 24: syntax error while parsing "
       "object - unexpected end of input; expected '}'"},
      {"a year the client cannot show",
       R"({"games": [{"slug": "a", "published_at": "0000-06-01T00:00:00Z",
                      "release": {"sha256": "00"}}]})",
       "a: published_at 0000-06-01T00:00:00Z lies outside the years 0001-9999"},
  };
  for (auto& k : cases) {
    TempDir d;
    WriteText(d / "catalog.json", k.catalog);
    auto r = RunTool(pn::testing::kStoreBin, {"check", d.path()});
    EXPECT_EQ(r.status, 1) << k.name;
    EXPECT_EQ(r.out.rfind(k.line, 0), 0u) << k.name << "\n" << r.out;
  }
}

}  // namespace
}  // namespace pn
