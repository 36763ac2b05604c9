#include "serve.h"

#include "base/text.h"
#include "store/net.h"
#include "store/signing.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace pn {

std::string StoreContentType(const fs::path& file) {
  std::string ext = file.extension().string();
  // Makes "COVER.PNG" match ".png". The cast matters because tolower is undefined for negative
  // values, which a plain char can hold for non-ASCII bytes.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

std::string HttpDate(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Accepts only the one form HttpDate writes. strptime returns where it stopped, so trailing text
// is refused as well; an empty string does not parse either, which lets callers pass a missing
// header straight in. timegm reads the fields as UTC, whatever the machine's time zone.
std::optional<int64_t> ParseHttpDate(const std::string& text) {
  struct tm tm {};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}

StoreValidators ValidatorsOf(const fs::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return {};
  // Nanoseconds let two writes of the same size within one second get different tags, which
  // Last-Modified cannot show. A 256-byte file modified exactly one second after the epoch gets
  // the tag "100-3b9aca00", quotes included.
  int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return {
      fmt::format("\"{:x}-{:x}\"", static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(ns)),
      HttpDate(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_sec)};
}

bool NotModified(const StoreValidators& v, const std::string& ifNoneMatch,
                 const std::string& ifModifiedSince) {
  // An empty tag means the file could not be examined, so nothing may be claimed about the
  // client's copy.
  if (v.etag.empty()) return false;
  // If-None-Match wins when both come; its tags are compared weakly, as for any GET.
  if (!ifNoneMatch.empty()) {
    auto bare = [](std::string_view t) {
      while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      if (t.starts_with("W/")) t.remove_prefix(2);
      return t;
    };
    std::string_view list = ifNoneMatch;
    // Walks the comma-separated list. For "a", W/"b" the first pass takes "a", the second starts
    // after the comma and is reduced to "b", and the missing next comma ends the loop. An empty
    // item, as after a trailing comma, matches nothing because the file's own tag is not empty
    // here.
    for (size_t start = 0; start <= list.size();) {
      size_t comma = list.find(',', start);
      std::string_view tag = bare(list.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (tag == "*" || tag == bare(v.etag)) return true;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return false;
  }
  auto since = ParseHttpDate(ifModifiedSince);
  // Both sides are whole seconds, so a file changed at 100.7 s has mtime 100 and equals the date
  // it was sent with. Hence "not later than" counts as unmodified.
  return since && v.mtime <= *since;
}

fs::path LocateStoreFile(const fs::path& root, const std::string& reqPath) {
  static const std::regex kRom("^/api/v1/games/([A-Za-z0-9._-]+)/rom$");
  // The builds of PlayNook itself: app.json, its signature and the files under app/.
  static const std::regex kApp("^/api/v1/(app\\.json(\\.minisig)?|app/.+)$");
  std::smatch m;
  fs::path rel;
  if (reqPath == kCatalogPath) {
    rel = "catalog.json";
  } else if (reqPath == std::string(kCatalogPath) + kSignatureSuffix) {
    rel = std::string("catalog.json") + kSignatureSuffix;
  } else if (reqPath == std::string(kCatalogPath) + kLegacySignatureSuffix) {
    rel = std::string("catalog.json") + kLegacySignatureSuffix;
  } else if (std::regex_match(reqPath, m, kApp)) {
    rel = m[1].str();
  } else if (std::regex_match(reqPath, m, kRom)) {
    rel = fs::path("roms") / (m[1].str() + ".gba");
  } else {
    // relative_path drops the leading slash. Without that, joining an absolute path to root would
    // replace root altogether.
    rel = fs::path(reqPath).relative_path();
  }
  for (auto& part : rel) {
    if (part == "..") return {};
  }
  std::error_code ec;
  // Resolves symbolic links in the part that exists and tolerates a missing tail, so a file that
  // isn't there still yields a path and ends as 404, not 403.
  fs::path full = fs::weakly_canonical(root / rel, ec);
  if (ec) return {};
  auto r = root.native(), f = full.native();
  // The character after the prefix must be a slash: with root /srv/store, the path /srv/store2/a
  // shares the prefix but has '2' there and is refused. Links leading out of the folder fail here
  // too, since they are already resolved.
  if (f.size() <= r.size() || f.compare(0, r.size(), r) != 0 || f[r.size()] != '/') return {};
  return full;
}

std::unique_ptr<httplib::Server> NewStoreServer(const fs::path& root, const std::string& cert,
                                                const std::string& key, Logger* log,
                                                int64_t romRate, int64_t romDrop,
                                                const std::string& prefix) {
  std::unique_ptr<httplib::Server> srv;
  if (!cert.empty() || !key.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!tls->is_valid()) return nullptr;
    srv = std::move(tls);
  } else {
    srv = std::make_unique<httplib::Server>();
  }
  // Without it, a response's second write waits for the client's delayed ACK (about 40 ms) on
  // every request after the first over a kept-alive connection.
  srv->set_tcp_nodelay(true);
  if (log) {
    srv->set_logger([log](const httplib::Request& req, const httplib::Response& res) {
      log->Printf("{} {} {} {}", req.method, req.path, res.status,
                  req.get_header_value("User-Agent"));
    });
  }
  srv->Get(".*", [root, romRate, romDrop, prefix](const httplib::Request& req,
                                                  httplib::Response& res) {
    // Under a prefix, the store is what lies below it, and nothing else is there.
    if (!prefix.empty() && !req.path.starts_with(prefix + "/")) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    fs::path file = LocateStoreFile(root, req.path.substr(prefix.size()));
    std::error_code fec;
    if (file.empty() || !fs::is_regular_file(file, fec)) {
      res.status = file.empty() ? 403 : 404;
      res.set_content(file.empty() ? "forbidden\n" : "not found\n", "text/plain");
      return;
    }
    // Validators, so that a handheld that kept the file asks again for nothing.
    StoreValidators v = ValidatorsOf(file);
    if (!v.etag.empty()) {
      res.set_header("ETag", v.etag);
      res.set_header("Last-Modified", v.lastModified);
    }
    if (NotModified(v, req.get_header_value("If-None-Match"),
                    req.get_header_value("If-Modified-Since"))) {
      res.status = 304;
      return;
    }
    auto size = static_cast<size_t>(fs::file_size(file, fec));
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    // A slow store on purpose: ROMs go out a tenth of the rate every 100 ms.
    bool slow = romRate > 0 && file.extension() == ".gba";
    size_t step = slow ? static_cast<size_t>(std::clamp<int64_t>(romRate / 10, 1, 65536)) : 65536;
    // A bad network on purpose: the connection closes after romDrop bytes of a ROM.
    bool drops = romDrop > 0 && file.extension() == ".gba";
    auto sent = std::make_shared<int64_t>(0);
    auto send = [in, step, slow, size, drops, sent, romDrop](size_t offset, size_t length,
                                                             httplib::DataSink& sink) {
      char buf[65536];
      if (drops && *sent >= romDrop) return false;
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      in->seekg(static_cast<std::streamoff>(offset));
      size_t n = std::min({length, step, size - offset});
      in->read(buf, static_cast<std::streamsize>(n));
      auto got = static_cast<size_t>(in->gcount());
      *sent += static_cast<int64_t>(got);
      return got > 0 && sink.write(buf, got);
    };
    // A range that starts past the end is not satisfiable (the server would send an empty 206).
    for (auto& [from, to] : req.ranges) {
      if (from >= 0 && static_cast<size_t>(from) >= size) {
        res.status = 416;
        res.set_header("Content-Range", fmt::format("bytes */{}", size));
        return;
      }
    }
    // The server answers Range with 206 itself. A Range whose If-Range names another
    // version of the file gets the whole file: sent chunked, as the server would cut a body of
    // known length to the range whatever the status.
    std::string ifRange = req.get_header_value("If-Range");
    if (req.has_header("Range") && req.has_header("If-Range") && ifRange != v.etag &&
        ifRange != v.lastModified) {
      res.status = 200;
      res.set_chunked_content_provider(StoreContentType(file),
                                       [send, size](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= size) {
                                           sink.done();
                                           return true;
                                         }
                                         return send(offset, size - offset, sink);
                                       });
      return;
    }
    res.set_content_provider(size, StoreContentType(file), send);
  });
  return srv;
}

namespace {
// Signal handlers cannot capture anything, so they reach the running server through this pointer.
httplib::Server* g_server = nullptr;
}  // namespace

int ServeMain(const std::string& dir, const std::map<std::string, std::string>& opts) {
  auto opt = [&](const char* name, std::string def) {
    auto o = opts.find(name);
    return o == opts.end() ? def : o->second;
  };
  std::string addr = opt("--addr", "127.0.0.1"), cert = opt("--cert", ""), key = opt("--key", "");
  auto portArg = ParseInt(opt("--port", "8080"), 0, 65535, false);
  auto rateArg = ParseInt(opt("--rom-rate", "0"), 0, INT64_MAX, false);
  auto dropArg = ParseInt(opt("--rom-drop", "0"), 0, INT64_MAX, false);
  if (!portArg || !rateArg || !dropArg) {
    std::cerr << "playnook-store: --port takes 0 to 65535, --rom-rate bytes a second, --rom-drop "
                 "bytes\n";
    return 2;
  }
  // "/shelf", from "shelf", "/shelf/" or "/shelf"; "" for the root.
  std::string prefix = opt("--prefix", "");
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (!prefix.empty() && prefix.front() != '/') prefix = "/" + prefix;
  if (prefix.find_first_of("?#") != std::string::npos) {
    std::cerr << "playnook-store: --prefix takes a path (/shelf)\n";
    return 2;
  }
  int port = static_cast<int>(*portArg);
  int64_t romRate = *rateArg;
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root)) {
    std::cerr << "playnook-store: " << dir << ": not a folder\n";
    return 1;
  }
  Logger log(std::cerr);
  auto srv = NewStoreServer(root, cert, key, &log, romRate, *dropArg, prefix);
  if (!srv) {
    std::cerr << "playnook-store: cannot load certificate or key\n";
    return 1;
  }
  g_server = srv.get();
  std::signal(SIGINT, [](int) { g_server->stop(); });
  std::signal(SIGTERM, [](int) { g_server->stop(); });
  if (port == 0) {
    port = srv->bind_to_any_port(addr);
  } else if (!srv->bind_to_port(addr, port)) {
    std::cerr << "playnook-store: cannot listen on " << addr << ":" << port << "\n";
    return 1;
  }
  std::cout << "listening on " << (cert.empty() ? "http" : "https") << "://" << addr << ":" << port
            << prefix << " serving " << root.string() << std::endl;
  srv->listen_after_bind();
  return 0;
}

}  // namespace pn
