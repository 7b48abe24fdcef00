#include "controller/controller_ready.h"

#include <algorithm>
#include <thread>

#include "passthrough/pass_through_request.h"
#include "passthrough/sense_text.h"

namespace quarnell {
namespace {

constexpr std::uint32_t kReadyTimeout = 10;  // seconds a TEST UNIT READY may take

// The sense key of fixed or descriptor-format sense; -1 without one.
int SenseKey(const PassThroughRequest& r) {
  const auto sense = ParseSense(r.SenseBuf, std::min<std::size_t>(r.Spt.SenseInfoLength, kSenseAreaSize));
  return sense ? sense->key : -1;
}

}  // namespace

ReadyWait WaitUntilReady(const ScsiDevice* device, std::chrono::milliseconds limit, std::chrono::milliseconds pause,
                         const std::function<void(std::chrono::milliseconds)>& progress) {
  using Clock = std::chrono::steady_clock;
  ReadyWait wait;
  const auto start = Clock::now();
  const std::uint8_t cdb[16] = {};  // TEST UNIT READY
  while (true) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (elapsed > limit) return wait;
    if (progress) progress(elapsed);
    PassThroughRequest* request = nullptr;
    const bool sent = ExecuteNoDataCommand(cdb, &request, device, kReadyTimeout);
    ++wait.attempts;
    bool again = true;
    if (!sent || request == nullptr) {
      wait.lastAnswer = "the call failed";
    } else if (request->Spt.ScsiStatus == kStatusGood) {
      wait.ready = true;
      wait.lastAnswer = "GOOD";
      again = false;
    } else if (request->Spt.ScsiStatus == kStatusCheckCondition && SenseKey(*request) == kSenseKeyUnitAttention) {
      ++wait.unitAttentionsCleared;
      wait.lastAnswer = "UNIT ATTENTION";
      FreeRequest(request);
      continue;  // one attention taken off; ask again at once
    } else if (request->Spt.ScsiStatus == kStatusCheckCondition && SenseKey(*request) == kSenseKeyNotReady) {
      wait.lastAnswer = "NOT READY";
    } else {
      wait.lastAnswer = "status " + std::to_string(request->Spt.ScsiStatus);
    }
    FreeRequest(request);
    if (!again) return wait;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace quarnell
