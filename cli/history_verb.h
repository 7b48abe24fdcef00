// quarnell-cli history: every recorded flash, reset and update, oldest
// first, as lines or JSON; optionally only those of some controllers (by
// serial number or device identifier).
#pragma once

#include <string>
#include <vector>

namespace quarnell {

int RunHistoryVerb(const std::string& path, const std::vector<std::string>& controllers, bool json);

}  // namespace quarnell
