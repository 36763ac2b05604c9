#include "app/images.h"

#include <new>

namespace pn {

void Images::Want(const std::string& ref) {
  if (ref.empty()) return;
  ++clock_;
  auto it = cache_.find(ref);
  if (it != cache_.end()) {
    it->second.used = clock_;
    return;
  }
  cache_[ref] = imgEntry{imgLoading, nullptr, clock_};
  jobs_->Start([net = net_, sem = sem_, log = log_, ref](const Context& parent) -> Message {
    sem->Acquire();
    msgImage m{ref, nullptr, Error()};
    if (!net) {
      m.err = Error("no server configured");
    } else {
      Context::CancelFunc release;
      auto bytes =
          net->Bytes(parent.WithTimeout(std::chrono::seconds(20), &release), ref, kPictureLimit);
      release();
      if (!bytes) {
        m.err = bytes.error();
      } else {
        std::vector<std::string> warnings;
        auto img = DecodeImage(*bytes, &warnings);
        for (const std::string& w : warnings) log->Printf("image {}: {}", ref, w);
        if (!img) {
          m.err = img.error();
        } else {
          try {
            m.img = std::make_shared<const Image>(FitForScreens(std::move(*img)));
          } catch (const std::bad_alloc&) {
            m.err = Error("image: out of memory");
          }
        }
      }
    }
    sem->Release();
    return m;
  });
}

ImagePtr Images::Peek(const std::string& ref) const {
  auto it = cache_.find(ref);
  if (it == cache_.end() || it->second.state != imgReady) return nullptr;
  return it->second.img;
}

ImagePtr Images::Get(const std::string& ref) {
  Want(ref);
  return Peek(ref);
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
    log_->Printf("image {}: {}", ref, err.text());
  } else {
    e.state = imgReady;
    e.img = std::move(img);
  }
  e.used = ++clock_;
  evict();
}

void Images::evict() {
  for (;;) {
    size_t ready = 0, bytes = 0;
    auto oldest = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->second.state != imgReady) continue;
      ++ready;
      if (it->second.img) bytes += it->second.img->Pix.size();
      if (oldest == cache_.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (ready <= cap_ && (bytes <= byteBudget_ || ready <= 1)) return;
    cache_.erase(oldest);
  }
}

}  // namespace pn
