// The help and the version are a program's answer on standard output like
// any other result: one that was taken only in part (a full disk, a closed
// pipe) is an error of its own, so that a script or a manual page made from
// it notices.
#pragma once

#include <string>

namespace quarnell {

// Flushes standard output (the C and the C++ stream). Returns status when
// everything was written or status already says a fault; else says on
// standard error that program's answer was lost, with the system's reason
// when the failed write gave one (clear errno before writing the answer),
// and returns kExitOutputLost.
int AnswerWritten(const std::string& program, int status);

}  // namespace quarnell
