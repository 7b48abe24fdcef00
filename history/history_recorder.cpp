/*
 * Writes one history row per controller run in two steps. Starting reads the controller's identity
 * and opens the row; Done completes it with the outcome. The rows_ map joins the two by controller
 * number, so Done does nothing for a controller whose row was never opened. Write failures go to
 * the error callback and are not returned.
 */
#include "history/history_recorder.h"

#include "app/controller_entry.h"
#include "controller/firmware_flash.h"

namespace quarnell {

RecordedOutcome RecordedOf(const ControllerOutcome& outcome) {
  RecordedOutcome recorded;
  recorded.succeeded = outcome.succeeded;
  recorded.result = outcome.result;
  recorded.resultText = outcome.resultText;
  recorded.reason = OutcomeReason(outcome);
  recorded.blocksSent = outcome.blocksSent;
  recorded.elapsedMs = outcome.elapsedMs;
  // An empty digest is left unset, so Done keeps the one the row started with.
  if (!outcome.sentSha256.empty()) recorded.sentSha256 = outcome.sentSha256;
  return recorded;
}

void HistoryRecorder::Report(const std::string& text) const {
  if (onError_) onError_(text);
}

void HistoryRecorder::Starting(const JobController& controller) {
  // A row left open by an earlier run of this controller is never completed
  // with this run's outcome.
  rows_.erase(controller.number);
  if (history_ == nullptr || controller.device == nullptr) return;
  const ScsiDevice& device = *controller.device;
  const ControllerIdentity identity = QueryControllerIdentity(device);
  HistoryStart start;
  start.action = action_;
  start.face = face_;
  start.controller.serial = identity.serial;
  start.controller.identifier = identity.identifier;
  start.controller.inquiryText = device.InquiryText != nullptr ? device.InquiryText : "";
  start.controller.port = controller.port;
  start.controller.pathId = device.PathId;
  start.controller.targetId = device.TargetId;
  start.controller.lun = device.Lun;
  if (image_) {
    start.imageSize = image_->size;
    start.imageSha256 = image_->sha256;
  }
  start.parameterBefore = identity.parameterText;
  std::string error;
  // Only a row that was really written is remembered; after a failure the later Done finds nothing
  // to complete.
  if (const auto id = history_->Start(start, error))
    rows_[controller.number] = OpenRow{*id, controller.device, start.imageSha256};
  else
    Report("cannot record controller #" + std::to_string(controller.number) + " in the history: " + error);
}

void HistoryRecorder::Done(int number, const RecordedOutcome& outcome) {
  const auto found = rows_.find(number);
  if (history_ == nullptr || found == rows_.end()) return;
  // Copied out because the erase below invalidates found.
  const OpenRow row = found->second;
  rows_.erase(found);
  HistoryFinish finish;
  finish.succeeded = outcome.succeeded;
  finish.result = outcome.result;
  finish.resultText = outcome.resultText;
  finish.reason = outcome.reason;
  if (action_ != "reset") finish.blocksSent = outcome.blocksSent;
  finish.durationMs = outcome.elapsedMs;
  // A row started without a digest also differs from a sent one, so it gets its digest and size
  // here.
  if (action_ != "reset" && outcome.sentSha256 && outcome.sentSha256 != row.sha256) {
    // The file changed between the digest taken here and the flash's own
    // reading of it: the row names the image that went out.
    finish.imageSha256 = outcome.sentSha256;
    // Widened before multiplying, so the product is not cut to 32 bits.
    finish.imageSize = std::uint64_t{outcome.blocksSent} * kFirmwareBlockSize;
  }
  // A run that read the parameter text itself is taken at its word, even if it got none. Otherwise
  // the device is queried again, so the pointer kept since Starting must still be valid.
  finish.parameterAfter =
      outcome.parameterAfterRead ? outcome.parameterAfter : QueryControllerIdentity(*row.device).parameterText;
  std::string error;
  if (!history_->Finish(row.id, finish, error))
    Report("cannot complete controller #" + std::to_string(number) + "'s history row: " + error);
}

}  // namespace quarnell
