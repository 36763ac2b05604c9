#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/hash.h"
#include "base/json.h"
#include "base/text.h"
#include "base/time.h"
#include "catalog/catalog.h"
#include "serve.h"
#include "shelf.h"
#include "store/net.h"

namespace fs = std::filesystem;

namespace pn {

// Slugs become a single path segment, so '/' is not allowed, and a leading dot is refused, which
// rules out ".." and hidden names. "v1.2" passes; "a/b" and the empty string do not.
bool WellFormedSlug(std::string_view slug) {
  if (slug.empty() || slug[0] == '.') return false;
  for (char c : slug) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Maps a reference from the catalog to a file of this store. An empty path means that it names
// another host or cannot be decoded; otherwise LocateStoreFile decides. "files/a%20b.gba?x=1" is
// looked up as "/files/a b.gba".
fs::path LocalFileOfRef(const fs::path& root, std::string_view ref) {
  if (ref.empty() || ref.starts_with("//") || ref.find("://") != std::string_view::npos) return {};
  // Query and fragment are cut before decoding, so an encoded %3F or %23 remains part of the file
  // name.
  ref = ref.substr(0, ref.find_first_of("?#"));
  int n = 0;
  char* raw = curl_easy_unescape(nullptr, ref.data(), static_cast<int>(ref.size()), &n);
  if (!raw) return {};
  std::string path(raw, static_cast<size_t>(n));
  curl_free(raw);
  // A decoded %00 would end the name early in system calls that take C strings.
  if (path.find('\0') != std::string::npos) return {};
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return LocateStoreFile(root, path);
}

namespace {

using SortedJson = nlohmann::json;

// Beside the catalog, hidden so that export leaves it behind.
constexpr const char* kIndexRecord = ".playnook-index.json";

// One ROM on disk. HashAll fills sha256 and err, and replaces size with the number of bytes really
// read. mtime is set only for files found below roms/, the only ones that can become new entries.
struct RomFile {
  fs::path path;
  std::string rel;  // below the store folder, with '/'
  int64_t size = 0;
  Time mtime;
  std::string sha256;
  std::string err;
};

bool IsRomName(const fs::path& p) {
  std::string name = p.filename().string();
  if (name.empty() || name[0] == '.') return false;
  return ToLower(p.extension().string()) == ".gba";
}

// The member of obj whose key matches name the way the client matches keys (letter case
// ignored); created under name when there is none.
SortedJson& Member(SortedJson& obj, std::string_view name) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (KeyIs(it.key(), name)) return it.value();
  }
  // On a null value operator[] first turns it into an object. Objects are std::map based, so
  // references to other members survive the insertion.
  return obj[std::string(name)];
}

// The member matched the same way, or null when there is none.
SortedJson* Find(SortedJson& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (KeyIs(it.key(), name)) return &it.value();
  }
  return nullptr;
}

// A missing member and one that is not a string both read as "".
std::string StringOf(SortedJson& obj, std::string_view name) {
  SortedJson* v = Find(obj, name);
  return v && v->is_string() ? v->get<std::string>() : "";
}

std::string SlugOf(std::string_view stem) {
  std::string s;
  // Letters beyond ASCII as their plain Latin spelling ("Żółw" gives "zolw"); the rest, kana and
  // the like, separates words as punctuation does.
  for (char c : FoldForSearch(stem)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      s += c;
    } else if (c >= 'A' && c <= 'Z') {
      s += static_cast<char>(c - 'A' + 'a');
    } else if (!s.empty() && s.back() != '-') {
      s += '-';
    }
  }
  while (!s.empty() && s.back() == '-') s.pop_back();
  return s.empty() ? "game" : s;
}

// A title as people write one from a file name: "moss-knight" and "moss_knight" are "Moss
// Knight". A name with blanks keeps its hyphens ("Spider-Man 2"); a word's first letter is raised,
// the rest kept ("NES" stays), and short joining words stay small between two others.
std::string TitleOf(std::string_view stem) {
  static const std::set<std::string> kSmall = {"a",  "an", "and", "at",  "by", "for", "in",
                                               "of", "on", "or",  "the", "to", "vs"};
  bool words = stem.find(' ') == std::string_view::npos;  // "rune_runner", "rune-runner"
  std::vector<std::string> parts(1);
  for (char c : stem) {
    if (c == ' ' || c == '_' || (words && c == '-')) {
      if (!parts.back().empty()) parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  if (parts.back().empty()) parts.pop_back();
  std::string t;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string& w = parts[i];
    bool small = i > 0 && i + 1 < parts.size() && kSmall.count(w);
    if (!small && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (!t.empty()) t += ' ';
    t += w;
  }
  return t.empty() ? std::string(TrimSpace(stem)) : t;
}

// A ROM's reference with its bytes in it: the path it is served at and a query from its
// SHA-256, so that a cache keyed on the URL never answers with the bytes of an earlier release.
std::string VersionedRef(std::string_view path, std::string_view sha256) {
  path = path.substr(0, path.find_first_of("?#"));
  return fmt::format("{}?v={}", path, sha256.substr(0, 16));
}

// A path below the store as an absolute URL path: each segment percent-encoded.
std::string PercentPath(std::string_view rel) {
  // Escaping the whole path would turn '/' into %2F, so the segments are escaped singly: "roms/My
  // Game.gba" gives "/roms/My%20Game.gba". LocalFileOfRef undoes this on the next run.
  std::string out = "/";
  for (size_t b = 0; b <= rel.size();) {
    size_t e = std::min(rel.find('/', b), rel.size());
    char* seg = curl_easy_escape(nullptr, rel.data() + b, static_cast<int>(e - b));
    if (seg) out += seg;
    curl_free(seg);
    if (e < rel.size()) out += '/';
    b = e + 1;
  }
  return out;
}

// SHA-256 of a file, read in large blocks.
std::string HashFile(const fs::path& p, int64_t* size, std::atomic<int64_t>* done,
                     std::string* err) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    *err = "cannot read " + p.string();
    return "";
  }
  Sha256 md;
  std::vector<char> buf(size_t{1} << 20);
  int64_t n = 0;
  while (in) {
    // The last, short read sets the stream's fail state but still delivers bytes, so gcount
    // decides and the loop condition is tested only afterwards.
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto got = in.gcount();
    if (got <= 0) break;
    md.Update(buf.data(), static_cast<size_t>(got));
    n += got;
    done->fetch_add(got);
  }
  if (in.bad()) *err = "read error in " + p.string();
  *size = n;
  return md.Hex();
}

// Hashes every file on all cores, with a progress line when stderr is a terminal.
void HashAll(std::vector<RomFile*>& files) {
  int64_t total = 0;
  for (auto* f : files) total += f->size;
  std::atomic<size_t> next{0}, finished{0};
  std::atomic<int64_t> done{0};
  // hardware_concurrency may return 0 and the list may be empty, yet at least one worker is
  // started; with no files it ends at once.
  unsigned n = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                               static_cast<unsigned>(files.size())));
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < n; ++w) {
    workers.emplace_back([&] {
      // The atomic counter gives out each index once, so no two threads touch the same RomFile and
      // no lock is needed.
      for (size_t i; (i = next++) < files.size();) {
        RomFile* f = files[i];
        f->sha256 = HashFile(f->path, &f->size, &done, &f->err);
        ++finished;
      }
    });
  }
  bool tty = isatty(2) != 0;
  while (tty && finished.load() < files.size()) {
    fmt::print(stderr, "\rhashing {}/{} ROMs, {} of {} MiB ", finished.load(), files.size(),
               done.load() >> 20, total >> 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The results may be read only after these joins; the finished counter serves the progress line
  // alone.
  for (auto& t : workers) t.join();
  if (tty) fmt::print(stderr, "\r{:60}\r", "");
}

}  // namespace

int IndexMain(const std::string& dir, const std::string& keyFile) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root)) {
    fmt::print(stderr, "playnook-store: {}: not a folder\n", dir);
    return 1;
  }
  const std::string catPath = (root / "catalog.json").string();
  SortedJson cat;
  bool fresh = !fs::exists(catPath, ec);
  if (fresh) {
    cat = {{"store", root.filename().string()}, {"games", SortedJson::array()}};
  } else {
    auto text = ReadFile(catPath);
    if (!text) {
      fmt::print(stderr, "playnook-store: {}\n", text.error().text());
      return 1;
    }
    // A catalog the handheld refuses is not rewritten: the person fixes it first.
    if (auto c = DecodeCatalog(*text); !c) {
      fmt::print(stderr, "playnook-store: catalog.json: bad catalog JSON: {}\n", c.error().text());
      return 1;
    }
    cat = SortedJson::parse(*text, nullptr, false);
    if (!cat.is_object()) {
      fmt::print(stderr, "playnook-store: catalog.json: the document is not an object\n");
      return 1;
    }
  }
  SortedJson& games = Member(cat, "games");
  if (games.is_null()) games = SortedJson::array();

  // Every ROM below roms/, in name order (and, further down, those kept elsewhere).
  std::map<fs::path, RomFile> roms;
  fs::path romDir = root / "roms";
  if (fs::is_directory(romDir, ec)) {
    for (auto it = fs::recursive_directory_iterator(romDir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec) || !IsRomName(it->path())) continue;
      RomFile f;
      f.path = it->path();
      f.rel = fs::relative(it->path(), root).generic_string();
      f.size = static_cast<int64_t>(it->file_size(ec));
      struct stat st {};
      if (stat(f.path.c_str(), &st) == 0) f.mtime = Time::Unix(st.st_mtim.tv_sec);
      roms.emplace(f.path, std::move(f));
    }
  }

  // ROMs elsewhere in the store: index adds none of them, and says so.
  std::vector<fs::path> outside;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code fe;
    if (it->is_directory(fe)) {
      std::string name = it->path().filename().string();
      if (name.starts_with('.') || it->path() == romDir) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(fe) && IsRomName(it->path())) outside.push_back(it->path());
  }
  std::sort(outside.begin(), outside.end());

  // What index recorded of each release last time: a ROM whose bytes changed under the version
  // it had then reaches handhelds as a rebuilt file, not as an update.
  const fs::path recordPath = root / kIndexRecord;
  SortedJson record = SortedJson::object();
  if (auto text = ReadFile(recordPath.string())) {
    record = SortedJson::parse(*text, nullptr, false);
    if (!record.is_object()) record = SortedJson::object();
  }

  // The ROM each entry names; what is left over is new.
  struct Claim {
    size_t game;
    RomFile* rom;
  };
  std::vector<Claim> claims;
  std::vector<std::string> gone;
  std::set<std::string> slugs;
  int64_t maxID = 0;
  for (size_t i = 0; i < games.size(); ++i) {
    SortedJson& g = games[i];
    if (!g.is_object()) continue;
    std::string slug = StringOf(g, "slug");
    slugs.insert(slug);
    if (SortedJson* id = Find(g, "id"); id && id->is_number_integer())
      maxID = std::max(maxID, id->get<int64_t>());
    SortedJson* rel = Find(g, "release");
    std::string romURL = rel ? StringOf(*rel, "rom_url") : "";
    fs::path file;
    if (!romURL.empty()) {
      file = LocalFileOfRef(root, romURL);
      if (file.empty()) continue;  // on another host: nothing to hash here
    } else if (WellFormedSlug(slug)) {
      file = LocateStoreFile(root, RomPath(slug));
    }
    auto it = roms.find(file);
    if (it == roms.end() && !file.empty() && fs::is_regular_file(file, ec)) {
      // A ROM kept elsewhere in the store (files/…), named by rom_url.
      RomFile f;
      f.path = file;
      f.rel = fs::relative(file, root).generic_string();
      f.size = static_cast<int64_t>(fs::file_size(file, ec));
      it = roms.emplace(file, std::move(f)).first;
    }
    if (it == roms.end()) {
      std::string shown = romURL.substr(0, romURL.find_first_of("?#"));
      if (shown.empty() || shown == RomPath(slug)) shown = "roms/" + slug + ".gba";
      gone.push_back(fmt::format("{}: ROM gone ({} is missing)", slug.empty() ? "?" : slug, shown));
      continue;
    }
    claims.push_back({i, &it->second});
  }
  std::set<RomFile*> claimed;
  for (auto& c : claims) claimed.insert(c.rom);
  std::erase_if(outside, [&](const fs::path& p) { return roms.count(p) > 0; });
  if (roms.empty() && !outside.empty()) {
    fmt::print(stderr,
               "playnook-store: no ROMs in {}, but {} outside it (first {}): index adds the ROMs "
               "under roms/ only\n",
               romDir.string(), outside.size(), fs::relative(outside[0], root).generic_string());
    return 1;
  }

  std::vector<RomFile*> toHash;
  for (auto& [p, f] : roms) toHash.push_back(&f);
  HashAll(toHash);
  for (auto* f : toHash) {
    if (!f->err.empty()) {
      fmt::print(stderr, "playnook-store: {}\n", f->err);
      return 1;
    }
  }

  int updated = 0, added = 0;
  for (auto& c : claims) {
    SortedJson& g = games[c.game];
    SortedJson& rel = Member(g, "release");
    if (!rel.is_object()) rel = SortedJson::object();
    std::vector<std::string> what;
    std::string sha = StringOf(rel, "sha256");
    if (ToLower(sha) != c.rom->sha256) {
      Member(rel, "sha256") = c.rom->sha256;
      what.push_back("sha256");
    }
    if (ToLower(sha) != c.rom->sha256 && !sha.empty()) {
      std::string version = StringOf(rel, "version");
      SortedJson* was = Find(record, StringOf(g, "slug"));
      bool bumped = was && was->is_object() && ToLower(StringOf(*was, "sha256")) == ToLower(sha) &&
                    StringOf(*was, "version") != version;
      if (!bumped) {
        fmt::print(stderr,
                   "playnook-store: warning: {}: the ROM changed but its version is still \"{}\": "
                   "handhelds that have it offer \"Get the rebuilt file\", not an update (raise "
                   "release.version)\n",
                   StringOf(g, "slug"), version);
      }
    }
    std::string ref = StringOf(rel, "rom_url");
    std::string want =
        VersionedRef(ref.empty() ? RomPath(StringOf(g, "slug")) : ref, c.rom->sha256);
    if (ref != want) {
      Member(rel, "rom_url") = want;
      what.push_back("rom_url");
    }
    SortedJson& size = Member(rel, "size");
    if (!size.is_number_integer() || size.get<int64_t>() != c.rom->size) {
      size = c.rom->size;
      what.push_back("size");
    }
    std::string name = StringOf(rel, "filename");
    auto dot = name.rfind('.');
    if (name.empty() || dot == std::string::npos || ToLower(name.substr(dot)) != ".gba") {
      Member(rel, "filename") = c.rom->path.filename().string();
      what.push_back("filename");
    }
    if (!what.empty()) {
      ++updated;
      fmt::print("updated {}: {} ({})\n", StringOf(g, "slug"), fmt::join(what, ", "), c.rom->rel);
    }
  }
  for (auto& [p, f] : roms) {
    if (claimed.count(&f)) continue;
    std::string stem = p.stem().string();
    std::string slug = SlugOf(stem);
    for (int n = 2; slugs.count(slug); ++n) slug = fmt::format("{}-{}", SlugOf(stem), n);
    slugs.insert(slug);
    std::string released = FormatRFC3339(f.mtime);
    SortedJson rel = {{"version", "1.0"},
                      {"filename", p.filename().string()},
                      {"size", f.size},
                      {"sha256", f.sha256},
                      {"created_at", released}};
    // roms/SLUG.gba is served at the ROM route; any other ROM by its own path.
    rel["rom_url"] = VersionedRef(
        f.rel == "roms/" + slug + ".gba" ? RomPath(slug) : PercentPath(f.rel), f.sha256);
    games.push_back({{"id", ++maxID},
                     {"slug", slug},
                     {"title", TitleOf(stem)},
                     {"published_at", released},
                     {"release", rel}});
    ++added;
    fmt::print("added {} ({})\n", slug, f.rel);
  }
  for (auto& line : gone) fmt::print("{}\n", line);

  if (fresh || updated || added) {
    Member(cat, "generated_at") = FormatRFC3339(Time::Unix(Time::Now().sec));
    std::string text = cat.dump(2, ' ', false, SortedJson::error_handler_t::replace) + "\n";
    if (Error e = WriteAtomic(catPath, text, 0666)) {
      fmt::print(stderr, "playnook-store: {}\n", e.text());
      return 1;
    }
  }
  for (auto& p : outside) {
    fmt::print(stderr, "playnook-store: warning: {} lies outside roms/: not added\n",
               fs::relative(p, root).generic_string());
  }
  SortedJson now = SortedJson::object();
  for (auto& g : games) {
    SortedJson* rel = g.is_object() ? Find(g, "release") : nullptr;
    if (!rel || !rel->is_object()) continue;
    now[StringOf(g, "slug")] = {{"sha256", StringOf(*rel, "sha256")},
                                {"version", StringOf(*rel, "version")}};
  }
  if (now != record) {
    if (Error e = WriteAtomic(recordPath.string(), now.dump(2) + "\n", 0666)) {
      fmt::print(stderr, "playnook-store: {}\n", e.text());
      return 1;
    }
  }
  fmt::print("catalog.json: {} games: {} added, {} updated, {} gone, {} unchanged\n", games.size(),
             added, updated, gone.size(), claims.size() - static_cast<size_t>(updated));
  if (!keyFile.empty()) {
    if (Error e = SignCatalog(dir, keyFile)) {
      fmt::print(stderr, "playnook-store: {}\n", e.text());
      return 1;
    }
    fmt::print("catalog.json: signed\n");
  }
  std::string said;
  if (Error e = IndexApp(root, keyFile, &said)) {
    fmt::print(stderr, "playnook-store: {}\n", e.text());
    return 1;
  }
  if (!said.empty()) fmt::print("{}\n", said);
  return 0;
}

}  // namespace pn
