#include "startup/answer_written.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "startup/exit_status.h"

namespace quarnell {

// The standard C++ streams write through the C library's (they are kept in
// step with it), so a failed write through either shows on stdout.
int AnswerWritten(const std::string& program, int status) {
  const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (written || status != 0) return status;
  const int why = errno;
  std::string line = program + ": the answer could not be written to standard output";
  if (why != 0) line += std::string(" (") + std::strerror(why) + ")";
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return kExitOutputLost;
}

}  // namespace quarnell
