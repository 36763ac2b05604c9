#include "app/images.h"

#include <ctime>
#include <new>

#include "base/fs.h"

namespace pn {

namespace {

using namespace std::chrono_literals;

// Decodes fetched or kept bytes into m.img, or the reason into m.err.
void decodeInto(msgImage& m, const std::string& bytes, Logger* log, const PictureSizes& sizes) {
  std::vector<std::string> warnings;
  auto img = DecodeImage(bytes, &warnings, sizes);
  for (const std::string& w : warnings) log->Printf("image {}: {}", m.ref, w);
  if (!img) {
    m.err = img.error();
    return;
  }
  try {
    m.img = std::make_shared<const Image>(FitForScreens(std::move(*img), sizes));
  } catch (const std::bad_alloc&) {
    m.err = Error("image: out of memory");
  }
}

// One request to the store.
Result<Fetched> fetch(const Net& net, const Context& parent, const std::string& ref,
                      const Validators& have) {
  Context::CancelFunc release;
  auto f = net.BytesIfChanged(parent.WithTimeout(20s, &release), ref, kPictureLimit, have);
  release();
  return f;
}

void keep(const PictureCache* kept, const std::string& url, const Fetched& f, Logger* log,
          const std::string& ref) {
  // Null when nothing is kept on the card. A failed store is only logged, since the picture can
  // still be shown.
  if (!kept) return;
  Kept k{url, static_cast<int64_t>(std::time(nullptr)), f.validators, f.body};
  if (Error e = kept->Store(k)) log->Printf("image {}: not kept: {}", ref, e.text());
}

}  // namespace

void Images::Want(const std::string& ref) {
  if (ref.empty()) return;
  ++clock_;
  auto it = cache_.find(ref);
  if (it != cache_.end()) {
    it->second.used = clock_;
    return;
  }
  cache_[ref] = imgEntry{imgLoading, nullptr, clock_};
  if (!net_) return done(msgImage{ref, nullptr, Error("no server configured")});
  if (!kept_) return fetchNew(ref);
  // The kept copy first; the store only when there is none that decodes.
  bool queued = jobs_->Start(
      [url = net_->Resolve(ref), log = log_, kept = kept_, ref,
       sizes = sizes_](const Context&) -> Message {
        msgImage m{ref, nullptr, Error()};
        auto k = kept->Load(url);
        if (k) {
          decodeInto(m, k->body, log, sizes);
          if (!m.err) {
            m.fromCard = true;
            m.validators = k->validators;
            return m;
          }
          log->Printf("image {}: the kept copy does not decode ({}): fetched again", ref,
                      m.err.text());
          (void)RemoveFile(kept->PathOf(url));
        } else if (!IsNotExist(k.error())) {
          log->Printf("image {}: kept copy {}: fetched again", ref, k.error().text());
        }
        return msgImage{ref, nullptr, Error(), false, false, {}, true};
      },
      JobKind::kPicture);
  // Too much wanted at once: asked again when it is next wanted.
  if (!queued) cache_.erase(ref);
}

void Images::fetchNew(const std::string& ref) {
  bool queued = jobs_->Start(
      [net = net_, log = log_, kept = kept_, ref,
       sizes = sizes_](const Context& parent) -> Message {
        msgImage m{ref, nullptr, Error()};
        auto f = fetch(*net, parent, ref, {});
        if (!f) {
          m.err = f.error();
          return m;
        }
        decodeInto(m, f->body, log, sizes);
        if (!m.err) keep(kept.get(), net->Resolve(ref), *f, log, ref);
        return m;
      },
      JobKind::kFetch);
  if (!queued) cache_.erase(ref);
}

void Images::revalidate(const std::string& ref, const Validators& v) {
  static_cast<void>(jobs_->Start(  // refused: the kept copy stays, as when the store is away
      [net = net_, log = log_, kept = kept_, ref, v,
       sizes = sizes_](const Context& parent) -> Message {
        msgImage m{ref, nullptr, Error()};
        m.unchanged = true;
        if (!net) return m;
        auto f = fetch(*net, parent, ref, v);
        // Unreachable or unchanged: the kept copy stays.
        if (!f || f->notModified) return m;
        decodeInto(m, f->body, log, sizes);
        if (m.err) {
          log->Printf("image {}: the store's new copy does not decode ({}): the kept one stays",
                      ref, m.err.text());
          return msgImage{ref, nullptr, Error(), false, true, {}};
        }
        m.unchanged = false;
        keep(kept.get(), net->Resolve(ref), *f, log, ref);
        return m;
      },
      JobKind::kFetch));
}

ImagePtr Images::Peek(std::string_view ref) const {
  auto it = cache_.find(ref);
  if (it == cache_.end() || it->second.state != imgReady) return nullptr;
  return it->second.img;
}

bool Images::Failed(std::string_view ref) const {
  auto it = cache_.find(ref);
  return it != cache_.end() && it->second.state == imgFailed;
}

void Images::RetryFailed() {
  std::erase_if(cache_, [](const auto& kv) { return kv.second.state == imgFailed; });
}

void Images::done(const msgImage& m) {
  // Tested before cache_[m.ref], which would create an entry for a picture that has been evicted.
  if (m.unchanged) return;
  if (m.fetch) {
    if (cache_.count(m.ref)) fetchNew(m.ref);  // unless evicted meanwhile
    return;
  }
  imgEntry& e = cache_[m.ref];
  if (m.err) {
    e.state = imgFailed;
    e.img = nullptr;
    log_->Printf("image {}: {}", m.ref, m.err.text());
  } else {
    e.state = imgReady;
    e.img = m.img;
  }
  e.used = ++clock_;
  // insert reports true only the first time, so a picture evicted and read from the card again is
  // not asked about twice.
  if (m.fromCard && revalidated_.insert(m.ref).second) revalidate(m.ref, m.validators);
  evict();
}

void Images::evict() {
  for (;;) {
    // Recounted on each pass, which removes at most one picture. Loading and failed entries hold
    // no pixels and are neither counted nor removed.
    size_t ready = 0, bytes = 0;
    auto oldest = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->second.state != imgReady) continue;
      ++ready;
      if (it->second.img) bytes += it->second.img->Pix.size();
      if (oldest == cache_.end() || it->second.used < oldest->second.used) oldest = it;
    }
    // With a 16 MiB budget, two pictures of 10 MiB lose the older one, while a single one of 20
    // MiB stays. Past this line at least one picture is ready, so oldest is a valid entry.
    if (ready <= cap_ && (bytes <= byteBudget_ || ready <= 1)) return;
    cache_.erase(oldest);
  }
}

}  // namespace pn
