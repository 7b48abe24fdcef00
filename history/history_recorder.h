// Records flash, reset and update runs in the history, for either face: a row
// started (with the controller's identity and parameter text read first)
// before anything is sent to a controller, and completed with the outcome
// and the parameter text read again after it. Does nothing without a
// history. A row that cannot be written is told to the caller through the
// error callback; it never changes the run's outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/controller_jobs.h"
#include "history/image_digest.h"
#include "history/run_history.h"
#include "passthrough/scsi_records.h"

namespace quarnell {

// How the run on one controller ended.
struct RecordedOutcome {
  bool succeeded = false;
  int result = -1;                     // a FlashResult, or 0/1 for a reset
  std::string resultText;
  std::optional<std::string> reason;   // why it failed (the image's fault or the device's refusal), when known
  std::uint32_t blocksSent = 0;        // flash only
  double elapsedMs = 0;
  // The SHA-256 of the bytes that went out, when every block did; it
  // replaces the image's digest taken at the start when the two differ.
  std::optional<std::string> sentSha256;
  // The parameter text after the run, when the run read it itself (an
  // update); otherwise the recorder reads it.
  bool parameterAfterRead = false;
  std::optional<std::string> parameterAfter;
};

// A flash's or reset's outcome as the history records it.
RecordedOutcome RecordedOf(const ControllerOutcome& outcome);

class HistoryRecorder {
 public:
  using ErrorSink = std::function<void(const std::string& text)>;
  // action: "flash", "reset" or "update"; face: "cli" or "dialog". onError is told,
  // e.g. "cannot record controller #2 in the history: <why>".
  HistoryRecorder(RunHistory* history, std::string action, std::string face,
                  std::optional<FileDigest> image, ErrorSink onError)
      : history_(history),
        action_(std::move(action)),
        face_(std::move(face)),
        image_(std::move(image)),
        onError_(std::move(onError)) {}
  // The image the next runs flash (none: not known or not readable).
  void SetImage(std::optional<FileDigest> image) { image_ = std::move(image); }
  void Starting(const JobController& controller);
  void Done(int number, const RecordedOutcome& outcome);

 private:
  struct OpenRow {
    std::int64_t id = 0;
    const ScsiDevice* device = nullptr;
    std::optional<std::string> sha256;  // the image's digest the row started with
  };
  void Report(const std::string& text) const;

  RunHistory* history_;
  std::string action_, face_;
  std::optional<FileDigest> image_;
  ErrorSink onError_;
  std::map<int, OpenRow> rows_;  // controller number -> its row, until it is completed
};

}  // namespace quarnell
