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

// Decodes PNG, JPEG or GIF (its first frame), recognised from the data. What the libraries
// warn of on the way goes to warnings (when given), one line each.
Result<Image> DecodeImage(std::string_view data, std::vector<std::string>* warnings = nullptr);
// The picture scaled down, keeping its shape, to fit twice the largest size a screen draws.
Image FitForScreens(Image img);
// img as PNG bytes (without alpha when every pixel is opaque).
Result<std::string> EncodePNG(const Image& img);
// Writes img as PNG, as EncodePNG.
Error WritePNG(const std::string& path, const Image& img);
// Whether the bytes start as a PNG file does.
bool IsPNG(std::string_view data);

}  // namespace pn
