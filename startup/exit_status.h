// The exit statuses every program of the tool gives alike.
#pragma once

#include <string>

namespace quarnell {

constexpr int kExitUsage = 64;         // an unknown command, a bad option or value: nothing was sent
constexpr int kExitDataRefused = 65;   // a file the run reads (lab file, lab state, recording) is no lab or state
constexpr int kExitNoInput = 66;       // a file the run reads is missing, unreadable or not a regular file
constexpr int kExitCannotCreate = 73;  // a file the run writes (history, lab state, recording) cannot be made
constexpr int kExitOutputLost = 74;    // the results or the answer could not be written to standard output
constexpr int kExitNoPermission = 77;  // on the host: no right to open the SCSI devices

// The status for a file the run reads that was refused: kExitNoInput when
// path names no readable regular file, kExitDataRefused when the file was
// there to read and its contents were refused.
int RefusedInputStatus(const std::string& path);

}  // namespace quarnell
