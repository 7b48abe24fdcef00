// Reading the kernel's sysfs under a root that tests can point at a fixture
// tree ("/" on a real host).
//
// Discovery reads a few attributes of each of possibly hundreds of devices at
// every start of the tool, so the reader keeps one path that it builds in
// place: Go names a path under the root, Into goes down one name and gives
// the length to come Back to. Every read is of the path as it stands, with
// plain system calls and no allocation beyond what it returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnell::linux_host {

class SysfsReader {
 public:
  explicit SysfsReader(std::string root = "/");

  // The path under the root ("sys/class/scsi_host"), replacing the last.
  void Go(std::string_view relative);
  // Appends "/name"; returns the length to give Back to leave it again.
  std::size_t Into(std::string_view name);
  void Back(std::size_t length) { path_.resize(length); }
  // The path as it stands, the root included, and the root's length in it
  // (with its '/').
  const std::string& Where() const { return path_; }
  std::size_t RootLength() const { return root_.size(); }

  // The attribute's text without its trailing white space; false when it
  // cannot be read.
  bool ReadText(std::string& text) const;
  // The attribute as a number (decimal, or with 0x or 0 as in C); false when
  // it cannot be read or is no number.
  bool ReadNumber(std::uint64_t& value) const;
  // At most max bytes of a binary attribute; -1 when it cannot be read.
  long ReadBytes(std::uint8_t* out, std::size_t max) const;
  bool Exists() const;
  // The last component of a symbolic link's target ("sd" for a driver
  // link); false when the path is no link.
  bool LinkName(std::string& name) const;
  // The smallest name in the directory that starts with `prefix` (and has
  // only digits after it, with digitsAfter), else the smallest that starts
  // with `otherPrefix` when one is given; empty when none does or the
  // directory cannot be read.
  std::string FirstEntry(const char* prefix, const char* otherPrefix = nullptr, bool digitsAfter = false) const;
  // Where the path leads when its last name is a symbolic link: the link's
  // target, read from the link's folder, with ".." taken back by name (the
  // folders of sysfs are no links). The path is left there; as it is when
  // it names no link. False when it names nothing, or the target lies
  // outside the root.
  bool FollowLink();
  // Calls visit(name) for each entry of the directory but "." and "..", in
  // the order the directory gives them; nothing when it cannot be read.
  template <typename Visit>
  void ForEachEntry(Visit visit) const {
    EachEntry([](void* context, const char* name) { (*static_cast<Visit*>(context))(name); }, &visit);
  }

 private:
  void EachEntry(void (*visit)(void* context, const char* name), void* context) const;

  std::string root_;  // ends with '/'
  std::string path_;
};

}  // namespace quarnell::linux_host
