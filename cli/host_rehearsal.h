// The copy of the real host that `update --dry-run` rehearses on: a snapshot
// taken by a child process, so that this process never opens the host's
// devices for the run and finds them again only on the copy.
#pragma once

#include <string>

namespace quarnell {

// Takes the snapshot of the host (sysfs and /dev under root) as lab-file
// text, as the snapshot verb writes it (source and program name it in its
// comment). Returns 0, or the exit status to end with: the child's own
// (kExitNoPermission without rights to the devices), or 1, with the reason
// already on standard error.
int CopyHostForRehearsal(const std::string& root, const std::string& source, const std::string& program,
                         std::string& labText);

}  // namespace quarnell
