// What a flash, reset or update run did to each controller it was given:
// flashed, reset or updated, failed with its result and reason, or not
// attempted because an earlier controller failed. Rendered as a summary for
// people and as JSON, one object a controller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/controller_entry.h"
#include "app/controller_jobs.h"
#include "controller/controller_ready.h"
#include "passthrough/scsi_records.h"

namespace quarnell {

enum class RunAction { Flash, Reset, Update };
// Declined: the operator (or a missing terminal) said no before anything was sent.
enum class RunState { Done, Failed, NotAttempted, Declined };

struct ControllerRun {
  JobController controller;            // number as 'list' shows it, device, port
  RunState state = RunState::NotAttempted;
  int result = -1;                     // a FlashResult, 0/1 for a reset, the exit status for an update
  std::string resultText;              // the run's own text for that result
  std::optional<std::string> reason;   // why it failed (the image's fault, the device's refusal, no answer), when known
  nlohmann::json failure;              // the refusal as a record (null when none)
  std::uint32_t blocksSent = 0;        // flash and update: blocks the controller took
  double elapsedMs = 0;
  // update: the identity before the flash and after the controller came back.
  ControllerIdentity before, after;
  ReadyWait ready;
};

// The runs the plan names, none attempted yet.
std::vector<ControllerRun> PlanRuns(const std::vector<JobController>& plan);
// Takes a flash's or reset's outcome into its run.
void TakeOutcome(ControllerRun& run, const ControllerOutcome& outcome);

// One line a controller: "#2 flashed", "#3 failed: <text> (<reason>)",
// "#4 not attempted", "#5 declined"; an update adds its firmware texts
// before and after.
std::string FormatRunSummary(const std::vector<ControllerRun>& runs, RunAction action);
// rehearsal: an update on a copy of the machine, which its JSON says.
nlohmann::json RunJson(const std::vector<ControllerRun>& runs, RunAction action, bool rehearsal = false);

// Vendor, product and revision from a device's inquiry data, each trimmed;
// empty when the data is too short.
struct InquiryFields {
  std::string vendor, product, revision;
};
InquiryFields SplitInquiry(const ScsiDevice& device);

}  // namespace quarnell
