// The Linux framebuffer as a Panel: geometry and pixel layout from the
// kernel, frames packed into a staging buffer and copied to the visible page.
#pragma once

#include <linux/fb.h>

#include <memory>
#include <string>

#include "fb/pixel.h"

namespace pn {

class Device : public Panel {
 public:
  ~Device() override;
  static Result<std::unique_ptr<Device>> Open(const std::string& path, int rot);
  // Builds a device over an open file with the given screen information
  // (Open's second half; also lets tests drive a plain file).
  static Result<std::unique_ptr<Device>> FromInfo(int fd, const fb_var_screeninfo& v,
                                                  const fb_fix_screeninfo& f, int rot,
                                                  bool map = true);
  std::string Describe() const;
  Error Present(const pn::Image& frame) override;
  std::pair<int, int> DrawSize() const override { return {virtW_, virtH_}; }
  Error write(const uint8_t* data, size_t n);
  // Byte offset of the page the panel shows.
  size_t visibleOffset();
  void Clear();
  Error Close() override;
  std::pair<int, int> Size() const override { return {w_, h_}; }
  bool Mapped() const { return mem_ != nullptr; }

 private:
  Device() = default;
  int fd_ = -1;
  uint8_t* mem_ = nullptr;
  size_t memLen_ = 0;
  fb_var_screeninfo vinfo_{};
  fb_fix_screeninfo finfo_{};
  uint32_t smemReported_ = 0;
  Format fmt_;
  int rot_ = 0;
  int w_ = 0, h_ = 0;
  // Made when first needed: a mapped panel shown frames of its own size needs neither.
  std::vector<uint8_t> staging_;
  pn::Image virt_;
  int virtW_ = 0, virtH_ = 0;
  std::vector<uint8_t>& staging();
  pn::Image& virt();
};

}  // namespace pn
