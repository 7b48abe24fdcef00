#include "startup/exit_status.h"

#include "os/os_files.h"

namespace quarnell {

int RefusedInputStatus(const std::string& path) {
  if (path.empty()) return kExitNoInput;
  // Opened as the run opens it (UTF-8 paths on every system, device names
  // refused on Windows): only a regular file that opens for reading was
  // there to be read.
  const os::OpenedForReading opened = os::OpenForReading(path);
  if (opened.fd < 0) return kExitNoInput;
  os::CloseFile(opened.fd);
  return kExitDataRefused;
}

}  // namespace quarnell
