#include "platform/linux/linux_sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace quarnell::linux_host {

// Plain system calls on plain strings: discovery reads a few files for each
// of possibly hundreds of devices, and every run pays for it at start-up.

std::string SysfsReader::Path(const std::string& relative) const {
  if (root_.empty() || root_.back() == '/') return root_ + relative;
  return root_ + "/" + relative;
}

namespace {

// At most max bytes of a file; none when it cannot be opened or read.
std::optional<std::string> ReadFile(const std::string& path, std::size_t max) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < max) {
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, max - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

}  // namespace

std::optional<std::string> SysfsReader::ReadText(const std::string& relative) const {
  auto text = ReadFile(Path(relative), std::string::npos >> 1);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ' || text->back() == '\t')) text->pop_back();
  return text;
}

std::optional<std::uint64_t> SysfsReader::ReadNumber(const std::string& relative) const {
  const auto text = ReadText(relative);
  if (!text || text->empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const std::uint64_t value = std::stoull(*text, &used, 0);
    if (used != text->size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> SysfsReader::ReadBytes(const std::string& relative, std::size_t max) const {
  const auto bytes = ReadFile(Path(relative), max);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::vector<std::string> SysfsReader::List(const std::string& relative) const {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(Path(relative).c_str()), closedir);
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get()))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  std::sort(names.begin(), names.end());
  return names;
}

bool SysfsReader::Exists(const std::string& relative) const {
  struct stat st;
  return stat(Path(relative).c_str(), &st) == 0;
}

std::optional<std::string> SysfsReader::LinkName(const std::string& relative) const {
  char target[PATH_MAX];
  const ssize_t n = readlink(Path(relative).c_str(), target, sizeof target);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  std::string text(target, static_cast<std::size_t>(n));
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.substr(text.rfind('/') + 1);
}

std::optional<std::string> SysfsReader::Resolve(const std::string& relative) const {
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(Path(relative).c_str(), nullptr), free);
  std::unique_ptr<char, void (*)(void*)> root(realpath(root_.empty() ? "." : root_.c_str(), nullptr), free);
  if (!resolved || !root) return std::nullopt;
  std::string base = root.get();
  if (base.back() != '/') base += '/';
  const std::string path = resolved.get();
  // Outside the tree, or the root itself.
  if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return std::nullopt;
  return path.substr(base.size());
}

}  // namespace quarnell::linux_host
