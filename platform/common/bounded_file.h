// Reading a whole text file that the operator names (a lab file, a lab
// state, a recording) without trusting it to be one: only a regular file of a bounded
// size is read, and it is opened without blocking, so that a device node
// (/dev/zero), a FIFO or a directory is refused with a clear error instead
// of growing without end or waiting forever.
#pragma once

#include <cstddef>
#include <string>

namespace quarnell {

// The largest lab, lab-state or recording file read: 64 MiB.
constexpr std::size_t kMaxTextFileBytes = std::size_t{64} << 20;

enum class FileRead {
  Read,     // text holds the file
  Missing,  // there is no file at path (nor a dangling link)
  Refused,  // error says why: not a regular file, too large, cannot be opened or read, UTF-16 text
};

FileRead ReadBoundedTextFile(const std::string& path, std::size_t maxBytes, std::string& text,
                             std::string& error);

}  // namespace quarnell
