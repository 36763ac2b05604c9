#include "gfx/picture.h"

#include "gfx/canvas.h"

#include <gif_lib.h>
#include <png.h>
// jpeglib.h needs stdio's FILE first.
#include <jpeglib.h>
#include <cstdio>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>

#include <fmt/format.h>

namespace pn {

namespace {

// Sizes come from outside: checked in 64 bits before anything is allocated.
constexpr int64_t kMaxSide = 4096, kMaxPixels = 16 << 20;
Error CheckSize(int64_t w, int64_t h) {
  if (w <= 0 || h <= 0) return Error(fmt::format("picture has no size ({}x{})", w, h));
  if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
    return Error(fmt::format("picture too large ({}x{})", w, h));
  }
  return Error();
}

// A linear light level (0..65535) as an 8-bit sRGB value. libpng's reader brings sRGB samples
// to linear light with the 2.2 power law (not the exact sRGB curve, whose linear toe differs in
// the darkest tones): its inverse gives what libpng's own 8-bit reading of the file gives.
uint8_t ToSRGB(uint16_t linear) {
  static const auto kTable = [] {
    std::array<uint8_t, 65536> t{};
    for (size_t i = 0; i < t.size(); ++i) {
      double l = static_cast<double>(i) / 65535;
      t[i] = static_cast<uint8_t>(std::lround(std::clamp(std::pow(l, 1 / 2.2), 0.0, 1.0) * 255));
    }
    return t;
  }();
  return kTable[linear];
}

// 16-bit images come as 16-bit linear light with associated alpha, brought to 8-bit sRGB here:
// Debian's libpng scrambles interlaced 16-bit images on its own way down to 8 bits.
bool FinishLinear(png_image* pi, Image* img) {
  pi->format = PNG_FORMAT_LINEAR_RGB_ALPHA;
  size_t w = pi->width, h = pi->height;
  std::vector<uint16_t> lin(w * h * 4);
  if (!png_image_finish_read(pi, nullptr, lin.data(), 0, nullptr)) return false;
  for (size_t i = 0; i < w * h; ++i) {
    const uint16_t* p = &lin[4 * i];
    uint8_t* q = &img->Pix[4 * i];
    uint32_t a = p[3];
    uint8_t a8 = static_cast<uint8_t>((a * 255 + 32767) / 65535);
    for (int c = 0; c < 3; ++c) {
      // Colour without its alpha, then with the 8-bit alpha as the rest of the program has it.
      uint32_t straight = a == 0 ? 0 : std::min<uint32_t>(65535, (p[c] * 65535u + a / 2) / a);
      q[c] = static_cast<uint8_t>(ToSRGB(static_cast<uint16_t>(straight)) * a8 / 255);
    }
    q[3] = a8;
  }
  return true;
}

Result<Image> DecodePNG(std::string_view data) {
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&pi, data.data(), data.size())) {
    return Fail(Error(std::string("png: ") + pi.message));
  }
  // 16-bit samples without gAMA, sRGB or iCCP are sRGB-encoded, as 8-bit ones are.
  pi.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  if (Error e = CheckSize(pi.width, pi.height)) {
    png_image_free(&pi);
    return Fail(e);
  }
  Image img(static_cast<int>(pi.width), static_cast<int>(pi.height));
  bool ok = false;
  if (pi.format & PNG_FORMAT_FLAG_LINEAR) {
    ok = FinishLinear(&pi, &img);
  } else {
    pi.format = PNG_FORMAT_RGBA;
    ok = png_image_finish_read(&pi, nullptr, img.Pix.data(), img.Stride, nullptr);
    for (size_t i = 0; ok && i < img.Pix.size(); i += 4) {
      uint8_t a = img.Pix[i + 3];
      if (a == 255) continue;
      for (int c = 0; c < 3; ++c) img.Pix[i + c] = static_cast<uint8_t>(img.Pix[i + c] * a / 255);
    }
  }
  if (!ok) {
    std::string msg = pi.message;
    png_image_free(&pi);
    return Fail(Error("png: " + msg));
  }
  return img;
}

struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char msg[JMSG_LENGTH_MAX];
  std::vector<std::string>* warnings;
};

void JpegExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->msg);
  longjmp(e->jump, 1);
}

// The library's warnings ("Corrupt JPEG data: ...") go to the caller, not to the standard error.
void JpegWarning(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  char msg[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, msg);
  if (e->warnings) e->warnings->push_back(std::string("jpeg: ") + msg);
}

Result<Image> DecodeJPEG(std::string_view data, std::vector<std::string>* warnings,
                         const PictureSizes& sizes) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegExit;
  err.mgr.output_message = JpegWarning;
  err.warnings = warnings;
  Image* out = new Image();  // freed on both paths; longjmp skips destructors
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    delete out;
    return Fail(Error(std::string("jpeg: ") + err.msg));
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()),
               static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (Error e = CheckSize(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    delete out;
    return Fail(e);
  }
  // Print tools write CMYK (or YCCK, which the library turns into CMYK); the rest comes as RGBA.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  // A large picture is decoded scaled down by its DCT, to no less than the largest size a screen
  // draws a picture at: far less memory and time.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  const auto drawnW = static_cast<unsigned>(sizes.drawnW),
             drawnH = static_cast<unsigned>(sizes.drawnH);
  while (cinfo.scale_denom < 8 && cinfo.image_width / (cinfo.scale_denom * 2) >= drawnW &&
         cinfo.image_height / (cinfo.scale_denom * 2) >= drawnH) {
    cinfo.scale_denom *= 2;
  }
  jpeg_start_decompress(&cinfo);
  *out = Image(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->At(0, static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (cmyk) {
      // Every CMYK JPEG is taken as Photoshop writes them, with the inks inverted, marker or
      // not: nearly all of them are, and browsers and image libraries read them so.
      for (int x = 0; x < out->W; ++x) {
        uint8_t* p = row + 4 * x;
        int c = p[0], m = p[1], y = p[2], k = p[3];
        p[0] = static_cast<uint8_t>(c * k / 255);
        p[1] = static_cast<uint8_t>(m * k / 255);
        p[2] = static_cast<uint8_t>(y * k / 255);
        p[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  Image img = std::move(*out);
  delete out;
  return img;
}

struct GifSource {
  std::string_view data;
  size_t pos = 0;
};

int GifRead(GifFileType* gif, GifByteType* buf, int n) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  size_t k = std::min(static_cast<size_t>(n), s->data.size() - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, k);
  s->pos += k;
  return static_cast<int>(k);
}

std::string GifText(int code) {
  const char* s = GifErrorString(code);
  return s ? s : fmt::format("error {}", code);
}

// The first frame only, composited at its place on the logical screen; nothing else of the
// file is unpacked.
// An LZW minimum code size above 8 is refused (giflib does; some readers show such files).
Result<Image> DecodeGIF(std::string_view data) {
  GifSource src{data};
  int errCode = 0;
  GifFileType* gif = DGifOpen(&src, GifRead, &errCode);
  if (!gif) return Fail(Error("gif: " + GifText(errCode)));
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int e = 0;
      DGifCloseFile(g, &e);
    }
  } closer{gif};
  auto failed = [&] { return Fail(Error("gif: " + GifText(gif->Error))); };
  if (Error e = CheckSize(gif->SWidth, gif->SHeight)) return Fail(e);
  GraphicsControlBlock gcb;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return failed();
    if (type == TERMINATE_RECORD_TYPE) return Fail(Error("gif: no image"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return failed();
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
        DGifExtensionToGCB(ext[0], ext + 1, &gcb);
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return failed();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return Fail(Error("gif: unexpected record"));
    if (DGifGetImageDesc(gif) != GIF_OK) return failed();
    const GifImageDesc& d = gif->Image;
    if (Error e = CheckSize(d.Width, d.Height)) return Fail(Error("gif: frame: " + e.text()));
    std::vector<GifPixelType> raster(static_cast<size_t>(d.Width) * static_cast<size_t>(d.Height));
    auto line = [&](int y) {
      return DGifGetLine(gif, &raster[static_cast<size_t>(y) * d.Width], d.Width);
    };
    if (d.Interlace) {
      for (auto [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (int y = first; y < d.Height; y += step) {
          if (line(y) != GIF_OK) return failed();
        }
      }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (line(y) != GIF_OK) return failed();
      }
    }
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    Image img(gif->SWidth, gif->SHeight);
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        int px = d.Left + x, py = d.Top + y;
        if (px < 0 || py < 0 || px >= img.W || py >= img.H) continue;
        int idx = raster[static_cast<size_t>(y) * d.Width + x];
        if (idx == gcb.TransparentColor) continue;
        if (!map) {  // no colour table at all: black, as other readers show it
          img.Set(px, py, {0, 0, 0, 255});
          continue;
        }
        if (idx >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[idx];
        img.Set(px, py, {c.Red, c.Green, c.Blue, 255});
      }
    }
    return img;
  }
}

Result<Image> decodeAny(std::string_view data, std::vector<std::string>* warnings,
                        const PictureSizes& sizes) {
  if (IsPNG(data)) return DecodePNG(data);
  if (data.size() >= 3 && std::memcmp(data.data(), "\xff\xd8\xff", 3) == 0)
    return DecodeJPEG(data, warnings, sizes);
  if (data.size() >= 6 && (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a")) {
    return DecodeGIF(data);
  }
  return Fail(Error("image: unknown format"));
}

}  // namespace

PictureSizes PictureSizesFor(int panelW, int panelH) {
  PictureSizes s;
  // The layout grows with the panel's larger ratio to 640x480 (in 64ths, rounded up).
  const int64_t grow = std::max<int64_t>(
      64, std::max((int64_t{panelW} * 64 + 639) / 640, (int64_t{panelH} * 64 + 479) / 480));
  auto grown = [&](int v, int panel) {
    return static_cast<int>(std::min<int64_t>((v * grow + 63) / 64, std::max(panel, v)));
  };
  s.drawnW = grown(s.drawnW, panelW);
  s.drawnH = grown(s.drawnH, panelH);
  s.keptW = std::max(static_cast<int>(std::min<int64_t>(int64_t{2} * s.drawnW, panelW)), s.keptW);
  s.keptH = std::max(static_cast<int>(std::min<int64_t>(int64_t{2} * s.drawnH, panelH)), s.keptH);
  return s;
}

Result<Image> DecodeImage(std::string_view data, std::vector<std::string>* warnings,
                          PictureSizes sizes) {
  try {
    return decodeAny(data, warnings, sizes);
  } catch (const std::exception& e) {  // an allocation that failed, or a library's exception
    return Fail(Error(std::string("image: ") + e.what()));
  }
}

Image FitForScreens(Image img, PictureSizes sizes) {
  const int kW = sizes.keptW, kH = sizes.keptH;
  if (img.W <= kW && img.H <= kH) return img;
  Rect f = FitRect(img.W, img.H, {0, 0, kW, kH});
  return Scale(img, std::max(f.W(), 1), std::max(f.H(), 1));
}

Result<std::string> EncodePNG(const Image& img) {
  bool opaque = true;
  for (size_t i = 3; i < img.Pix.size() && opaque; i += 4) opaque = img.Pix[i] == 255;
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  pi.width = static_cast<png_uint_32>(img.W);
  pi.height = static_cast<png_uint_32>(img.H);
  pi.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgb;
  const void* data = img.Pix.data();
  int stride = img.Stride;
  if (opaque) {  // no alpha channel when every pixel is opaque
    pi.format = PNG_FORMAT_RGB;
    rgb.resize(static_cast<size_t>(img.W) * img.H * 3);
    for (size_t p = 0, q = 0; p < img.Pix.size(); p += 4, q += 3) {
      rgb[q] = img.Pix[p], rgb[q + 1] = img.Pix[p + 1], rgb[q + 2] = img.Pix[p + 2];
    }
    data = rgb.data();
    stride = img.W * 3;
  }
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&pi, nullptr, &size, 0, data, stride, nullptr)) {
    return Fail(Error(std::string("png: ") + pi.message));
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&pi, out.data(), &size, 0, data, stride, nullptr)) {
    return Fail(Error(std::string("png: ") + pi.message));
  }
  out.resize(size);
  return out;
}

Error WritePNG(const std::string& path, const Image& img) {
  auto png = EncodePNG(img);
  if (!png) return png.error();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return Error::Sys("open", path, errno);
  bool ok = fwrite(png->data(), 1, png->size(), f) == png->size();
  int werr = errno;
  if (fclose(f) != 0 || !ok) return Error::Sys("write", path, ok ? errno : werr);
  return Error();
}

bool IsPNG(std::string_view data) {
  return data.starts_with("\x89PNG\r\n\x1a\n");
}

}  // namespace pn
