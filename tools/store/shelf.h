// The publisher's commands over a store folder: index, check and export.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pn {

// playnook-store index DIR: builds or updates DIR/catalog.json from the ROMs under DIR/roms.
int IndexMain(const std::string& dir);
// playnook-store check DIR|URL [--ca-file PEM]: reads the store as the handheld would and lists
// every problem.
int CheckMain(const std::string& target, const std::string& caFile);
// playnook-store export DIR OUT: a copy that a plain static web server serves as the store.
int ExportMain(const std::string& dir, const std::string& out);

// A slug the server can route and the ledger can key: letters, digits, '.', '_' and '-', not
// starting with '.'.
bool WellFormedSlug(std::string_view slug);

// The store file a catalog reference names when it is a path on the store's own server (not a
// URL with a scheme), by the server's routes; empty otherwise or when the path leaves root.
std::filesystem::path LocalFileOfRef(const std::filesystem::path& root, std::string_view ref);

}  // namespace pn
