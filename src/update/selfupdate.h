// PlayNook replacing itself: the builds a store publishes (app.json), and the swap of the app
// folder's files that a launch script finishes or undoes.
//
// The swap is told to the launch scripts through files in the app folder, one line per fact:
//   playnook.swap     written once every current file has a whole copy NAME.prev, before the
//                     first new file moves in; while it exists the swap is unfinished and the
//                     launch script puts every file back ("file NAME": NAME.prev goes back to
//                     NAME; "add NAME": NAME goes; "old NAME SIZE SHA256" and "new NAME SIZE
//                     SHA256" tell a whole copy of either version from a cut one)
//   playnook.trial    the same lines once every file is in place: the new version runs on trial
//   playnook.started  the health mark, written by the version on trial once it has shown its
//                     store (the catalog, offline, or an error screen) and run 10 s or been left
//                     by the user; the launch script keeps it then, and otherwise goes back
//   playnook.failed   versions that ended on their own before their mark (one a line): never
//                     offered again unless the user asks
//   playnook.stopped  versions ended from outside before their mark (a deadline, a kill, a power
//                     cut): offered once more, then noted as failed
//   playnook.rollback "NEW OLD": the launch script went back from NEW to OLD; told once
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace pn {

inline constexpr const char* kSwapJournal = "playnook.swap";
inline constexpr const char* kTrialJournal = "playnook.trial";
inline constexpr const char* kStartedMark = "playnook.started";
inline constexpr const char* kFailedList = "playnook.failed";
inline constexpr const char* kStoppedList = "playnook.stopped";
// The names an update is staging (NAME.new), written before the first byte: what a cut update
// left is known by it, and nothing else of the folder is touched.
inline constexpr const char* kStagingList = "playnook.staging";
inline constexpr const char* kRollbackNote = "playnook.rollback";
// The exit status that asks the launch script to start PlayNook again (a new version is in).
inline constexpr int kRestartStatus = 75;

// Where the builds are published, below the store's address.
inline constexpr const char* kAppIndexPath = "/api/v1/app.json";
inline constexpr const char* kAppFilesPath = "/api/v1/app/";
inline constexpr int64_t kAppIndexLimit = 1 << 20;
// The most one published file may be, and the most files a build may change.
inline constexpr int64_t kAppFileLimit = int64_t{64} << 20;
inline constexpr size_t kAppFilesMax = 16;
// The published name that stands for the executable, whatever it is called in the app folder.
inline constexpr const char* kExecutableName = "playnook";

// This build's target as --version prints it ("linux/arm"), and as a store's folder names it
// ("linux-arm").
std::string_view BuildTarget();
std::string TargetFolder(std::string_view target);

// Orders versions ("0.1.10" after "0.1.9"; "0.2.0-rc1" before "0.2.0"; one leading "v" ignored):
// negative, zero or positive.
int CompareVersions(std::string_view a, std::string_view b);
// A version that can name a folder: letters, digits and ". _ + -", not starting with a dot.
bool PlainVersion(std::string_view v);

struct AppFile {
  std::string name;
  int64_t size = 0;
  std::string sha256;
};

struct AppRelease {
  std::string version;
  std::string changelog;
  std::vector<AppFile> files;
  int64_t size = 0;  // of all files

  // The path of a file below the store's address.
  std::string Ref(const AppFile& f, std::string_view target) const;
};

// The release app.json lists for target, none when it lists none; an error for a document that
// is not app.json, or a release with a file that cannot be installed safely, such as two
// published names for one file of the app folder (executable: the executable's name there).
Result<std::optional<AppRelease>> ParseAppIndex(std::string_view text, std::string_view target,
                                                std::string_view executable = kExecutableName);
// app.json for these releases, by target folder.
std::string AppIndexText(const std::vector<std::pair<std::string, AppRelease>>& byTarget);

// Whether name may be a file of the app folder that an update writes: a plain name, none of the
// swap's own files, no ".prev", ".new" or ".tmp" of another, and none of the settings, records,
// cache or logs, which lie in the app folder on some firmwares.
bool UpdatableName(std::string_view name);
// The name in the app folder of a published file: the executable's own for kExecutableName.
std::string LocalName(std::string_view published, std::string_view executable);

// A file of the swap: its name in the app folder and, of the new version, its size and SHA-256.
struct SwapFile {
  std::string name;
  int64_t size = -1;
  std::string sha256;
};

// Puts the staged NAME.new files of dir in place of NAME, each current file first copied whole to
// NAME.prev, then the journal (see above); from is the running version. Refused while a version
// is on trial or a swap is unfinished. An error leaves the journal, which UndoSwap or the launch
// script undoes.
Error SwapIn(const std::string& dir, const std::vector<SwapFile>& files, std::string_view version,
             std::string_view from);
// Undoes an unfinished swap as the launch script does: each file back as it was, keeping
// whichever copy of it is whole and never removing the last one; then the journal goes.
Error UndoSwap(const std::string& dir);
// Whether a version is on trial (its health mark not yet kept by the launch script).
bool OnTrial(const std::string& dir);
// Notes the names about to be staged (kStagingList).
Error NoteStaging(const std::string& dir, const std::vector<std::string>& names);
// Removes the staged files (NAME.new, NAME.prev.tmp) of the names kStagingList lists, which an
// update cut short left, when no swap is unfinished; the files removed.
std::vector<std::string> SweepStaged(const std::string& dir);

// Writes the health mark when the running version is on trial.
void MarkStarted(const std::string& dir);
// The versions that did not start here.
std::vector<std::string> FailedVersions(const std::string& dir);
// A rollback the launch script made ("NEW", "OLD"), once: the note goes when read.
std::optional<std::pair<std::string, std::string>> TakeRollbackNote(const std::string& dir);

}  // namespace pn
