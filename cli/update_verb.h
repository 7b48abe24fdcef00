// quarnell-cli update: for each controller, read its identity and parameter
// text, flash the image, reset it, wait until it answers TEST UNIT READY
// again, read them again, and report before and after. A controller that
// does not come back, or comes back with the same firmware text, is a
// failure of its own. The controllers are named and the operator asked
// first, as for reset, unless confirmed (or a rehearsal, which resets only a
// copy); a refusal sends nothing and exits 6. The image is bound to the
// model --model names: a controller of another model is refused before
// anything is sent (exit 2).

#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/controller_jobs.h"

namespace quarnell {

class RunHistory;

constexpr int kExitUpdateResetFailed = 9;
constexpr int kExitNotBack = 7;      // the controller did not answer again in time
constexpr int kExitUnchanged = 8;    // it came back with the firmware text it had

struct UpdateOptions {
  bool json = false;
  bool confirmed = false;  // -y: no question
  bool rehearsal = false;  // --dry-run: on a copy of the machine; said in the JSON
  std::chrono::seconds wait{120};
  ImageReaderFactory readers;  // how each flash reads the image (the file itself when empty), as for flash
  std::string model;           // the controller model the image is for (--model); others are refused
};

int RunUpdate(const std::string& image, const std::vector<std::string>& controllers, RunHistory* history,
              const UpdateOptions& options);

}  // namespace quarnell
