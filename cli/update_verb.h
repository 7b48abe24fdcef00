// quarnell-cli update: for each controller, read its identity and parameter
// text, flash the image, reset it, wait until it answers TEST UNIT READY
// again, read them again, and report before and after. A controller that
// does not come back, or comes back with the same firmware text, is a
// failure of its own.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quarnell {

class RunHistory;

constexpr int kExitUpdateResetFailed = 9;
constexpr int kExitNotBack = 7;      // the controller did not answer again in time
constexpr int kExitUnchanged = 8;    // it came back with the firmware text it had

int RunUpdate(const std::string& image, const std::vector<std::string>& controllers, bool json,
              RunHistory* history, std::chrono::seconds wait);

}  // namespace quarnell
