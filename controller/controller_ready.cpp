/*
 * Polls a device with TEST UNIT READY until one ends GOOD, the limit passes or the stop check says
 * to quit. Each round tests the limit and the stop check, reports progress, sends one command and
 * sorts its answer into the ReadyWait record. Any answer but GOOD leads to another round, at once
 * or after a growing pause.
 */
#include "controller/controller_ready.h"

#include <algorithm>
#include <thread>

#include "passthrough/pass_through_request.h"
#include "passthrough/request_result.h"

namespace quarnell {
namespace {

constexpr std::uint32_t kReadyTimeout = 10;  // seconds a TEST UNIT READY may take

// The sense key of fixed or descriptor-format sense; -1 without one.
int SenseKey(const PassThroughRequest& r) {
  const auto sense = SenseOf(r);
  return sense ? sense->key : -1;
}

}  // namespace

ReadyWait WaitUntilReady(const ScsiDevice* device, std::chrono::milliseconds limit, std::chrono::milliseconds pause,
                         const std::function<void(std::chrono::milliseconds)>& progress,
                         const std::function<bool()>& stop) {
  using Clock = std::chrono::steady_clock;
  ReadyWait wait;
  const auto start = Clock::now();
  const auto elapsedNow = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start); };
  const std::uint8_t cdb[16] = {};  // TEST UNIT READY
  std::chrono::milliseconds nextPause = pause;
  while (true) {
    const auto elapsed = elapsedNow();
    if (elapsed > limit) return wait;
    if (stop && stop()) {
      wait.stopped = true;
      return wait;
    }
    if (progress) progress(elapsed);
    PassThroughRequest* request = nullptr;
    const bool sent = ExecuteNoDataCommand(cdb, &request, device, kReadyTimeout);
    ++wait.attempts;
    bool atOnce = false;
    const RequestResult result = ResultOf(sent, request);
    if (result == RequestResult::CallFailed) {
      wait.lastAnswer = "the call failed";
    } else if (result == RequestResult::Good) {
      wait.ready = true;
      wait.lastAnswer = "GOOD";
      FreeRequest(request);
      return wait;
    } else if (result == RequestResult::CheckCondition && SenseKey(*request) == kSenseKeyUnitAttention) {
      ++wait.unitAttentionsCleared;
      wait.lastAnswer = "UNIT ATTENTION";
      // The count already includes this answer, so the eighth still skips the pause and the ninth
      // waits.
      atOnce = wait.unitAttentionsCleared <= kUnitAttentionsAtOnce;  // one taken off; ask again at once
    } else if (result == RequestResult::CheckCondition && SenseKey(*request) == kSenseKeyNotReady) {
      wait.lastAnswer = "NOT READY";
    } else {
      wait.lastAnswer = "status " + std::to_string(StatusOf(sent, request));
    }
    FreeRequest(request);
    if (atOnce) continue;
    // The pause, in slices short enough to notice a stop; never past the limit.
    const auto until = Clock::now() + std::min(nextPause, limit - elapsedNow() + std::chrono::milliseconds(1));
    // A stop seen here only ends the pause; the next round asks again and sets stopped, so the
    // check must keep answering true.
    while (Clock::now() < until && !(stop && stop()))
      std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(100)));
    // From 500 ms the pauses run 500, 1000, 2000, 4000, 5000; a starting pause above 5000 stays as
    // it is.
    nextPause = std::min(nextPause * 2, std::max(pause, kLongestReadyPause));
  }
}

}  // namespace quarnell
