/*
 * Runs the snapshot verb in a forked child and collects its standard output through a pipe.
 * StartHost is called in the child alone; the parent only reads the text until the pipe ends, then
 * reaps the child and passes its exit status on.
 */
#include "cli/host_rehearsal.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "startup/backend_choice.h"
#include "cli/cli_verbs.h"
#include "cli/console_lines.h"
#include "cli/snapshot_verb.h"

namespace quarnell {
namespace {

// The child: the snapshot verb itself, its standard output the pipe.
[[noreturn]] void TakeCopyInChild(const std::string& root, const std::string& source, const std::string& program,
                                  int out) {
  std::string problem;
  auto host = StartHost(root, problem);
  if (!problem.empty()) {
    PrintError("quarnell-cli: " + problem);
    _exit(kExitNoPermission);
  }
  if (dup2(out, STDOUT_FILENO) < 0) _exit(1);
  close(out);
  const int status = RunSnapshot(source, program);
  // _exit does not flush stdio, so the end of the snapshot could be lost without this.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

int CopyHostForRehearsal(const std::string& root, const std::string& source, const std::string& program,
                         std::string& labText) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    PrintError(std::string("quarnell-cli: cannot copy the host: ") + std::strerror(errno));
    return 1;
  }
  // Text still buffered at the fork would be copied into the child, whose own flush would send it
  // into the lab text.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    PrintError(std::string("quarnell-cli: cannot copy the host: ") + std::strerror(errno));
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return 1;
  }
  if (child == 0) {
    close(pipeEnds[0]);
    TakeCopyInChild(root, source, program, pipeEnds[1]);
  }
  // With this end open in the parent, the read below would never see the end of the pipe.
  close(pipeEnds[1]);
  labText.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    labText.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeEnds[0]);
  // The child is waited for only after the pipe is drained: one blocked on a full pipe would never
  // exit.
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) {
    PrintError("quarnell-cli: the copy of the host did not finish");
    return 1;
  }
  return WEXITSTATUS(status);
}

}  // namespace quarnell
