// The verbs of quarnell-cli, each on the installed backend. Each returns the
// process exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/image_reader.h"

namespace quarnell {

constexpr int kExitUsage = 64;
constexpr int kExitNoPermission = 77;

int RunDevices(bool json);
int RunList(bool json);
// Flashes the controllers (numbers as the list shows them) in order, stopping
// at the first result other than success; the exit status is that result.
// With a block number, the image is read as if it failed at that block (a
// read error, or the file ending after it): the lab file's image fault.
int RunFlash(const std::string& image, const std::vector<int>& controllers,
             std::optional<std::pair<FaultyImageReader::Fault, std::uint32_t>> imageFault = std::nullopt);
// Resets the controllers in order, stopping at the first failure: 0 or 1.
int RunReset(const std::vector<int>& controllers, bool confirmed);

}  // namespace quarnell
