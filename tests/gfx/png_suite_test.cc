// PngSuite: every valid image decodes to what a reference decoding gives, every corrupt one is
// refused.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "gfx/picture.h"
#include "test_paths.h"

namespace pn {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Source {
  std::string_view data;
  size_t pos = 0;
};

void ReadFn(png_structp p, png_bytep out, png_size_t n) {
  auto* s = static_cast<Source*>(png_get_io_ptr(p));
  if (n > s->data.size() - s->pos) png_error(p, "read past the end");
  std::memcpy(out, s->data.data() + s->pos, n);
  s->pos += n;
}

void Quiet(png_structp, png_const_charp) {}

// The reference: libpng's own row reader expanding every kind of pixel to 16-bit RGBA, then
// the file's gamma (gAMA without sRGB) taken to sRGB by the formula, without the simplified
// API's tables; straight alpha premultiplied at 8 bits as the program keeps pictures.
bool Reference(std::string_view data, Image* out) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Quiet);
  png_infop info = png_create_info_struct(p);
  Source src{data};
  std::vector<uint16_t> px;
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    return false;
  }
  png_set_read_fn(p, &src, ReadFn);
  png_read_info(p, info);
  png_set_expand(p);
  png_set_expand_16(p);
  png_set_gray_to_rgb(p);
  png_set_add_alpha(p, 0xffff, PNG_FILLER_AFTER);
  png_set_swap(p);  // little-endian 16-bit samples
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  uint32_t w = png_get_image_width(p, info), h = png_get_image_height(p, info);
  px.resize(size_t{w} * h * 4);
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = reinterpret_cast<png_bytep>(&px[size_t{y} * w * 4]);
  png_read_image(p, rows.data());
  double gamma = 0;
  int intent;
  bool srgb = png_get_sRGB(p, info, &intent) != 0;
  if (!srgb && !png_get_gAMA(p, info, &gamma)) gamma = 0;
  png_destroy_read_struct(&p, &info, nullptr);

  *out = Image(static_cast<int>(w), static_cast<int>(h));
  auto encode = [&](double v) {  // 0..1 as stored -> 0..255 sRGB
    if (gamma > 0 && std::fabs(gamma - 1 / 2.2) > 0.01) {
      double l = std::pow(v, 1 / gamma);  // stored = linear ^ gamma
      v = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    }
    return std::lround(std::clamp(v, 0.0, 1.0) * 255);
  };
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    long a = std::lround(px[4 * i + 3] / 257.0);
    for (int c = 0; c < 3; ++c) {
      out->Pix[4 * i + c] = static_cast<uint8_t>(encode(px[4 * i + c] / 65535.0) * a / 255);
    }
    out->Pix[4 * i + 3] = static_cast<uint8_t>(a);
  }
  return true;
}

// The largest difference of any channel of any pixel.
int Farthest(const Image& a, const Image& b) {
  int worst = 0;
  for (size_t i = 0; i < a.Pix.size(); ++i) worst = std::max(worst, std::abs(a.Pix[i] - b.Pix[i]));
  return worst;
}

std::map<std::string, std::string> Suite() {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(fs::path(pn::testing::kTestData) / "PngSuite")) {
    if (e.path().extension() == ".png") files[e.path().stem().string()] = Read(e.path());
  }
  return files;
}

TEST(PngSuite, ImagesMatchTheReferenceAndCorruptOnesAreRefused) {
  auto files = Suite();
  ASSERT_GT(files.size(), 170u);
  int valid = 0, corrupt = 0;
  for (const auto& [name, data] : files) {
    auto got = DecodeImage(data);
    if (name[0] == 'x') {
      EXPECT_FALSE(got) << name;
      ++corrupt;
      continue;
    }
    ASSERT_TRUE(got) << name << ": " << got.error().text();
    Image want;
    ASSERT_TRUE(Reference(data, &want)) << name;
    ASSERT_EQ(got->W, want.W) << name;
    ASSERT_EQ(got->H, want.H) << name;
    // libpng's sRGB curve is a table, close to the formula.
    EXPECT_LE(Farthest(*got, want), 8) << name;
    ++valid;
  }
  EXPECT_GT(valid, 150);
  EXPECT_GT(corrupt, 10);
}

// Interlacing changes the order of the pixels in the file, never the pixels.
TEST(PngSuite, InterlacedImagesEqualTheirPlainTwins) {
  auto files = Suite();
  int pairs = 0;
  for (const auto& [name, data] : files) {
    if (name.rfind("basi", 0) != 0) continue;
    std::string twin = "basn" + name.substr(4);
    ASSERT_TRUE(files.count(twin)) << twin;
    auto a = DecodeImage(data), b = DecodeImage(files[twin]);
    ASSERT_TRUE(a && b) << name;
    EXPECT_EQ(a->Pix, b->Pix) << name << " against " << twin;
    ++pairs;
  }
  EXPECT_EQ(pairs, 15);
}

}  // namespace
}  // namespace pn
