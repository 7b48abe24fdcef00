#include "platform/linux/linux_sysfs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quarnell::linux_host {

namespace fs = std::filesystem;

std::string SysfsReader::Path(const std::string& relative) const {
  return (fs::path(root_) / relative).string();
}

std::optional<std::string> SysfsReader::ReadText(const std::string& relative) const {
  std::ifstream in(Path(relative));
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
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
  std::ifstream in(Path(relative), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(max);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(max));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::vector<std::string> SysfsReader::List(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(Path(relative), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool SysfsReader::Exists(const std::string& relative) const {
  std::error_code ec;
  return fs::exists(Path(relative), ec);
}

std::optional<std::string> SysfsReader::LinkName(const std::string& relative) const {
  std::error_code ec;
  const fs::path target = fs::read_symlink(Path(relative), ec);
  if (ec) return std::nullopt;
  return target.filename().string();
}

std::optional<std::string> SysfsReader::Resolve(const std::string& relative) const {
  std::error_code ec;
  const fs::path resolved = fs::canonical(Path(relative), ec);
  if (ec) return std::nullopt;
  const fs::path root = fs::canonical(root_, ec);
  if (ec) return std::nullopt;
  const fs::path rel = resolved.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;  // outside the tree
  return rel.string();
}

}  // namespace quarnell::linux_host
