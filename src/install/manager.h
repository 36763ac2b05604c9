// The install manager: ROM files, box art and the installed.json ledger.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "catalog/catalog.h"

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

  bool operator==(const Entry& o) const {
    return Version == o.Version && SHA256 == o.SHA256 && Filename == o.Filename &&
           InstalledAt == o.InstalledAt && PendingPart == o.PendingPart &&
           (Previous && o.Previous ? *Previous == *o.Previous : Previous == o.Previous);
  }
};

std::string SanitizeFilename(std::string_view text);
std::string RomFilename(const Game& g);
std::string BoxartName(std::string_view romName);
// A bare file name: not empty, not "." or "..", no slash or NUL.
bool PlainFileName(std::string_view name);

class Manager {
 public:
  std::string RomsDir;
  std::string BoxartDir;
  std::string DataDir;
  bool ClearFrontendCache = false;
  std::function<Time()> Now = [] { return Time::Now(); };

  static Result<std::shared_ptr<Manager>> Open(const std::string& romsDir,
                                               const std::string& boxartDir,
                                               const std::string& dataDir, bool clearCache);

  std::optional<Entry> Get(const std::string& slug) const;
  InstallStatus Status(const Game& g) const;
  // Changes whenever a commit or an uninstall has run: what Status answers may have changed.
  uint64_t Generation() const { return gen_.load(); }
  std::string PartPath(const Game& g) const;
  Error Commit(const Game& g, const std::string& partPath, std::string_view boxart);
  Error Uninstall(const std::string& slug);
  std::string ledgerPath() const;
  // The ledger file's text for the given entries, and back.
  static std::string Encode(const std::map<std::string, Entry>& db);
  static Result<std::map<std::string, Entry>> Decode(std::string_view text);

 private:
  Error saveLocked();
  void clearCacheLocked();
  // The file name a commit of g uses: RomFilename(g), or, when another game or a file the
  // ledger does not know holds that name (ignoring letter case), the name with " (SLUG)".
  std::string targetNameLocked(const Game& g) const;
  bool claimedByOtherLocked(const std::string& slug, const std::string& name) const;
  void removeReplacedLocked(const std::string& slug, const std::string& oldName,
                            const std::string& newName);
  bool recoverLocked();
  void removeStaleFiles() const;

  mutable std::mutex mu_;
  std::map<std::string, Entry> db_;
  std::atomic<uint64_t> gen_{0};
};

}  // namespace pn
