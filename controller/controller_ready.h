// Waiting for a controller to answer again after a reset: TEST UNIT READY,
// repeated until it ends GOOD. The unit attentions a reset raises are
// cleared along the way (each CHECK CONDITION with UNIT ATTENTION is one
// taken off), a device that is becoming ready (NOT READY) is asked again
// after a pause, and the wait is bounded.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "passthrough/scsi_records.h"

namespace quarnell {

struct ReadyWait {
  bool ready = false;
  int attempts = 0;
  int unitAttentionsCleared = 0;
  std::string lastAnswer;  // what the last TEST UNIT READY said, for a report
};

// progress, when given, is told the elapsed time before each attempt.
ReadyWait WaitUntilReady(const ScsiDevice* device, std::chrono::milliseconds limit,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(500),
                         const std::function<void(std::chrono::milliseconds elapsed)>& progress = nullptr);

}  // namespace quarnell
