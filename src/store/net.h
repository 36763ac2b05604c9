// The store client: one HTTP client (libcurl) with fixed limits, and the
// three transfers the application needs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sink.h"
#include "base/time.h"
#include "catalog/catalog.h"

struct x509_store_st;  // OpenSSL's X509_STORE

namespace pn {

// The store's request paths.
inline constexpr const char* kCatalogPath = "/api/v1/catalog";
// The largest catalog read, from the store or from the card.
inline constexpr int64_t kCatalogLimit = int64_t{256} << 20;
// The path of a game's ROM when its release names no rom_url.
std::string RomPath(std::string_view slug);
// Where g's ROM is fetched from: its release's rom_url, else RomPath.
std::string RomRef(const Game& g);

// Wrapped by a download whose content hash differs from the catalog's.
extern const Error ErrChecksum;
// A download refused before a byte: the store's catalog is signed, and the release has no hash.
extern const Error ErrNoChecksum;
// In the chain of a catalog that arrived but does not decode: the store was reached.
extern const Error ErrBadCatalog;
// In the chain of a catalog larger than PlayNook takes (CatalogTooLarge), or one whose decoded
// form would exceed the memory budget (ErrCatalogTooLarge's chain): the store was reached.
extern const Error ErrCatalogOverLimit;
// The store's catalog has size bytes (0: not told, more than were read) and limit is the most
// PlayNook takes.
Error CatalogTooLarge(int64_t size, int64_t limit);
// What a catalog too large was, and the limit it passed; memory when the decoded form passed
// the memory budget (its size untold).
struct CatalogOverrun {
  int64_t size = 0;
  int64_t limit = 0;
  bool memory = false;
};
std::optional<CatalogOverrun> OverrunOf(const Error& e);
// In the chain of a connection that could not start because the roots given as caFile do not
// read (a setting of the user's: ErrorKind::kBadSetting).
extern const Error ErrCAFile;
// In the chain of a certificate whose issuer no trusted root vouches for, with the system's or
// the built-in roots (no caFile): a store with a CA of its own.
extern const Error ErrUnknownIssuer;

struct NetOptions {
  // Trusted roots (PEM file) instead of the system's; used by tests and private stores.
  std::string caFile;
  // How long a response's whole header block may take once the request is sent.
  std::chrono::milliseconds headerTimeout{20000};
  // How long a response may send nothing once its headers are in, before it fails.
  std::chrono::milliseconds stallTimeout{30000};
  // A transfer loop that did not run for this long was stopped with the process (SIGSTOP, a
  // suspend): its timers start again, and a request that then breaks is tried again.
  std::chrono::milliseconds pauseGap{5000};
  // How long the system has been suspended since it started: the boot clock less the monotonic
  // one, which stands still through a suspend. Tests give a fake one.
  std::function<std::chrono::nanoseconds()> asleep;
  // After a suspend or a stop, how long a download waits for the network (Wi-Fi that the
  // firmware took down) before its tries count.
  std::chrono::milliseconds networkWait{60000};
  // The publisher's public keys: when any is given, a catalog is decoded only once its signature
  // (at the catalog's path with ".minisig", or ".sig" in the older format) verifies with one of
  // them.
  std::vector<std::string> storeKeys;
  // The largest catalog taken from the store (kCatalogLimit; tests lower it).
  int64_t catalogLimit = kCatalogLimit;
  // A download that breaks off mid-body is tried again, up to kDownloadTries while it does not
  // grow, asking for the rest with Range when the store's validators allow; false: as before, a
  // download stopped by a suspend is sent again from its start, nothing else.
  bool resume = true;
  // The wait before a download's second try; doubled before each next one.
  std::chrono::milliseconds retryWait{1000};
  // Further base addresses serving the same store. Files named by a path (not a whole URL) that
  // fail at one address with a network failure, a 5xx or a 404 are asked of the next; the
  // catalog too, but only when storeKeys can vouch for it.
  std::vector<std::string> mirrors;
  // Told which address served what when mirrors are set, and of mirrors that cannot be used.
  std::function<void(const std::string&)> log;
  // Where the system's root bundle may be, first found wins; none found: the built-in roots.
  std::vector<std::string> rootCandidates = {"/etc/ssl/certs/ca-certificates.crt",
                                             "/etc/pki/tls/certs/ca-bundle.crt",
                                             "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"};
};

// What a response said of its body's version, sent back to ask whether it changed.
struct Validators {
  std::string etag;          // ETag
  std::string lastModified;  // Last-Modified
  // The mirror that issued them, "" for the store's own address: they go back only there.
  std::string from;
  bool empty() const { return etag.empty() && lastModified.empty(); }
};

// A body fetched on condition: notModified when the server said the kept copy is current.
struct Fetched {
  bool notModified = false;
  std::string body;
  Validators validators;
};

// A catalog fetched on condition, with the bytes it was decoded from.
struct CatalogFetch {
  bool notModified = false;
  pn::Catalog catalog;
  std::string body;
  Validators validators;
  std::string signature;            // when the store's keys are set: the one that verified
  std::optional<int64_t> signedAt;  // and the time of signing it carries, if any
  std::string signedBy;             // and the key that made it (KeyName)
};

// Where a catalog's body goes as it arrives, instead of memory (the card).
struct CatalogWriter {
  // A body begins, again after a try that broke; length is -1 when not told.
  std::function<Error(int64_t length)> start;
  std::function<Error(std::string_view piece)> write;
  // What was written, read again piece by piece (the signature's check).
  std::function<Error(const std::function<void(std::string_view)>& see)> scan;
};

// A decoded catalog, or the decode's failure as a fetch reports it: "the catalog is damaged: …"
// (ErrBadCatalog), or too large.
Result<Catalog> CatalogOf(Result<Catalog> decoded);

// The root certificates compiled into the binary (PEM), used when the system has none.
std::string_view BuiltinRoots();

// Called with each chunk and, during a stall, again every 50 ms or so with the same counts.
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

// How a file named by a path may come from the mirrors (NetOptions::mirrors).
enum class FromMirrors : uint8_t {
  kYes,  // from any address, starting at the one that served last
  // Asked of the main address first, whose 404 is final: a file the store no longer publishes is
  // not taken from a mirror's stale copy. A network failure or a 5xx there still moves on.
  kUnlessWithdrawn,
};

// Tries of a download while its file does not grow.
inline constexpr int kDownloadTries = 5;

// Whether a download's failure shows that the store's file is not the one its partial file began
// with (a checksum or size that differs, more than the catalog's size, a range refused): its bytes
// are of no use to a later try.
bool FileChanged(const Error& e);

// What a download tells beside its progress, and what lets it outlive the process.
struct DownloadOptions {
  // The connection broke: try `next` of `tries` starts in secondsLeft (told again each second).
  std::function<void(int next, int tries, int secondsLeft, const Error& why)> retrying;
  // Woken from a suspend without a network: waiting for it at most secondsLeft more.
  std::function<void(int secondsLeft)> waitingForNetwork;
  // A try continues the partial file from done of total bytes.
  std::function<void(int64_t done, int64_t total)> resumed;
  // Asked when the download fails: true leaves the partial file on the card, with a last
  // checkpoint, when a checkpoint can describe it.
  std::function<bool(const Error&)> keepOnFailure;
};

class Net {
 public:
  ~Net();
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // server and each mirror are base URLs: a store may live in a folder of its host
  // ("http://host/shelf"). "no server configured (...)" or "bad server address %q" on failure.
  static Result<std::shared_ptr<const Net>> New(const std::string& server, const std::string& ua,
                                                Time earliest, NetOptions opts = {});

  // A whole URL as it is; any other reference, one starting with "/" too, under the base's folder.
  std::string Resolve(std::string_view ref) const;
  // With have set, a catalog the server says is unchanged comes back as notModified. With into
  // set the body goes there as it arrives, is verified from there and is not decoded: the caller
  // decodes it from the card (CatalogOf), without the body in memory.
  Result<CatalogFetch> CatalogIfChanged(const Context& ctx, const Validators& have,
                                        const CatalogWriter* into = nullptr) const;
  // With status, the answer's HTTP status too (0 when none came): a 404 tells a file not
  // published.
  Result<std::string> Bytes(const Context& ctx, const std::string& ref, int64_t max,
                            long* status = nullptr, FromMirrors from = FromMirrors::kYes) const;
  Result<Fetched> BytesIfChanged(const Context& ctx, const std::string& ref, int64_t max,
                                 const Validators& have) const;
  // Writes ref's bytes into sink. Bytes the sink holds from an earlier run (Held) are hashed
  // again and the rest is asked for; a store that sends the whole file instead starts it again.
  // When the sink records, a checkpoint names the bytes flushed so far by the validators of the
  // file they came from (a strong ETag or a date): about every second and every 4 MiB while bytes
  // come, and only when the file can be named (a later run could not ask for the rest).
  Error Download(const Context& ctx, const std::string& ref, DownloadSink& sink,
                 const std::string& sha256, int64_t size, const ProgressFunc& progress,
                 const DownloadOptions& opts = {}) const;
  // The same into a plain file at dest.
  Error Download(const Context& ctx, const std::string& ref, const std::string& dest,
                 const std::string& sha256, int64_t size, const ProgressFunc& progress,
                 const DownloadOptions& opts = {}) const;

  // Whether the store answers a Range request for ref with the rest of the file (206).
  Result<bool> RangesSupported(const Context& ctx, const std::string& ref) const;

  const std::string& Base() const { return base_; }
  // Whether downloads are tried again and continued (NetOptions::resume).
  bool Resumes() const { return opts_.resume; }

  struct Impl;

  // The trusted roots, parsed at the first secure connection and shared by every later one;
  // null, with err set, when they cannot be read.
  ::x509_store_st* rootStore(Error* err) const;

 private:
  Net() = default;
  // One GET. headers() runs once with the final status; body() for every chunk.
  struct Sink {
    std::function<Error(int64_t contentLength)> headers;
    std::function<Error(const char* data, size_t n)> body;
    // Called about every 50 ms while the transfer runs, data or not.
    std::function<void()> idle;
    // Sent as If-None-Match / If-Modified-Since; a 304 then sets notModified and is no error.
    Validators ifChanged;
    // What the response said of its body.
    Validators got;
    bool notModified = false;
    // Before the same request is sent again: what the broken one delivered is dropped.
    std::function<void()> restart;
    bool paused = false;         // the process was stopped while the request ran
    bool broken = false;         // the exchange failed (not the sink, not a time-out of ours)
    long status = 0;             // the last response's HTTP status, 0 for none
    bool sendValidators = true;  // ifChanged goes to the address asked now
    // Asks for the bytes from rangeFrom on (If-Range: ifRange); partial when a 206 answers from
    // there, false when a 200 sends the whole file.
    int64_t rangeFrom = 0;
    std::string ifRange;
    bool partial = false;
    bool gzip = false;        // the body came compressed: its offsets are not the file's
    bool transient = false;   // broke off after the headers: another try may mend it
    bool retryPaused = true;  // an exchange broken by a stop of the process is sent again
    FromMirrors from = FromMirrors::kYes;
  };
  // The file at each address in turn (see NetOptions::mirrors; the catalog only with
  // mayMirror), each exchange broken after the process was stopped sent again, three tries in
  // all. A failure everywhere is the main address's (or the first address's) error.
  Error Get(const Context& ctx, const std::string& ref, Sink& sink, bool mayMirror = true) const;
  Error getAt(const Context& ctx, const std::string& url, Sink& sink) const;
  Error getOnce(const Context& ctx, const std::string& url, Sink& sink) const;
  std::chrono::nanoseconds asleep() const;
  std::string resolveAt(const std::string& base, std::string_view ref) const;
  // BytesIfChanged, with the last answer's HTTP status in *status (0 for none).
  Result<Fetched> fetch(const Context& ctx, const std::string& ref, int64_t max,
                        const Validators& have, long* status,
                        FromMirrors from = FromMirrors::kYes) const;

  std::string base_;
  std::vector<std::string> mirrors_;
  // The address that served last: the next file starts there.
  mutable std::atomic<size_t> serving_{0};
  std::string ua_;
  Time earliest_;
  NetOptions opts_;
  std::string systemRoots_;  // the system's bundle; empty: the built-in one is used
  std::unique_ptr<Impl> impl_;
};

}  // namespace pn
