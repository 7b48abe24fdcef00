// quarnell-cli snapshot: writes the machine it runs on (the host or a lab) as
// a lab file on standard output, for rehearsing a run with --lab-file.
#pragma once

#include <string>

namespace quarnell {

// source says what is copied ("host NAME", "the lab FILE") and program what
// copied it, for the file's comment.
int RunSnapshot(const std::string& source, const std::string& program);

}  // namespace quarnell
