// The verbs of quarnell-cli, each on the installed backend. Each returns the
// process exit status.
#pragma once

#include <vector>

#include <string>

namespace quarnell {

constexpr int kExitUsage = 64;
constexpr int kExitNoPermission = 77;
// A flash over several controllers that stopped after at least one of them
// committed the new firmware.
constexpr int kExitPartialFlash = 5;

int RunDevices(bool json);
int RunList(bool json);
// Flashes the controllers (numbers as the list shows them) in order, stopping
// at the first result other than success; the exit status is that result,
// or kExitPartialFlash when controllers before the one that failed had
// committed the image. A run over several controllers that fails ends with
// a line per controller saying what became of it.
int RunFlash(const std::string& image, const std::vector<int>& controllers);
// Resets the controllers in order, stopping at the first failure: 0 or 1.
int RunReset(const std::vector<int>& controllers, bool confirmed);

}  // namespace quarnell
