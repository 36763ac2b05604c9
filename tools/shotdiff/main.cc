// shotdiff: compares screenshots (PNG, JPEG or GIF) channel by channel, for the release checks
// that hold the handheld builds' screens against the simulator's.
//
//   shotdiff [--tolerance N] [--rgb565] [--mask X0,Y0,X1,Y1] GOT WANT
//                                                  same size, no channel further apart than N
//                                                  (outside the masked rectangle, if any)
//   shotdiff --black GOT                           every pixel black
//
// --rgb565 first reduces WANT to 5-6-5 bits and widens it back with zeros, as QEMU dumps a
// 16-bit screen.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gfx/picture.h"

namespace {

pn::Result<pn::Image> Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return pn::Fail(pn::Error(path + ": cannot open"));
  std::ostringstream s;
  s << in.rdbuf();
  auto img = pn::DecodeImage(s.str());
  if (!img) return pn::Fail(pn::Error(path + ": " + img.error().text()));
  return img;
}

// The low bits of a channel, lost on a 5-6-5 panel, come back as zeros in its screen dump.
uint8_t Widen(uint8_t v, int bits) {
  return static_cast<uint8_t>(v & (0xff << (8 - bits)));
}

int Usage() {
  std::fprintf(
      stderr, "usage: shotdiff [--tolerance N] [--rgb565] GOT WANT\n       shotdiff --black GOT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int tolerance = 0;
  bool rgb565 = false, black = false;
  int mask[4] = {0, 0, 0, 0};
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--tolerance" && i + 1 < argc)
      tolerance = std::atoi(argv[++i]);
    else if (a == "--mask" && i + 1 < argc &&
             std::sscanf(argv[++i], "%d,%d,%d,%d", &mask[0], &mask[1], &mask[2], &mask[3]) == 4)
      continue;
    else if (a == "--rgb565")
      rgb565 = true;
    else if (a == "--black")
      black = true;
    else if (!a.empty() && a[0] == '-')
      return Usage();
    else
      files.push_back(a);
  }
  if (files.size() != (black ? 1u : 2u)) return Usage();
  auto got = Load(files[0]);
  if (!got) {
    std::fprintf(stderr, "shotdiff: %s\n", got.error().text().c_str());
    return 2;
  }
  if (black) {
    long lit = 0;
    for (int y = 0; y < got->H; ++y)
      for (int x = 0; x < got->W; ++x) {
        const uint8_t* p = got->At(x, y);
        lit += (p[0] | p[1] | p[2]) != 0;
      }
    std::printf("shotdiff: %s: %ld of %d pixels not black\n", files[0].c_str(), lit,
                got->W * got->H);
    return lit == 0 ? 0 : 1;
  }
  auto want = Load(files[1]);
  if (!want) {
    std::fprintf(stderr, "shotdiff: %s\n", want.error().text().c_str());
    return 2;
  }
  if (got->W != want->W || got->H != want->H) {
    std::printf("shotdiff: %s is %dx%d, %s is %dx%d\n", files[0].c_str(), got->W, got->H,
                files[1].c_str(), want->W, want->H);
    return 1;
  }
  long differ = 0;
  int worst = 0;
  for (int y = 0; y < got->H; ++y)
    for (int x = 0; x < got->W; ++x) {
      if (x >= mask[0] && x < mask[2] && y >= mask[1] && y < mask[3]) continue;
      const uint8_t* g = got->At(x, y);
      const uint8_t* w = want->At(x, y);
      uint8_t wc[3] = {w[0], w[1], w[2]};
      if (rgb565) wc[0] = Widen(wc[0], 5), wc[1] = Widen(wc[1], 6), wc[2] = Widen(wc[2], 5);
      int d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(g[c] - wc[c]));
      differ += d > 0;
      worst = std::max(worst, d);
    }
  std::printf("shotdiff: %s vs %s: %ld pixels differ, largest channel difference %d\n",
              files[0].c_str(), files[1].c_str(), differ, worst);
  return worst <= tolerance ? 0 : 1;
}
