#include "install/manager.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/fs.h"
#include "base/hash.h"
#include "base/json.h"
#include "base/text.h"
#include "install/gamelist.h"
#include "install/partial.h"

namespace pn {

namespace {
// A character beyond ASCII that a name keeps: any but the unprintable ones (C1 controls,
// format characters, surrogates, private use, unassigned) and bytes that are not UTF-8.
bool NameRune(char32_t r, size_t len) {
  if (r == kRuneError && len == 1) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

// A name is cut to 120 UTF-16 units before its extension: FAT allows 255.
constexpr size_t kNameUnits = 120;
}  // namespace

std::string SanitizeFilename(std::string_view text) {
  std::string buf;
  text = Composed(text, &buf);
  std::string s;
  for (size_t i = 0, l = 1; i < text.size(); i += l) {
    char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      char32_t r = DecodeRune(text, i, &l);
      if (NameRune(r, l)) s.append(text, i, l);
      continue;
    }
    l = 1;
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
  if (UTF16Length(out) <= kNameUnits) return out;
  auto dot = out.rfind('.');
  std::string ext = dot == std::string::npos ? "" : out.substr(dot);
  size_t extUnits = UTF16Length(ext);
  if (extUnits >= kNameUnits) {
    return std::string(CutUTF16(out, kNameUnits));  // an extension alone too long: plain cut
  }
  std::string head(CutUTF16(out, kNameUnits - extUnits));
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

namespace {
std::string RomFilenameOf(std::string_view fn, std::string_view title, std::string_view slug) {
  auto dot = ExtDot(fn);
  if (dot != std::string_view::npos && ToLower(fn.substr(dot)) == ".gba") fn = fn.substr(0, dot);
  std::string name = SanitizeFilename(fn);
  for (std::string_view alt : {title, slug, std::string_view("game")}) {
    if (!name.empty()) break;
    name = SanitizeFilename(alt);
  }
  return name + ".gba";
}

// The name builds before names kept their letters gave: everything beyond ASCII dropped. The same
// as RomFilenameOf for an ASCII title.
std::string LegacyRomFilenameOf(std::string_view fn, std::string_view title,
                                std::string_view slug) {
  auto ascii = [](std::string_view t) {
    std::string out;
    for (char c : t) {
      if (static_cast<unsigned char>(c) < 0x80) out += c;
    }
    return out;
  };
  return RomFilenameOf(ascii(fn), ascii(title), ascii(slug));
}
}  // namespace

std::string RomFilename(const Game& g) {
  return RomFilenameOf(g.Release.Filename, g.Title, g.Slug);
}

Findable Findable::Of(const Game& g) {
  return {g.Slug, g.Title, g.Release.Filename, g.Release.Version, g.Release.SHA256, g.Release.Size};
}

std::vector<Findable> FindablesOf(const std::vector<Game>& games) {
  std::vector<Findable> out;
  out.reserve(games.size());
  for (const Game& g : games) out.push_back(Findable::Of(g));
  return out;
}

std::string BoxartName(std::string_view romName) {
  auto dot = ExtDot(romName);
  return std::string(romName.substr(0, dot)) + ".png";
}

std::string TextName(std::string_view romName) {
  auto dot = ExtDot(romName);
  return std::string(romName.substr(0, dot)) + ".txt";
}

bool PlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string Manager::ledgerPath() const {
  return JoinPath(DataDir, "installed.json");
}

namespace {

Result<Entry> DecodeEntry(const Json& v, const std::string& name, bool nested) {
  Entry e;
  if (!v.is_null() && !v.is_object()) return Fail(JsonTypeError(v, name, "Entry"));
  if (!v.is_object()) return e;
  for (auto& [k, f] : v.items()) {
    std::string* dst = KeyIs(k, "version")        ? &e.Version
                       : KeyIs(k, "sha256")       ? &e.SHA256
                       : KeyIs(k, "filename")     ? &e.Filename
                       : KeyIs(k, "pending_part") ? &e.PendingPart
                                                  : nullptr;
    if (dst) {
      if (f.is_string())
        *dst = f.get<std::string>();
      else if (!f.is_null())
        return Fail(JsonTypeError(f, k, "string"));
    } else if (KeyIs(k, "installed_at") && !f.is_null()) {
      if (!f.is_string()) return Fail(JsonTypeError(f, k, "time"));
      // One record's damaged date is that record's damage, not the whole ledger's.
      auto t = ParseRFC3339(f.get<std::string>());
      if (t)
        e.InstalledAt = *t;
      else
        e.BadDate = true;
    } else if (KeyIs(k, "pending_delete") && !f.is_null()) {
      if (!f.is_boolean()) return Fail(JsonTypeError(f, k, "bool"));
      e.PendingDelete = f.get<bool>();
    } else if (KeyIs(k, "previous") && !nested && !f.is_null()) {
      auto prev = DecodeEntry(f, k, true);
      if (!prev) return Fail(prev.error());
      e.Previous = std::make_shared<const Entry>(std::move(*prev));
    }
  }
  return e;
}

Result<std::map<std::string, Entry, std::less<>>> DecodeLedger(const Json& j) {
  std::map<std::string, Entry, std::less<>> db;
  if (j.is_null()) return db;
  if (!j.is_object()) return Fail(JsonTypeError(j, "(root)", "ledger"));
  for (auto& [slug, v] : j.items()) {
    auto e = DecodeEntry(v, slug, false);
    if (!e) return Fail(e.error());
    db[slug] = std::move(*e);
  }
  return db;
}

// The reader takes years 0001 to 9999 only: a time outside them (an odd zone offset can push
// 9999-12-31 into year 10000 in UTC) is written as the nearest end of that range.
std::string LedgerTime(const Time& t) {
  static const Time kFirst = *ParseRFC3339("0001-01-01T00:00:00Z");
  static const Time kLast = *ParseRFC3339("9999-12-31T23:59:59.999999999Z");
  if (t.IsZero()) return FormatRFC3339(t.UTC());
  if (Before(t, kFirst)) return FormatRFC3339(kFirst);
  if (Before(kLast, t)) return FormatRFC3339(kLast);
  return FormatRFC3339(t.UTC());
}

void EncodeEntry(std::string& out, const Entry& e, const std::string& in) {
  out += "{\n";
  out += in + "  \"version\": " + JsonQuote(e.Version) + ",\n";
  out += in + "  \"sha256\": " + JsonQuote(e.SHA256) + ",\n";
  out += in + "  \"filename\": " + JsonQuote(e.Filename) + ",\n";
  out += in + "  \"installed_at\": " + JsonQuote(LedgerTime(e.InstalledAt));
  if (!e.PendingPart.empty()) out += ",\n" + in + "  \"pending_part\": " + JsonQuote(e.PendingPart);
  if (e.PendingDelete) out += ",\n" + in + "  \"pending_delete\": true";
  if (e.Previous) {
    out += ",\n" + in + "  \"previous\": ";
    EncodeEntry(out, *e.Previous, in + "  ");
  }
  out += "\n" + in + "}";
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The names in a folder (nothing when it cannot be listed).
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* de = readdir(d)) names.emplace_back(de->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

Result<std::shared_ptr<Manager>> Manager::Open(const std::string& romsDir,
                                               const std::string& boxartDir,
                                               const std::string& dataDir, bool clearCache,
                                               NoteFunc note, bool keepPartials) {
  auto m = std::make_shared<Manager>();
  m->RomsDir = romsDir;
  m->BoxartDir = boxartDir;
  m->DataDir = dataDir;
  m->ClearFrontendCache = clearCache;
  m->Note = std::move(note);
  std::lock_guard<std::mutex> lk(m->mu_);
  std::string path = m->ledgerPath();
  auto text = ReadFile(path);
  bool fromBackup = false;
  if (!text && !IsNotExist(text.error())) {
    // Never written over: it may hold what the backup lacks.
    m->loadErr_ = text.error();
    m->useBackup("installed.json could not be read");
    m->publishLocked();
    return m;
  }
  if (!text) {
    fromBackup = m->useBackup("installed.json is missing");
  } else if (text->empty()) {
    fromBackup = m->useBackup("installed.json is empty");
  } else if (auto db = Decode(*text)) {
    m->db_ = std::move(*db);
  } else {
    // Moved aside under a name of its own, so no earlier damaged ledger is lost.
    std::string aside = path + ".corrupt";
    struct stat st {};
    for (int i = 1; lstat(aside.c_str(), &st) == 0 && i < 1000; ++i) {
      aside = path + ".corrupt." + std::to_string(i);
    }
    static_cast<void>(RenameFile(path, aside));  // a failure here is ignored
    fromBackup = m->useBackup("installed.json is damaged (" + db.error().text() + ")");
  }
  bool mended = m->mendEntriesLocked();
  bool changed = m->recoverLocked();
  if (changed || mended || fromBackup) {
    // A failure to save shows again at the next change.
    if (Error e = m->saveLocked()) m->note("installed.json: " + e.text());
  }
  m->removeStaleFiles(keepPartials);
  m->publishLocked();
  return m;
}

namespace {

bool SoundHash(std::string_view h) {
  if (h.empty()) return true;  // a release without a hash
  if (h.size() != 64) return false;
  for (char c : h) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool SoundEntry(const Entry& e) {
  return !e.BadDate && SoundHash(e.SHA256) && PlainFileName(e.Filename) &&
         (e.PendingPart.empty() || PlainFileName(e.PendingPart));
}

}  // namespace

bool Manager::mendEntriesLocked() {
  std::optional<std::map<std::string, Entry, std::less<>>> backup;
  bool changed = false;
  for (auto it = db_.begin(); it != db_.end();) {
    Entry& e = it->second;
    if (SoundEntry(e)) {
      ++it;
      continue;
    }
    changed = true;
    const std::string& slug = it->first;
    if (!backup) {
      auto text = ReadFile(backupPath());
      auto db = text && !text->empty() ? Decode(*text) : Fail(Error("no backup"));
      backup = db ? std::move(*db) : std::map<std::string, Entry, std::less<>>{};
    }
    if (auto b = backup->find(slug); b != backup->end() && SoundEntry(b->second)) {
      note("installed.json: the record of " + slug + " is damaged: taken from installed.json.bak");
      e = b->second;
      ++it;
      continue;
    }
    // The ROM on the card says what is installed, as when a game is found on the card.
    if (PlainFileName(e.Filename)) {
      if (auto sum = Sha256File(JoinPath(RomsDir, e.Filename))) {
        note("installed.json: the record of " + slug + " is damaged: checked against its ROM");
        e.SHA256 = *sum;
        if (e.BadDate) e.InstalledAt = Now();
        e.BadDate = false;
        e.PendingPart.clear();
        e.Previous.reset();
        ++it;
        continue;
      }
    }
    note("installed.json: the record of " + slug + " is damaged: forgotten");
    it = db_.erase(it);
  }
  return changed;
}

bool Manager::useBackup(const std::string& why) {
  auto text = ReadFile(backupPath());
  if (!text || text->empty()) return false;
  auto db = Decode(*text);
  if (!db) return false;
  db_ = std::move(*db);
  note(why + ": using installed.json.bak");
  return true;
}

// Finishes or undoes what a crash or a power cut interrupted, and forgets games whose ROM is
// gone. A commit whose ROM is not the recorded release (or, without a hash, whose partial file
// is still there) never moved it in; a delete, once recorded, is finished.
bool Manager::recoverLocked() {
  struct stat st {};
  bool romsThere = IsDir(RomsDir);
  bool changed = false;
  for (auto it = db_.begin(); it != db_.end();) {
    Entry& e = it->second;
    std::string rom = JoinPath(RomsDir, e.Filename);
    if (e.PendingDelete) {
      changed = true;
      if (PlainFileName(e.Filename) && !claimedByOtherLocked(it->first, e.Filename)) {
        static_cast<void>(RemoveFile(rom));
        if (!BoxartDir.empty())
          static_cast<void>(RemoveFile(JoinPath(BoxartDir, BoxartName(e.Filename))));
      }
      note("finished the delete of " + it->first);
      it = db_.erase(it);
      continue;
    }
    if (!e.PendingPart.empty()) {
      changed = true;
      // The ROM's bytes decide where there is a hash to compare: a partial file of the same
      // name may be a later download.
      bool movedIn = false;
      bool there = PlainFileName(e.Filename) && stat(rom.c_str(), &st) == 0;
      // On a FAT card a power cut between the flush of the ROM folder and that of the ROM
      // leaves the new name with no bytes under it: never a release.
      if (there && st.st_size > 0) {
        if (e.SHA256.empty()) {
          movedIn = !(PlainFileName(e.PendingPart) &&
                      stat(JoinPath(RomsDir, e.PendingPart).c_str(), &st) == 0);
        } else {
          auto sum = Sha256File(rom);
          movedIn = sum && *sum == e.SHA256;
        }
      }
      if (movedIn) {
        if (e.Previous) removeReplacedLocked(it->first, e.Previous->Filename, e.Filename);
        e.PendingPart.clear();
        e.Previous.reset();
        ++it;
        continue;
      }
      // What the commit left under a name of its own goes (the previous version's file stays).
      if (there && (!e.Previous || ToLower(e.Previous->Filename) != ToLower(e.Filename)) &&
          !claimedByOtherLocked(it->first, e.Filename)) {
        static_cast<void>(RemoveFile(rom));
      }
      if (e.Previous) {
        Entry prev = *e.Previous;
        e = prev;
      } else {
        it = db_.erase(it);
        continue;
      }
    }
    // Only where the ROM folder is there: a card not mounted must not empty the ledger.
    if (romsThere && PlainFileName(e.Filename) &&
        stat(JoinPath(RomsDir, e.Filename).c_str(), &st) != 0 && errno == ENOENT) {
      changed = true;
      note("forgot " + it->first + ": " + e.Filename + " is gone");
      it = db_.erase(it);
      continue;
    }
    ++it;
  }
  return changed;
}

// Partial downloads and half-written files of this program left by a crash; with keepPartials,
// a partial download whose record says how to continue it stays.
void Manager::removeStaleFiles(bool keepPartials) const {
  for (auto& n : ListDir(RomsDir)) {
    std::string lower = ToLower(n);
    std::string path = JoinPath(RomsDir, n);
    if (EndsWith(lower, ".gba.part")) {
      if (!keepPartials) {
        RemovePartial(path);
      } else if (auto r = ReadPartRecord(path); !r) {
        note("partial download " + n + " removed: " + r.error().text());
        RemovePartial(path);
      }
    } else if (EndsWith(lower, ".gba.part.json")) {
      struct stat st {};
      std::string part = path.substr(0, path.size() - 5);
      if (!keepPartials || lstat(part.c_str(), &st) != 0) static_cast<void>(RemoveFile(path));
    } else if (EndsWith(lower, ".gba.part.json.tmp") || EndsWith(lower, ".xml.tmp")) {
      // A record, or the front end's list of games, cut short while written.
      static_cast<void>(RemoveFile(path));
    }
  }
  for (auto& [dir, name] : artFiles("x.gba")) {
    std::string tmp = ToLower(name.substr(1)) + ".tmp";  // ".png.tmp", ".txt.tmp"
    for (auto& n : ListDir(dir)) {
      if (EndsWith(ToLower(n), tmp)) static_cast<void>(RemoveFile(JoinPath(dir, n)));
    }
  }
  static_cast<void>(RemoveFile(ledgerPath() + ".tmp"));
  static_cast<void>(RemoveFile(backupPath() + ".tmp"));
}

std::optional<Entry> Manager::Get(std::string_view slug) const {
  std::shared_ptr<const std::map<std::string, Entry, std::less<>>> db;
  {
    std::lock_guard<std::mutex> lk(snapMu_);
    db = snap_;
  }
  if (!db) return std::nullopt;
  auto it = db->find(slug);
  if (it == db->end()) return std::nullopt;
  return it->second;
}

// Counts a change of the installed set and shows it to readers when the operation ends,
// whichever way it ends (still under mu_: it is declared after the lock).
struct Manager::ChangeMark {
  Manager* m;
  explicit ChangeMark(Manager* owner) : m(owner) {}
  ~ChangeMark() {
    m->publishLocked();
    m->gen_.fetch_add(1);
  }
};

void Manager::publishLocked() {
  auto db = std::make_shared<const std::map<std::string, Entry, std::less<>>>(db_);
  auto on = std::make_shared<const std::set<std::string, std::less<>>>(romsOnCardLocked());
  std::lock_guard<std::mutex> lk(snapMu_);
  snap_ = std::move(db);
  onCard_ = std::move(on);
}

std::set<std::string, std::less<>> Manager::romsOnCardLocked() const {
  std::set<std::string, std::less<>> on;
  for (const auto& [slug, e] : db_) {
    // An entry whose file name leads elsewhere is not trusted.
    if (!PlainFileName(e.Filename) || on.count(e.Filename)) continue;
    std::string path = JoinPath(RomsDir, e.Filename);
    if (CardHook.look) CardHook.look("stat", path);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) on.insert(e.Filename);
  }
  return on;
}

bool Manager::RefreshCard() {
  std::lock_guard<std::mutex> lk(mu_);
  auto on = std::make_shared<const std::set<std::string, std::less<>>>(romsOnCardLocked());
  bool changed = false;
  {
    std::lock_guard<std::mutex> slk(snapMu_);
    changed = !onCard_ || *onCard_ != *on;
    onCard_ = std::move(on);
  }
  if (changed) gen_.fetch_add(1);
  return changed;
}

InstallStatus Manager::Status(const Game& g) const {
  std::shared_ptr<const std::map<std::string, Entry, std::less<>>> db;
  std::shared_ptr<const std::set<std::string, std::less<>>> on;
  {
    std::lock_guard<std::mutex> lk(snapMu_);
    db = snap_;
    on = onCard_;
  }
  if (!db || !on) return NotInstalled;
  auto it = db->find(g.Slug);
  if (it == db->end() || !on->count(it->second.Filename)) return NotInstalled;
  const Entry* e = &it->second;
  if (e->Version != g.Release.Version) return UpdateAvailable;
  if (!g.Release.SHA256.empty() && ToLower(g.Release.SHA256) != ToLower(e->SHA256)) {
    return UpdateAvailable;
  }
  return Installed;
}

std::vector<std::string> Manager::Slugs() const {
  std::shared_ptr<const std::map<std::string, Entry, std::less<>>> db;
  {
    std::lock_guard<std::mutex> lk(snapMu_);
    db = snap_;
  }
  std::vector<std::string> out;
  if (!db) return out;
  out.reserve(db->size());
  for (const auto& kv : *db) out.push_back(kv.first);
  return out;
}

const Error ErrNoRoom("not enough space");

Error Manager::CheckSpace(const Game& g, int64_t onCard) const {
  auto free = FreeSpace(RomsDir.empty() ? "." : RomsDir);
  if (!free) {
    note("free space: " + free.error().text());
    return Error();
  }
  int64_t rest = std::max<int64_t>(g.Release.Size, 0) - std::max<int64_t>(onCard, 0);
  int64_t need = 0;
  if (__builtin_add_overflow(std::max<int64_t>(rest, 0), kInstallMargin, &need)) need = INT64_MAX;
  if (need <= *free) return Error();
  auto mb = [](int64_t n) { return fmt::format("{:.1f} MB", static_cast<double>(n) / (1 << 20)); };
  return Error(fmt::format("Not enough space on the SD card: {} needs {}, {} free", g.Title,
                           mb(need), mb(std::max<int64_t>(*free, 0))),
               ErrNoRoom, ENOSPC);
}

std::string Manager::PartPath(const Game& g) const {
  return JoinPath(RomsDir, RomFilename(g) + ".part");
}

std::unique_ptr<PartialFile> Manager::Partial(
    const Game& g, PartRecord want, std::function<void(const Error&)> recordFailed) const {
  return std::make_unique<PartialFile>(PartPath(g), std::move(want), std::move(recordFailed));
}

std::vector<PartFound> Manager::Partials() const {
  std::vector<PartFound> found;
  if (RomsDir.empty()) return found;
  for (auto& n : ListDir(RomsDir)) {
    if (!EndsWith(ToLower(n), ".gba.part")) continue;
    std::string path = JoinPath(RomsDir, n);
    if (auto r = ReadPartRecord(path)) found.push_back({path, std::move(*r)});
  }
  return found;
}

void Manager::RemovePartials(const std::vector<PartFound>& stale) const {
  for (const PartFound& p : stale) {
    // A download that began since has a record of its own.
    auto r = ReadPartRecord(p.path);
    if (!r || !(*r == p.record)) continue;
    RemovePartial(p.path);
    note("partial download " + BaseName(p.path) + " removed: its release is not in the catalog");
  }
}

Result<std::map<std::string, Entry, std::less<>>> Manager::Decode(std::string_view text) {
  auto j = ParseJson(text);
  if (!j) return Fail(j.error());
  return DecodeLedger(*j);
}

std::string Manager::Encode(const std::map<std::string, Entry, std::less<>>& db) {
  if (db.empty()) return "{}\n";
  std::string out = "{\n";
  bool first = true;
  for (auto& [slug, e] : db) {
    if (!first) out += ",\n";
    first = false;
    out += "  " + JsonQuote(slug) + ": ";
    EncodeEntry(out, e, "  ");
  }
  return out + "\n}\n";
}

// The ledger is replaced, then the backup takes the same text, each flushed with its folder.
// A power cut while either file is written leaves the other whole: the backup is never more
// than one save behind. A backup that cannot be written is removed rather than left behind.
Error Manager::saveLocked() {
  if (Error e = MkdirAll(DataDir, 0755)) return e;
  std::string text = Encode(db_);
  if (Error e = WriteAtomic(ledgerPath(), text)) return e;
  if (WriteAtomic(backupPath(), text)) static_cast<void>(RemoveFile(backupPath()));
  return Error();
}

Error Manager::refused() const {
  return Error::Wrap("installed.json", loadErr_);
}

void Manager::clearCacheLocked() {
  if (!ClearFrontendCache) return;
  std::vector<std::string> paths;
  for (auto& n : ListDir(RomsDir)) {
    if (fnmatch("*_cache*.db", n.c_str(), FNM_PATHNAME) == 0) paths.push_back(JoinPath(RomsDir, n));
  }
  std::sort(paths.begin(), paths.end());
  for (auto& p : paths) static_cast<void>(RemoveFile(p));
}

void Manager::editGamelistLocked(const std::string& oldName, const std::string& name, const Game* g,
                                 bool withBoxart) {
  if (Gamelist.empty()) return;
  auto doc = ReadFile(Gamelist, kGamelistLimit);
  if (!doc && !IsNotExist(doc.error())) {
    note(fmt::format("{}: {} (left as it is)", Gamelist, doc.error().text()));
    return;
  }
  std::string text = doc ? *doc : "";
  if (!oldName.empty() && (!g || oldName != name) && !text.empty()) {
    auto out = DropGame(text, "./" + oldName);
    if (!out) {
      note(fmt::format("{}: {} (left as it is)", Gamelist, out.error().text()));
      return;
    }
    text = std::move(*out);
  }
  if (g) {
    GamelistGame entry{.path = "./" + name,
                       .name = g->Title.str(),
                       .desc = g->Description.str(),
                       .developer = g->Author.str()};
    if (withBoxart) {
      // Relative to the list when the art lies below its folder, as the front end writes it.
      std::string dir = DirName(Gamelist);
      std::string art = JoinPath(BoxartDir, BoxartName(name));
      entry.image = art.starts_with(dir + "/") ? "./" + art.substr(dir.size() + 1) : art;
    }
    if (g->PublishedAt.set) {
      Civil c = ToCivil(g->PublishedAt.UTC());
      entry.releaseDate = fmt::format("{:04}{:02}{:02}T000000", c.year, c.month, c.day);
    }
    auto out = PutGame(text, entry);
    if (!out) {
      note(fmt::format("{}: {} (left as it is)", Gamelist, out.error().text()));
      return;
    }
    text = std::move(*out);
  }
  if (doc && text == *doc) return;
  if (!doc && text.empty()) return;
  if (Error e = WriteAtomic(Gamelist, text)) note(fmt::format("{}: {}", Gamelist, e.text()));
  CardStep("gamelist written");
}

void Manager::askReload() const {
  if (ReloadPort <= 0) return;
  if (Error e = AskFrontendReload(ReloadPort)) note(fmt::format("front end reload: {}", e.text()));
}

bool Manager::claimedByOtherLocked(const std::string& slug, const std::string& name) const {
  std::string want = ToLower(name);
  for (auto& [s, e] : db_) {
    if (s != slug && ToLower(e.Filename) == want) return true;
  }
  return false;
}

std::string Manager::targetNameLocked(const Game& g) const {
  std::string name = RomFilename(g);
  auto own = db_.find(g.Slug);
  // Installed by an earlier build under the name it gave: updates keep that name.
  if (std::string legacy = LegacyRomFilenameOf(g.Release.Filename, g.Title, g.Slug);
      own != db_.end() && legacy != name && own->second.Filename == legacy) {
    name = legacy;
  }
  std::vector<std::string> present = ListDir(RomsDir);
  auto taken = [&](const std::string& n) {
    if (claimedByOtherLocked(g.Slug.str(), n)) return true;
    if (own != db_.end() && ToLower(own->second.Filename) == ToLower(n)) return false;
    for (auto& p : present) {
      if (ToLower(p) == ToLower(n)) return true;  // a file the ledger does not know
    }
    return false;
  };
  if (!taken(name)) return name;
  std::string stem = name.substr(0, name.size() - 4);
  for (int i = 1; i < 100; ++i) {
    std::string slug = SanitizeFilename(g.Slug);
    std::string tag = i > 1 ? fmt::format(" ({} {})", slug, i) : fmt::format(" ({})", slug);
    std::string alt(CutUTF16(stem, 116 - std::min<size_t>(UTF16Length(tag), 116)));
    alt = SanitizeFilename(alt + tag) + ".gba";
    if (UTF16Length(alt) > kNameUnits) alt = SanitizeFilename(CutUTF16(alt, 116)) + ".gba";
    if (!taken(alt)) return alt;
  }
  return name;
}

namespace {
// Whether the old name is a file of its own beside the new one. On a card that ignores letter
// case a rename onto "Game.gba" replaces "game.gba" (the folder then lists the new spelling
// only), and a FUSE file system may give the two spellings different inode numbers.
bool DistinctFile(const std::string& dir, const std::string& oldName, const std::string& newName) {
  if (SameFile(JoinPath(dir, oldName), JoinPath(dir, newName))) return false;
  if (ToLower(oldName) != ToLower(newName)) return true;
  for (auto& n : ListDir(dir)) {
    if (n == oldName) return true;
  }
  return false;
}
}  // namespace

// Deletes a replaced ROM and its box art unless they are the new files under another spelling
// or belong to another game.
void Manager::removeReplacedLocked(const std::string& slug, const std::string& oldName,
                                   const std::string& newName) {
  if (!PlainFileName(oldName) || oldName == newName || claimedByOtherLocked(slug, oldName)) return;
  // Failures are ignored: what is left is a file the ledger no longer names.
  if (DistinctFile(RomsDir, oldName, newName)) {
    static_cast<void>(RemoveFile(JoinPath(RomsDir, oldName)));
  }
  auto olds = artFiles(oldName), news = artFiles(newName);  // the same folders, in order
  for (size_t i = 0; i < olds.size(); ++i) {
    auto& [dir, oldArt] = olds[i];
    if (DistinctFile(dir, oldArt, news[i].second)) {
      static_cast<void>(RemoveFile(JoinPath(dir, oldArt)));
    }
  }
}

std::vector<std::pair<std::string, std::string>> Manager::artFiles(
    const std::string& romName) const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!BoxartDir.empty()) out.emplace_back(BoxartDir, BoxartName(romName));
  if (!PreviewDir.empty()) out.emplace_back(PreviewDir, BoxartName(romName));
  if (!TextDir.empty()) out.emplace_back(TextDir, TextName(romName));
  return out;
}

namespace {
// A step of a commit on the card that failed: the card's fault, whatever its cause says.
Error cardFault(std::string_view step, const Error& cause) {
  return Error(ErrorKind::kCardIO, fmt::format("{}: {}", step, cause.text()), cause);
}

// What a change that took effect tells when a later step failed: true, and what to expect.
Error Applied(const std::string& what, const Error& cause) {
  return Error(
      what + ", but its record was not saved (repaired at the next start): " + cause.text(), cause,
      0, Error::kApplied);
}
}  // namespace

// The order of a commit. Each step may be the last before a crash or a power cut: the ledger
// on the card always describes a state that the next start finishes or undoes.
//  1. Flush the ROM folder: the partial file's name is on the card.
//  2. Save the ledger with the new entry pending (the partial file's name and the entry it
//     replaces); the save flushes the data folder. From here a restart finishes or undoes.
//  3. Rename the partial file over the ROM's name and flush the ROM folder and the ROM
//     (ReplaceFile: on a FAT card the ROM's entry is complete only then).
//  4. Delete the replaced version's ROM and box art (a restart repeats this).
//  5. Write the box art and flush its folder; a failure leaves the game without box art.
//  6. Save the ledger with the entry final.
//  7. Clear the front end's cache and flush all file systems.
// A failure up to step 3 undoes the commit; after it, the game is installed and the error is
// tagged kApplied.
Error Manager::Commit(const Game& g, const std::string& partPath, const Artwork& art) {
  std::lock_guard<std::mutex> lk(mu_);
  ChangeMark mark(this);
  if (loadErr_) return refused();
  if (Error e = MkdirAll(RomsDir, 0755)) return e;
  std::string name = targetNameLocked(g);
  std::string dest = JoinPath(RomsDir, name);
  struct stat st {};
  if (stat(partPath.c_str(), &st) != 0) {
    return cardFault("move into place", Error::Sys("rename " + partPath, dest, errno));
  }
  if (Error e = SyncDir(RomsDir)) return cardFault("move into place", e);

  std::optional<Entry> prev;
  if (auto it = db_.find(g.Slug); it != db_.end()) prev = it->second;
  auto restore = [&] {
    if (prev)
      db_[g.Slug.str()] = *prev;
    else
      db_.erase(g.Slug.str());
    // The pending record may have reached the card: a restart then finds no ROM that matches it
    // and goes back to the previous entry, the same as this.
    static_cast<void>(saveLocked());
  };
  Entry next{g.Release.Version.str(), ToLower(g.Release.SHA256), name, Now().UTC()};
  next.PendingPart = BaseName(partPath);
  if (prev) next.Previous = std::make_shared<const Entry>(*prev);
  db_[g.Slug.str()] = next;
  if (Error e = saveLocked()) {
    restore();
    return cardFault("record the install", e);
  }
  CardStep("install recorded");
  bool moved = false;
  Error late = ReplaceFile(partPath, dest, &moved);
  if (!moved) {
    restore();
    return cardFault("move into place", late);
  }
  CardStep("rom moved in");
  if (prev) removeReplacedLocked(g.Slug.str(), prev->Filename, name);
  CardStep("old files removed");
  bool withBoxart = false;
  for (auto [dir, file, bytes, what] :
       {std::tuple{&BoxartDir, BoxartName(name), art.boxart, "box art"},
        std::tuple{&PreviewDir, BoxartName(name), art.preview, "preview"},
        std::tuple{&TextDir, TextName(name), art.text, "description"}}) {
    if (bytes.empty() || dir->empty()) continue;
    Error e = MkdirAll(*dir, 0755);
    if (!e) e = WriteAtomic(JoinPath(*dir, file), bytes);
    if (e) note(fmt::format("{} for {}: {} (installed without it)", what, g.Slug, e.text()));
    if (!e && dir == &BoxartDir) withBoxart = true;
  }
  editGamelistLocked(prev ? prev->Filename : "", name, &g, withBoxart);
  next.PendingPart.clear();
  next.Previous.reset();
  db_[g.Slug.str()] = next;
  if (Error e = saveLocked(); e && !late) late = e;
  CardStep("install finished");
  clearCacheLocked();
  sync();
  askReload();
  return late ? Applied("installed", late) : Error();
}

// The order of a delete, as for a commit:
//  1. Save the ledger with the entry pending delete: from here a restart finishes the delete.
//  2. Delete the ROM (a failure other than "already gone" undoes step 1) and its box art, and
//     flush their folders.
//  3. Save the ledger without the entry; clear the front end's cache; flush all file systems.
Error Manager::Uninstall(const std::string& slug) {
  std::lock_guard<std::mutex> lk(mu_);
  ChangeMark mark(this);
  auto it = db_.find(slug);
  if (it == db_.end() || !PlainFileName(it->second.Filename)) {
    return Error(slug + " is not installed");
  }
  if (loadErr_) return refused();
  Entry was = it->second;
  it->second.PendingDelete = true;
  if (Error e = saveLocked()) {
    db_[slug] = was;
    static_cast<void>(saveLocked());  // the pending record may have reached the card
    return Error::Wrap("record the delete", e);
  }
  CardStep("delete recorded");
  Error late;
  // A file that another entry also names (a ledger from before names were kept apart) stays.
  if (!claimedByOtherLocked(slug, was.Filename)) {
    std::string rom = JoinPath(RomsDir, was.Filename);
    struct stat st {};
    bool romThere = lstat(rom.c_str(), &st) == 0;  // a ROM already gone is no failure
    Error unflushed;
    if (Error e = RemoveFile(rom, &unflushed)) {
      db_[slug] = was;
      static_cast<void>(saveLocked());  // failing that, a restart finishes the delete
      return e;
    }
    CardStep("rom removed");
    if (romThere) late = unflushed;
    for (auto& [dir, name] : artFiles(was.Filename)) {
      std::string art = JoinPath(dir, name);
      if (lstat(art.c_str(), &st) == 0 && !RemoveFile(art, &unflushed) && unflushed && !late) {
        late = unflushed;
      }
    }
    CardStep("box art removed");
    editGamelistLocked(was.Filename, "", nullptr, false);
  }
  db_.erase(slug);
  if (Error e = saveLocked(); e && !late) late = e;
  CardStep("delete finished");
  clearCacheLocked();
  sync();
  askReload();
  return late ? Applied("deleted", late) : Error();
}

Result<std::vector<std::string>> Manager::Adopt(const std::vector<Game>& games) {
  std::vector<Findable> all;
  all.reserve(games.size());
  for (const Game& g : games) all.push_back(Findable::Of(g));
  return Adopt(all);
}

Result<std::vector<std::string>> Manager::Adopt(const std::vector<Findable>& games) {
  struct Candidate {
    const Findable* game;
    std::string name, sha;
    struct stat st;
    std::optional<Entry> was;  // an older version under another name
  };
  std::vector<Candidate> found;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (loadErr_) return std::vector<std::string>();
    for (const Findable& g : games) {
      if (g.SHA256.empty()) continue;
      std::string name = RomFilenameOf(g.Filename, g.Title, g.Slug);
      std::string legacy = LegacyRomFilenameOf(g.Filename, g.Title, g.Slug);
      std::optional<Entry> was;
      if (auto it = db_.find(g.Slug); it != db_.end()) {
        // Listed: only an older version under another name, when the new one is there too
        // (an update cut short after its ROM moved in, told by an older ledger).
        const Entry& e = it->second;
        if ((e.Version == g.Version && e.SHA256 == ToLower(g.SHA256)) ||
            ToLower(e.Filename) == ToLower(name) || ToLower(e.Filename) == ToLower(legacy)) {
          continue;
        }
        was = e;
      }
      struct stat st {};
      auto present = [&](const std::string& n) {
        return !claimedByOtherLocked(g.Slug.str(), n) &&
               stat(JoinPath(RomsDir, n).c_str(), &st) == 0 && S_ISREG(st.st_mode);
      };
      if (!present(name)) {
        if (legacy == name || !present(legacy)) continue;
        name = legacy;  // put there by an earlier build, under the name it gave
      }
      if (g.Size > 0 && st.st_size != g.Size) continue;
      found.push_back({&g, name, ToLower(g.SHA256), st, was});
    }
  }
  std::vector<std::string> adopted;
  for (const Candidate& c : found) {
    const Findable& g = *c.game;
    auto sum = Sha256File(JoinPath(RomsDir, c.name));
    if (!sum || *sum != c.sha) continue;
    std::lock_guard<std::mutex> lk(mu_);
    struct stat st {};
    // Still the file that was hashed, and the ledger still as it was.
    auto it = db_.find(g.Slug);
    std::optional<Entry> now;
    if (it != db_.end()) now = it->second;
    if (now != c.was || claimedByOtherLocked(g.Slug.str(), c.name) ||
        stat(JoinPath(RomsDir, c.name).c_str(), &st) != 0 || st.st_ino != c.st.st_ino ||
        st.st_size != c.st.st_size || st.st_mtime != c.st.st_mtime) {
      continue;
    }
    db_[g.Slug.str()] = Entry{g.Version.str(), c.sha, c.name, Now().UTC()};
    if (c.was) removeReplacedLocked(g.Slug.str(), c.was->Filename, c.name);
    adopted.push_back(g.Slug.str());
  }
  if (adopted.empty()) return adopted;
  std::lock_guard<std::mutex> lk(mu_);
  ChangeMark mark(this);
  if (Error e = saveLocked()) return Fail(Error::Wrap("record the games found", e));
  return adopted;
}

}  // namespace pn
