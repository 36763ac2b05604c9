/*
 * Checks how a framebuffer is opened, described and written to, with ordinary files in place of
 * the hardware. Var and Fix build the two screen-info structs, FileOf makes the backing file, and
 * Device::FromInfo joins the three. The page test then closes the device and reads the file back
 * to see which half the pixels went to.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fb/device.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::TempDir;

// The colour channel fields stay zero, so the tests show which layouts are filled in from the
// depth alone. A virtual height of 960 leaves room for two pages of 480 rows.
fb_var_screeninfo Var(uint32_t bpp, uint32_t yoffset) {
  fb_var_screeninfo v{};
  v.xres = 640;
  v.yres = 480;
  v.xres_virtual = 640;
  v.yres_virtual = 960;
  v.yoffset = yoffset;
  v.bits_per_pixel = bpp;
  return v;
}

fb_fix_screeninfo Fix(uint32_t lineLength, uint32_t smem, const char* id = "testfb") {
  fb_fix_screeninfo f{};
  std::memcpy(f.id, id, std::min(std::strlen(id), sizeof f.id));  // may fill all 16 bytes
  f.line_length = lineLength;
  f.smem_len = smem;
  return f;
}

int FileOf(const std::string& path, size_t size) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  // Growing the emptied file this way fills it with zero bytes, so a non-zero byte found later
  // must have been written.
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  return fd;
}

Image White() {
  Image img(640, 480);
  std::fill(img.Pix.begin(), img.Pix.end(), 255);
  return img;
}

TEST(Device, OpenFailures) {
  auto missing = Device::Open("/nonexistent/fb0", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open /nonexistent/fb0: no such file or directory");
  TempDir d;
  pn::testing::WriteText(d / "plain", "x");
  // A plain file opens without trouble, so this failure comes one step later, at the ioctl.
  auto plain = Device::Open(d / "plain", 0);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(), "FBIOGET_VSCREENINFO: inappropriate ioctl for device");
}

TEST(Device, LayoutFallbacksAndDescription) {
  TempDir d;
  // The line length of 0 is replaced by 640 * 32 / 8 = 2560, and mapping works although the
  // reported memory size is 0.
  auto dev = Device::FromInfo(FileOf(d / "fb", 2560 * 960), Var(32, 0),
                              Fix(0, 0, "0123456789abcdef"), 180);
  ASSERT_TRUE(dev) << dev.error().text();
  EXPECT_EQ((*dev)->Describe(),
            "fb \"0123456789abcdef\" 640x480 virtual 640x960 offset 0,0 line_length 2560 smem 0 "
            "32bpp r16/8 g8/8 b0/8 a0/0 mmap=true rotate=180");
  auto rgb565 = Device::FromInfo(FileOf(d / "fb16", 1280 * 960), Var(16, 0), Fix(1280, 0), 0);
  ASSERT_TRUE(rgb565);
  EXPECT_NE((*rgb565)->Describe().find("16bpp r11/5 g5/6 b0/5"), std::string::npos);
  auto bad = Device::FromInfo(FileOf(d / "fb24", 100), Var(24, 0), Fix(1920, 0), 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unsupported pixel format 24bpp r0/0 g0/0 b0/0 a0/0");
  // A row wider than the line length is refused rather than written past.
  auto narrow = Device::FromInfo(FileOf(d / "fbn", 2000 * 960), Var(32, 0), Fix(2000, 0), 0);
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().text(),
            "inconsistent framebuffer: 640x480 at 32 bits per pixel, line length 2000");
}

TEST(Device, FramesGoToTheVisiblePage) {
  TempDir d;
  const size_t page = 2560 * 480;
  struct {
    const char* name;
    size_t smem;
    bool map;
    size_t wantOffset;
  } cases[] = {{"two pages", 2 * page, true, page},
               {"one page", page, true, 0},
               {"no mapping", 2 * page, false, page}};
  for (auto& c : cases) {
    std::string path = d / c.name;
    // The file holds two pages in each case; only the reported size differs. With one page
    // reported, row 480 would lie beyond it, so the frame goes to offset 0 instead of 1228800.
    auto dev = Device::FromInfo(FileOf(path, 2 * page), Var(32, 480), Fix(2560, c.smem), 0, c.map);
    ASSERT_TRUE(dev) << c.name;
    EXPECT_EQ((*dev)->Mapped(), c.map);
    ASSERT_FALSE((*dev)->Present(White())) << c.name;
    EXPECT_FALSE((*dev)->Close());
    std::string bytes = pn::testing::ReadText(path);
    EXPECT_EQ(static_cast<unsigned char>(bytes[c.wantOffset]), 255) << c.name;
    size_t other = c.wantOffset == 0 ? page : 0;
    EXPECT_EQ(bytes[other], 0) << c.name;
  }
}

}  // namespace
}  // namespace pn
