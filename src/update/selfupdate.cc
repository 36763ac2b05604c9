#include "update/selfupdate.h"

#include <sys/stat.h>

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/hash.h"
#include "base/json.h"
#include "base/text.h"

namespace pn {

std::string_view BuildTarget() {
#if defined(__aarch64__)
  return "linux/arm64";
#elif defined(__arm__)
  return "linux/arm";
#elif defined(__x86_64__)
  return "linux/amd64";
#else
  return "linux/unknown";
#endif
}

// "linux/arm64" becomes "linux-arm64": one path element, and also the key under "targets" in
// app.json.
std::string TargetFolder(std::string_view target) {
  std::string out(target);
  for (char& c : out) {
    if (c == '/') c = '-';
  }
  return out;
}

namespace {

// A version's parts between dots: a number and what follows it ("0-rc1": 0, "-rc1").
struct part {
  uint64_t n = 0;
  bool hasNumber = false;
  // A view into the compared version, so a part must not outlive it.
  std::string_view rest;
};

part partOf(std::string_view s) {
  part p;
  // Without leading digits n stays 0 and end stays at the start, so the whole text lands in rest.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), p.n);
  p.hasNumber = ec == std::errc() && end != s.data();
  // A number too large for 64 bits counts as the largest one instead of as no number, so it still
  // sorts above smaller ones.
  if (ec == std::errc::result_out_of_range) p.n = UINT64_MAX, p.hasNumber = true;
  while (end < s.data() + s.size() && *end >= '0' && *end <= '9') ++end;
  p.rest = s.substr(static_cast<size_t>(end - s.data()));
  return p;
}

}  // namespace

// Returns -1, 0 or 1, comparing part by part as numbers: "v1.10" against "1.9" ties on 1, then 10
// > 9 gives 1. A missing part has no number and sorts first, so "1.2" comes before "1.2.0".
int CompareVersions(std::string_view a, std::string_view b) {
  if (a.starts_with('v')) a.remove_prefix(1);
  if (b.starts_with('v')) b.remove_prefix(1);
  while (!a.empty() || !b.empty()) {
    size_t da = a.find('.'), db = b.find('.');
    part pa = partOf(a.substr(0, da)), pb = partOf(b.substr(0, db));
    if (pa.hasNumber != pb.hasNumber) return pa.hasNumber ? 1 : -1;
    if (pa.n != pb.n) return pa.n < pb.n ? -1 : 1;
    // A suffix marks a pre-release: before the plain number.
    if (pa.rest.empty() != pb.rest.empty()) return pa.rest.empty() ? 1 : -1;
    // Suffixes compare as text, byte by byte: "-rc1" is before "-rc2", but "-rc10" is also before
    // "-rc9".
    if (int c = pa.rest.compare(pb.rest); c != 0) return c < 0 ? -1 : 1;
    a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
  }
  return 0;
}

// A version becomes a folder name in Ref and a word in the journal and the rollback note, so
// slashes, blanks and line breaks are refused. Refusing a leading dot also rules out "." and "..".
bool PlainVersion(std::string_view v) {
  if (v.empty() || v.size() > 32 || v.front() == '.') return false;
  for (char c : v) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string AppRelease::Ref(const AppFile& f, std::string_view target) const {
  return fmt::format("{}{}/{}/{}", kAppFilesPath, version, TargetFolder(target), f.name);
}

bool UpdatableName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  // The swap's own files, and what the data folder holds where it is the app folder: the
  // settings, the ledger and its backup, the signed times, the keymap, the cache.
  for (const char* own : {kSwapJournal, kTrialJournal, kStartedMark, kFailedList, kStoppedList,
                          kStagingList, kRollbackNote, "playnook.json", "installed.json",
                          "installed.json.bak", "signed_catalogs.json", "keymap.json", "cache"}) {
    if (name == own) return false;
  }
  for (const char* end : {".prev", ".new", ".tmp", ".log", ".bak", ".part"}) {
    if (name.ends_with(end)) return false;
  }
  return true;
}

// The executable may have another name on this device; other files keep the published one.
std::string LocalName(std::string_view published, std::string_view executable) {
  return std::string(published == kExecutableName ? executable : published);
}

namespace {

Error bad(std::string_view why) {
  return Error("app.json: " + std::string(why));
}

// lstat does not follow links, so a dangling link still counts as present. Any failure of the call
// reads as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

Result<std::optional<AppRelease>> ParseAppIndex(std::string_view text, std::string_view target,
                                                std::string_view executable) {
  auto doc = ParseJson(text);
  if (!doc) return Fail(Error::Wrap("app.json", doc.error()));
  if (!doc->is_object()) return Fail(bad("not an object"));
  auto targets = doc->find("targets");
  if (targets == doc->end() || !targets->is_object()) return Fail(bad("no \"targets\" object"));
  auto it = targets->find(TargetFolder(target));
  if (it == targets->end()) return std::optional<AppRelease>();
  const Json& t = *it;
  if (!t.is_object()) return Fail(bad("the target is not an object"));
  AppRelease r;
  auto str = [&](const char* key, std::string* out) {
    auto f = t.find(key);
    if (f == t.end() || !f->is_string()) return false;
    *out = f->get<std::string>();
    return true;
  };
  if (!str("version", &r.version) || !PlainVersion(r.version))
    return Fail(bad("the version is missing or cannot name a folder"));
  static_cast<void>(str("changelog", &r.changelog));
  if (r.changelog.size() > 16384) return Fail(bad("the changelog is longer than 16 KiB"));
  auto files = t.find("files");
  if (files == t.end() || !files->is_array() || files->empty() || files->size() > kAppFilesMax)
    return Fail(bad(fmt::format("a release lists 1 to {} files", kAppFilesMax)));
  std::set<std::string> seen;
  for (const Json& f : *files) {
    AppFile a;
    if (!f.is_object()) return Fail(bad("a file is not an object"));
    auto name = f.find("name"), sha = f.find("sha256"), size = f.find("size");
    if (name == f.end() || !name->is_string() || !UpdatableName(name->get<std::string>()))
      return Fail(bad("a file name is not a plain name of the app folder"));
    a.name = name->get<std::string>();
    // Names are compared as the app folder will hold them: "playnook" is the executable's.
    if (!seen.insert(LocalName(a.name, executable)).second)
      return Fail(bad(a.name + " is listed twice"));
    if (sha == f.end() || !sha->is_string() || !isHex64(sha->get<std::string>()))
      return Fail(bad(a.name + " has no SHA-256"));
    a.sha256 = ToLower(sha->get<std::string>());
    if (size == f.end() || !JsonInt(*size, 1, kAppFileLimit, &a.size))
      return Fail(bad(fmt::format("{} has no size from 1 to {} bytes", a.name, kAppFileLimit)));
    r.size += a.size;  // at most 16 files of 64 MiB: no overflow
    r.files.push_back(std::move(a));
  }
  return std::optional<AppRelease>(std::move(r));
}

// Writes what ParseAppIndex reads, without repeating its checks. Each target must already be in
// TargetFolder's form, such as "linux-arm64", or the reader will not find it; a repeated one
// replaces the earlier.
std::string AppIndexText(const std::vector<std::pair<std::string, AppRelease>>& byTarget) {
  Json targets = Json::object();
  for (const auto& [target, r] : byTarget) {
    Json files = Json::array();
    for (const AppFile& f : r.files)
      files.push_back(Json{{"name", f.name}, {"size", f.size}, {"sha256", f.sha256}});
    targets[target] =
        Json{{"version", r.version}, {"changelog", r.changelog}, {"files", std::move(files)}};
  }
  // A changelog that is not UTF-8 is written with replacement characters, not refused.
  return Json{{"app", "PlayNook"}, {"targets", std::move(targets)}}.dump(
             2, ' ', false, Json::error_handler_t::replace) +
         "\n";
}

namespace {

// What a journal says, line by line (see the header); unknown lines are left for later builds.
struct Journal {
  struct Entry {
    std::string name;
    bool listed = false, existed = false;
    SwapFile before, after;  // name unused; size -1 when the journal does not tell
  };
  std::vector<Entry> entries;
};

Journal ParseJournal(std::string_view text) {
  Journal j;
  auto entry = [&](const std::string& name) -> Journal::Entry& {
    for (auto& e : j.entries) {
      if (e.name == name) return e;
    }
    return j.entries.emplace_back(Journal::Entry{name});
  };
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::vector<std::string> w;
    for (std::string_view rest = line; !rest.empty();) {
      size_t sp = rest.find(' ');
      if (sp != 0) w.emplace_back(rest.substr(0, sp));
      rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    }
    // Only plain names of this folder ("version" and "from" are for the launch script).
    if (w.size() < 2) continue;
    if (!UpdatableName(w[1])) continue;
    if (w[0] == "file" || w[0] == "add") {
      Journal::Entry& e = entry(w[1]);
      e.listed = true;
      e.existed = w[0] == "file";
    }
    if ((w[0] == "old" || w[0] == "new") && w.size() == 4) {
      SwapFile& f = w[0] == "old" ? entry(w[1]).before : entry(w[1]).after;
      int64_t n = -1;
      auto [end, ec] = std::from_chars(w[2].data(), w[2].data() + w[2].size(), n);
      if (ec == std::errc() && end == w[2].data() + w[2].size() && n >= 0) f.size = n;
      f.sha256 = ToLower(w[3]);
    }
  }
  return j;
}

// Whether path holds the whole file f describes; with no size told (an earlier build's journal),
// any file that is not empty.
bool Whole(const std::string& path, const SwapFile& f) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (f.size < 0) return st.st_size > 0;
  if (st.st_size != f.size) return false;
  auto sum = Sha256File(path);
  return sum && *sum == f.sha256;
}

}  // namespace

Error SwapIn(const std::string& dir, const std::vector<SwapFile>& files, std::string_view version,
             std::string_view from) {
  auto at = [&](const std::string& n) { return JoinPath(dir, n); };
  // One swap at a time, and none over a version on trial: its way back is the only good build.
  if (exists(at(kSwapJournal))) return Error("an earlier update is unfinished");
  if (exists(at(kTrialJournal))) return Error("the version running is on trial");
  // Files only: a folder of the same name (the data folder) is never moved aside.
  for (const SwapFile& f : files) {
    struct stat st {};
    if (!UpdatableName(f.name)) return Error(f.name + ": not a name an update may write");
    if (lstat(at(f.name).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return Error(at(f.name) + ": not a file; the update would replace it");
    }
  }
  // The version running is the good one: a whole copy of each of its files is kept first, over
  // what an earlier, kept update left. Until the journal exists nothing else has changed.
  std::string journal = fmt::format("version {}\nfrom {}\n", version, from);
  std::string sums;
  for (const SwapFile& f : files) {
    if (!exists(at(f.name))) {
      journal += "add " + f.name + "\n";
    } else {
      struct stat st {};
      std::string sha;
      if (lstat(at(f.name).c_str(), &st) != 0) return Error::Sys("stat", at(f.name), errno);
      if (Error e = CopyFile(at(f.name), at(f.name + ".prev"), st.st_mode & 0777, &sha)) return e;
      if (lstat(at(f.name + ".prev").c_str(), &st) != 0)
        return Error::Sys("stat", at(f.name + ".prev"), errno);
      CardStep("swap: current kept");
      journal += "file " + f.name + "\n";
      sums += fmt::format("old {} {} {}\n", f.name, st.st_size, sha);
    }
    sums += fmt::format("new {} {} {}\n", f.name, f.size, f.sha256);
  }
  if (Error e = WriteAtomic(at(kSwapJournal), journal + sums)) return e;
  CardStep("swap: journal written");
  for (const SwapFile& f : files) {
    if (Error e = ReplaceFile(at(f.name + ".new"), at(f.name))) return e;
    CardStep("swap: new one in place");
  }
  if (Error e = ReplaceFile(at(kSwapJournal), at(kTrialJournal))) return e;
  CardStep("swap: on trial");
  return Error();
}

Error UndoSwap(const std::string& dir) {
  auto at = [&](const std::string& n) { return JoinPath(dir, n); };
  auto text = ReadFile(at(kSwapJournal), 64 << 10);
  if (!text) return IsNotExist(text.error()) ? Error() : text.error();
  Journal j = ParseJournal(*text);
  Error first;
  auto keep = [&](Error e) {
    if (e && !first) first = e;
  };
  for (const Journal::Entry& e : j.entries) {
    if (!e.listed) continue;
    std::string cur = at(e.name), prev = at(e.name + ".prev"), staged = at(e.name + ".new");
    if (!e.existed) {
      keep(RemoveFile(cur));
    } else if (Whole(prev, e.before)) {
      keep(ReplaceFile(prev, cur));
    } else if (Whole(cur, e.before)) {
      keep(RemoveFile(prev));
    } else if (!Whole(cur, e.after) && Whole(staged, e.after)) {
      // No whole copy of the old file is left: the new one is better than none.
      keep(ReplaceFile(staged, cur));
    }
    if (!e.existed || Whole(cur, e.before) || Whole(cur, e.after)) keep(RemoveFile(staged));
    CardStep("undo: file back");
  }
  if (first) return first;
  return RemoveFile(at(kSwapJournal));
}

bool OnTrial(const std::string& dir) {
  return exists(JoinPath(dir, kTrialJournal));
}

Error NoteStaging(const std::string& dir, const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + "\n";
  return WriteAtomic(JoinPath(dir, kStagingList), text);
}

std::vector<std::string> SweepStaged(const std::string& dir) {
  std::vector<std::string> gone;
  if (exists(JoinPath(dir, kSwapJournal))) return gone;
  auto text = ReadFile(JoinPath(dir, kStagingList), 64 << 10);
  if (!text) return gone;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string name = TrimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!UpdatableName(name)) continue;
    for (const std::string& f : {name + ".new", name + ".prev.tmp"}) {
      struct stat st {};
      std::string path = JoinPath(dir, f);
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !RemoveFile(path))
        gone.push_back(f);
    }
  }
  static_cast<void>(RemoveFile(JoinPath(dir, kStagingList)));
  return gone;
}

// Leaves the mark only while an update is on trial, so ordinary starts write nothing to the card.
// A failed write is ignored.
void MarkStarted(const std::string& dir) {
  if (!exists(JoinPath(dir, kTrialJournal))) return;
  static_cast<void>(WriteAtomic(JoinPath(dir, kStartedMark), "started\n"));
}

// One version per line, blanks trimmed and empty lines skipped. A list that cannot be read counts
// as empty.
std::vector<std::string> FailedVersions(const std::string& dir) {
  std::vector<std::string> out;
  auto text = ReadFile(JoinPath(dir, kFailedList), 64 << 10);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string v = TrimSpace(rest.substr(0, nl));
    if (!v.empty()) out.push_back(std::move(v));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  return out;
}

// Reads a note of the form "new old": "1.3.0 1.2.0" gives the pair 1.3.0 and 1.2.0. Anything else
// gives nothing.
std::optional<std::pair<std::string, std::string>> TakeRollbackNote(const std::string& dir) {
  std::string path = JoinPath(dir, kRollbackNote);
  auto text = ReadFile(path, 4096);
  if (!text) return std::nullopt;
  // Removed before it is parsed, so that a note is reported once and a malformed one does not come
  // back at every start.
  static_cast<void>(RemoveFile(path));
  std::string line = TrimSpace(*text);
  size_t sp = line.find(' ');
  if (sp == std::string::npos) return std::nullopt;
  std::string nv = line.substr(0, sp), old = TrimSpace(line.substr(sp + 1));
  if (!PlainVersion(nv) || !PlainVersion(old)) return std::nullopt;
  return std::pair{nv, old};
}

}  // namespace pn
