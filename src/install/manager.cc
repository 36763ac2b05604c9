#include "install/manager.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"

namespace pn {

std::string SanitizeFilename(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '_' ||
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      s += c;
    }
  }
  size_t b = 0;
  while (b < s.size() && (s[b] == '.' || s[b] == ' ')) ++b;
  s.erase(0, b);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  std::string out;
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  if (out.size() <= 120) return out;
  auto dot = out.rfind('.');
  std::string ext = dot == std::string::npos ? "" : out.substr(dot);
  if (ext.size() >= 120) return out.substr(0, 120);  // an extension alone too long: plain cut
  std::string head = out.substr(0, 120 - ext.size());
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head + ext;
}

namespace {
// Position of the extension's dot in the last path element, or npos.
size_t ExtDot(std::string_view name) {
  auto dot = name.rfind('.');
  auto slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::string_view::npos;
  }
  return dot;
}
}  // namespace

std::string RomFilename(const Game& g) {
  std::string_view fn = g.Release.Filename;
  auto dot = ExtDot(fn);
  if (dot != std::string_view::npos && ToLower(fn.substr(dot)) == ".gba") fn = fn.substr(0, dot);
  std::string name = SanitizeFilename(fn);
  for (std::string_view alt :
       {std::string_view(g.Title), std::string_view(g.Slug), std::string_view("game")}) {
    if (!name.empty()) break;
    name = SanitizeFilename(alt);
  }
  return name + ".gba";
}

std::string BoxartName(std::string_view romName) {
  auto dot = ExtDot(romName);
  return std::string(romName.substr(0, dot)) + ".png";
}

bool PlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string Manager::ledgerPath() const {
  return JoinPath(DataDir, "installed.json");
}

namespace {

Result<std::map<std::string, Entry>> DecodeLedger(const Json& j) {
  std::map<std::string, Entry> db;
  if (j.is_null()) return db;
  if (!j.is_object()) return Fail(JsonTypeError(j, "(root)", "ledger"));
  for (auto& [slug, v] : j.items()) {
    Entry e;
    if (!v.is_null() && !v.is_object()) return Fail(JsonTypeError(v, slug, "Entry"));
    if (v.is_object()) {
      for (auto& [k, f] : v.items()) {
        std::string* dst = KeyIs(k, "version")    ? &e.Version
                           : KeyIs(k, "sha256")   ? &e.SHA256
                           : KeyIs(k, "filename") ? &e.Filename
                                                  : nullptr;
        if (dst) {
          if (f.is_string())
            *dst = f.get<std::string>();
          else if (!f.is_null())
            return Fail(JsonTypeError(f, k, "string"));
        } else if (KeyIs(k, "installed_at") && !f.is_null()) {
          if (!f.is_string()) return Fail(JsonTypeError(f, k, "time"));
          auto t = ParseRFC3339(f.get<std::string>());
          if (!t) return Fail(t.error());
          e.InstalledAt = *t;
        }
      }
    }
    db[slug] = e;
  }
  return db;
}

}  // namespace

Result<std::shared_ptr<Manager>> Manager::Open(const std::string& romsDir,
                                               const std::string& boxartDir,
                                               const std::string& dataDir, bool clearCache) {
  auto m = std::make_shared<Manager>();
  m->RomsDir = romsDir;
  m->BoxartDir = boxartDir;
  m->DataDir = dataDir;
  m->ClearFrontendCache = clearCache;
  std::string path = m->ledgerPath();
  auto text = ReadFile(path);
  if (!text) {
    if (IsNotExist(text.error())) return m;
    return Fail(text.error());
  }
  if (text->empty()) return m;
  auto j = ParseJson(*text);
  Result<std::map<std::string, Entry>> db = j ? DecodeLedger(*j) : Fail(j.error());
  if (!db) {
    rename(path.c_str(), (path + ".corrupt").c_str());  // a failure here is ignored
    return m;
  }
  m->db_ = std::move(*db);
  return m;
}

std::optional<Entry> Manager::Get(const std::string& slug) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = db_.find(slug);
  if (it == db_.end()) return std::nullopt;
  return it->second;
}

int Manager::Status(const Game& g) const {
  auto e = Get(g.Slug);
  // An entry whose file name leads elsewhere is not trusted.
  if (!e || !PlainFileName(e->Filename)) return NotInstalled;
  struct stat st {};
  if (stat(JoinPath(RomsDir, e->Filename).c_str(), &st) != 0) return NotInstalled;
  if (e->Version != g.Release.Version) return UpdateAvailable;
  if (!g.Release.SHA256.empty() && ToLower(g.Release.SHA256) != ToLower(e->SHA256)) {
    return UpdateAvailable;
  }
  return Installed;
}

std::string Manager::PartPath(const Game& g) const {
  return JoinPath(RomsDir, RomFilename(g) + ".part");
}

std::string Manager::Encode(const std::map<std::string, Entry>& db) {
  if (db.empty()) return "{}\n";
  std::string out = "{\n";
  bool first = true;
  for (auto& [slug, e] : db) {
    if (!first) out += ",\n";
    first = false;
    out += "  " + JsonQuote(slug) + ": {\n";
    out += "    \"version\": " + JsonQuote(e.Version) + ",\n";
    out += "    \"sha256\": " + JsonQuote(e.SHA256) + ",\n";
    out += "    \"filename\": " + JsonQuote(e.Filename) + ",\n";
    out += "    \"installed_at\": " + JsonQuote(FormatRFC3339(e.InstalledAt.UTC())) + "\n  }";
  }
  return out + "\n}\n";
}

Error Manager::saveLocked() {
  if (Error e = MkdirAll(DataDir, 0755)) return e;
  return WriteAtomic(ledgerPath(), Encode(db_));
}

void Manager::clearCacheLocked() {
  if (!ClearFrontendCache) return;
  std::vector<std::string> paths;
  if (DIR* d = opendir(RomsDir.c_str())) {
    while (dirent* de = readdir(d)) {
      if (fnmatch("*_cache*.db", de->d_name, FNM_PATHNAME) == 0) {
        paths.push_back(JoinPath(RomsDir, de->d_name));
      }
    }
    closedir(d);
  }
  std::sort(paths.begin(), paths.end());
  for (auto& p : paths) unlink(p.c_str());
}

Error Manager::Commit(const Game& g, const std::string& partPath, std::string_view boxart) {
  std::lock_guard<std::mutex> lk(mu_);
  if (Error e = MkdirAll(RomsDir, 0755)) return e;
  std::string name = RomFilename(g);
  std::string dest = JoinPath(RomsDir, name);
  if (rename(partPath.c_str(), dest.c_str()) != 0) {
    return Error::Wrap("move into place", Error::Sys("rename " + partPath, dest, errno));
  }
  auto old = db_.find(g.Slug);
  if (old != db_.end() && PlainFileName(old->second.Filename) && old->second.Filename != name) {
    unlink(JoinPath(RomsDir, old->second.Filename).c_str());
    if (!BoxartDir.empty()) unlink(JoinPath(BoxartDir, BoxartName(old->second.Filename)).c_str());
  }
  if (!boxart.empty() && !BoxartDir.empty() && !MkdirAll(BoxartDir, 0755)) {
    WriteAtomic(JoinPath(BoxartDir, BoxartName(name)), boxart);  // without box art on failure
  }
  db_[g.Slug] = Entry{g.Release.Version, ToLower(g.Release.SHA256), name, Now().UTC()};
  Error saveErr = saveLocked();
  clearCacheLocked();
  sync();
  return saveErr;
}

Error Manager::Uninstall(const std::string& slug) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = db_.find(slug);
  if (it == db_.end() || !PlainFileName(it->second.Filename)) {
    return Error(slug + " is not installed");
  }
  std::string rom = JoinPath(RomsDir, it->second.Filename);
  if (unlink(rom.c_str()) != 0 && errno != ENOENT) return Error::Sys("remove", rom, errno);
  if (!BoxartDir.empty()) unlink(JoinPath(BoxartDir, BoxartName(it->second.Filename)).c_str());
  db_.erase(it);
  Error saveErr = saveLocked();
  clearCacheLocked();
  sync();
  return saveErr;
}

}  // namespace pn
