#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/hash.h"
#include "serve.h"
#include "shelf.h"
#include "store/signing.h"

namespace fs = std::filesystem;

namespace pn {

namespace {

// Hard link when both lie on one file system, a copy otherwise; readable by a web server's
// worker either way.
bool Place(const fs::path& from, const fs::path& to, int* linked, int* copied) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) {
    fmt::print(stderr, "playnook-store: {}: {}\n", to.parent_path().string(), ec.message());
    return false;
  }
  fs::permissions(to.parent_path(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  // A link shares its data with the store's file, so a later change made in place shows in both.
  fs::create_hard_link(from, to, ec);
  if (!ec) {
    ++*linked;
    return true;
  }
  // Without options copy_file refuses an existing target, which fits an export that starts from an
  // empty folder.
  fs::copy_file(from, to, ec);
  if (ec) {
    fmt::print(stderr, "playnook-store: copy {} to {}: {}\n", from.string(), to.string(),
               ec.message());
    return false;
  }
  // The copy gets mode 0644 whatever the mode of its source.
  fs::permissions(to,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  ec);
  ++*copied;
  return true;
}

// Marks a folder as this store's export: only such a folder is replaced by the next one.
constexpr const char* kExportMark = ".playnook-export";

// staged takes the place of live, an earlier export, with its modes. The two are exchanged in one
// rename where the file system can (the old one then removed); elsewhere two renames leave live
// missing for a moment, never mixed.
Error Swap(const fs::path& staged, const fs::path& live) {
  std::error_code ec;
  fs::permissions(staged, fs::status(live, ec).permissions(), ec);
  if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(staged, ec);  // now the old export
    return Error();
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return Error(fmt::format("{}: {}", live.string(), std::strerror(errno)));
  }
  fs::path old = staged;
  old += ".old";
  fs::rename(live, old, ec);
  if (!ec) fs::rename(staged, live, ec);
  if (ec) return Error(fmt::format("{}: {}", live.string(), ec.message()));
  fs::remove_all(old, ec);
  return Error();
}

}  // namespace

int ExportMain(const std::string& dir, const std::string& out) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root)) {
    fmt::print(stderr, "playnook-store: {}: not a folder\n", dir);
    return 1;
  }
  fs::path dest = fs::weakly_canonical(fs::absolute(out), ec);
  const std::string mark = "export of " + Sha256Hex(root.string()) + "\n";
  bool replace = false;
  if (fs::exists(dest, ec) && !fs::is_empty(dest, ec)) {
    auto was = ReadFile((dest / kExportMark).string());
    if (!was || *was != mark) {
      fmt::print(stderr, "playnook-store: {}: exists and is not empty\n", out);
      return 1;
    }
    replace = true;
  }
  if (auto rel = dest.lexically_relative(root); !rel.empty() && *rel.begin() != "..") {
    fmt::print(stderr, "playnook-store: {} lies inside the store folder\n", out);
    return 1;
  }
  if (!fs::is_regular_file(root / "catalog.json", ec)) {
    fmt::print(stderr, "playnook-store: {}: no catalog.json\n", dir);
    return 1;
  }
  // Over an earlier export, the new one is written beside it and then takes its place, so that a
  // server never shows a folder half old and half new.
  const fs::path live = dest;
  const fs::path staged =
      replace
          ? live.parent_path() / fmt::format(".{}.export-{}", live.filename().string(), getpid())
          : fs::path();
  struct Sweep {
    fs::path path;
    ~Sweep() {
      std::error_code e;
      if (!path.empty()) fs::remove_all(path, e);
    }
  } sweep{staged};
  if (replace) {
    fs::remove_all(staged, ec);
    dest = staged;
  }
  int linked = 0, copied = 0;
  // Every file at its own path, as the store server serves it; links and hidden or unfinished
  // files stay behind.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with('.')) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink() || !it->is_regular_file() || name.ends_with(".tmp") ||
        name.ends_with(".part")) {
      continue;
    }
    if (!Place(it->path(), dest / fs::relative(it->path(), root), &linked, &copied)) return 1;
  }
  if (ec) {
    fmt::print(stderr, "playnook-store: {}: {}\n", root.string(), ec.message());
    return 1;
  }
  // The two routes that are not plain files of the folder.
  if (!Place(root / "catalog.json", dest / "api/v1/catalog", &linked, &copied)) return 1;
  int routes = 1;
  for (const char* suffix : {kSignatureSuffix, kLegacySignatureSuffix}) {
    fs::path sig = root / (std::string("catalog.json") + suffix);
    if (!fs::is_regular_file(sig, ec)) continue;
    if (!Place(sig, dest / (std::string("api/v1/catalog") + suffix), &linked, &copied)) return 1;
    ++routes;
  }
  for (std::string f : {std::string("app.json"), std::string("app.json") + kSignatureSuffix}) {
    if (!fs::is_regular_file(root / f, ec)) continue;
    if (!Place(root / f, dest / "api/v1" / f, &linked, &copied)) return 1;
    ++routes;
  }
  if (fs::is_directory(root / "app", ec)) {
    for (auto it = fs::recursive_directory_iterator(root / "app", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_symlink() || !it->is_regular_file()) continue;
      if (!Place(it->path(), dest / "api/v1" / fs::relative(it->path(), root), &linked, &copied))
        return 1;
      ++routes;
    }
  }
  for (auto& e : fs::directory_iterator(root / "roms", ec)) {
    std::string stem = e.path().stem().string();
    if (!e.is_regular_file() || e.path().extension() != ".gba" || !WellFormedSlug(stem)) continue;
    if (!Place(e.path(), dest / "api/v1/games" / stem / "rom", &linked, &copied)) return 1;
    ++routes;
  }
  // The catalog's path has no extension: hosts that read a _headers file (Netlify, Cloudflare
  // Pages) learn its type from it.
  if (Error e = WriteAtomic((dest / "_headers").string(),
                            "/api/v1/catalog\n  Content-Type: application/json\n", 0644, false)) {
    fmt::print(stderr, "playnook-store: {}\n", e.text());
    return 1;
  }
  if (Error e = WriteAtomic((dest / kExportMark).string(), mark, 0644, false)) {
    fmt::print(stderr, "playnook-store: {}\n", e.text());
    return 1;
  }
  if (Error e = replace ? Swap(staged, live) : Error()) {
    fmt::print(stderr, "playnook-store: {}\n", e.text());
    return 1;
  }
  fmt::print("exported {} to {}: {} files linked, {} copied ({} of them at the API paths)\n",
             root.string(), live.string(), linked, copied, routes);
  if (replace) fmt::print("{}: the earlier export replaced in one step\n", live.string());
  return 0;
}

}  // namespace pn
