/*
 * Reads small files, links and directories below one root, using a single path string that is
 * edited in place. Go starts the path afresh, Into lengthens it and FollowLink rewrites it; the
 * reading methods act on whatever it holds at that moment. So a caller positions the path first,
 * reads, and then cuts it back to the length Into gave. Failures come back as false, -1 or an
 * empty result, never as an exception of the reader's own.
 */
#include "platform/linux/linux_sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarnell::linux_host {
namespace {

// Reads at most max bytes of the file into out: the count, or -1.
long ReadFile(const char* path, char* out, std::size_t max) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so only a count of 0 marks the end of the file.
  while (got < max) {
    const ssize_t n = read(fd, out + got, max - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  return static_cast<long>(got);
}

// An attribute is at most a page; a longer one is read as far as that.
constexpr std::size_t kAttributeMax = 4096;

}  // namespace

// The closing '/' is relied on later: Go appends straight to it, and FollowLink compares whole
// folder names with it. "/fix" becomes "/fix/", and an empty root becomes "/".
SysfsReader::SysfsReader(std::string root) : root_(std::move(root)) {
  if (root_.empty() || root_.back() != '/') root_ += '/';
}

void SysfsReader::Go(std::string_view relative) {
  path_ = root_;
  path_ += relative;
}

// The length is taken before the '/' goes on, so after several calls the first length undoes them
// all.
std::size_t SysfsReader::Into(std::string_view name) {
  const std::size_t length = path_.size();
  path_ += '/';
  path_ += name;
  return length;
}

bool SysfsReader::ReadText(std::string& text) const {
  char buffer[kAttributeMax];
  long n = ReadFile(path_.c_str(), buffer, sizeof buffer);
  if (n < 0) return false;
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == ' ' || buffer[n - 1] == '\t')) --n;
  text.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

bool SysfsReader::ReadNumber(std::uint64_t& value) const {
  std::string text;
  if (!ReadText(text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // strtoull reports overflow only through errno, hence the clearing above. The end check refuses
  // trailing text such as "64 kB".
  const unsigned long long n = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  value = n;
  return true;
}

long SysfsReader::ReadBytes(std::uint8_t* out, std::size_t max) const {
  return ReadFile(path_.c_str(), reinterpret_cast<char*>(out), max);
}

bool SysfsReader::Exists() const {
  struct stat st;
  return stat(path_.c_str(), &st) == 0;
}

bool SysfsReader::LinkName(std::string& name) const {
  char target[PATH_MAX];
  ssize_t n = readlink(path_.c_str(), target, sizeof target);
  // readlink cuts a long target silently and adds no terminator, so a full buffer counts as a
  // failure.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
  while (n > 1 && target[n - 1] == '/') --n;
  ssize_t start = n;
  while (start > 0 && target[start - 1] != '/') --start;
  name.assign(target + start, static_cast<std::size_t>(n - start));
  return true;
}

// The path is needed only by opendir, so visit may move it during the walk, as ScanTopology does.
void SysfsReader::EachEntry(void (*visit)(void* context, const char* name), void* context) const {
  DIR* dir = opendir(path_.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    visit(context, name);
  }
  closedir(dir);
}

std::string SysfsReader::FirstEntry(const char* prefix, const char* otherPrefix, bool digitsAfter) const {
  std::string first, other;
  const std::size_t length = std::strlen(prefix);
  ForEachEntry([&](const char* name) {
    if (std::strncmp(name, prefix, length) == 0) {
      if (digitsAfter && (name[length] == '\0' || std::strspn(name + length, "0123456789") != std::strlen(name + length)))
        return;
      // Names compare as text, not by number: "sg10" comes before "sg2".
      if (first.empty() || first.compare(name) > 0) first = name;
    } else if (otherPrefix != nullptr && std::strncmp(name, otherPrefix, std::strlen(otherPrefix)) == 0) {
      if (other.empty() || other.compare(name) > 0) other = name;
    }
  });
  return first.empty() ? other : first;
}

bool SysfsReader::FollowLink() {
  char target[PATH_MAX];
  const ssize_t n = readlink(path_.c_str(), target, sizeof target);
  if (n < 0) return errno == EINVAL;  // no link: the path leads where it names
  if (n == 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
  const std::size_t top = root_.size() - 1;  // the root, without its '/'
  std::string_view rest(target, static_cast<std::size_t>(n));
  if (rest[0] == '/') {
    // An absolute target counts only where it lies under the root.
    if (rest.substr(0, root_.size()) != root_) return false;
    rest.remove_prefix(root_.size());
    path_.resize(top);
  } else {
    // From /sys/class/scsi_host/host0, the target ../../devices/x first leaves
    // /sys/class/scsi_host, then /sys, then /sys/devices/x.
    path_.resize(path_.rfind('/'));  // the link's folder
  }
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (name.empty() || name == ".") continue;
    if (name != "..") {
      Into(name);
    } else if (path_.size() > top) {
      // A path longer than top still has a '/' at or after top, so this cut never goes above the
      // root. A later failure leaves the path partway.
      path_.resize(path_.rfind('/'));
    } else {
      return false;  // above the root
    }
  }
  return path_.size() > top;  // the root itself is no target
}

}  // namespace quarnell::linux_host
