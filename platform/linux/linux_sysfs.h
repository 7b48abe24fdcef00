// Reading the kernel's sysfs under a root that tests can point at a fixture
// tree ("/" on a real host).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnell::linux_host {

class SysfsReader {
 public:
  explicit SysfsReader(std::string root = "/") : root_(std::move(root)) {}

  // The absolute path of a path under the root ("sys/class/scsi_host").
  std::string Path(const std::string& relative) const;
  // An attribute's text without its trailing white space.
  std::optional<std::string> ReadText(const std::string& relative) const;
  std::optional<std::uint64_t> ReadNumber(const std::string& relative) const;
  // At most max bytes of a binary attribute.
  std::optional<std::vector<std::uint8_t>> ReadBytes(const std::string& relative, std::size_t max) const;
  // The names in a directory, sorted; empty when it does not exist.
  std::vector<std::string> List(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // The last component of a symbolic link's target ("sd" for a driver link).
  std::optional<std::string> LinkName(const std::string& relative) const;
  // The resolved path of a link, relative to the root.
  std::optional<std::string> Resolve(const std::string& relative) const;

 private:
  std::string root_;
};

}  // namespace quarnell::linux_host
