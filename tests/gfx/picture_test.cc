// Pictures as the store sends them: decoded to RGBA, brought down to what the screens draw,
// and refused before anything is allocated when their header asks for too much.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "gfx/picture.h"
#include "pictures.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::PngBytes;

TEST(Pictures, FetchedPicturesComeDownToTwiceTheLargestDrawnSize) {
  struct {
    int w, h, wantW, wantH;
  } cases[] = {{240, 160, 240, 160},
               {720, 480, 720, 480},
               {4000, 3000, 640, 480},
               {1000, 4000, 120, 480},
               {3000, 100, 720, 24}};
  for (auto& k : cases) {
    Image out = FitForScreens(Image(k.w, k.h));
    EXPECT_EQ(out.W, k.wantW) << k.w << "x" << k.h;
    EXPECT_EQ(out.H, k.wantH) << k.w << "x" << k.h;
  }
}

TEST(Pictures, DecodesGifAndJpegToRgba) {
  // A 2x1 GIF: a red pixel and a transparent one.
  const unsigned char gif[] = {'G',  'I',  'F',  '8',  '9', 'a', 2, 0, 1,   0,
                               0x80, 0,    0,    255,  0,   0,   0, 0, 255,  // palette: red, blue
                               0x21, 0xF9, 4,    1,    0,   0,   1, 0,  // index 1 is transparent
                               0x2C, 0,    0,    0,    0,   2,   0, 1, 0,   0,  // image descriptor
                               2,    2,    0x44, 0x0A, 0,   0x3B};
  auto g = DecodeImage(std::string_view(reinterpret_cast<const char*>(gif), sizeof gif));
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(g->W, 2);
  EXPECT_EQ(g->Get(0, 0), (Color{255, 0, 0, 255}));
  EXPECT_EQ(g->Get(1, 0).A, 0);
  // A first frame smaller than the logical screen: the picture is the screen, with the frame
  // at its offset and transparency around it.
  const unsigned char framed[] = {'G',  'I', 'F',  '8',  '9', 'a', 4, 0, 3,   0,
                                  0x80, 0,   0,    255,  0,   0,   0, 0, 255,  // palette: red, blue
                                  0x2C, 1,   0,    1,    0,   2,   0, 1, 0,   0,  // 2x1 at (1,1)
                                  2,    2,   0x04, 0x0A, 0,   0x3B};
  auto fr = DecodeImage(std::string_view(reinterpret_cast<const char*>(framed), sizeof framed));
  ASSERT_TRUE(fr) << fr.error().text();
  EXPECT_EQ(fr->W, 4);
  EXPECT_EQ(fr->H, 3);
  EXPECT_EQ(fr->Get(1, 1), (Color{255, 0, 0, 255}));
  EXPECT_EQ(fr->Get(2, 1), (Color{255, 0, 0, 255}));
  EXPECT_EQ(fr->Get(0, 0).A, 0);
  EXPECT_EQ(fr->Get(3, 2).A, 0);
  // No colour table anywhere: black, as other readers show it, not transparent.
  const unsigned char bare[] = {'G', 'I',  'F',  '8',  '9', 'a', 2, 0, 1, 0, 0x00, 0,
                                0,   0x2C, 0,    0,    0,   0,   2, 0, 1, 0, 0,  // no local table
                                2,   2,    0x44, 0x0A, 0,   0x3B};
  auto b = DecodeImage(std::string_view(reinterpret_cast<const char*>(bare), sizeof bare));
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->Get(0, 0), (Color{0, 0, 0, 255}));
  EXPECT_EQ(b->Get(1, 0), (Color{0, 0, 0, 255}));
  EXPECT_FALSE(DecodeImage("\xff\xd8\xff garbage"));
  EXPECT_FALSE(DecodeImage(""));
}

std::string JpegBytes(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = w, c.image_height = h, c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(3 * w, 200);
  for (int y = 0; y < h; ++y) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), len);
  free(buf);
  return out;
}

// A w x h JPEG of one CMYK colour, stored as CMYK or as YCCK, with Adobe's marker (whose
// convention keeps the inks inverted) or without it.
std::string CmykJpeg(int w, int h, const unsigned char ink[4], J_COLOR_SPACE stored,
                     bool adobe = true) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = w, c.image_height = h, c.input_components = 4, c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, stored);
  c.write_Adobe_marker = adobe;
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(4 * w);
  for (int x = 0; x < w; ++x) std::copy(ink, ink + 4, row.begin() + 4 * x);
  for (int y = 0; y < h; ++y) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), len);
  free(buf);
  return out;
}

TEST(Pictures, CmykAndYcckJpegsShowTheirColours) {
  // Inverted inks: full "cyan" value 255 means no cyan.
  const unsigned char orange[4] = {255, 128, 0, 255}, grey[4] = {128, 128, 128, 255};
  // Without the marker the inks are taken as inverted too, as other readers take them.
  struct {
    const unsigned char* ink;
    J_COLOR_SPACE stored;
    bool adobe;
    Color want;
  } cases[] = {{orange, JCS_CMYK, true, {255, 128, 0, 255}},
               {orange, JCS_YCCK, true, {255, 128, 0, 255}},
               {grey, JCS_YCCK, true, {128, 128, 128, 255}},
               {orange, JCS_CMYK, false, {255, 128, 0, 255}}};
  for (auto& k : cases) {
    auto img = DecodeImage(CmykJpeg(16, 16, k.ink, k.stored, k.adobe));
    ASSERT_TRUE(img) << img.error().text();
    Color got = img->Get(8, 8);
    EXPECT_NEAR(got.R, k.want.R, 3) << k.stored;
    EXPECT_NEAR(got.G, k.want.G, 3) << k.stored;
    EXPECT_NEAR(got.B, k.want.B, 3) << k.stored;
    EXPECT_EQ(got.A, 255);
  }
}

// A JPEG cut short still shows, and libjpeg's warning comes back to the caller instead of
// going to the standard error.
TEST(Pictures, JpegWarningsComeBackToTheCaller) {
  std::string whole = JpegBytes(64, 64);
  size_t scan = whole.find("\xff\xda");  // the image data starts after this marker
  ASSERT_NE(scan, std::string::npos);
  ::testing::internal::CaptureStderr();
  std::vector<std::string> warnings;
  auto img = DecodeImage(whole.substr(0, scan + (whole.size() - scan) / 2), &warnings);
  std::string stderrText = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(img) << img.error().text();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "jpeg: Premature end of JPEG file");
  EXPECT_EQ(stderrText, "");
}

// A large JPEG is decoded at a power-of-two fraction of its size, never below what the screens
// draw (360x240).
TEST(Pictures, LargeJpegsDecodeScaledDown) {
  struct {
    int w, h, wantW, wantH;
  } cases[] = {{240, 160, 240, 160},
               {800, 600, 400, 300},
               {4000, 3000, 500, 375},
               {1000, 400, 1000, 400},
               {721, 481, 361, 241}};
  for (auto& k : cases) {
    auto img = DecodeImage(JpegBytes(k.w, k.h));
    ASSERT_TRUE(img) << img.error().text();
    EXPECT_EQ(img->W, k.wantW) << k.w << "x" << k.h;
    EXPECT_EQ(img->H, k.wantH) << k.w << "x" << k.h;
  }
}

// On a larger panel pictures are kept larger, up to the panel and no further: the drawn size
// grows with the layout, the kept one is twice it within the panel, and 640x480 keeps its own.
TEST(Pictures, KeptSizesFollowThePanelUpToItsSize) {
  struct {
    int panelW, panelH, drawnW, drawnH, keptW, keptH;
  } cases[] = {{640, 480, 360, 240, 720, 480},   {320, 240, 360, 240, 720, 480},
               {720, 480, 405, 270, 720, 480},   {720, 720, 540, 360, 720, 720},
               {1024, 768, 580, 387, 1024, 768}, {1280, 720, 720, 480, 1280, 720}};
  for (auto& k : cases) {
    PictureSizes s = PictureSizesFor(k.panelW, k.panelH);
    EXPECT_EQ(s.drawnW, k.drawnW) << k.panelW << "x" << k.panelH;
    EXPECT_EQ(s.drawnH, k.drawnH) << k.panelW << "x" << k.panelH;
    EXPECT_EQ(s.keptW, k.keptW) << k.panelW << "x" << k.panelH;
    EXPECT_EQ(s.keptH, k.keptH) << k.panelW << "x" << k.panelH;
  }
}

// At 1280x720 a large picture is decoded to no less than the drawn 720x480 and kept at up to the
// panel, not at 640x480's sizes.
TEST(Pictures, LargePicturesAreKeptAtTheLargePanelsSize) {
  const PictureSizes big = PictureSizesFor(1280, 720);
  struct {
    bool jpeg;
    int w, h, decodedW, decodedH, keptW, keptH;
  } cases[] = {{true, 4000, 3000, 1000, 750, 960, 720},
               {true, 1920, 1080, 960, 540, 960, 540},
               {false, 2560, 1440, 2560, 1440, 1280, 720},
               {false, 1280, 720, 1280, 720, 1280, 720},
               {false, 600, 400, 600, 400, 600, 400}};
  for (auto& k : cases) {
    auto img = DecodeImage(k.jpeg ? JpegBytes(k.w, k.h) : PngBytes(k.w, k.h), nullptr, big);
    ASSERT_TRUE(img) << img.error().text();
    EXPECT_EQ(img->W, k.decodedW) << k.w << "x" << k.h;
    EXPECT_EQ(img->H, k.decodedH) << k.w << "x" << k.h;
    Image kept = FitForScreens(std::move(*img), big);
    EXPECT_EQ(kept.W, k.keptW) << k.w << "x" << k.h;
    EXPECT_EQ(kept.H, k.keptH) << k.w << "x" << k.h;
  }
}

void Put16(std::string& s, size_t at, unsigned v, bool bigEndian) {
  s[at] = static_cast<char>(bigEndian ? v >> 8 : v & 0xff);
  s[at + 1] = static_cast<char>(bigEndian ? v & 0xff : v >> 8);
}

// A 256x256 16-bit grey PNG without a colour tag holding every sample value once.
std::string Gradient16(bool interlaced) {
  std::string out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  png_set_write_fn(
      p, &out,
      [](png_structp pp, png_bytep d, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(pp))->append(reinterpret_cast<char*>(d), n);
      },
      nullptr);
  png_set_IHDR(p, info, 256, 256, 16, PNG_COLOR_TYPE_GRAY,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<unsigned char> pixels(256 * 512);
  for (int v = 0; v < 65536; ++v) {
    pixels[2 * static_cast<size_t>(v)] = static_cast<unsigned char>(v >> 8);
    pixels[2 * static_cast<size_t>(v) + 1] = static_cast<unsigned char>(v & 255);
  }
  std::vector<png_bytep> rows(256);
  for (size_t y = 0; y < 256; ++y) rows[y] = &pixels[y * 512];
  png_set_rows(p, info, rows.data());
  png_write_png(p, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

// Every 16-bit sample comes down to what libpng's own 8-bit reading of the file gives, within a
// level, the darkest tones too; interlaced or not.
TEST(Pictures, SixteenBitSamplesComeDownAsLibpngReadsThem) {
  std::string plain = Gradient16(false);
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&pi, plain.data(), plain.size()));
  pi.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  pi.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> want(65536);
  ASSERT_TRUE(png_image_finish_read(&pi, nullptr, want.data(), 0, nullptr));
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    auto got = DecodeImage(interlaced ? Gradient16(true) : plain);
    ASSERT_TRUE(got) << got.error().text();
    int worst = 0, at = 0;
    for (int v = 0; v < 65536; ++v) {
      int d = std::abs(got->Get(v % 256, v / 256).R - want[static_cast<size_t>(v)]);
      if (d > worst) worst = d, at = v;
    }
    EXPECT_LE(worst, 1) << "sample " << at << ": " << int{got->Get(at % 256, at / 256).R}
                        << ", libpng " << int{want[static_cast<size_t>(at)]};
  }
}

// Pictures whose header asks for too much, or for nothing, are refused before anything is
// allocated for them; none ends the process.
TEST(Pictures, HostilePicturesAreRefused) {
  std::string png = PngBytes(1, 1);  // IHDR data at 16..28, its CRC at 29
  for (size_t at : {16u, 20u}) png.replace(at, 4, std::string("\0\0\x75\x30", 4));  // 30000
  uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));

  std::string jpeg = JpegBytes(8, 8);
  size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  Put16(jpeg, sof + 5, 20000, true);
  Put16(jpeg, sof + 7, 20000, true);

  std::string gifHeader = std::string("GIF89a") + std::string(7, '\0') + ";";
  Put16(gifHeader, 6, 32768, false);
  Put16(gifHeader, 8, 32769, false);
  // A 1x1 screen whose only frame is 1x0.
  std::string flatFrame("GIF89a\1\0\1\0\0\0\0,\0\0\0\0\1\0\0\0\0\2\2\x44\1\0;", 26);

  struct {
    const char* name;
    std::string data, error;
  } cases[] = {
      {"PNG 30000x30000", png, "picture too large (30000x30000)"},
      {"JPEG 20000x20000", jpeg, "picture too large (20000x20000)"},
      {"GIF 32768x32769", gifHeader, "picture too large (32768x32769)"},
      {"GIF frame of no height", flatFrame, "gif: frame: picture has no size (1x0)"},
  };
  for (auto& c : cases) {
    auto img = DecodeImage(c.data);
    ASSERT_FALSE(img) << c.name;
    EXPECT_EQ(img.error().text(), c.error) << c.name;
  }
  EXPECT_TRUE(DecodeImage(JpegBytes(8, 8)));

  // The same refusals, and a large picture that is taken, in a process limited to 256 MB of
  // address space, as on a handheld: no allocation failure, no abort. (User-mode emulation
  // cannot hold a guest to the limit; the emulated board runs this test on a real ARM kernel.)
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#endif
  constexpr int kNoLimit = 77;
  std::string png12k = PngBytes(1, 1);
  for (size_t at : {16u, 20u}) png12k.replace(at, 4, std::string("\0\0\x2e\xe0", 4));  // 12000
  uint32_t crc12k = crc32(0, reinterpret_cast<const Bytef*>(png12k.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png12k[29 + i] = static_cast<char>(crc12k >> (24 - 8 * i));
  std::string big = JpegBytes(4000, 3000);
  pid_t pid = fork();
  if (pid == 0) {
    rlimit lim{256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &lim);
    void* probe = mmap(nullptr, 300u << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe != MAP_FAILED) _exit(kNoLimit);
    int refused = 0;
    for (const std::string* d : {&png12k, &jpeg, &gifHeader}) {
      auto img = DecodeImage(*d);
      refused += !img && img.error().text().rfind("picture too large", 0) == 0;
    }
    auto ok = DecodeImage(big);
    _exit(refused == 3 && ok && ok->W == 500 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoLimit) {
    GTEST_SKIP() << "the address-space limit does not hold here (user-mode emulation)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pn
