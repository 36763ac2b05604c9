/*
 * Handles the app's own updates: it compares versions, reads and writes the app.json index of
 * releases by target, and swaps downloaded files into the app folder. Names and versions from the
 * index are checked before use because they become paths and journal lines. SwapIn works by
 * renames under a journal, which becomes the trial journal once the new files are in place. Small
 * files in the app folder carry the state from one run to the next, and MarkStarted,
 * FailedVersions and TakeRollbackNote work on them.
 */
#include "update/selfupdate.h"

#include <sys/stat.h>

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "base/fs.h"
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

// Decides which names an update may write in the app folder. Without slashes or a leading dot, a
// name cannot lead out of it.
bool UpdatableName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  // The update's own state files, the settings and the log are off limits: a release that listed
  // one would overwrite it.
  for (const char* own : {kSwapJournal, kTrialJournal, kStartedMark, kFailedList, kRollbackNote,
                          "playnook.json", "playnook.log"}) {
    if (name == own) return false;
  }
  // SwapIn puts these endings on names itself: a published "a.prev" would collide with the copy
  // kept of "a".
  return !name.ends_with(".prev") && !name.ends_with(".new") && !name.ends_with(".tmp");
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

// Has three outcomes: an error for a malformed index, an empty optional when the index has no
// release for this target, and the release. Entries of other targets are not checked.
Result<std::optional<AppRelease>> ParseAppIndex(std::string_view text, std::string_view target) {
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
  // False for a missing key and for a value that is not a string, with out left as it was.
  auto str = [&](const char* key, std::string* out) {
    auto f = t.find(key);
    if (f == t.end() || !f->is_string()) return false;
    *out = f->get<std::string>();
    return true;
  };
  if (!str("version", &r.version) || !PlainVersion(r.version))
    return Fail(bad("the version is missing or cannot name a folder"));
  // The changelog is optional, so the result is dropped and a missing one stays empty.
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
    if (!seen.insert(a.name).second) return Fail(bad(a.name + " is listed twice"));
    if (sha == f.end() || !sha->is_string() || !isHex64(sha->get<std::string>()))
      return Fail(bad(a.name + " has no SHA-256"));
    // Either case is accepted but lower case is kept, so equal digests are equal strings.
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

// Each name must already have its new content beside it as name + ".new". On an error it returns
// at once and puts nothing back; once written, the journal stays to tell what was under way.
Error SwapIn(const std::string& dir, const std::vector<std::string>& names,
             std::string_view version, std::string_view from) {
  auto at = [&](const std::string& n) { return JoinPath(dir, n); };
  // Files only: a folder of the same name (the data folder) is never moved aside.
  for (const std::string& n : names) {
    struct stat st {};
    if (!UpdatableName(n)) return Error(n + ": not a name an update may write");
    if (lstat(at(n).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return Error(at(n) + ": not a file; the update would replace it");
    }
  }
  // The copies kept from an earlier update go first: the version running now is the good one,
  // and every ".prev" the journal's undo finds is then this swap's.
  for (const std::string& n : names) {
    if (Error e = RemoveFile(at(n + ".prev"))) return e;
  }
  // Written before the first rename, so an interruption at any later step finds the full list.
  // "file" marks a name that gets a ".prev" copy, "add" one that had nothing before; this can be
  // told only now, before the renames.
  std::string journal = fmt::format("version {}\nfrom {}\n", version, from);
  for (const std::string& n : names) journal += (exists(at(n)) ? "file " : "add ") + n + "\n";
  if (Error e = WriteAtomic(at(kSwapJournal), journal)) return e;
  CardStep("swap: journal written");
  for (const std::string& n : names) {
    if (exists(at(n))) {
      // Between this rename and the next nothing has the name n: the old file is under ".prev" and
      // the new one under ".new".
      if (Error e = ReplaceFile(at(n), at(n + ".prev"))) return e;
      CardStep("swap: current kept");
    }
    if (Error e = ReplaceFile(at(n + ".new"), at(n))) return e;
    CardStep("swap: new one in place");
  }
  // Renaming the journal is what ends the swap: the same text under the other name says that all
  // files are in place and the version is on trial.
  if (Error e = ReplaceFile(at(kSwapJournal), at(kTrialJournal))) return e;
  CardStep("swap: on trial");
  return Error();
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
