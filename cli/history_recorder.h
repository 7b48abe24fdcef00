// Records a CLI flash or reset run in the history: a row started (with the
// controller's identity and parameter text read first) before anything is
// sent to a controller, and completed with the outcome and the parameter
// text read again after it. Does nothing without a history.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/image_digest.h"
#include "app/run_history.h"
#include "cli/run_report.h"

namespace quarnell {

class HistoryRecorder {
 public:
  HistoryRecorder(RunHistory* history, std::string action, std::optional<FileDigest> image = std::nullopt)
      : history_(history), action_(std::move(action)), image_(std::move(image)) {}
  void Starting(const ControllerRun& run);
  void Done(const ControllerRun& run);

 private:
  RunHistory* history_;
  std::string action_;
  std::optional<FileDigest> image_;
  std::map<int, std::int64_t> rows_;  // controller number -> its row
};

}  // namespace quarnell
