#include "app/images.h"

#include <gif_lib.h>
#include <png.h>
// jpeglib.h needs stdio's FILE first.
#include <jpeglib.h>
#include <cstdio>

#include <csetjmp>
#include <cstring>

#include "app/app.h"

namespace pn {

namespace {

Result<Image> DecodePNG(std::string_view data) {
  png_image pi;
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&pi, data.data(), data.size())) {
    return Fail(Error(std::string("png: ") + pi.message));
  }
  pi.format = PNG_FORMAT_RGBA;
  Image img(static_cast<int>(pi.width), static_cast<int>(pi.height));
  if (!png_image_finish_read(&pi, nullptr, img.Pix.data(), img.Stride, nullptr)) {
    std::string msg = pi.message;
    png_image_free(&pi);
    return Fail(Error("png: " + msg));
  }
  for (size_t i = 0; i < img.Pix.size(); i += 4) {
    uint8_t a = img.Pix[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) img.Pix[i + c] = static_cast<uint8_t>(img.Pix[i + c] * a / 255);
  }
  return img;
}

struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char msg[JMSG_LENGTH_MAX];
};

void JpegExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->msg);
  longjmp(e->jump, 1);
}

Result<Image> DecodeJPEG(std::string_view data) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegExit;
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
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  *out = Image(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->At(0, static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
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

Result<Image> DecodeGIF(std::string_view data) {
  GifSource src{data};
  int errCode = 0;
  GifFileType* gif = DGifOpen(&src, GifRead, &errCode);
  if (!gif) return Fail(Error(std::string("gif: ") + GifErrorString(errCode)));
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    std::string msg = GifErrorString(gif->Error);
    DGifCloseFile(gif, &errCode);
    return Fail(Error("gif: " + msg));
  }
  Image img(gif->SWidth, gif->SHeight);
  const SavedImage& frame = gif->SavedImages[0];
  const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
  GraphicsControlBlock gcb;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif, 0, &gcb);
  const GifImageDesc& d = frame.ImageDesc;
  for (int y = 0; y < d.Height; ++y) {
    for (int x = 0; x < d.Width; ++x) {
      int px = d.Left + x, py = d.Top + y;
      if (px < 0 || py < 0 || px >= img.W || py >= img.H || !map) continue;
      int idx = frame.RasterBits[y * d.Width + x];
      if (idx == gcb.TransparentColor || idx >= map->ColorCount) continue;
      const GifColorType& c = map->Colors[idx];
      img.Set(px, py, {c.Red, c.Green, c.Blue, 255});
    }
  }
  DGifCloseFile(gif, &errCode);
  return img;
}

}  // namespace

Result<Image> DecodeImage(std::string_view data) {
  if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
    return DecodePNG(data);
  if (data.size() >= 3 && std::memcmp(data.data(), "\xff\xd8\xff", 3) == 0) return DecodeJPEG(data);
  if (data.size() >= 6 && (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a")) {
    return DecodeGIF(data);
  }
  return Fail(Error("image: unknown format"));
}

ImagePtr Images::Get(const std::string& ref) {
  if (ref.empty()) return nullptr;
  ++clock_;
  auto it = cache_.find(ref);
  if (it != cache_.end()) {
    it->second.used = clock_;
    return it->second.state == imgReady ? it->second.img : nullptr;
  }
  cache_[ref] = imgEntry{imgLoading, nullptr, clock_};
  app_->pending->fetch_add(1);
  auto net = app_->net;
  auto q = app_->msgs;
  auto sem = sem_;
  app_->spawn([net, q, sem, ref](const Context& parent) {
    sem->Acquire();
    msgImage m{ref, nullptr, Error()};
    if (!net) {
      m.err = Error("no server configured");
    } else {
      Context::CancelFunc release;
      auto bytes = net->Bytes(parent.WithTimeout(std::chrono::seconds(20), &release), ref, 8388608);
      release();
      if (!bytes) {
        m.err = bytes.error();
      } else if (auto img = DecodeImage(*bytes)) {
        m.img = std::make_shared<const Image>(std::move(*img));
      } else {
        m.err = img.error();
      }
    }
    q->Push(std::move(m));
    sem->Release();
  });
  return nullptr;
}

bool Images::Failed(const std::string& ref) const {
  auto it = cache_.find(ref);
  return it != cache_.end() && it->second.state == imgFailed;
}

void Images::done(const std::string& ref, ImagePtr img, const Error& err) {
  imgEntry& e = cache_[ref];
  if (err) {
    e.state = imgFailed;
    e.img = nullptr;
    app_->logf("image {}: {}", ref, err.text());
  } else {
    e.state = imgReady;
    e.img = std::move(img);
  }
  e.used = ++clock_;
  evict();
}

void Images::evict() {
  for (;;) {
    size_t ready = 0;
    auto oldest = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->second.state != imgReady) continue;
      ++ready;
      if (oldest == cache_.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (ready <= cap_) return;
    cache_.erase(oldest);
  }
}

}  // namespace pn
