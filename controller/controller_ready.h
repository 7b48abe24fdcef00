// Waiting for a controller to answer again after a reset: TEST UNIT READY,
// repeated until it ends GOOD. The unit attentions a reset raises are
// cleared along the way (each CHECK CONDITION with UNIT ATTENTION is one
// taken off), the first kUnitAttentionsAtOnce of them asked again at once;
// any other answer, and every unit attention after those, is asked again
// after a pause that doubles each time up to kLongestReadyPause. The wait is
// bounded by its limit, and a stop check ends it early.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "passthrough/scsi_records.h"

namespace quarnell {

// Unit attentions cleared back to back before the wait paces itself: a
// reset raises a few, a controller that raises them without end must not
// be flooded with commands.
constexpr int kUnitAttentionsAtOnce = 8;
constexpr std::chrono::milliseconds kLongestReadyPause{5000};

struct ReadyWait {
  bool ready = false;
  int attempts = 0;
  int unitAttentionsCleared = 0;
  std::string lastAnswer;  // what the last TEST UNIT READY said, for a report
  bool stopped = false;    // the stop check ended the wait
};

// progress, when given, is told the elapsed time before each attempt; stop,
// when given, is asked before each attempt and during pauses.
ReadyWait WaitUntilReady(const ScsiDevice* device, std::chrono::milliseconds limit,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(500),
                         const std::function<void(std::chrono::milliseconds elapsed)>& progress = nullptr,
                         const std::function<bool()>& stop = nullptr);

}  // namespace quarnell
