// Timings of the per-frame drawing and presenting paths.
#include <benchmark/benchmark.h>

#include <cstring>

#include "fb/pixel.h"
#include "gfx/canvas.h"

namespace {

pn::Image Frame() {
  pn::Image img(640, 480);
  for (size_t i = 0; i < img.Pix.size(); ++i) img.Pix[i] = static_cast<uint8_t>(i * 31);
  for (size_t i = 3; i < img.Pix.size(); i += 4) img.Pix[i] = 255;
  return img;
}

void BM_PlainCopy(benchmark::State& st) {
  pn::Image a = Frame(), b = Frame();
  for (auto _ : st) {
    std::memcpy(b.Pix.data(), a.Pix.data(), a.Pix.size());
    benchmark::DoNotOptimize(b.Pix.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainCopy);

void BM_Present(benchmark::State& st) {
  const pn::Format& f = st.range(0) == 32 ? pn::XRGB8888 : pn::RGB565;
  int rot = static_cast<int>(st.range(1));
  pn::Mem m = pn::Rotated(rot) ? pn::NewMem(480, 640, rot, f) : pn::NewMem(640, 480, rot, f);
  pn::Image frame = Frame();
  for (auto _ : st) {
    m.Present(frame);
    benchmark::DoNotOptimize(m.Buf.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Present)->ArgsProduct({{32, 16}, {0, 90, 180, 270}});

void BM_RoundRect(benchmark::State& st) {
  pn::Image img(640, 480);
  pn::Canvas c(&img, nullptr);
  for (auto _ : st) c.RoundRect({12, 64, 374, 136}, 12, pn::Hex("#2c2454"));
}
BENCHMARK(BM_RoundRect);

std::shared_ptr<pn::Fonts> TheFonts() {
  static auto f = pn::LoadFonts();
  return *f;
}

void BM_TextLine(benchmark::State& st) {
  auto fonts = TheFonts();
  pn::Image img(640, 480);
  pn::Canvas c(&img, fonts.get());
  const std::string line = "The quick brown fox jumps over the lazy dog, then naps on the warm";
  for (auto _ : st) {
    c.Texts.clear();
    c.Text(8, 40, line, pn::StyleRegular, 16, pn::Hex("#f5efe6"));
  }
}
BENCHMARK(BM_TextLine);

void BM_WrapDescription(benchmark::State& st) {
  auto fonts = TheFonts();
  pn::Image img(1, 1);
  pn::Canvas c(&img, fonts.get());
  std::string text;
  while (text.size() < 2000) text += "A homebrew platformer with tight controls and secret rooms. ";
  text.resize(2000);
  auto m = c.Measurer(pn::StyleRegular, 16);
  for (auto _ : st) benchmark::DoNotOptimize(pn::Wrap(text, 572, m));
}
BENCHMARK(BM_WrapDescription);

void BM_ScalePicture(benchmark::State& st) {
  pn::Image src = Frame();
  for (auto _ : st) benchmark::DoNotOptimize(pn::Scale(src, 222, 148));
}
BENCHMARK(BM_ScalePicture);

}  // namespace

BENCHMARK_MAIN();
