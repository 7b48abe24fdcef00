#include "startup/answer_written.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "startup/exit_status.h"

namespace quarnell {

int AnswerWritten(const std::string& program, int status) {
  std::cout.flush();
  const bool written = !std::cout.fail() && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (written || status != 0) return status;
  const int why = errno;
  std::cerr << program << ": the answer could not be written to standard output";
  if (why != 0) std::cerr << " (" << std::strerror(why) << ")";
  std::cerr << '\n';
  return kExitOutputLost;
}

}  // namespace quarnell
