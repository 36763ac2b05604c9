#include "store/net.h"

#include "store/signing.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/hash.h"
#include "base/json.h"
#include "base/text.h"
#include "store/roots.h"

extern "C" const char pn_root_bundle[];
extern "C" const char pn_root_bundle_end[];

namespace pn {

std::string RomPath(std::string_view slug) {
  return "/api/v1/games/" + std::string(slug) + "/rom";
}

std::string RomRef(const Game& g) {
  return g.Release.ROMURL.empty() ? RomPath(g.Slug) : g.Release.ROMURL.str();
}

const Error ErrChecksum("checksum mismatch");
const Error ErrNoChecksum("This release has no checksum in the signed catalog");
const Error ErrBadCatalog("bad catalog JSON");
const Error ErrCatalogOverLimit("the store's catalog is too large");
const Error ErrCAFile(ErrorKind::kBadSetting, "ca_file cannot be used");
const Error ErrUnknownIssuer(ErrorKind::kCertificate, "the certificate's issuer is not trusted");

std::string_view BuiltinRoots() {
  return std::string_view(pn_root_bundle, static_cast<size_t>(pn_root_bundle_end - pn_root_bundle));
}

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void EnsureCurl() {
  static CurlGlobal g;
}

std::string FindSystemRoots(const std::vector<std::string>& candidates) {
  for (const std::string& p : candidates) {
    struct stat st {};
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return p;
  }
  return "";
}

// Path part of a URL, for "server said ... for PATH".
std::string UrlPath(const std::string& url) {
  std::string path = "/";
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_PATH, &p, CURLU_URLDECODE) == CURLUE_OK && p) path = p;
    curl_free(p);
  }
  curl_url_cleanup(u);
  return path;
}

std::string HostPort(CURL* e, const std::string& url) {
  std::string host, port;
  CURLU* u = curl_url();
  const char* eff = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff);
  if (curl_url_set(u, CURLUPART_URL, eff ? eff : url.c_str(), 0) == CURLUE_OK) {
    char *h = nullptr, *p = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) host = h;
    if (curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK && p) port = p;
    curl_free(h);
    curl_free(p);
  }
  curl_url_cleanup(u);
  return host + ":" + port;
}

}  // namespace

struct Net::Impl {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  // The trusted roots, parsed at the first secure connection and shared by all of them.
  std::once_flag rootsOnce;
  X509_STORE* roots = nullptr;
  Error rootsErr;

  ~Impl() { X509_STORE_free(roots); }

  static void Lock(CURL*, curl_lock_data d, curl_lock_access, void* p) {
    static_cast<Impl*>(p)->locks[d].lock();
  }
  static void Unlock(CURL*, curl_lock_data d, void* p) { static_cast<Impl*>(p)->locks[d].unlock(); }
};

Net::~Net() {
  if (impl_ && impl_->share) curl_share_cleanup(impl_->share);
}

X509_STORE* Net::rootStore(Error* err) const {
  std::call_once(impl_->rootsOnce, [this] {
    Result<X509_STORE*> r = Fail(Error());
    if (std::string path = !opts_.caFile.empty() ? opts_.caFile : systemRoots_; !path.empty()) {
      auto text = ReadFile(path);
      r = text ? LazyRootStore(std::move(*text), path)
               : Fail(Error::Wrap("error setting certificate file", text.error()));
      // The roots the user named: the setting is what to fix.
      if (!r && path == opts_.caFile) {
        r = Fail(Error("ca_file: " + (text ? r.error() : text.error()).text(), ErrCAFile));
      }
    } else {
      r = LazyRootStore(std::string(BuiltinRoots()), "the built-in roots");
    }
    if (r)
      impl_->roots = *r;
    else
      impl_->rootsErr = r.error();
  });
  *err = impl_->rootsErr;
  return impl_->roots;
}

namespace {

// A server address as a base URL: a folder (its path ends in "/"), its host in lower case and
// no default port, so that one store has one address; "http://" is assumed when it names no
// scheme. A store at the root keeps the form earlier builds recorded its files under.
Result<std::string> BaseAddress(const std::string& server) {
  std::string s = server;
  if (s.find("://") == std::string::npos) s = "http://" + s;
  CURLU* u = curl_url();
  char* host = nullptr;
  bool ok = curl_url_set(u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  std::string base = s;
  if (ok) {
    char* path = nullptr;
    std::string folder = curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path ? path : "";
    curl_free(path);
    if (folder.empty() || folder.back() != '/') folder += '/';
    char* full = nullptr;
    ok = curl_url_set(u, CURLUPART_HOST, ToLower(host).c_str(), 0) == CURLUE_OK &&
         curl_url_set(u, CURLUPART_PATH, folder.c_str(), 0) == CURLUE_OK &&
         curl_url_set(u, CURLUPART_QUERY, nullptr, 0) == CURLUE_OK &&
         curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK &&
         curl_url_get(u, CURLUPART_URL, &full, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && full;
    if (ok) base = full;
    curl_free(full);
  }
  curl_free(host);
  curl_url_cleanup(u);
  if (!ok) return Fail(Error(ErrorKind::kNoServer, "bad server address " + Quote(s)));
  return base;
}

}  // namespace

Result<std::shared_ptr<const Net>> Net::New(const std::string& server, const std::string& ua,
                                            Time earliest, NetOptions opts) {
  EnsureCurl();
  if (server.empty()) {
    return Fail(
        Error(ErrorKind::kNoServer, "no server configured (set \"server\" in playnook.json)"));
  }
  auto base = BaseAddress(server);
  if (!base) return Fail(base.error());

  std::shared_ptr<Net> n(new Net());
  n->base_ = *base;
  for (const std::string& m : opts.mirrors) {
    auto mb = BaseAddress(m);
    if (mb && *mb != *base)
      n->mirrors_.push_back(*mb);
    else if (!mb && opts.log)
      opts.log("mirrors: " + mb.error().text() + ": not used");
  }
  n->ua_ = ua;
  n->earliest_ = earliest;
  n->opts_ = std::move(opts);
  n->systemRoots_ = FindSystemRoots(n->opts_.rootCandidates);
  n->impl_ = std::make_unique<Impl>();
  // One connection cache (and DNS and TLS session cache) for every thread.
  CURLSH* sh = curl_share_init();
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Impl::Lock);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
  curl_share_setopt(sh, CURLSHOPT_USERDATA, n->impl_.get());
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  n->impl_->share = sh;
  return std::shared_ptr<const Net>(std::move(n));
}

std::string Net::Resolve(std::string_view ref) const {
  return resolveAt(base_, ref);
}

std::string Net::resolveAt(const std::string& base, std::string_view ref) const {
  // Blanks, control and non-ASCII bytes are escaped, in absolute references as in relative
  // ones ("My Game.gba" is sent as My%20Game.gba); existing escapes stay as they are.
  std::string r;
  for (char ch : ref) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f)
      r += fmt::format("%{:02X}", c);
    else
      r += ch;
  }
  CURLU* u = curl_url();
  std::string out = r;
  // A path is the store's own: it lies under the base's folder, not at the host's root.
  if (r.starts_with('/') && !r.starts_with("//")) r.insert(0, ".");
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

namespace {

// The value of a header line of the given name ("etag:"), blanks around it dropped; at most
// 1 KiB of it is kept.
std::optional<std::string> HeaderValue(std::string_view line, std::string_view name) {
  if (line.size() < name.size() || !KeyIs(line.substr(0, name.size()), name)) return std::nullopt;
  std::string_view v = line.substr(name.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
    v.remove_suffix(1);
  if (v.size() > 1024) return std::string();
  return std::string(v);
}

// The answer to a Range request that does not continue the file where asked (a 416, another
// range): the next try starts from the first byte.
const Error ErrRangeRefused("the store did not send the rest of the file");
// A download without a hash whose length is not the catalog's size.
const Error ErrSizeMismatch("size mismatch");

// Whether a Content-Range value ("bytes 100-199/200") starts at from.
bool RangeStartsAt(std::string_view v, int64_t from) {
  std::string_view prefix = "bytes ";
  if (!v.starts_with(prefix)) return false;
  v.remove_prefix(prefix.size());
  int64_t start = -1;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), start);
  return ec == std::errc() && end != v.data() + v.size() && *end == '-' && start == from;
}

struct Transfer {
  std::function<Error(int64_t)>* headers;
  std::function<Error(const char*, size_t)>* body;
  int64_t rangeFrom = 0;
  bool* partial = nullptr;
  std::string contentRange;
  Validators* got = nullptr;
  bool conditional = false;
  bool notModified = false;
  CURL* easy = nullptr;
  Error sinkErr;  // why a callback stopped the transfer
  bool headersDone = false;
  bool headerBlockDone = false;
  bool gzip = false;
  std::string status;  // "404 Not Found" of the last response
  std::chrono::steady_clock::time_point requestAt{};
  std::chrono::steady_clock::time_point lastDataAt{};  // the header block's end or a body chunk
  bool requestSent = false;
  std::string url;
  Time earliest;
  const Net* net = nullptr;
  Error rootsErr;  // the trusted roots could not be read

  Error StartBody() {
    headersDone = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code == 304 && conditional) {
      notModified = true;
      return Error();
    }
    if (rangeFrom > 0 &&
        (code == 416 || (code == 206 && !RangeStartsAt(contentRange, rangeFrom)))) {
      return Error(
          fmt::format("{} ({} for bytes from {})", ErrRangeRefused.text(), status, rangeFrom),
          ErrRangeRefused);
    }
    if (code == 206 && rangeFrom > 0) {
      *partial = true;
    } else if (code != 200) {
      // The status is the cause, for those who show it alone.
      return Error(ErrorKind::kHttpStatus,
                   fmt::format("server said {} for {}", status, UrlPath(url)), Error(status));
    }
    curl_off_t len = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    if (gzip) len = -1;  // decoded on the fly: the length is unknown
    return (*headers)(len);
  }

  static size_t OnHeader(char* p, size_t sz, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    std::string_view line(p, sz * n);
    if (line == "\r\n" || line == "\n") {
      // The end of a block. An interim (1xx) answer is followed by the real one: keep waiting.
      if (t->status.rfind('1', 0) == 0) {
        t->requestAt = std::chrono::steady_clock::now();
      } else {
        t->headerBlockDone = true;
        t->lastDataAt = std::chrono::steady_clock::now();
      }
    } else if (line.rfind("HTTP/", 0) == 0) {
      auto sp = line.find(' ');
      std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      t->status = std::string(rest);
      t->gzip = false;
      t->contentRange.clear();
      *t->got = Validators{};  // each response of a redirect chain speaks for itself
    } else if (auto etag = HeaderValue(line, "etag:")) {
      t->got->etag = *etag;
    } else if (auto lm = HeaderValue(line, "last-modified:")) {
      t->got->lastModified = *lm;
    } else if (auto range = HeaderValue(line, "content-range:")) {
      t->contentRange = *range;
    } else if (line.size() > 17 && KeyIs(line.substr(0, 17), "content-encoding:")) {
      t->gzip = line.find("gzip") != std::string_view::npos;
    }
    return sz * n;
  }

  static size_t OnWrite(char* p, size_t sz, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    t->lastDataAt = std::chrono::steady_clock::now();
    // No exception may cross the library's C frames: a failed allocation ends the transfer.
    try {
      if (!t->headersDone) {
        if (Error e = t->StartBody()) {
          t->sinkErr = e;
          return 0;
        }
      }
      if (Error e = (*t->body)(p, sz * n)) {
        t->sinkErr = e;
        return 0;
      }
    } catch (const std::bad_alloc&) {
      t->sinkErr = Error("out of memory");
      return 0;
    }
    return sz * n;
  }

  static int OnPrereq(void* ud, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(ud);
    t->requestAt = std::chrono::steady_clock::now();
    t->requestSent = true;
    t->headerBlockDone = false;
    return CURL_PREREQFUNC_OK;
  }

  // The shared roots go into each connection's context; certificates are judged at the later
  // of the clock and the build date.
  static CURLcode OnSslCtx(CURL*, void* sslctx, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    X509_STORE* roots = t->net->rootStore(&t->rootsErr);
    if (!roots || X509_STORE_up_ref(roots) != 1) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslctx), roots);
    Time now = Time::Now();
    if (t->earliest.set && Before(now, t->earliest)) {
      X509_VERIFY_PARAM* param = SSL_CTX_get0_param(static_cast<SSL_CTX*>(sslctx));
      X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(t->earliest.sec));
    }
    return CURLE_OK;
  }
};

// What to say of a connection refused or unreachable, by its errno.
ErrorKind ConnectKind(long oserr) {
  switch (oserr) {
    case ECONNREFUSED:
      return ErrorKind::kRefused;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return ErrorKind::kUnreachable;
    default:
      return ErrorKind::kNone;
  }
}

// A verification that found no trusted root above the server's certificate.
bool UnknownIssuer(long verify) {
  switch (verify) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return true;
    default:
      return false;
  }
}

// Curl's code gives the kind; the words follow the ones users of the Go server tools know.
Error CurlCause(CURL* e, CURLcode rc, const char* errbuf, const std::string& url) {
  long oserr = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &oserr);
  std::string detail = errbuf && *errbuf ? errbuf : curl_easy_strerror(rc);
  // Error texts begin in lower case; an acronym ("URL ...") keeps its capitals.
  if (detail.size() > 1 && std::isupper(static_cast<unsigned char>(detail[0])) &&
      std::islower(static_cast<unsigned char>(detail[1]))) {
    detail[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(detail[0])));
  }
  std::string hp = HostPort(e, url);
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      if (oserr) {
        return Error(
            ConnectKind(oserr),
            fmt::format("dial tcp {}: connect: {}", hp, ErrnoText(static_cast<int>(oserr))),
            Error(), static_cast<int>(oserr));
      }
      return Error(fmt::format("dial tcp {}: {}", hp, detail));
    case CURLE_COULDNT_RESOLVE_HOST: {
      std::string host = hp.substr(0, hp.rfind(':'));
      return Error(ErrorKind::kNameResolution,
                   fmt::format("dial tcp: lookup {}: no such host", host));
    }
    case CURLE_OPERATION_TIMEDOUT:
      return Error(ErrorKind::kTimedOut, fmt::format("dial tcp {}: i/o timeout", hp));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return Error(ErrorKind::kCertificate, "tls: failed to verify certificate: x509: " + detail);
    case CURLE_SSL_CONNECT_ERROR: {
      // A handshake that ended on the peer's certificate left the verification's result.
      long verify = 0;
      curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verify);
      if (verify != 0) {
        return Error(ErrorKind::kCertificate, "tls: failed to verify certificate: x509: " + detail);
      }
      return Error("tls: handshake failure: " + detail);
    }
    case CURLE_TOO_MANY_REDIRECTS:
      return Error("stopped after 10 redirects");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
      return Error("unexpected EOF");
    default:
      return Error(detail);
  }
}

}  // namespace

Error Net::Get(const Context& ctx, const std::string& ref, Sink& sink, bool mayMirror) const {
  // A whole URL names its host: only the store's own paths have mirrors.
  if (mirrors_.empty() || !mayMirror || ref.find("://") != std::string::npos) {
    sink.sendValidators = sink.ifChanged.from.empty();
    return getAt(ctx, Resolve(ref), sink);
  }
  size_t count = mirrors_.size() + 1;
  auto baseOf = [&](size_t i) -> const std::string& { return i == 0 ? base_ : mirrors_[i - 1]; };
  bool mainFirst = sink.from == FromMirrors::kUnlessWithdrawn;
  size_t start = mainFirst ? 0 : std::min(serving_.load(), count - 1);
  Error mainErr, firstErr;
  for (size_t k = 0; k < count; ++k) {
    size_t i = (start + k) % count;
    if (k > 0 && sink.restart) sink.restart();
    sink.status = 0;
    // Validators go back only to the address that issued them.
    sink.sendValidators = sink.ifChanged.from == (i == 0 ? std::string() : baseOf(i));
    Error e = getAt(ctx, resolveAt(baseOf(i), ref), sink);
    if (!e) {
      serving_ = i;
      if (i != 0) sink.got.from = baseOf(i);
      if (opts_.log && (i != 0 || k > 0)) opts_.log(fmt::format("{} from {}", ref, baseOf(i)));
      return e;
    }
    if (i == 0) mainErr = e;
    if (!firstErr) firstErr = e;
    // Only an address that is down or lacks the file makes way for the next.
    bool moveOn = !ctx.Err() && (e.FindTag(Error::kRequest) || sink.status >= 500 ||
                                 (sink.status == 404 && !(mainFirst && i == 0)));
    if (!moveOn) return e;
    if (opts_.log) opts_.log(fmt::format("{} at {}: {}", ref, baseOf(i), e.text()));
  }
  return mainErr ? mainErr : firstErr;
}

Error Net::getAt(const Context& ctx, const std::string& url, Sink& sink) const {
  for (int attempt = 1;; ++attempt) {
    sink.paused = sink.broken = false;
    Error e = getOnce(ctx, url, sink);
    // Only the exchange itself is tried again: not what the sink refused, nor a cancel.
    if (!e || !sink.retryPaused || !sink.paused || !sink.broken || attempt == 3 || ctx.Err())
      return e;
    if (sink.restart) sink.restart();
  }
}

std::chrono::nanoseconds Net::asleep() const {
  if (opts_.asleep) return opts_.asleep();
  timespec boot{}, mono{};
  if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || clock_gettime(CLOCK_MONOTONIC, &mono) != 0) {
    return {};
  }
  return std::chrono::seconds(boot.tv_sec - mono.tv_sec) +
         std::chrono::nanoseconds(boot.tv_nsec - mono.tv_nsec);
}

Error Net::getOnce(const Context& ctx, const std::string& url, Sink& sink) const {
  CURL* e = curl_easy_init();
  if (!e) return Error("curl: cannot create a transfer");
  Transfer t{&sink.headers, &sink.body};
  t.got = &sink.got;
  t.rangeFrom = sink.rangeFrom;
  t.partial = &sink.partial;
  sink.partial = sink.transient = false;
  t.conditional = !sink.ifChanged.empty() && sink.sendValidators;
  t.easy = e;
  t.url = url;
  t.earliest = earliest_;
  t.net = this;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, ua_.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 10000L);  // TCP connect and TLS handshake
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 60L);
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 4L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // The rest of a file is asked for in the file's own bytes, never compressed.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, sink.rangeFrom > 0 ? nullptr : "gzip");
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::OnPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::OnSslCtx);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
  // curl reads no roots of its own: the context callback hands it the parsed ones.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_slist* extra = nullptr;
  // A validator is sent only when it can be sent whole: one line, nothing else in it.
  auto headerSafe = [](const std::string& v) {
    return !v.empty() && v.find_first_of("\r\n") == std::string::npos;
  };
  if (t.conditional && headerSafe(sink.ifChanged.etag))
    extra = curl_slist_append(extra, ("If-None-Match: " + sink.ifChanged.etag).c_str());
  if (t.conditional && headerSafe(sink.ifChanged.lastModified)) {
    extra = curl_slist_append(extra, ("If-Modified-Since: " + sink.ifChanged.lastModified).c_str());
  }
  if (sink.rangeFrom > 0) {
    extra = curl_slist_append(extra, fmt::format("Range: bytes={}-", sink.rangeFrom).c_str());
    if (headerSafe(sink.ifRange))
      extra = curl_slist_append(extra, ("If-Range: " + sink.ifRange).c_str());
  }
  if (extra) curl_easy_setopt(e, CURLOPT_HTTPHEADER, extra);

  CURLM* m = curl_multi_init();
  curl_multi_add_handle(m, e);
  Error stopped;  // the context's error, or the header time-out
  bool stalled = false;
  CURLcode rc = CURLE_OK;
  auto lastTurn = std::chrono::steady_clock::now();
  auto lastSlept = asleep();
  for (;;) {
    int running = 0;
    curl_multi_perform(m, &running);
    // A turn of this loop takes 50 ms or so: a long gap means the process did not run.
    auto now = std::chrono::steady_clock::now();
    auto slept = asleep();
    if (now - lastTurn > opts_.pauseGap || slept - lastSlept > opts_.pauseGap) {
      sink.paused = true;
      t.requestAt = t.lastDataAt = now;
    }
    lastTurn = now;
    lastSlept = slept;
    if (!running) break;
    if (Error ce = ctx.Err()) {
      stopped = ce;
      break;
    }
    if (t.requestSent && !t.headerBlockDone &&
        std::chrono::steady_clock::now() - t.requestAt > opts_.headerTimeout) {
      stopped = Error(ErrorKind::kHeadersTimedOut, "timeout awaiting response headers");
      break;
    }
    // A body that stops arriving would otherwise hold the transfer for ever.
    if (t.headerBlockDone && std::chrono::steady_clock::now() - t.lastDataAt > opts_.stallTimeout) {
      stalled = true;
      stopped = Error(ErrorKind::kTimedOut,
                      fmt::format("read: i/o timeout (nothing received for {:g} s)",
                                  std::chrono::duration<double>(opts_.stallTimeout).count()));
      break;
    }
    if (sink.idle) sink.idle();
    curl_multi_poll(m, nullptr, 0, 50, nullptr);
  }
  if (!stopped) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
    }
  }
  Error result;
  if (stopped) {
    // While reading the body a cancelled transfer reports the context's own error.
    result = t.headersDone ? stopped
                           : Error(fmt::format("Get {}: {}", Quote(url), stopped.text()), stopped,
                                   0, Error::kRequest);
  } else if (t.rootsErr) {
    result = Error(fmt::format("Get {}: {}", Quote(url), t.rootsErr.text()), t.rootsErr, 0,
                   Error::kRequest);
  } else if (t.sinkErr) {
    result = t.sinkErr;
  } else if (rc != CURLE_OK) {
    sink.broken = true;
    Error cause = CurlCause(e, rc, errbuf, url);
    long verify = 0;
    if (cause.Has(ErrorKind::kCertificate) && opts_.caFile.empty() &&
        curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK &&
        UnknownIssuer(verify)) {
      cause = Error(ErrorKind::kCertificate, cause.text(), ErrUnknownIssuer);
    }
    if (t.headersDone) {
      result = ctx.Err() ? ctx.Err() : cause;
    } else {
      result =
          Error(fmt::format("Get {}: {}", Quote(url), cause.text()), cause, 0, Error::kRequest);
    }
  } else if (!t.headersDone) {
    result = t.StartBody();  // a response without a body
  }
  long code = 0;
  if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK) sink.status = code;
  curl_multi_remove_handle(m, e);
  curl_multi_cleanup(m);
  curl_easy_cleanup(e);
  curl_slist_free_all(extra);
  sink.notModified = t.notModified && !result;
  sink.gzip = t.gzip;
  // Broken off once the body had begun: a reset, an early end, a stall, a stop of the process.
  sink.transient = result && t.headersDone && !t.sinkErr && !ctx.Err() &&
                   (rc != CURLE_OK || stalled || sink.paused);
  return result;
}

namespace {
const Error kStopReading("stop reading");
}

Error CatalogTooLarge(int64_t size, int64_t limit) {
  // The sizes ride in a node of their own, read back by OverrunOf.
  Error sizes(fmt::format("{}/{}", size, limit), ErrCatalogOverLimit);
  std::string text =
      size > 0 ? fmt::format("the catalog has {} bytes, more than the {} taken", size, limit)
               : fmt::format("the catalog has more than the {} bytes taken", limit);
  return Error(ErrorKind::kTooLarge, text, sizes);
}

std::optional<CatalogOverrun> OverrunOf(const Error& e) {
  for (Error at = e; at; at = at.cause()) {
    Error below = at.cause();
    if (!below || below.cause() || !below.Is(ErrCatalogOverLimit)) continue;
    CatalogOverrun o;
    const std::string& t = at.text();
    size_t slash = t.find('/');
    if (slash == std::string::npos) break;
    auto a = std::from_chars(t.data(), t.data() + slash, o.size);
    auto b = std::from_chars(t.data() + slash + 1, t.data() + t.size(), o.limit);
    if (a.ec != std::errc() || b.ec != std::errc()) break;
    return o;
  }
  if (e.Is(ErrCatalogTooLarge))
    return CatalogOverrun{0, static_cast<int64_t>(kCatalogBudget), true};
  return std::nullopt;
}

Result<Catalog> CatalogOf(Result<Catalog> decoded) {
  if (!decoded && !decoded.error().Is(ErrCatalogTooLarge)) {
    return Fail(
        Error(fmt::format("{}: {}", ErrBadCatalog.text(), decoded.error().text()), ErrBadCatalog));
  }
  return decoded;
}

Result<CatalogFetch> Net::CatalogIfChanged(const Context& ctx, const Validators& have,
                                           const CatalogWriter* into) const {
  CatalogFetch out;
  std::string& body = out.body;
  const int64_t limit = opts_.catalogLimit;
  int64_t got = 0;
  int64_t told = 0;  // the size the store gave when it is over the limit
  bool tooLarge = false;
  Sink sink;
  sink.ifChanged = have;
  sink.headers = [&](int64_t len) {
    got = 0;
    tooLarge = len > limit;
    if (tooLarge) {
      told = len;
      return kStopReading;
    }
    if (into) return into->start(len);
    body.clear();
    if (len > 0) body.reserve(static_cast<size_t>(len));  // no doubling, no copies while growing
    return Error();
  };
  sink.body = [&](const char* p, size_t n) {
    if (static_cast<int64_t>(n) > limit - got) {
      tooLarge = true;  // a truncated document would only fail to parse, slowly and obscurely
      return kStopReading;
    }
    got += static_cast<int64_t>(n);
    if (into) return into->write(std::string_view(p, n));
    body.append(p, n);
    return Error();
  };
  sink.restart = [&] {
    got = 0;
    body.clear();
  };
  // From a mirror only when the signature can vouch for it.
  Error err = Get(ctx, kCatalogPath, sink, !opts_.storeKeys.empty());
  if (tooLarge) return Fail(CatalogTooLarge(told, limit));
  if (err && !err.Is(kStopReading)) return Fail(err);
  out.validators = sink.got;
  if (sink.notModified) {
    out.notModified = true;
    return out;
  }
  if (!opts_.storeKeys.empty()) {
    // Checked before a byte of it is decoded. A store that has no signature in minisign's
    // format may have one in the older.
    long status = 0;
    auto sig =
        fetch(ctx, std::string(kCatalogPath) + kSignatureSuffix, kSignatureLimit, {}, &status);
    if (!sig && status == 404 && !ctx.Err()) {
      Error missing = sig.error();
      sig = fetch(ctx, std::string(kCatalogPath) + kLegacySignatureSuffix, kSignatureLimit, {},
                  &status);
      // Missing in both forms: what is told is the file the store is meant to have.
      if (!sig && status == 404 && !ctx.Err()) sig = Fail(missing);
    }
    // Only a signature the store says it lacks (404), or one too long to be one, makes the
    // catalog unsigned; a store or a network that fails to send it is that failure.
    if (!sig && (ctx.Err() || (status != 404 && status != 200))) return Fail(sig.error());
    if (!sig)
      return Fail(Error("The catalog has no signature: " + sig.error().text(), ErrNotSigned));
    Result<Verified> v = Fail(Error());
    if (!into) {
      v = VerifySignature(opts_.storeKeys, body, sig->body, kCatalogDocument);
    } else if (auto check = SignatureCheck::Parse(opts_.storeKeys, sig->body, kCatalogDocument);
               !check) {
      v = Fail(check.error());
    } else if (check->Piecewise()) {
      if (Error e = into->scan([&](std::string_view piece) { check->Update(piece); }))
        return Fail(e);
      v = check->Finish();
    } else {
      // The older format signs the whole body at once.
      std::string whole;
      if (Error e = into->scan([&](std::string_view piece) { whole.append(piece); }))
        return Fail(e);
      v = check->Whole(whole);
    }
    if (!v) return Fail(v.error());
    out.signedAt = v->timestamp;
    out.signedBy = std::move(v->key);
    out.signature = std::move(sig->body);
  }
  if (into) return out;
  auto c = CatalogOf(DecodeCatalog(body));
  if (!c) return Fail(c.error());
  out.catalog = std::move(*c);
  return out;
}

Result<std::string> Net::Bytes(const Context& ctx, const std::string& ref, int64_t max,
                               long* status, FromMirrors from) const {
  long got = 0;
  auto f = fetch(ctx, ref, max, {}, &got, from);
  if (status) *status = got;
  if (!f) return Fail(f.error());
  return std::move(f->body);
}

Result<Fetched> Net::BytesIfChanged(const Context& ctx, const std::string& ref, int64_t max,
                                    const Validators& have) const {
  long status = 0;
  return fetch(ctx, ref, max, have, &status);
}

Result<Fetched> Net::fetch(const Context& ctx, const std::string& ref, int64_t max,
                           const Validators& have, long* status, FromMirrors from) const {
  Fetched out;
  std::string& body = out.body;
  bool over = false;
  Sink sink;
  sink.ifChanged = have;
  sink.from = from;
  sink.headers = [](int64_t) { return Error(); };
  sink.body = [&](const char* p, size_t n) {
    body.append(p, n);
    if (static_cast<int64_t>(body.size()) > max) {
      over = true;
      return kStopReading;
    }
    return Error();
  };
  sink.restart = [&] { body.clear(); };
  Error err = Get(ctx, ref, sink);
  *status = sink.status;
  if (over) {
    return Fail(Error(ErrorKind::kTooLarge, fmt::format("{} is larger than {} bytes", ref, max)));
  }
  if (err) return Fail(err);
  out.notModified = sink.notModified;
  out.validators = sink.got;
  return out;
}

Result<bool> Net::RangesSupported(const Context& ctx, const std::string& ref) const {
  Sink sink;
  sink.rangeFrom = 1;
  sink.headers = [](int64_t) { return kStopReading; };  // the status is all that is asked
  Error e = Get(ctx, ref, sink);
  if (e && !e.Is(kStopReading) && !e.Is(ErrRangeRefused)) return Fail(e);
  return sink.partial;
}

namespace {

// How often a download's progress is made to survive a power cut.
constexpr int64_t kCheckpointBytes = int64_t{4} << 20;
constexpr auto kCheckpointEvery = std::chrono::seconds(1);

// What names one version of a file in If-Range: a strong ETag, else its date; "" for none.
std::string RangeName(const Validators& v) {
  std::string name = v.etag.starts_with("W/") ? "" : v.etag;
  return name.empty() ? v.lastModified : name;
}

}  // namespace

bool FileChanged(const Error& e) {
  return e.Is(ErrChecksum) || e.Is(ErrSizeMismatch) || e.Is(ErrRangeRefused) ||
         e.Has(ErrorKind::kTooLarge);
}

Error Net::Download(const Context& ctx, const std::string& ref, const std::string& dest,
                    const std::string& sha256, int64_t size, const ProgressFunc& progress,
                    const DownloadOptions& dopts) const {
  FileSink file(dest);
  return Download(ctx, ref, file, sha256, size, progress, dopts);
}

Error Net::Download(const Context& ctx, const std::string& ref, DownloadSink& out,
                    const std::string& sha256, int64_t size, const ProgressFunc& progress,
                    const DownloadOptions& dopts) const {
  // A signed catalog vouches for a ROM only through its hash.
  if (!opts_.storeKeys.empty() && sha256.empty()) return ErrNoChecksum;
  SinkVersion held;
  int64_t continueFrom = out.Held(&held);
  Validators continueWith{held.etag, held.lastModified, ""};
  bool carried = continueFrom > 0 && opts_.resume && !RangeName(continueWith).empty();
  if (Error e = out.Open(carried)) return e;
  bool open = true;
  Sha256 md;
  int64_t done = 0, total = 0;
  Sink sink;
  sink.retryPaused = !opts_.resume;
  Error restartErr;
  Validators first;  // of the answer the partial file began with: If-Range names it
  // The bytes written so far flushed, then recorded: the record survives a power cut.
  int64_t flushed = 0;
  auto flushedAt = std::chrono::steady_clock::now();
  auto checkpoint = [&](bool force) {
    if (!out.Records() || done <= flushed || sink.gzip || RangeName(first).empty()) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && done - flushed < kCheckpointBytes && now - flushedAt < kCheckpointEvery) return;
    flushedAt = now;
    // The write itself reports a card that fails.
    if (out.Checkpoint(done, {first.etag, first.lastModified})) return;
    flushed = done;
  };
  auto fail = [&](Error e) {
    bool keep = open && dopts.keepOnFailure && dopts.keepOnFailure(e);
    if (keep) {
      checkpoint(true);
      keep = flushed > 0;  // only what a record describes can be continued
    }
    static_cast<void>(out.Close(keep));
    return e;
  };
  auto fromStart = [&] {
    md.Reset();
    done = 0;
    sink.rangeFrom = 0;
    restartErr = out.Restart();
    open = !restartErr;
    // What a record says of the file is no longer true.
    if (std::exchange(flushed, 0) > 0 && out.Records())
      static_cast<void>(out.Checkpoint(0, {first.etag, first.lastModified}));
  };
  // What an earlier run left: its bytes are hashed again, the rest asked for.
  if (carried) {
    if (out.Continue(continueFrom, md)) {
      done = flushed = continueFrom;
      first = continueWith;
      sink.rangeFrom = done;
      sink.ifRange = RangeName(first);
    } else {
      // Its record is no longer true.
      if (out.Records()) static_cast<void>(out.Checkpoint(0, {}));
      fromStart();
      if (restartErr) return fail(restartErr);
    }
  }
  sink.headers = [&](int64_t len) {
    // A 200 to a Range request: the store sends the whole file again.
    if (sink.rangeFrom > 0 && !sink.partial) fromStart();
    if (!sink.partial) first = sink.got;
    total = len > 0 ? (sink.partial ? done + len : len) : size;
    if (sink.partial && dopts.resumed) dopts.resumed(done, total);
    if (progress) progress(done, total);
    return restartErr;
  };
  // The catalog's size bounds what is written, hash or not: a store cannot fill the card.
  // Without a hash, it is also what tells a whole ROM from a cut one.
  bool exact = sha256.empty() && size > 0;
  sink.body = [&](const char* p, size_t n) {
    if (size > 0 && static_cast<int64_t>(n) > size - done) {
      return Error(
          ErrorKind::kTooLarge,
          fmt::format("the store sent more than the catalog's size ({} bytes) for {}", size, ref));
    }
    if (Error e = out.Write(std::string_view(p, n))) return e;
    md.Update(p, n);
    done += static_cast<int64_t>(n);
    if (progress) progress(done, total);
    checkpoint(false);
    return Error();
  };
  sink.idle = [&] {
    if (progress && done > 0) progress(done, total);
    checkpoint(false);
  };
  sink.restart = fromStart;
  Error err;
  // Tries count while the file does not grow: a try that brought new bytes starts the count again.
  int64_t best = done;
  // Set once a suspend or a stop broke the exchange: until then the network is waited for.
  bool netWait = false;
  std::chrono::steady_clock::time_point netUntil{};
  for (int attempt = 1;; ++attempt) {
    auto sleptBefore = asleep();
    err = Get(ctx, ref, sink);
    if (!err && restartErr) err = restartErr;
    if (done > best) {
      best = done;
      attempt = 1;
    }
    bool woke = sink.paused || asleep() - sleptBefore > opts_.pauseGap;
    if (err && opts_.resume && !ctx.Err() && !restartErr) {
      auto now = std::chrono::steady_clock::now();
      if (woke && !std::exchange(netWait, true)) netUntil = now + opts_.networkWait;
      bool network = err.FindTag(Error::kRequest) || sink.transient || sink.broken;
      if (netWait && network && now < netUntil) {
        if (!RangeName(first).empty() && !sink.gzip && done > 0) {
          sink.rangeFrom = done;
          sink.ifRange = RangeName(first);
          checkpoint(true);
        } else {
          fromStart();
        }
        auto left = std::chrono::ceil<std::chrono::seconds>(netUntil - now).count();
        if (dopts.waitingForNetwork) dopts.waitingForNetwork(static_cast<int>(left));
        auto until = std::min(netUntil, now + std::chrono::milliseconds(500));
        while (std::chrono::steady_clock::now() < until && !ctx.Err())
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        --attempt;  // not a try: the network is not back yet
        continue;
      }
    }
    if (!err) break;
    netWait = false;
    if (!err || !opts_.resume || attempt == kDownloadTries || ctx.Err() || restartErr) break;
    // Tried again: what broke off mid-body or while the process was stopped, a store that would
    // not send the rest, and, once the body had begun, a network that is not back yet.
    bool refused = err.Is(ErrRangeRefused);
    bool again = sink.transient || refused || (sink.paused && sink.broken) ||
                 (best > 0 && err.FindTag(Error::kRequest));
    if (!again) break;
    // The rest is asked for when the file can be named: a strong ETag, else its date.
    std::string name = RangeName(first);
    if (refused || name.empty() || sink.gzip || done == 0) {
      fromStart();
    } else {
      sink.rangeFrom = done;
      sink.ifRange = name;
      checkpoint(true);  // a stop while it waits loses nothing
    }
    auto wait = refused ? std::chrono::milliseconds(0) : opts_.retryWait * (1 << (attempt - 1));
    auto until = std::chrono::steady_clock::now() + wait;
    for (auto now = std::chrono::steady_clock::now(); now < until && !ctx.Err();
         now = std::chrono::steady_clock::now()) {
      auto left = std::chrono::ceil<std::chrono::seconds>(until - now).count();
      if (dopts.retrying) dopts.retrying(attempt + 1, kDownloadTries, static_cast<int>(left), err);
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          until - now, std::chrono::milliseconds(50)));
    }
    if (Error c = ctx.Err()) {
      err = c;
      break;
    }
    if (opts_.log)
      opts_.log(fmt::format("{}: try {} of {} from byte {} ({})", ref, attempt + 1, kDownloadTries,
                            sink.rangeFrom, err.text()));
  }
  std::string got = md.Hex();
  if (err) return fail(err);
  if (exact && done != size) {
    return fail(Error(fmt::format("{}: got {} bytes, want {}", ErrSizeMismatch.text(), done, size),
                      ErrSizeMismatch));
  }
  if (Error e = out.Finish()) return fail(e);
  open = false;
  if (Error e = out.Close(true)) return fail(e);
  if (!sha256.empty() && ToLower(sha256) != got) {
    std::string want = ToLower(sha256.substr(0, std::min<size_t>(8, sha256.size())));
    return fail(
        Error(fmt::format("{}: got {}, want {}", ErrChecksum.text(), got.substr(0, 8), want),
              ErrChecksum));
  }
  return Error();
}

}  // namespace pn
