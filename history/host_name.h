// The name of the machine the program runs on, as the history records it and
// a snapshot's comment names it.
#pragma once

#include <unistd.h>

#include <string>

namespace quarnell {

inline std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

}  // namespace quarnell
