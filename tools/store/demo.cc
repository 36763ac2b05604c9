// Builds the bundled demo store: a dozen games with drawn covers and
// screenshots (PNG, JPEG and GIF) and generated ROM bytes.
#include "demo.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <jpeglib.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/hash.h"
#include "base/json.h"
#include "gfx/canvas.h"
#include "gfx/palette.h"
#include "gfx/picture.h"
#include "store/net.h"

namespace fs = std::filesystem;

namespace pn {

namespace {

// The strings point at literals. The tests in BuildDemoStore read the first character of cloneOf
// and published, so an absent value must be "" and not a null pointer.
struct DemoGame {
  const char* slug;
  const char* title;
  const char* author;
  const char* genre;
  const char* tagline;
  bool featured;
  bool vibe;
  // Empty for an original game, in which case the entry gets no clone_of key at all.
  const char* cloneOf;
  // Empty for a game without a release date; the catalog then carries published_at as null instead
  // of dropping the key.
  const char* published;
  const char* hue;
};

// The position in this table decides a game's id, screenshot count, ROM size and bytes, version
// string and ROM folder. A new row in the middle therefore changes the output of every row after
// it, while one at the end leaves the others alone.
const DemoGame kGames[] = {
    {"star-courier", "Star Courier", "Mira Okafor", "Shooter",
     "Deliver parcels through an asteroid storm.", true, false, "", "2026-09-30T18:00:00Z",
     "#6c5ce7"},
    {"moss-knight", "Moss Knight", "Tobias Lind", "Action",
     "A tiny knight, a huge forest and a rusty sword.", true, true, "", "2026-08-14T09:30:00Z",
     "#46d39a"},
    {"pixel-pantry", "Pixel Pantry", "Ana Ruiz", "Puzzle",
     "Stack the shelves before the shop opens.", false, false, "", "2026-10-02T12:00:00Z",
     "#ffb547"},
    {"tide-runner", "Tide Runner", "Kenji Watanabe", "Racing",
     "Surf the waves, dodge the gulls, beat the clock.", false, false, "", "2026-07-01T08:00:00Z",
     "#5fd4c8"},
    {"brick-breaker-dx", "Brick Breaker DX", "Lou Martin", "Arcade",
     "The classic paddle game with power-ups.", false, true, "Breakout",
     "2026-06-12T16:45:00+02:00", "#ff6b6b"},
    {"lantern-maze", "Lantern Maze", "Priya Nair", "Adventure",
     "Light your way through a shifting labyrinth.", true, false, "", "2026-05-20T20:00:00Z",
     "#a99ffb"},
    {"orbit-golf", "Orbit Golf", "Sam Keller", "Sports", "Putt across planets with real gravity.",
     false, false, "", "2026-10-10T10:10:00Z", "#ff7eb6"},
    {"cellar-dweller", "Cellar Dweller", "Ines Costa", "Roguelike",
     "Every run a new cellar, every cellar a new rat king.", false, true, "",
     "2026-03-03T03:03:00Z", "#726a94"},
    {"sky-gardener", "Sky Gardener", "Noor Haddad", "Simulation",
     "Grow a floating garden one cloud at a time.", false, false, "", "2026-09-01T07:00:00Z",
     "#46d39a"},
    {"robo-rally", "Robo Rally Jr", "Felix Braun", "Strategy",
     "Program your robot and race the factory floor.", false, false, "", "", "#6c5ce7"},
    {"night-train", "Night Train", "Zoe Chen", "Adventure",
     "A mystery on the last train out of the city.", true, false, "", "2026-10-12T22:00:00Z",
     "#17132b"},
    {"fizz-pop", "Fizz Pop", "Omar Said", "Puzzle", "Match the bubbles before the soda goes flat.",
     false, true, "Puzzle Bobble", "2026-02-14T14:00:00Z", "#ffb547"},
};

// Paints from back to front: gradient, circles, cartridge, then the title. The same game and
// variant give the same drawing, and another variant shifts the gradient and the circles. The
// canvas borrows a raw font pointer, so the shared_ptr parameter keeps the fonts alive while it
// draws.
Image Picture(std::shared_ptr<Fonts> fonts, int w, int h, const DemoGame& g, int variant) {
  Image img(w, h);
  Canvas c(&img, fonts.get());
  Color base = Hex(g.hue);
  // Variant 0 starts at the plain hue; each step moves the top colour 15% further towards white,
  // up to 45% for the third screenshot.
  c.VGradient({0, 0, w, h}, Lerp(base, Color{255, 255, 255, 255}, 0.15 * variant),
              Lerp(base, Color{0, 0, 0, 255}, 0.6));
  for (int i = 0; i < 6; ++i) {
    // The centres run from 15% to 85% of the width and the alpha from 40 to 140. The modulo keeps
    // the heights between 30% and 54%, with the variant choosing where that zigzag begins.
    c.Circle(w * (0.15 + 0.14 * i), h * (0.3 + 0.08 * ((i + variant) % 4)), h * 0.08,
             WithAlpha(Color{255, 255, 255, 255}, static_cast<uint8_t>(40 + 20 * i)));
  }
  // The emblem is scaled from the shorter side. For a 240x320 cover cw is 80 and the half height
  // is 80 * 10 / 18 = 44, which gives the box {80, 116, 160, 204}. Multiplying before dividing
  // matters, since 10 / 18 alone is 0 in integers.
  int cw = std::min(w, h) / 3;
  DrawCartridge(c, {w / 2 - cw / 2, h / 2 - cw * 10 / 18, w / 2 + cw / 2, h / 2 + cw * 10 / 18},
                Hex("#272047"), Hex("#f5efe6"));
  // A 64-pixel thumbnail gets no title. A 320-pixel cover uses size 26 and a 160-pixel screenshot
  // size 13.
  if (h >= 100)
    c.TextCenter(w / 2, h - h / 8, g.title, StyleBold, std::max(12, h / 12), Hex("#f5efe6"));
  return img;
}

// Hands the image's rows to libjpeg one at a time. A file that cannot be opened gives false,
// whereas a fatal libjpeg error ends the process, because that is what the standard error handler
// does.
bool WriteJPEG(const std::string& path, const Image& img) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The error handler has to be in place before jpeg_create_compress, which may already report
  // through it.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(img.W);
  cinfo.image_height = static_cast<JDIMENSION>(img.H);
  // Four bytes per pixel match the RGBA layout of the image rows, so no conversion buffer is
  // needed. JPEG stores no alpha, and the fourth byte is dropped.
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  // The defaults depend on the input colour space, so that is set first. They also reset the
  // quality, so jpeg_set_quality has to follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 88, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(img.At(0, static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Finishing flushes the encoder's last bytes into f, so it must come before fclose.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  fclose(f);
  return true;
}

// A GIF with a 6x6x6 colour cube palette.
bool WriteGIF(const std::string& path, const Image& img) {
  // giflib would create the file readable by its owner alone; a web server's worker must read it.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  int err = 0;
  // Once this succeeds the descriptor belongs to giflib and EGifCloseFile closes it; only the
  // failure branch closes it here.
  GifFileType* gif = EGifOpenFileHandle(fd, &err);
  if (!gif) {
    close(fd);
    return false;
  }
  // A GIF colour map must have a power of two entries, so the 216 cube colours sit in 256 and the
  // last 40 stay black and unused.
  GifColorType colors[256] = {};
  // The index is 36 * red + 6 * green + blue with levels 0 to 5, each worth 51. Index 100 splits
  // into 2, 4 and 4, hence the colour (102, 204, 204).
  for (int i = 0; i < 216; ++i) {
    colors[i].Red = static_cast<GifByteType>(i / 36 * 51);
    colors[i].Green = static_cast<GifByteType>(i / 6 % 6 * 51);
    colors[i].Blue = static_cast<GifByteType>(i % 6 * 51);
  }
  ColorMapObject* map = GifMakeMapObject(256, colors);
  // giflib expects the screen, the image and the lines in this order. It copies the map, which is
  // why ours is freed below, and the null map of the image makes it use the screen's.
  EGifPutScreenDesc(gif, img.W, img.H, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, img.W, img.H, false, nullptr);
  std::vector<GifPixelType> line(static_cast<size_t>(img.W));
  for (int y = 0; y < img.H; ++y) {
    for (int x = 0; x < img.W; ++x) {
      Color c = img.Get(x, y);
      // Adding 25 before dividing by 51 rounds to the nearest level: 25 becomes 0, 26 becomes 1
      // and 255 becomes 5. The index formula must match the palette loop above. Alpha is ignored.
      line[static_cast<size_t>(x)] =
          static_cast<GifPixelType>((c.R + 25) / 51 * 36 + (c.G + 25) / 51 * 6 + (c.B + 25) / 51);
    }
    EGifPutLine(gif, line.data(), img.W);
  }
  GifFreeMapObject(map);
  return EGifCloseFile(gif, &err) == GIF_OK;
}

}  // namespace

int BuildDemoStore(const std::string& dir) {
  auto fonts = LoadFonts();
  if (!fonts) {
    fprintf(stderr, "playnook-store: %s\n", fonts.error().text().c_str());
    return 1;
  }
  fs::create_directories(fs::path(dir) / "media");
  fs::create_directories(fs::path(dir) / "roms");
  fs::create_directories(fs::path(dir) / "files");
  Json games = Json::array();
  int i = 0;
  Error failed;
  auto keep = [&](Error e) {
    if (!failed) failed = std::move(e);
  };
  for (const DemoGame& g : kGames) {
    std::string slug = g.slug;
    std::string media = dir + "/media/" + slug;
    keep(WritePNG(media + "-cover.png", Picture(*fonts, 240, 320, g, 0)));
    keep(WritePNG(media + "-thumb.png", Picture(*fonts, 64, 64, g, 1)));
    std::vector<std::string> shots;
    int count = i % 4;  // 0 to 3 screenshots
    for (int s = 0; s < count; ++s) {
      Image shot = Picture(*fonts, 240, 160, g, s + 1);
      std::string name = fmt::format("{}-shot{}", slug, s + 1);
      if (s == 0)
        keep(WritePNG(dir + "/media/" + name + ".png", shot)), name += ".png";
      else if (s == 1)
        WriteJPEG(dir + "/media/" + name + ".jpg", shot), name += ".jpg";
      else
        WriteGIF(dir + "/media/" + name + ".gif", shot), name += ".gif";
      shots.push_back("/media/" + name);
    }
    // ROM bytes: a deterministic pattern of a few hundred KiB.
    std::string rom(static_cast<size_t>(131072 * (1 + i % 4)), '\0');
    uint32_t x = 2166136261u ^ static_cast<uint32_t>(i);
    for (auto& b : rom) x = x * 16777619u + 13, b = static_cast<char>(x >> 24);
    std::string filename = fmt::format("{}.gba", g.title);
    std::string romUrl;
    if (i % 3 == 0) {
      std::ofstream(dir + "/files/" + slug + "-v1.gba", std::ios::binary) << rom;
      romUrl = "/files/" + slug + "-v1.gba";
    } else {
      std::ofstream(dir + "/roms/" + slug + ".gba", std::ios::binary) << rom;
      romUrl = RomPath(slug);
    }
    // As index names them: a URL that changes with the ROM's bytes.
    romUrl += "?v=" + Sha256Hex(rom).substr(0, 16);
    Json rel = {{"version", fmt::format("{}1.{}", i % 2 ? "v" : "", i)},
                {"changelog", i % 2 ? "Smoother scrolling and two new levels." : ""},
                {"filename", filename},
                {"size", rom.size()},
                {"sha256", Sha256Hex(rom)},
                {"rom_url", romUrl},
                {"created_at", "2026-10-01T12:00:00Z"}};
    Json game = {{"id", i + 1},
                 {"slug", slug},
                 {"title", g.title},
                 {"author", g.author},
                 {"tagline", g.tagline},
                 {"description",
                  fmt::format("{} is a homebrew Game Boy Advance game by {}. {}\n\nBuilt for the "
                              "PlayNook demo shelf.",
                              g.title, g.author, g.tagline)},
                 {"genre", g.genre},
                 {"vibe_coded", g.vibe},
                 {"featured", g.featured},
                 {"downloads", (i * 7919) % 20000},
                 {"published_at", g.published[0] ? Json(g.published) : Json(nullptr)},
                 {"updated_at", "2026-10-05T09:00:00Z"},
                 {"cover_url", "/media/" + slug + "-cover.png"},
                 {"cover_thumb_url", "/media/" + slug + "-thumb.png"},
                 {"screenshots", shots},
                 {"release", rel}};
    if (g.cloneOf[0]) game["clone_of"] = g.cloneOf;
    if (g.vibe) game["ai_tools"] = "a code assistant";
    game["license"] = "MIT";
    games.push_back(game);
    ++i;
  }
  if (failed) {
    fprintf(stderr, "playnook-store: %s\n", failed.text().c_str());
    return 1;
  }
  Json cat = {
      {"store", "PlayNook Demo Shelf"}, {"generated_at", "2026-10-14T08:00:00Z"}, {"games", games}};
  std::ofstream(dir + "/catalog.json") << cat.dump(2) << "\n";
  printf("demo store written to %s (%zu games)\n", dir.c_str(), games.size());
  return 0;
}

// The app icon for the firmware bundles: the cartridge emblem on the app's own colours.
int WriteIcon(const std::string& path) {
  constexpr int kSize = 128;
  Image img(kSize, kSize);
  Canvas c(&img, nullptr);
  // The inner rectangle is inset by 4 and its radius is smaller by the same 4, so the border stays
  // even around the corners. No text is drawn, which is why the canvas has no fonts.
  c.RoundRect({0, 0, kSize, kSize}, 24, pal::bgTop);
  c.RoundRect({4, 4, kSize - 4, kSize - 4}, 20, pal::surface);
  DrawCartridge(c, {30, 22, 98, 106}, pal::accent, pal::accentSoft);
  if (Error e = WritePNG(path, img)) {
    fmt::print(stderr, "playnook-store: {}\n", e.text());
    return 1;
  }
  return 0;
}

}  // namespace pn
