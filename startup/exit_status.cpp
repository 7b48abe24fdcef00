#include "startup/exit_status.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quarnell {

int RefusedInputStatus(const std::string& path) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(path.c_str(), R_OK) != 0)
    return kExitNoInput;
  return kExitDataRefused;
}

}  // namespace quarnell
