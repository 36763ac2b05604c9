// Remote pictures: fetched in the background on first use, decoded to RGBA and brought down
// to twice the largest size a screen draws, at most 3 fetches at once; at most 40 decoded
// pictures and 16 MiB of pixels kept. With a picture cache, what was fetched is kept on the card:
// a kept picture is shown from there and asked about once per run, in the background.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/jobs.h"
#include "base/error.h"
#include "base/log.h"
#include "gfx/image.h"
#include "gfx/picture.h"
#include "store/cache.h"
#include "store/net.h"

namespace pn {

enum imgState { imgLoading = 0, imgReady = 1, imgFailed = 2 };

struct imgEntry {
  imgState state = imgLoading;
  ImagePtr img;
  uint64_t used = 0;
};

// A counting semaphore shared with the fetch threads.
class Semaphore {
 public:
  explicit Semaphore(int n) : n_(n) {}
  void Acquire() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return n_ > 0; });
    --n_;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      ++n_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_;
};

class Images {
 public:
  Images(JobRunner* jobs, std::shared_ptr<const Net> net, Logger* log, int concurrency = 3,
         size_t cap = 40, size_t byteBudget = size_t{16} << 20,
         std::shared_ptr<const PictureCache> kept = nullptr)
      : jobs_(jobs),
        net_(std::move(net)),
        log_(log),
        kept_(std::move(kept)),
        sem_(std::make_shared<Semaphore>(concurrency)),
        cap_(cap),
        byteBudget_(byteBudget) {}

  // Marks the picture as used now and starts its fetch on first use.
  void Want(const std::string& ref);
  // The decoded picture, or null while loading, after a failure, for "" or before it is wanted.
  ImagePtr Peek(const std::string& ref) const;
  // Want, then Peek.
  ImagePtr Get(const std::string& ref);
  bool Failed(const std::string& ref) const;
  // A fetch's result; a revalidation that found nothing new changes nothing.
  void done(const msgImage& m);
  void done(const std::string& ref, ImagePtr img, const Error& err) {
    done(msgImage{ref, std::move(img), err});
  }
  size_t Size() const { return cache_.size(); }

 private:
  void evict();
  void revalidate(const std::string& ref, const Validators& v);
  JobRunner* jobs_;
  std::shared_ptr<const Net> net_;
  Logger* log_;
  std::shared_ptr<const PictureCache> kept_;
  std::set<std::string> revalidated_;  // asked about in this run
  std::shared_ptr<Semaphore> sem_;
  std::map<std::string, imgEntry> cache_;
  size_t cap_;
  size_t byteBudget_;  // the newest picture stays even when it alone is larger
  uint64_t clock_ = 0;
};

}  // namespace pn
