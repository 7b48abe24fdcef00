// The exit statuses every program of the tool gives alike.
#pragma once

namespace quarnell {

constexpr int kExitUsage = 64;         // an unknown command, a bad option or value: nothing was sent
constexpr int kExitNoPermission = 77;  // on the host: no right to open the SCSI devices

}  // namespace quarnell
