// The file operations the layers above need, in one form for every system
// the tool is built for. Paths are UTF-8; where a path reaches a system that
// takes wide characters it is converted at that point. Failures leave the
// reason in errno (the C library's numbers on every system).
#pragma once

#include <cstdint>
#include <string>

namespace quarnell::os {

// A regular file opened for reading without waiting: a FIFO with no writer
// does not hold the open. On failure fd is -1 and error keeps errno (ENOENT
// when the path does not exist); a path that is not a regular file gives fd
// -1, error 0 and kind naming what it is ("a directory", "a FIFO"...).
struct OpenedForReading {
  int fd = -1;
  int error = 0;
  bool regular = false;
  const char* kind = "";
  std::uint64_t size = 0;
};
OpenedForReading OpenForReading(const std::string& path);

// Opened (created or emptied) for writing without waiting on a FIFO that
// nobody reads; writes then wait as usual. Only a regular file, a FIFO or a
// socket is taken: a device is refused (fd -1, error 0, kind naming it),
// since it may take the open and fail every write. On failure fd is -1 and
// error keeps errno.
struct OpenedForWriting {
  int fd = -1;
  int error = 0;
  const char* kind = "";
};
OpenedForWriting OpenForWriting(const std::string& path);

// Reads and writes on a descriptor, retried when interrupted; read returns
// 0 at the end, -1 on failure; WriteAll is false when not everything went.
long ReadSome(int fd, void* buffer, std::size_t size);
bool WriteAll(int fd, const void* data, std::size_t size);
bool CloseFile(int fd);
bool SyncFile(int fd);

// What a path names, without opening it; for Other, kind names it ("a
// directory", "a FIFO"...). Unreadable leaves errno set.
enum class PathKind { Missing, Regular, Other, Unreadable };
PathKind KindOfPath(const std::string& path, const char** kind = nullptr);
bool PathExists(const std::string& path);

// Which file a path leads to (links followed): the same device and index
// for the same file however it is named; false when the path names nothing.
bool FileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& index);

// An exclusive lock on a lock file beside the data: opened (created when
// missing) with OpenLockFile, taken at once or waited for.
int OpenLockFile(const std::string& path);
enum class LockTry { Taken, Held, Failed };
LockTry TryLockFile(int fd);
bool WaitLockFile(int fd);

// A new file of its own beside path (path with a unique suffix), open for
// writing, with the permissions of the file at path when there is one;
// -1 with errno set on failure.
int MakeFileBeside(const std::string& path, std::string& made);
// Puts from in place of to in one step, replacing what was there.
bool RenameOver(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
// Makes the directory and those above it that are missing.
bool MakeDirectories(const std::string& path);
// Makes a new directory of this user's own, with a unique name that starts
// with prefix, in the system's place for temporary files; empty, with errno
// set, on failure.
std::string MakeTemporaryDirectory(const std::string& prefix);
// Removes the directory and everything in it; false when any of it stays.
bool RemoveTree(const std::string& path);

// The text of an errno number.
std::string ErrorText(int error);

}  // namespace quarnell::os
