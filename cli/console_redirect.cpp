/*
 * Points descriptor 1 at standard error and back again, flushing stdout before each switch so that
 * buffered text lands where it was meant to.
 */
#include "cli/console_redirect.h"

#include <unistd.h>

#include <cstdio>

namespace quarnell {

StdoutToStderr::StdoutToStderr() {
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  if (saved_ >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
}

StdoutToStderr::~StdoutToStderr() {
  std::fflush(stdout);
  if (saved_ >= 0) {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
}

}  // namespace quarnell
