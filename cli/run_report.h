// What a flash or reset run did to each controller it was given: flashed (or
// reset), failed with its result and reason, or not attempted because an
// earlier controller failed. Rendered as a summary for people and as JSON,
// one object a controller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "passthrough/scsi_records.h"

namespace quarnell {

// Declined: the operator (or a missing terminal) said no before anything was sent.
enum class RunState { Done, Failed, NotAttempted, Declined };

struct ControllerRun {
  int number = 0;                      // as 'list' shows it
  const ScsiDevice* device = nullptr;
  int port = -1;
  RunState state = RunState::NotAttempted;
  int result = -1;                     // a FlashResult, or 0/1 for a reset
  std::string resultText;              // the run's own text for that result
  std::optional<std::string> reason;   // why the device refused, when known
  nlohmann::json failure;              // the refusal as a record (null when none)
  std::uint32_t blocksSent = 0;        // flash only: blocks the controller took
  double elapsedMs = 0;
};

// One line a controller: "#2 flashed", "#3 failed: <text> (<reason>)",
// "#4 not attempted". verbDone is "flashed" or "reset".
std::string FormatRunSummary(const std::vector<ControllerRun>& runs, const char* verbDone);
nlohmann::json RunJson(const std::vector<ControllerRun>& runs, bool flash);

// Vendor, product and revision from a device's inquiry data, each trimmed;
// empty when the data is too short.
struct InquiryFields {
  std::string vendor, product, revision;
};
InquiryFields SplitInquiry(const ScsiDevice& device);

}  // namespace quarnell
