/*
 * Writes each controller's history row in two steps that share rows_, the map from controller
 * number to row id. Starting must run first, while the controller still has its old parameter
 * text; Done finds the row by the same number and completes it. A write the history refuses is
 * printed and not reported to the caller, so it does not stop the run.
 */
#include "cli/history_recorder.h"

#include "app/controller_entry.h"
#include "cli/console_lines.h"

namespace quarnell {

void HistoryRecorder::Starting(const ControllerRun& run) {
  if (history_ == nullptr || run.device == nullptr) return;
  const ControllerIdentity identity = QueryControllerIdentity(*run.device);
  HistoryStart start;
  start.action = action_;
  start.face = "cli";
  start.controller.serial = identity.serial;
  start.controller.identifier = identity.identifier;
  start.controller.inquiryText = run.device->InquiryText != nullptr ? run.device->InquiryText : "";
  start.controller.port = run.port;
  start.controller.pathId = run.device->PathId;
  start.controller.targetId = run.device->TargetId;
  start.controller.lun = run.device->Lun;
  if (image_) {
    start.imageSize = image_->size;
    start.imageSha256 = image_->sha256;
  }
  start.parameterBefore = identity.parameterText;
  std::string error;
  // Only a row that was made is remembered; without one, Done returns early for that controller.
  if (const auto id = history_->Start(start, error))
    rows_[run.number] = *id;
  else
    PrintError("quarnell-cli: cannot record controller #" + std::to_string(run.number) + " in the history: " + error);
}

void HistoryRecorder::Done(const ControllerRun& run) {
  const auto row = rows_.find(run.number);
  if (history_ == nullptr || row == rows_.end()) return;
  HistoryFinish finish;
  finish.succeeded = run.state == RunState::Done;
  finish.result = run.result;
  finish.resultText = run.resultText;
  finish.reason = run.reason;
  // Left unset for a reset, so that the row holds no count instead of a 0.
  if (action_ != "reset") finish.blocksSent = run.blocksSent;
  finish.durationMs = run.elapsedMs;
  if (run.device != nullptr) finish.parameterAfter = QueryControllerIdentity(*run.device).parameterText;
  std::string error;
  if (!history_->Finish(row->second, finish, error))
    PrintError("quarnell-cli: cannot complete controller #" + std::to_string(run.number) + "'s history row: " + error);
}

}  // namespace quarnell
