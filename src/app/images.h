// Remote pictures: fetched in the background on first use, decoded to RGBA and brought down
// to the panel's kept size (PictureSizes: twice the largest a screen draws, never beyond the
// panel), from which every drawn size is scaled; at most 3 fetches at once; at most 40 decoded
// pictures and 16 MiB of pixels kept. With a picture cache, what was fetched is kept on the card:
// a kept picture is shown from there and asked about once per run, in the background.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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

class Images {
 public:
  Images(JobRunner* jobs, std::shared_ptr<const Net> net, Logger* log, size_t cap = 40,
         size_t byteBudget = size_t{16} << 20, std::shared_ptr<const PictureCache> kept = nullptr,
         PictureSizes sizes = {})
      : jobs_(jobs),
        net_(std::move(net)),
        log_(log),
        kept_(std::move(kept)),
        sizes_(sizes),
        cap_(cap),
        byteBudget_(byteBudget) {}

  // The sizes pictures are kept at, for the panel drawn on: those kept at others are let go.
  void SetSizes(PictureSizes sizes) {
    if (sizes.drawnW == sizes_.drawnW && sizes.drawnH == sizes_.drawnH &&
        sizes.keptW == sizes_.keptW && sizes.keptH == sizes_.keptH)
      return;
    sizes_ = sizes;
    cache_.clear();
  }
  // Marks the picture as used now and starts its fetch on first use.
  void Want(const std::string& ref);
  // The decoded picture, or null while loading, after a failure, for "" or before it is wanted.
  ImagePtr Peek(std::string_view ref) const;
  bool Failed(std::string_view ref) const;
  // Forgets the pictures that failed: the next frame that shows one asks for it again (when
  // the store is back).
  void RetryFailed();
  // A fetch's result; a revalidation that found nothing new changes nothing.
  void done(const msgImage& m);
  void done(const std::string& ref, ImagePtr img, const Error& err) {
    done(msgImage{ref, std::move(img), err});
  }

 private:
  void evict();
  void revalidate(const std::string& ref, const Validators& v);
  // Asks the store for a picture not kept on the card.
  void fetchNew(const std::string& ref);
  JobRunner* jobs_;
  std::shared_ptr<const Net> net_;
  Logger* log_;
  std::shared_ptr<const PictureCache> kept_;
  PictureSizes sizes_;
  std::set<std::string> revalidated_;  // asked about in this run
  std::map<std::string, imgEntry, std::less<>> cache_;
  size_t cap_;
  size_t byteBudget_;  // the newest picture stays even when it alone is larger
  uint64_t clock_ = 0;
};

}  // namespace pn
