// playnook-store: serves a store folder over HTTP (or HTTPS) for the
// handheld client, the demo and the end-to-end tests.
//
//   playnook-store serve DIR [--addr 127.0.0.1] [--port 8080] [--cert FILE --key FILE]
//   playnook-store demo DIR      writes the bundled demo store into DIR
//   playnook-store icon FILE     writes the app icon of the firmware bundles
//
// DIR/catalog.json is served at /api/v1/catalog, DIR/roms/SLUG.gba at
// /api/v1/games/SLUG/rom, and every other file below DIR at its own path.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>

#include "base/log.h"
#include "demo.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::cerr
      << "usage: playnook-store serve DIR [--addr ADDR] [--port PORT] [--cert FILE --key FILE]\n"
         "       playnook-store demo DIR\n"
         "       playnook-store icon FILE\n";
  return 2;
}

std::string ContentType(const fs::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

// The file for a request path, or empty when the path leaves the folder.
fs::path Locate(const fs::path& root, const std::string& reqPath) {
  static const std::regex kRom("^/api/v1/games/([A-Za-z0-9._-]+)/rom$");
  std::smatch m;
  fs::path rel;
  if (reqPath == "/api/v1/catalog") {
    rel = "catalog.json";
  } else if (std::regex_match(reqPath, m, kRom)) {
    rel = fs::path("roms") / (m[1].str() + ".gba");
  } else {
    rel = fs::path(reqPath).relative_path();
  }
  for (auto& part : rel) {
    if (part == "..") return {};
  }
  std::error_code ec;
  fs::path full = fs::weakly_canonical(root / rel, ec);
  if (ec) return {};
  auto r = root.native(), f = full.native();
  if (f.size() <= r.size() || f.compare(0, r.size(), r) != 0 || f[r.size()] != '/') return {};
  return full;
}

httplib::Server* g_server = nullptr;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "demo") return pn::BuildDemoStore(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "icon") return pn::WriteIcon(argv[2]);
  if (argc < 3 || std::string(argv[1]) != "serve") return Usage();
  std::string dir = argv[2], addr = "127.0.0.1", cert, key;
  int port = 8080;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    if (a == "--addr")
      addr = argv[++i];
    else if (a == "--port")
      port = std::atoi(argv[++i]);
    else if (a == "--cert")
      cert = argv[++i];
    else if (a == "--key")
      key = argv[++i];
    else
      return Usage();
  }
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root)) {
    std::cerr << "playnook-store: " << dir << ": not a folder\n";
    return 1;
  }

  std::unique_ptr<httplib::Server> srv;
  if (!cert.empty() || !key.empty()) {
    srv = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!static_cast<httplib::SSLServer*>(srv.get())->is_valid()) {
      std::cerr << "playnook-store: cannot load certificate or key\n";
      return 1;
    }
  } else {
    srv = std::make_unique<httplib::Server>();
  }
  pn::Logger log(std::cerr);
  srv->set_logger([&](const httplib::Request& req, const httplib::Response& res) {
    log.Printf("{} {} {} {}", req.method, req.path, res.status, req.get_header_value("User-Agent"));
  });
  srv->Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    fs::path file = Locate(root, req.path);
    std::error_code fec;
    if (file.empty() || !fs::is_regular_file(file, fec)) {
      res.status = file.empty() ? 403 : 404;
      res.set_content(file.empty() ? "forbidden\n" : "not found\n", "text/plain");
      return;
    }
    auto size = static_cast<size_t>(fs::file_size(file, fec));
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    res.set_content_provider(size, ContentType(file),
                             [in](size_t offset, size_t length, httplib::DataSink& sink) {
                               char buf[65536];
                               in->seekg(static_cast<std::streamoff>(offset));
                               size_t n = std::min(length, sizeof buf);
                               in->read(buf, static_cast<std::streamsize>(n));
                               auto got = static_cast<size_t>(in->gcount());
                               return got > 0 && sink.write(buf, got);
                             });
  });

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
            << " serving " << root.string() << std::endl;
  srv->listen_after_bind();
  return 0;
}
