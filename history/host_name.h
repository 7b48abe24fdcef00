// The name of the machine the program runs on, as the history records it and
// a snapshot's comment names it.
#pragma once

#include <string>

#include "os/os_process.h"

namespace quarnell {

inline std::string HostName() { return os::HostName(); }

}  // namespace quarnell
