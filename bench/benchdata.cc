// Writes the stores the whole-program benchmarks run against:
//   playnook-benchdata catalog N DIR       N games of realistic size sharing a few pictures
//   playnook-benchdata long CHARS DIR      12 games whose titles are CHARS characters long
//   playnook-benchdata unbroken CHARS DIR  the same without a blank in the titles
//   playnook-benchdata tiny BYTES DIR      a catalog of about BYTES bytes of empty game objects
//   playnook-benchdata lean N DIR          N games of the fields a list shows, unindented: many
//                                          games within the catalog's size limit
//   playnook-benchdata rom MIB DIR         one game whose ROM is MIB MiB
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/hash.h"
#include "catalogdata.h"
#include "gfx/picture.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Writes the three pictures that all the games point to, so the size of the media folder does not
// grow with the catalog.
void Pictures(const std::string& dir) {
  fs::create_directories(dir + "/media");
  auto pic = [&](const std::string& name, int w, int h, uint8_t tint) {
    pn::Image img(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Red rises from left to right and green from top to bottom. The division is by the width,
        // not the width less one, so at 64 pixels the last column gets 63 * 255 / 64 = 251.
        img.Set(x, y,
                {static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 255 / h), tint, 255});
      }
    }
    // An Error counts as true when it holds a failure. The program ends here, before a catalog
    // naming missing pictures is written.
    if (pn::Error e = pn::WritePNG(dir + "/media/" + name, img)) {
      fprintf(stderr, "%s\n", e.text().c_str());
      exit(1);
    }
  };
  pic("thumb.png", 64, 64, 40);
  pic("cover.png", 240, 320, 90);
  pic("shot.png", 240, 160, 140);
}

void WriteCatalog(const std::string& dir, const Json& games) {
  std::ofstream(dir + "/catalog.json") << bench::CatalogDocument(games).dump(2) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: playnook-benchdata catalog|long|unbroken|tiny|lean|rom N DIR\n");
    return 2;
  }
  std::string what = argv[1], dir = argv[3];
  long n = std::stol(argv[2]);
  fs::create_directories(dir);
  if (what == "catalog" || what == "long" || what == "unbroken") {
    Pictures(dir);
    Json games = Json::array();
    int count = what == "catalog" ? static_cast<int>(n) : 12;
    const char* filler = what == "unbroken" ? "Andthelongroadhome" : " and the long road home";
    for (int i = 0; i < count; ++i) {
      std::string title = what == "unbroken" ? fmt::format("BenchGame{:05}", i)
                                             : fmt::format("Bench Game {:05}", i);
      if (what != "catalog") {
        while (static_cast<long>(title.size()) < n) title += filler;
        title.resize(static_cast<size_t>(n));
      }
      games.push_back(bench::Game(i, title, std::string(64, 'a'), 131072));
    }
    WriteCatalog(dir, games);
  } else if (what == "lean") {
    Pictures(dir);
    Json games = Json::array();
    for (int i = 0; i < static_cast<int>(n); ++i) {
      std::string title = fmt::format("Bench Game {:05}", i);
      games.push_back(
          {{"slug", fmt::format("game-{:05}", i)},
           {"title", title},
           {"featured", i % 11 == 0},
           {"published_at", fmt::format("2026-{:02}-{:02}T10:00:00Z", 1 + i % 12, 1 + i % 28)},
           {"cover_thumb_url", "/media/thumb.png"},
           {"release",
            {{"version", fmt::format("1.{}", i % 7)},
             {"filename", title + ".gba"},
             {"size", 131072},
             {"sha256", std::string(64, 'a')}}}});
    }
    std::ofstream(dir + "/catalog.json") << bench::CatalogDocument(games).dump() << "\n";
  } else if (what == "tiny") {
    std::ofstream out(dir + "/catalog.json");
    out << "{\"store\": \"Tiny\", \"games\": [{}";
    for (long i = 0; i * 3 < n; ++i) out << ",{}";
    out << "]}\n";
  } else if (what == "rom") {
    fs::create_directories(dir + "/roms");
    std::string rom(static_cast<size_t>(n) << 20, '\0');
    uint32_t x = 2166136261u;
    for (auto& b : rom) x = x * 16777619u + 13, b = static_cast<char>(x >> 24);
    std::ofstream(dir + "/roms/game-00000.gba", std::ios::binary) << rom;
    Pictures(dir);
    Json games = Json::array();
    games.push_back(
        bench::Game(0, "Big Game", pn::Sha256Hex(rom), static_cast<int64_t>(rom.size())));
    WriteCatalog(dir, games);
  } else {
    fprintf(stderr, "playnook-benchdata: unknown kind %s\n", what.c_str());
    return 2;
  }
  return 0;
}
