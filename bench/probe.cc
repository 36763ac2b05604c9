// The per-frame paths of playnook-bench, each run a fixed number of times between two calls of
// probe_mark, so that an instruction counter that notes where that function is reached (QEMU's
// with bench/arm-count.c) gives exact counts per run on the handheld's instruction set.
// Usage: playnook-probe [CATALOG.json]   prints "NAME RUNS [BYTES]" per case, in mark order.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fs.h"
#include "catalog/catalog.h"
#include "fb/pixel.h"
#include "gfx/canvas.h"
#include "pattern.h"

extern "C" __attribute__((noinline)) void probe_mark() {
  asm volatile("" ::: "memory");
}

namespace {

template <class F>
void run(const char* name, int runs, F&& f, size_t bytes = 0) {
  f();  // warm: first-use work (caches, allocations) stays out of the count
  probe_mark();
  for (int i = 0; i < runs; ++i) f();
  probe_mark();
  std::printf("%s %d %zu\n", name, runs, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  pn::Image a = bench::PatternFrame(), b = bench::PatternFrame();
  run("copy", 10, [&] {
    std::memcpy(b.Pix.data(), a.Pix.data(), a.Pix.size());
    asm volatile("" ::"r"(b.Pix.data()) : "memory");
  });
  for (int bits : {32, 16}) {
    for (int rot : {0, 90, 180, 270}) {
      const pn::Format& f = bits == 32 ? pn::XRGB8888 : pn::RGB565;
      pn::Mem m = pn::Rotated(rot) ? pn::NewMem(480, 640, rot, f) : pn::NewMem(640, 480, rot, f);
      std::string name = "present-" + std::to_string(bits) + "-" + std::to_string(rot);
      run(name.c_str(), 10, [&] { static_cast<void>(m.Present(a)); });
    }
  }
  // The larger panels: a copy of a frame of their size, presenting one at every rotation, and
  // the 640x480 frame fitted onto them. Named SIZE-copy, SIZE-BITS-ROT and SIZE-fit-BITS.
  for (auto& sz : bench::kPanelSizes) {
    const int w = sz[0], h = sz[1];
    if (w == 640 && h == 480) continue;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    pn::Image big = bench::PatternFrame(w, h), out = bench::PatternFrame(w, h);
    run((size + "-copy").c_str(), 4, [&] {
      std::memcpy(out.Pix.data(), big.Pix.data(), big.Pix.size());
      asm volatile("" ::"r"(out.Pix.data()) : "memory");
    });
    for (int bits : {32, 16}) {
      const pn::Format& f = bits == 32 ? pn::XRGB8888 : pn::RGB565;
      for (int rot : {0, 90, 180, 270}) {
        pn::Mem m = pn::Rotated(rot) ? pn::NewMem(h, w, rot, f) : pn::NewMem(w, h, rot, f);
        std::string name = size + "-" + std::to_string(bits) + "-" + std::to_string(rot);
        run(name.c_str(), 4, [&] { static_cast<void>(m.Present(big)); });
      }
      pn::Mem fit = pn::NewMem(w, h, 0, f);
      run((size + "-fit-" + std::to_string(bits)).c_str(), 1,
          [&] { static_cast<void>(fit.Present(a)); });
    }
  }
  pn::Canvas plain(&b, nullptr);
  run("dim", 10, [&] { plain.Fill({0, 0, 640, 480}, pn::Color{0, 0, 0, 140}); });
  run("roundrect", 10, [&] { plain.RoundRect({12, 64, 374, 136}, 12, pn::Hex("#2c2454")); });
  auto fonts = pn::LoadFonts();
  if (!fonts) return 1;
  pn::Canvas c(&b, fonts->get());
  const std::string line = "The quick brown fox jumps over the lazy dog, then naps on the warm";
  run("textline", 10, [&] {
    c.Texts.clear();
    c.Text(8, 40, line, pn::StyleRegular, 16, pn::Hex("#f5efe6"));
  });
  // A face at a size no text used yet with its first glyph, then nine glyphs more.
  pn::Face& fresh = (*fonts)->GetFace(pn::StyleBold, 33);
  probe_mark();
  fresh.Advance("a");
  probe_mark();
  std::printf("new-face 1 0\n");
  probe_mark();
  fresh.Advance("bcdefghij");
  probe_mark();
  std::printf("new-glyph 9 0\n");
  std::string text;
  while (text.size() < 2000) text += "A homebrew platformer with tight controls and secret rooms. ";
  text.resize(2000);
  auto m = c.Measurer(pn::StyleRegular, 16);
  run("wrap", 10, [&] { asm volatile("" ::"r"(pn::Wrap(text, 572, m).size())); });
  if (argc > 1) {
    auto json = pn::ReadFile(argv[1]);
    if (!json) return 1;
    run(
        "decode", 1, [&] { asm volatile("" ::"r"(pn::DecodeCatalog(*json).has_value())); },
        json->size());
  }
  return 0;
}
