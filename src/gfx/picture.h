// Pictures from outside: PNG, JPEG and GIF decoding with size limits, and PNG writing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gfx/image.h"

namespace pn {

// The most a picture (or box art) may take on the wire.
inline constexpr int64_t kPictureLimit = int64_t{8} << 20;

// The sizes a decoded picture is brought to on a panel. Drawn: the largest a screen draws a
// picture at (the details page's screenshot, 360x240 at 640x480), grown with the panel as the
// layout grows and never beyond the panel. Kept: the most a decoded picture is kept at, twice
// that but never beyond the panel (720x480 at 640x480 and below), so that every size a screen
// draws is scaled from this copy and none up from a smaller one; at 1280x720 at most 1280x720,
// 3.5 MiB of pixels.
struct PictureSizes {
  int drawnW = 360, drawnH = 240;
  int keptW = 720, keptH = 480;
};
PictureSizes PictureSizesFor(int panelW, int panelH);

// Decodes PNG, JPEG or GIF (its first frame), recognised from the data. What the libraries
// warn of on the way goes to warnings (when given), one line each. A large JPEG is decoded
// scaled down by its DCT, to no less than the drawn size.
Result<Image> DecodeImage(std::string_view data, std::vector<std::string>* warnings = nullptr,
                          PictureSizes sizes = {});
// The picture scaled down, keeping its shape, to fit the kept size.
Image FitForScreens(Image img, PictureSizes sizes = {});
// img as PNG bytes (without alpha when every pixel is opaque).
Result<std::string> EncodePNG(const Image& img);
// Writes img as PNG, as EncodePNG.
Error WritePNG(const std::string& path, const Image& img);
// Whether the bytes start as a PNG file does.
bool IsPNG(std::string_view data);

}  // namespace pn
