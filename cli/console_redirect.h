// Sends standard output to standard error for a while, so that the progress
// lines the device layers print never mix with a report on standard output.
#pragma once

namespace quarnell {

class StdoutToStderr {
 public:
  StdoutToStderr();
  ~StdoutToStderr();
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

 private:
  int saved_;
};

}  // namespace quarnell
