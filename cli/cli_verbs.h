// The verbs of quarnell-cli, each on the installed backend. Each returns the
// process exit status.
#pragma once

#include <string>
#include <vector>

#include "app/controller_jobs.h"
#include "startup/exit_status.h"

namespace quarnell {

class RunHistory;

// devices and list: a port could not be read, or (list) a controller
// refused one of its identity queries; each is named on standard error.
constexpr int kExitIncomplete = 1;
// --replay: the run asked the machine what the recording does not hold.
constexpr int kExitReplayDiverged = 65;
constexpr int kExitResetFailed = 1;
// reset and update: the operator declined the confirmation; nothing was sent.
constexpr int kExitCancelled = 6;
// A flash over several controllers that stopped after at least one of them
// committed the new firmware.
constexpr int kExitPartialFlash = 5;
// The run finished (its state saved, its history written) but its results
// could not be written to standard output: a closed pipe, a full disk.
constexpr int kExitResultsLost = 74;

int RunDevices(bool json);
int RunList(bool json);
// Flashes the controllers (numbers as the list shows them, serial numbers or
// identifiers; each controller once, whatever paths to it are named) in ascending
// order, stopping at the first result other than success; the exit status
// is that result, or kExitPartialFlash when controllers before the one that
// failed had committed the image. Ends with a summary of every controller.
// With a history, each controller's run is recorded there. readers, when
// given, makes what each flash reads the image through (a lab's image fault).
// model: the controller model the image is for (--model), empty when not
// named; controllers of another model, or of several models when none is
// named, are refused before anything is sent (cli/image_model.h).
int RunFlash(const std::string& image, const std::string& model, const std::vector<std::string>& controllers,
             bool json, RunHistory* history, const ImageReaderFactory& readers = {});
// Resets the controllers in ascending order after naming them and asking
// (unless confirmed), stopping at the first failure.
int RunReset(const std::vector<std::string>& controllers, bool confirmed, bool json, RunHistory* history);

}  // namespace quarnell
