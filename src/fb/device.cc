/*
 * Drives a Linux framebuffer: it reads the screen's geometry and pixel layout with ioctls, then
 * puts frames on the page being shown. A frame that does not match the canvas is first fitted by
 * Compose; Blit then rotates and packs it, straight into the mapping when the page fits there,
 * otherwise into a staging buffer that write copies out. The page offset is asked for again on
 * each present, so it may move between frames. The device owns its file descriptor and mapping
 * until Close.
 */
#include "fb/device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/text.h"

namespace pn {

Device::~Device() {
  static_cast<void>(Close());  // an owner that wants to know closes first
}

Result<std::unique_ptr<Device>> Device::Open(const std::string& path, int rot) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail(Error::Sys("open", path, errno));
  fb_var_screeninfo v{};
  if (ioctl(fd, FBIOGET_VSCREENINFO, &v) != 0) {
    // The error is built before close, which may overwrite errno. No Device exists yet, so the
    // descriptor has to be closed by hand.
    Error e = Error::Wrap("FBIOGET_VSCREENINFO", Error::Errno(errno));
    close(fd);
    return Fail(e);
  }
  fb_fix_screeninfo f{};
  if (ioctl(fd, FBIOGET_FSCREENINFO, &f) != 0) {
    Error e = Error::Wrap("FBIOGET_FSCREENINFO", Error::Errno(errno));
    close(fd);
    return Fail(e);
  }
  return FromInfo(fd, v, f, rot);
}

Result<std::unique_ptr<Device>> Device::FromInfo(int fd, const fb_var_screeninfo& v,
                                                 const fb_fix_screeninfo& f, int rot, bool map) {
  std::unique_ptr<Device> d(new Device());
  // From here the device owns fd: an early return destroys d and with it the descriptor, so the
  // caller must not close it again.
  d->fd_ = fd;
  d->vinfo_ = v;
  d->finfo_ = f;
  d->rot_ = rot;
  Format fmt{static_cast<int>(v.bits_per_pixel),
             {v.red.offset, v.red.length},
             {v.green.offset, v.green.length},
             {v.blue.offset, v.blue.length},
             {v.transp.offset, v.transp.length}};
  // If a colour's length is missing, the layout is chosen by depth alone. At 24 bits nothing is
  // substituted, so Validate refuses it.
  if (fmt.R.Length == 0 || fmt.G.Length == 0 || fmt.B.Length == 0) {
    if (fmt.Bpp == 16)
      fmt = RGB565;
    else if (fmt.Bpp == 32)
      fmt = XRGB8888;
  }
  if (Error e = fmt.Validate()) return Fail(e);  // the destructor closes the file
  d->fmt_ = fmt;
  d->w_ = static_cast<int>(v.xres);
  d->h_ = static_cast<int>(v.yres);
  // For example, 640 virtual pixels at 32 bits give 640 * 32 / 8 = 2560 bytes.
  if (d->finfo_.line_length == 0) d->finfo_.line_length = v.xres_virtual * v.bits_per_pixel / 8;
  // Driver data that does not add up would make the packing write past its rows.
  uint64_t row = uint64_t{v.xres} * (v.bits_per_pixel / 8);
  if (v.xres == 0 || v.yres == 0 || v.xres > 8192 || v.yres > 8192 || row > d->finfo_.line_length) {
    return Fail(
        Error(fmt::format("inconsistent framebuffer: {}x{} at {} bits per pixel, line length {}",
                          v.xres, v.yres, v.bits_per_pixel, d->finfo_.line_length)));
  }
  d->smemReported_ = f.smem_len;
  size_t len =
      f.smem_len ? f.smem_len : static_cast<size_t>(d->finfo_.line_length) * v.yres_virtual;
  if (map && len > 0) {
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // A refused mapping is not an error: mem_ stays null and frames go out through pwrite.
    if (p != MAP_FAILED) {
      d->mem_ = static_cast<uint8_t*>(p);
      d->memLen_ = len;
    }
  }
  // A 640x480 panel turned by 90 takes frames of 480x640.
  d->virtW_ = Rotated(rot) ? d->h_ : d->w_;
  d->virtH_ = Rotated(rot) ? d->w_ : d->h_;
  return d;
}

std::string Device::Describe() const {
  // The id is a fixed-size array that may be full with no terminating zero, hence the bounded
  // length.
  std::string id(finfo_.id, strnlen(finfo_.id, sizeof finfo_.id));
  return fmt::format(
      "fb {} {}x{} virtual {}x{} offset {},{} line_length {} smem {} {} mmap={} rotate={}",
      Quote(id), vinfo_.xres, vinfo_.yres, vinfo_.xres_virtual, vinfo_.yres_virtual, vinfo_.xoffset,
      vinfo_.yoffset, finfo_.line_length, smemReported_, fmt_.String(), mem_ ? "true" : "false",
      rot_);
}

std::vector<uint8_t>& Device::staging() {
  if (staging_.empty()) staging_.assign(static_cast<size_t>(finfo_.line_length) * h_, 0);
  return staging_;
}

pn::Image& Device::virt() {
  if (virt_.Pix.empty()) virt_ = pn::Image(virtW_, virtH_);
  return virt_;
}

Error Device::Present(const pn::Image& frame) {
  // A frame of the virtual canvas's size needs no fitting.
  const pn::Image* src = &frame;
  if (frame.W != virtW_ || frame.H != virtH_) {
    Compose(virt(), frame);
    src = &virt_;
  }
  // Mapped: packed straight into the visible page, in one pass.
  size_t offset = visibleOffset();
  size_t pageBytes = static_cast<size_t>(finfo_.line_length) * h_;
  // A page that would run past the mapping goes through staging instead, because write can move it
  // to the mapping's start.
  if (mem_ && offset + pageBytes <= memLen_) {
    Blit(mem_ + offset, w_, h_, static_cast<int>(finfo_.line_length), fmt_, *src, rot_);
    return Error();
  }
  auto& buf = staging();
  Blit(buf.data(), w_, h_, static_cast<int>(finfo_.line_length), fmt_, *src, rot_);
  return write(buf.data(), buf.size());
}

size_t Device::visibleOffset() {
  fb_var_screeninfo scratch{};
  // If the query fails, the last known offsets stay in use.
  if (ioctl(fd_, FBIOGET_VSCREENINFO, &scratch) == 0) {
    vinfo_.xoffset = scratch.xoffset;
    vinfo_.yoffset = scratch.yoffset;
  }
  // With 2560-byte lines, yoffset 480 and xoffset 0, the page starts at 2560 * 480 = 1228800.
  return static_cast<size_t>(finfo_.line_length) * vinfo_.yoffset +
         static_cast<size_t>(vinfo_.xoffset) * vinfo_.bits_per_pixel / 8;
}

Error Device::write(const uint8_t* data, size_t n) {
  size_t offset = visibleOffset();
  if (mem_) {
    if (offset + n > memLen_) offset = 0;  // the visible page would run past the mapping
    // Even at offset 0 the buffer may be longer than the mapping, so the copy is cut to what is
    // left.
    std::memcpy(mem_ + offset, data, std::min(n, memLen_ - offset));
    return Error();
  }
  ssize_t w = pwrite(fd_, data, n, static_cast<off_t>(offset));
  if (w < 0) return Error::Sys("write", "framebuffer", errno);
  return Error();
}

void Device::Clear() {
  pn::Image& v = virt();
  std::fill(v.Pix.begin(), v.Pix.end(), 0);
  auto& buf = staging();
  Blit(buf.data(), w_, h_, static_cast<int>(finfo_.line_length), fmt_, v, rot_);
  static_cast<void>(write(buf.data(), buf.size()));  // best effort on the way out
}

Error Device::Close() {
  if (mem_) {
    munmap(mem_, memLen_);
    mem_ = nullptr;
  }
  if (fd_ < 0) return Error();
  int rc = close(fd_);
  // Forgotten even when close failed, so a second Close, such as the destructor's, cannot close a
  // descriptor number reused since.
  fd_ = -1;
  return rc == 0 ? Error() : Error::Errno(errno);
}

}  // namespace pn
