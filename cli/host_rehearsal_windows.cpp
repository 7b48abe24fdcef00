// The Windows build takes no copy of the host: the copy is taken by a child
// process that starts from the parent's state, which Windows does not offer.
#include "cli/console_lines.h"
#include "cli/host_rehearsal.h"

namespace quarnell {

int CopyHostForRehearsal(const std::string&, const std::string&, const std::string&, std::string& labText) {
  labText.clear();
  PrintError("quarnell-cli: update --dry-run on the host is not available in the Windows build; "
             "rehearse on a lab (--lab or --lab-file) instead");
  return 1;
}

}  // namespace quarnell
