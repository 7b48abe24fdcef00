/*
 * Does file work on Windows for callers that use UTF-8 paths and C library descriptors. Paths
 * become wide characters before they reach the system, and several functions translate Win32
 * errors to errno so that callers see one kind of error. The opening functions turn device names
 * away first and check the file type again on the open descriptor. A file can be replaced whole by
 * writing a new one made beside it and then renaming that over the old; lock files keep runs apart
 * through a lock on their first byte.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "os/device_names.h"
#include "os/os_files.h"
#include "os/wide_text.h"

namespace quarnell::os {

std::wstring Wide(const std::string& utf8) {
  // The conversion call treats a length of zero as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // The first call only measures. As the length is passed explicitly, no terminator is counted:
  // the two bytes of "é" give n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string Utf8(const wchar_t* wide) { return wide != nullptr ? Utf8(std::wstring(wide)) : std::string(); }

namespace {

// Lets failures of direct Win32 calls be reported like those of the C library; a code without a
// case here becomes EIO.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

// Meant for modes already known not to be a regular file, as the last line says so without testing
// for it.
const char* KindOf(unsigned short mode) {
  if ((mode & _S_IFMT) == _S_IFDIR) return "a directory";
  if ((mode & _S_IFMT) == _S_IFCHR) return "a character device";
  if ((mode & _S_IFMT) == _S_IFIFO) return "a FIFO";
  return "not a regular file";
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

OpenedForReading OpenForReading(const std::string& path) {
  OpenedForReading opened;
  // A device name is refused before it is opened: the system would open the
  // device (NUL reads as empty, CON waits for the console).
  if (const char* device = WindowsDeviceKind(path)) {
    opened.kind = device;
    return opened;
  }
  const std::wstring wide = Wide(path);
  struct _stat64 info {};
  // Checked before opening, so that a directory or device is reported by kind and not as a failed
  // open.
  if (_wstat64(wide.c_str(), &info) != 0) {
    opened.error = errno;
    return opened;
  }
  if ((info.st_mode & _S_IFMT) != _S_IFREG) {
    opened.kind = KindOf(info.st_mode);
    return opened;
  }
  // Binary mode keeps CR LF pairs and Ctrl-Z bytes as they are; _O_NOINHERIT keeps the descriptor
  // out of child processes.
  const int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    opened.error = errno;
    return opened;
  }
  // The path may have come to name something else since the first check, so the type and size are
  // taken from the descriptor.
  if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    opened.error = errno != 0 ? errno : EIO;
    _close(fd);
    return opened;
  }
  opened.fd = fd;
  opened.regular = true;
  opened.size = static_cast<std::uint64_t>(info.st_size);
  return opened;
}

OpenedForWriting OpenForWriting(const std::string& path) {
  OpenedForWriting opened;
  // Opened with truncation, a device name would reach the device itself.
  if (const char* device = WindowsDeviceKind(path)) {
    opened.kind = device;
    return opened;
  }
  const int fd = _wopen(Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    opened.error = errno;
    return opened;
  }
  struct _stat64 info {};
  // A FIFO is accepted for writing, though OpenForReading takes regular files only.
  if (_fstat64(fd, &info) != 0 || !((info.st_mode & _S_IFMT) == _S_IFREG || (info.st_mode & _S_IFMT) == _S_IFIFO)) {
    opened.kind = (info.st_mode & _S_IFMT) == _S_IFCHR ? "a character device" : "no file";
    _close(fd);
    return opened;
  }
  opened.fd = fd;
  return opened;
}

long ReadSome(int fd, void* buffer, std::size_t size) {
  // _read returns an int, so a request is capped at 1 GiB to keep the count positive. A caller
  // wanting 3 GiB has to call again for the rest.
  const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
  return _read(fd, buffer, chunk);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    // May write less than asked; the loop then goes on from the first unwritten byte.
    const int n = _write(fd, at, chunk);
    if (n <= 0) {
      // A write of zero bytes sets no error and would repeat forever, so it is made a failure with
      // EIO.
      if (n == 0) errno = EIO;
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CloseFile(int fd) { return _close(fd) == 0; }

bool SyncFile(int fd) { return _commit(fd) == 0; }

// *kind is set only when the result is Other, and kind may be null. Only ENOENT counts as Missing;
// other failures give Unreadable, so a path that can't be examined isn't taken for a free name.
PathKind KindOfPath(const std::string& path, const char** kind) {
  // The system's own look at NUL or COM1 finds no file there, and a run
  // would take the name for a file it may make.
  if (const char* device = WindowsDeviceKind(path)) {
    if (kind != nullptr) *kind = device;
    return PathKind::Other;
  }
  struct _stat64 info {};
  if (_wstat64(Wide(path).c_str(), &info) != 0) return errno == ENOENT ? PathKind::Missing : PathKind::Unreadable;
  if ((info.st_mode & _S_IFMT) == _S_IFREG) return PathKind::Regular;
  if (kind != nullptr) *kind = KindOf(info.st_mode);
  return PathKind::Other;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Two paths name the same file if both numbers match. The outputs are left untouched on failure.
bool FileIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& index) {
  // Opened for no access at all: only the file's identity is read.
  HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(h, &info) != FALSE;
  CloseHandle(h);
  if (!read) return false;
  device = info.dwVolumeSerialNumber;
  // The index comes in two 32-bit halves: high 1 and low 2 give 0x100000002.
  index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Opened without truncation or _O_EXCL, so that every run opens the same file whether or not it
// exists yet.
int OpenLockFile(const std::string& path) {
  return _wopen(Wide(path).c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

LockTry TryLockFile(int fd) {
  // A zeroed OVERLAPPED means offset 0, and one byte is locked there. WaitLockFile must lock the
  // same byte or the two wouldn't exclude each other. The byte needn't exist, so an empty file
  // will do.
  OVERLAPPED at{};
  if (LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return LockTry::Taken;
  }
  const DWORD error = GetLastError();
  // Another holder is an expected outcome, kept apart from real failures, which set errno.
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return LockTry::Held;
  errno = ErrnoOf(error);
  return LockTry::Failed;
}

bool WaitLockFile(int fd) {
  OVERLAPPED at{};
  // Without LOCKFILE_FAIL_IMMEDIATELY the call blocks until the holder lets go.
  if (LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

// Creates a file named path, a dot and six characters, and returns its descriptor, or -1 with
// errno set. Being in the same directory, it can be renamed over path without crossing volumes.
// made is set only on success.
int MakeFileBeside(const std::string& path, std::string& made) {
  static std::atomic<unsigned> counter{0};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id separates concurrent processes, and the counter separates calls within one
    // clock tick.
    unsigned long long seed = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                              GetTickCount64() ^ (static_cast<unsigned long long>(counter++) * 2654435761u);
    std::string name = path + ".";
    for (int i = 0; i < 6; ++i) {
      // The seed's lowest base-62 digits pick the letters: a seed of 63 gives "bbaaaa".
      name += kLetters[seed % 62];
      seed /= 62;
    }
    // _O_EXCL makes the call fail on an existing name, so a file of someone else's is never opened
    // or emptied.
    const int fd = _wopen(Wide(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      made = name;
      return fd;
    }
    // Another name helps only against a collision; other errors would come back on each attempt.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool RenameOver(const std::string& from, const std::string& to) {
  // Windows refuses to replace a file another process has open at that
  // moment (another run looking at what the path is, a virus scanner): such
  // an open is short, so the replacement is tried again for a while.
  const std::wstring source = Wide(from), target = Wide(to);
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    // With 10 ms between attempts, 1000 retries last at least about ten seconds. Errors other than
    // these two end the loop at once.
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 1000) {
      errno = ErrnoOf(error);
      return false;
    }
    Sleep(10);
  }
}

bool RemoveFile(const std::string& path) { return _wunlink(Wide(path).c_str()) == 0; }

bool MakeDirectories(const std::string& path) {
  std::error_code ec;
  // A directory that already exists is no error, so the call can be repeated.
  std::filesystem::create_directories(std::filesystem::path(Wide(path)), ec);
  if (ec) errno = ec.value();
  return !ec;
}

std::string MakeTemporaryDirectory(const std::string& prefix) {
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  // If the buffer is too small, the call returns the size it needs, so a length above MAX_PATH
  // means base holds no path.
  if (length == 0 || length > MAX_PATH) {
    errno = ENOENT;
    return {};
  }
  // A name taken by another directory is tried again with another; the new
  // directory inherits the user's own temporary folder's permissions.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned long long seed = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                                    GetTickCount64() ^ (static_cast<unsigned long long>(counter++) * 2654435761u);
    // GetTempPathW ends its path with a backslash, so prefix follows directly.
    const std::string path = Utf8(base) + prefix + std::to_string(seed % 1000000007ULL);
    if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return path;
    const DWORD error = GetLastError();
    // CreateDirectoryW fails on an existing name, so a returned directory was made by this call.
    if (error != ERROR_ALREADY_EXISTS) {
      errno = ErrnoOf(error);
      return {};
    }
  }
  errno = EEXIST;
  return {};
}

bool RemoveTree(const std::string& path) {
  std::error_code ec;
  // A path that doesn't exist counts as removed.
  std::filesystem::remove_all(std::filesystem::path(Wide(path)), ec);
  return !ec;
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace quarnell::os
