// The store server: a store folder over HTTP(S) at the paths the handheld asks for.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/log.h"

namespace pn {

// The file behind a request path, or empty when the path leaves the folder. catalog.json is
// served at /api/v1/catalog, roms/SLUG.gba at /api/v1/games/SLUG/rom and every other file at its
// own path. root must be canonical.
std::filesystem::path LocateStoreFile(const std::filesystem::path& root,
                                      const std::string& reqPath);

// What a store file is told apart by: its ETag (size and modification time), its
// Last-Modified date, and that date in seconds. Empty when the file cannot be examined.
struct StoreValidators {
  std::string etag;
  std::string lastModified;
  int64_t mtime = 0;
};
StoreValidators ValidatorsOf(const std::filesystem::path& file);
// Whether a request with these headers already has the file: If-None-Match (any of its tags,
// or "*"), or else If-Modified-Since no earlier than the file.
bool NotModified(const StoreValidators& v, const std::string& ifNoneMatch,
                 const std::string& ifModifiedSince);
// An HTTP date ("Tue, 15 Dec 2026 18:02:00 GMT") and back.
std::string HttpDate(int64_t unixSeconds);
std::optional<int64_t> ParseHttpDate(const std::string& text);

// The Content-Type of a store file, by its extension.
std::string StoreContentType(const std::filesystem::path& file);

// A server for root with its handlers; HTTPS when cert and key are given (null when they do not
// load). log, when given, gets one line per request. With romRate, ROMs go out at about that
// many bytes a second (a slow store, for demonstrations); with romDrop, each ROM connection is
// closed after that many bytes of its body (a bad network, for demonstrations). With prefix
// ("/shelf"), the store is served under that path and every other path is 404.
std::unique_ptr<httplib::Server> NewStoreServer(const std::filesystem::path& root,
                                                const std::string& cert, const std::string& key,
                                                Logger* log, int64_t romRate = 0,
                                                int64_t romDrop = 0,
                                                const std::string& prefix = "");

// playnook-store serve DIR [--addr ADDR] [--port PORT] [--cert FILE --key FILE]
// [--rom-rate BYTES_PER_S] [--rom-drop BYTES] [--prefix PATH]: opts holds the options given,
// each with its value.
int ServeMain(const std::string& dir, const std::map<std::string, std::string>& opts);

}  // namespace pn
