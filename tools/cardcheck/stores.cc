// The two stores of the power-cut workload, made from the demo store.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/hash.h"
#include "cardcheck.h"
#include "gfx/picture.h"

namespace pn::cardcheck {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A file that cannot be read gives an empty string, which WriteStores's JSON parse then refuses as
// no catalog.
std::string Slurp(const fs::path& p) {
  return ReadFile(p.string()).value_or("");
}

// A cover of noise: it does not compress, so a few of them overflow a 1 MiB picture budget.
bool NoiseCover(const fs::path& path, uint32_t seed) {
  // Four bytes a pixel, so 320 x 240 makes 307200 bytes, of which only the alpha bytes repeat.
  Image img(320, 240);
  uint32_t x = seed * 2654435761u + 1;
  // A linear congruential generator that wraps at 32 bits. The top byte is taken because the low
  // bits of such a generator repeat after short periods. The same seed gives the same picture, so
  // the stores come out alike on each run.
  for (auto& b : img.Pix) x = x * 1664525u + 1013904223u, b = static_cast<uint8_t>(x >> 24);
  // Alpha is the fourth byte of each pixel (3, 7, 11 and so on); 255 makes the noise opaque.
  for (size_t i = 3; i < img.Pix.size(); i += 4) img.Pix[i] = 255;
  if (Error e = WritePNG(path.string(), img)) {
    fprintf(stderr, "playnook-cardcheck: %s\n", e.text().c_str());
    return false;
  }
  return true;
}

bool WriteJson(const fs::path& p, const Json& j) {
  std::ofstream out(p);
  out << j.dump(2) << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int WriteStores(const std::string& demo, const std::string& out) {
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::path a = fs::path(out) / "a", b = fs::path(out) / "b";
  for (const fs::path& p : {a, b}) {
    fs::create_directories(p, ec);
    fs::copy(demo, p, fs::copy_options::recursive, ec);
    if (ec) {
      fprintf(stderr, "playnook-cardcheck: copy %s: %s\n", demo.c_str(), ec.message().c_str());
      return 1;
    }
  }
  Json cat = Json::parse(Slurp(fs::path(demo) / "catalog.json"), nullptr, false);
  if (cat.is_discarded() || !cat.contains("games")) {
    fprintf(stderr, "playnook-cardcheck: %s has no catalog\n", demo.c_str());
    return 1;
  }
  Json ca = cat, cb = cat;
  uint32_t seed = 1;
  for (auto& g : ca["games"]) {
    std::string name = g["slug"].get<std::string>() + "-big.png";
    if (!NoiseCover(a / "media" / name, seed++)) return 1;
    g["cover_url"] = "/media/" + name;
  }
  Json games = Json::array();
  int i = 0;
  for (auto g : cb["games"]) {
    std::string slug = g["slug"].get<std::string>();
    if (i++ == 11) continue;  // withdrawn from the store
    std::string name = slug + "-big2.png";
    if (!NoiseCover(b / "media" / name, seed++)) return 1;
    g["cover_url"] = "/media/" + name;
    if (i <= 4) {
      // A new release: the first two under the same file name, the next two under a new one.
      Json& rel = g["release"];
      // The demo names each ROM with its hash in a query, at the ROM route or at its own path.
      std::string url = rel.value("rom_url", "");
      url = url.substr(0, url.find('?'));
      fs::path from = url.empty() || url == "/api/v1/games/" + slug + "/rom"
                          ? fs::path(demo) / "roms" / (slug + ".gba")
                          : fs::path(demo) / url.substr(1);
      std::string rom = Slurp(from);
      rom += std::string(size_t{65536} * static_cast<size_t>(i), static_cast<char>(i));
      std::string file = "files/" + slug + "-v2.gba";
      std::ofstream(b / file, std::ios::binary) << rom;
      rel["version"] = "2.0";
      rel["size"] = rom.size();
      rel["sha256"] = Sha256Hex(rom);
      rel["rom_url"] = "/" + file;
      if (i > 2) rel["filename"] = g["title"].get<std::string>() + " II.gba";
    }
    games.push_back(g);
  }
  cb["games"] = games;
  if (!WriteJson(a / "catalog.json", ca) || !WriteJson(b / "catalog.json", cb)) return 1;
  return 0;
}

}  // namespace pn::cardcheck
