// The verbs of quarnell-cli, each on the installed backend. Each returns the
// process exit status.
#pragma once

#include <vector>

#include <string>

namespace quarnell {

constexpr int kExitUsage = 64;
// devices and list: a port could not be read, or (list) a controller
// refused one of its identity queries; each is named on standard error.
constexpr int kExitIncomplete = 1;
constexpr int kExitNoPermission = 77;

int RunDevices(bool json);
int RunList(bool json);
// Flashes the controllers (numbers as the list shows them) in order, stopping
// at the first result other than success; the exit status is that result.
// With json, standard output carries only a report of the outcome.
int RunFlash(const std::string& image, const std::vector<int>& controllers, bool json = false);
// Resets the controllers in order, stopping at the first failure: 0 or 1.
int RunReset(const std::vector<int>& controllers, bool confirmed, bool json = false);

}  // namespace quarnell
