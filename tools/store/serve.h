// The store server: a store folder over HTTP(S) at the paths the handheld asks for.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/log.h"

namespace pn {

// The file behind a request path, or empty when the path leaves the folder. catalog.json is
// served at /api/v1/catalog, roms/SLUG.gba at /api/v1/games/SLUG/rom and every other file at its
// own path. root must be canonical.
std::filesystem::path LocateStoreFile(const std::filesystem::path& root,
                                      const std::string& reqPath);

// The Content-Type of a store file, by its extension.
std::string StoreContentType(const std::filesystem::path& file);

// A server for root with its handlers; HTTPS when cert and key are given (null when they do not
// load). log, when given, gets one line per request. With romRate, ROMs go out at about that
// many bytes a second (a slow store, for demonstrations).
std::unique_ptr<httplib::Server> NewStoreServer(const std::filesystem::path& root,
                                                const std::string& cert, const std::string& key,
                                                Logger* log, int64_t romRate = 0);

// playnook-store serve DIR [--addr ADDR] [--port PORT] [--cert FILE --key FILE]
int ServeMain(int argc, char** argv);

}  // namespace pn
