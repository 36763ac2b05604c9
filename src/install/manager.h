// The install manager: ROM files, box art and the installed.json ledger.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/time.h"
#include "catalog/catalog.h"
#include "install/partial.h"

namespace pn {

enum InstallStatus : int { NotInstalled = 0, Installed = 1, UpdateAvailable = 2 };

struct Entry {
  std::string Version;
  std::string SHA256;
  std::string Filename;
  Time InstalledAt;
  // Recorded only while a commit is under way, so that a restart after a crash can tell whether
  // the partial file PendingPart was moved in (finish) or not (go back to Previous, if any).
  std::string PendingPart;
  std::shared_ptr<const Entry> Previous;
  // Recorded before a delete removes any file, so that a restart finishes it.
  bool PendingDelete = false;
  // Read from a record whose installed_at does not parse: mended at start, never written.
  bool BadDate = false;

  bool operator==(const Entry& o) const {
    return Version == o.Version && SHA256 == o.SHA256 && Filename == o.Filename &&
           InstalledAt == o.InstalledAt && PendingPart == o.PendingPart &&
           PendingDelete == o.PendingDelete &&
           (Previous && o.Previous ? *Previous == *o.Previous : Previous == o.Previous);
  }
};

// In the chain of an install refused before its download because the ROM folder's file system
// has too little room.
extern const Error ErrNoRoom;
// The room an install needs beyond its ROM: the box art and a margin.
inline constexpr int64_t kInstallMargin = int64_t{2} << 20;

std::string SanitizeFilename(std::string_view text);
std::string RomFilename(const Game& g);

// What recognising a game's ROM on the card needs of its catalog entry: a start hands one per
// game to a background job, so it holds a few strings rather than a copy of the whole game, as
// they are (the job works out the file name).
struct Findable {
  Str Slug;
  Str Title;
  Str Filename;
  Str Version;
  Str SHA256;
  int64_t Size = 0;
  static Findable Of(const Game& g);
};
// Findable::Of of each game.
std::vector<Findable> FindablesOf(const std::vector<Game>& games);
std::string BoxartName(std::string_view romName);
// A bare file name: not empty, not "." or "..", no slash or NUL.
bool PlainFileName(std::string_view name);

// What a front end shows of a game beside its ROM, each in a folder of its own under the ROM's
// name: the cover (BoxartDir), a screenshot (PreviewDir) and a short text (TextDir). Empty bytes
// or an empty folder: that file is not written.
struct Artwork {
  std::string_view boxart;
  std::string_view preview;
  std::string_view text;
};
std::string TextName(std::string_view romName);

// Told what the manager did on its own or could not do without failing the change: a ledger
// taken from its backup, an entry pruned, box art that could not be written. Any thread.
using NoteFunc = std::function<void(const std::string&)>;

class Manager {
 public:
  std::string RomsDir;
  std::string BoxartDir;
  std::string PreviewDir;  // none unless the front end looks for previews
  std::string TextDir;     // none unless the front end looks for descriptions
  std::string DataDir;
  bool ClearFrontendCache = false;
  // The front end's list of games with their art and text (EmulationStation's gamelist.xml),
  // edited on each change ("" for none), and the local port where it hears that a list changed
  // (0 for none).
  std::string Gamelist;
  int ReloadPort = 0;
  std::function<Time()> Now = [] { return Time::Now(); };
  NoteFunc Note;

  // Partial downloads left by an earlier run are removed, except, with keepPartials, those whose
  // record lets a later download continue them (ReadPartRecord).
  // A ledger that cannot be read does not fail the open: the manager then refuses every change
  // (LoadError). A damaged, empty or missing ledger falls back to the backup.
  static Result<std::shared_ptr<Manager>> Open(const std::string& romsDir,
                                               const std::string& boxartDir,
                                               const std::string& dataDir, bool clearCache,
                                               NoteFunc note = nullptr, bool keepPartials = false);
  // Why the ledger could not be read at start (not a damaged one: that is moved aside). While
  // set, Commit and Uninstall refuse and the ledger file is never written; what Status answers
  // comes from the backup, if that reads.
  const Error& LoadError() const { return loadErr_; }

  std::optional<Entry> Get(std::string_view slug) const;
  // Answers from the ledger and from which of its ROMs were on the card at the last look (at
  // open, after each change and at RefreshCard), so that the loop thread never touches the card.
  InstallStatus Status(const Game& g) const;
  // The slugs the ledger lists: the only games Status may find installed.
  std::vector<std::string> Slugs() const;
  // Looks at the card for the ledger's ROMs again, so that a ROM removed outside PlayNook shows
  // as not installed from then on; true when what Status answers changed. Background jobs only.
  bool RefreshCard();
  // Changes whenever a commit, an uninstall or a look at the card has run: what Status answers
  // may have changed.
  uint64_t Generation() const { return gen_.load(); }
  std::string PartPath(const Game& g) const;
  // g's partial file (at PartPath) for a download of the release want records.
  std::unique_ptr<PartialFile> Partial(const Game& g, PartRecord want,
                                       std::function<void(const Error&)> recordFailed) const;
  // The partial downloads in the ROM folder whose record reads.
  std::vector<PartFound> Partials() const;
  // Removes each of these partial files whose record still says what it said when found.
  void RemovePartials(const std::vector<PartFound>& stale) const;
  // Whether g's release, its box art and a margin fit in the ROM folder's file system, onCard of
  // its bytes being there already (a partial file that is continued): an error with both figures
  // (ENOSPC, ErrNoRoom in its chain) when not. When the room cannot be told, the writes themselves
  // report.
  Error CheckSpace(const Game& g, int64_t onCard = 0) const;
  Error Commit(const Game& g, const std::string& partPath, const Artwork& art);
  Error Uninstall(const std::string& slug);
  // Records the catalog games whose ROM is on the card under the name a commit would give it,
  // with the release's size and SHA-256, but which the ledger does not list (a lost ledger, a
  // game copied by hand) or lists in an older version under another name (an update that an
  // older ledger does not know of; the older ROM goes). Hashes outside the lock; gives the
  // slugs recorded.
  Result<std::vector<std::string>> Adopt(const std::vector<Findable>& games);
  Result<std::vector<std::string>> Adopt(const std::vector<Game>& games);
  std::string ledgerPath() const;
  std::string backupPath() const { return ledgerPath() + ".bak"; }
  // The ledger file's text for the given entries, and back.
  static std::string Encode(const std::map<std::string, Entry, std::less<>>& db);
  static Result<std::map<std::string, Entry, std::less<>>> Decode(std::string_view text);

 private:
  Error saveLocked();
  struct ChangeMark;
  void publishLocked();
  // The ledger's ROM file names that name a file in the ROM folder now.
  std::set<std::string, std::less<>> romsOnCardLocked() const;
  Error refused() const;
  void note(const std::string& text) const {
    if (Note) Note(text);
  }
  bool useBackup(const std::string& why);
  void clearCacheLocked();
  // Puts g's entry for its ROM name into the front end's list, in place of the one for
  // oldName ("" for none); without g, only takes the entry for oldName out. Failures are noted.
  void editGamelistLocked(const std::string& oldName, const std::string& name, const Game* g,
                          bool withBoxart);
  void askReload() const;
  // The file name a commit of g uses: RomFilename(g), or, when another game or a file the
  // ledger does not know holds that name (ignoring letter case), the name with " (SLUG)".
  std::string targetNameLocked(const Game& g) const;
  bool claimedByOtherLocked(const std::string& slug, const std::string& name) const;
  void removeReplacedLocked(const std::string& slug, const std::string& oldName,
                            const std::string& newName);
  bool recoverLocked();
  // Entries whose fields cannot be true (a hash that is not 64 hexadecimal digits, a file name
  // that is empty or a path) are taken from the backup when it has them sound, else checked
  // against the ROM on the card, else forgotten. True when one changed.
  bool mendEntriesLocked();
  void removeStaleFiles(bool keepPartials) const;
  // The front end's files of a ROM: each folder that is set, with the file's name in it.
  std::vector<std::pair<std::string, std::string>> artFiles(const std::string& romName) const;

  mutable std::mutex mu_;  // held through each change, flushes included: one at a time
  std::map<std::string, Entry, std::less<>> db_;
  // What Get answers: the ledger as the last finished change left it, so that readers (every
  // frame) never wait for a change on the card.
  mutable std::mutex snapMu_;
  std::shared_ptr<const std::map<std::string, Entry, std::less<>>> snap_;
  // Which of snap_'s ROM file names were on the card at the last look.
  std::shared_ptr<const std::set<std::string, std::less<>>> onCard_;
  std::atomic<uint64_t> gen_{0};
  Error loadErr_;  // set once by Open
};

}  // namespace pn
