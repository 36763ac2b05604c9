// Small file helpers returning error values.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pn {

// What tests do to the card; every member is null otherwise.
struct CardHooks {
  // Called after each step of a change on the card: tests stop the process there to show that
  // every prefix of the steps leaves the files consistent.
  void (*step)(const char* step) = nullptr;
  // Given an operation ("write", "fsync", "rename", "unlink", "syncdir", or "datasync" for a
  // folder's or a file's data alone) and its path, an errno to fail it with, or 0.
  int (*fail)(const char* op, const std::string& path) = nullptr;
  // The free space FreeSpace reports for path instead of the file system's; negative when it
  // cannot be told.
  int64_t (*freeSpace)(const std::string& path) = nullptr;
  // Told of each look the install manager takes at the card for what Status answers ("stat" and
  // the path), on the thread that takes it.
  void (*look)(const char* op, const std::string& path) = nullptr;
};
extern CardHooks CardHook;
inline void CardStep(const char* step) {
  if (CardHook.step) CardHook.step(step);
}

// The card operations below return errors as values and pass through CardHook.fail.
// Writes all of data to the open file at path; step, when given, is told after each write.
Error WriteAll(int fd, const std::string& path, std::string_view data, const char* step = nullptr);
// Cuts an open file to size and flushes its data (its new size).
Error CutFile(int fd, const std::string& path, int64_t size);
// Flushes an open file's data to storage.
Error SyncFile(int fd, const std::string& path);
// Flushes a file that grew: its data, then its folder, then the file. On a FAT card a file's
// flush writes its entry (its start and size) before the FAT that allocates its clusters; a
// power cut in between leaves an entry naming free clusters, which the kernel answers by turning
// the card read-only. The folder's flush writes the FAT first.
Error SyncGrown(int fd, const std::string& path);
// Flushes a folder's entries, so that a rename or an unlink in it survives a power cut. File
// systems that cannot flush a folder (EINVAL) count as done.
Error SyncDir(const std::string& dir);
Error RenameFile(const std::string& from, const std::string& to);
// Renames from over to so that a power cut leaves one of the two whole, on a FAT card too.
// There a rename writes the moved file's start and size into its new entry only when that file
// is flushed, and frees the clusters of the file it replaces at once: flushed in the wrong order,
// the entry names free clusters, and the kernel turns the card read-only when it is read. So the
// replaced file (an empty one made for the purpose when to is new) is held open, keeping its
// clusters, the folder is flushed, then the moved file, and only then is the replaced one let
// go. moved tells whether the rename took place when a flush after it failed.
Error ReplaceFile(const std::string& from, const std::string& to, bool* moved = nullptr);
// Removes a file, held open until its folder is flushed: on a FAT card its clusters are freed
// only then, after its entry is gone from the card. A file that is already gone counts as
// removed; a folder that cannot be flushed does not fail it, and is told in unflushed.
Error RemoveFile(const std::string& path, Error* unflushed = nullptr);

// Copies from to to through to + ".tmp", flushed and put in place like WriteAtomic; with
// sha256, the copy's SHA-256 as lower-case hex.
Error CopyFile(const std::string& from, const std::string& to, unsigned mode,
               std::string* sha256 = nullptr);

// Removes path and everything under it, following no link; what is not there counts as removed.
Error RemoveTree(const std::string& path);

// Whether path names a folder (following links).
bool IsDir(const std::string& path);
// Reads a whole file; one of more than max bytes is an error.
Result<std::string> ReadFile(const std::string& path, int64_t max = INT64_MAX);
// Creates path and missing parents with the given permissions.
Error MkdirAll(const std::string& path, unsigned mode = 0755);
// Writes data to path + ".tmp", flushes it and puts it in place with ReplaceFile; a failed write
// or flush removes the ".tmp" file. With sync false nothing is flushed and the rename is plain
// (files a build writes, never the card's).
Error WriteAtomic(const std::string& path, std::string_view data, unsigned mode = 0666,
                  bool sync = true);
// The same with the file's bytes given in parts, written one after the other: a large body
// behind a header is never copied to be written.
Error WriteAtomic(const std::string& path, std::initializer_list<std::string_view> parts,
                  unsigned mode = 0666, bool sync = true);
// The same with the file's bytes made as they are written: produce hands each piece to write,
// in order, and fails with the first error write gives (or one of its own).
using WriteFunc = std::function<Error(std::string_view)>;
Error WriteAtomic(const std::string& path, const std::function<Error(const WriteFunc&)>& produce,
                  unsigned mode = 0666);
// Bytes an unprivileged writer may still put on the file system that holds path, or would hold
// it (the nearest folder above that exists).
Result<int64_t> FreeSpace(const std::string& path);
std::string JoinPath(std::string_view dir, std::string_view name);
std::string BaseName(std::string_view path);
std::string DirName(std::string_view path);

}  // namespace pn
