// Small file helpers returning error values.
#pragma once

#include <cstdint>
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
  // Given an operation ("write", "fsync", "rename", "unlink", "syncdir") and its path, an errno
  // to fail it with, or 0.
  int (*fail)(const char* op, const std::string& path) = nullptr;
  // The free space FreeSpace reports for path instead of the file system's; negative when it
  // cannot be told.
  int64_t (*freeSpace)(const std::string& path) = nullptr;
};
extern CardHooks CardHook;
inline void CardStep(const char* step) {
  if (CardHook.step) CardHook.step(step);
}

// The card operations below return errors as values and pass through CardHook.fail.
// Flushes an open file's data to storage.
Error SyncFile(int fd, const std::string& path);
// Flushes a folder's entries, so that a rename or an unlink in it survives a power cut. File
// systems that cannot flush a folder (EINVAL) count as done.
Error SyncDir(const std::string& dir);
Error RenameFile(const std::string& from, const std::string& to);
// A file that is already gone counts as removed.
Error RemoveFile(const std::string& path);

// Removes path and everything under it, following no link; what is not there counts as removed.
Error RemoveTree(const std::string& path);

// Whether path names a folder (following links).
bool IsDir(const std::string& path);
// Reads a whole file; one of more than max bytes is an error.
Result<std::string> ReadFile(const std::string& path, int64_t max = INT64_MAX);
// Creates path and missing parents with the given permissions.
Error MkdirAll(const std::string& path, unsigned mode = 0755);
// Writes data to path + ".tmp", flushes it and renames it over path; a failed write or flush
// removes the ".tmp" file. With sync false the flush is skipped. The folder is not flushed:
// callers that rely on the rename call SyncDir.
Error WriteAtomic(const std::string& path, std::string_view data, unsigned mode = 0666,
                  bool sync = true);
// The same with the file's bytes given in parts, written one after the other: a large body
// behind a header is never copied to be written.
Error WriteAtomic(const std::string& path, std::initializer_list<std::string_view> parts,
                  unsigned mode = 0666, bool sync = true);
// Bytes an unprivileged writer may still put on the file system that holds path, or would hold
// it (the nearest folder above that exists).
Result<int64_t> FreeSpace(const std::string& path);
std::string JoinPath(std::string_view dir, std::string_view name);
std::string BaseName(std::string_view path);
std::string DirName(std::string_view path);

}  // namespace pn
