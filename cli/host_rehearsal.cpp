#include "cli/host_rehearsal.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/backend_choice.h"
#include "app/machine_snapshot.h"
#include "cli/cli_verbs.h"
#include "cli/console_lines.h"

namespace quarnell {
namespace {

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void TakeCopyInChild(const std::string& root, const std::string& program, int out) {
  std::string problem;
  auto host = StartHost(root, problem);
  if (!problem.empty()) {
    PrintError("quarnell-cli: " + problem);
    _exit(kExitNoPermission);
  }
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  const MachineSnapshot snapshot = TakeMachineSnapshot(std::string("A copy of host ") + name + " for a rehearsal by " +
                                                       program + "; no firmware contents.");
  for (const std::string& note : snapshot.notes) PrintError("quarnell-cli: copy of the host: " + note);
  std::string error;
  const std::string text = SnapshotLabText(snapshot, error);
  if (text.empty()) {
    PrintError("quarnell-cli: copy of the host: " + error);
    _exit(1);
  }
  std::fflush(nullptr);
  _exit(WriteAll(out, text) ? 0 : 1);
}

}  // namespace

int CopyHostForRehearsal(const std::string& root, const std::string& program, std::string& labText) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    PrintError(std::string("quarnell-cli: cannot copy the host: ") + std::strerror(errno));
    return 1;
  }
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
    TakeCopyInChild(root, program, pipeEnds[1]);
  }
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
