/*
 * Carries out the file operations with POSIX calls, leaving the reason for a failure in errno or
 * in the returned struct. The two open functions examine the descriptor they got and not the path,
 * so the file that is checked is the file that is used. MakeFileBeside and RenameOver fit
 * together: a new file written beside the old one can then take its place. The lock functions work
 * on a descriptor such as OpenLockFile returns, and closing it gives the lock up.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "os/os_files.h"

namespace quarnell::os {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

mode_t CreationMode() {
  // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0666 &
  // ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OpenedForReading OpenForReading(const std::string& path) {
  OpenedForReading opened;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    opened.error = errno;
    return opened;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    opened.error = errno;
    close(fd);
    return opened;
  }
  if (!S_ISREG(info.st_mode)) {
    opened.kind = KindOf(info.st_mode);
    close(fd);
    return opened;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  opened.fd = fd;
  opened.regular = true;
  opened.size = static_cast<std::uint64_t>(info.st_size);
  return opened;
}

OpenedForWriting OpenForWriting(const std::string& path) {
  OpenedForWriting opened;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    opened.error = errno;
    return opened;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
    opened.kind = S_ISCHR(info.st_mode)   ? "a character device"
                  : S_ISBLK(info.st_mode) ? "a block device"
                                          : "no file";
    close(fd);
    return opened;
  }
  // Non-blocking mode served the open, where a FIFO without a reader fails at once with ENXIO;
  // left on, a full FIFO would make WriteAll fail with EAGAIN.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  opened.fd = fd;
  return opened;
}

long ReadSome(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

// A write may take only part: of 10 bytes with 4 taken, the loop goes on at byte 4 with 6 left. A
// result of 0 counts as a failure, since repeating it could loop without end.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CloseFile(int fd) { return close(fd) == 0; }

bool SyncFile(int fd) { return fsync(fd) == 0; }

PathKind KindOfPath(const std::string& path, const char** kind) {
  struct stat info {};
  // stat follows links, so a link whose target is gone counts as Missing; a path that runs through
  // a regular file fails with ENOTDIR and is Unreadable.
  if (stat(path.c_str(), &info) != 0) return errno == ENOENT ? PathKind::Missing : PathKind::Unreadable;
  if (S_ISREG(info.st_mode)) return PathKind::Regular;
  if (kind != nullptr) *kind = KindOf(info.st_mode);
  return PathKind::Other;
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool FileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& index) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  device = static_cast<std::uint64_t>(info.st_dev);
  index = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

int OpenLockFile(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
}

LockTry TryLockFile(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockTry::Taken;
  // Interrupted (a signal): as if held, so that the caller looks again.
  return errno == EWOULDBLOCK || errno == EINTR ? LockTry::Held : LockTry::Failed;
}

bool WaitLockFile(int fd) {
  int locked;
  do locked = flock(fd, LOCK_EX);
  while (locked != 0 && errno == EINTR);
  return locked == 0;
}

int MakeFileBeside(const std::string& path, std::string& made) {
  std::vector<char> name(path.begin(), path.end());
  for (char c : std::string(".XXXXXX")) name.push_back(c);
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  made = name.data();
  struct stat old {};
  // mkostemp makes the file with mode 0600, so the permissions are set here; 07777 drops the file
  // type, turning 0100644 into 0644.
  fchmod(fd, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : CreationMode());
  return fd;
}

// rename replaces the target atomically but only within one file system, which is why
// MakeFileBeside puts its file in the same directory.
bool RenameOver(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool MakeDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // On POSIX the value of a system error code is an errno number, so a caller can pass errno to
  // ErrorText.
  if (ec) errno = ec.value();
  return !ec;
}

std::string MakeTemporaryDirectory(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// A path that does not exist is not an error, so removing a tree twice also gives true.
bool RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return !ec;
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace quarnell::os
