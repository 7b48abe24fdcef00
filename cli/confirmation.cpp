#include "cli/confirmation.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "app/controller_entry.h"
#include "cli/console_lines.h"
#include "cli/run_report.h"
#include "startup/stop_signals.h"
#include "cli/terminal_text.h"
#include "os/os_process.h"

namespace quarnell {
namespace {

// The longest answer that is read; a longer line (or endless input) is no
// "yes".
constexpr std::size_t kMaxAnswerBytes = 64;

// One line from standard input, read a byte at a time up to the bound so
// that nothing past the answer is consumed and endless input cannot grow
// memory; none at end of input, on an error, on a stop signal, or past the
// bound.
std::optional<std::string> ReadAnswerLine() {
  std::string line;
  while (line.size() <= kMaxAnswerBytes) {
    char c;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR && StopSignal() == 0) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

}  // namespace

std::string ControllerLine(const NamedController& c) {
  const InquiryFields fields = SplitInquiry(*c.device);
  std::string name = fields.vendor;
  if (!name.empty() && !fields.product.empty()) name += ' ';
  name += fields.product;
  const ControllerIdentity identity = QueryControllerIdentity(*c.device);
  const std::string serial = identity.serial && !identity.serial->empty() ? "serial " + *identity.serial : "no serial";
  return EscapeControls("#" + std::to_string(c.number) + "  " + (name.empty() ? "(no inquiry text)" : name) + "  " +
                        serial + "  at " + std::to_string(c.port) + ":" + std::to_string(c.device->PathId) + ":" +
                        std::to_string(c.device->TargetId) + ":" + std::to_string(c.device->Lun));
}

namespace {

// Written out at once, whatever the stream's buffering.
void PutOnStandardError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Consent AskBeforeReset(const std::string& heading, const std::vector<NamedController>& controllers,
                       const std::string& question) {
  std::string names;
  for (const NamedController& c : controllers) names += "  " + ControllerLine(c) + "\n";
  EndChatterLine();
  PutOnStandardError(heading + "\n" + names);
  // The system's own test of a console: on Windows the C library takes any
  // character device for a terminal, NUL among them.
  if (!os::IsTerminal(os::kStandardInput)) {
    PutOnStandardError("quarnell-cli: no terminal to ask on; give -y (--yes) to go on without the question\n");
    return Consent::NoTerminal;
  }
  // The question is asked where it can be seen: on standard error when that
  // is a terminal, else on the terminal the answer is typed on (standard
  // error may go to a file or nowhere, and a question nobody sees must not
  // wait for its answer).
  const bool onStandardError = os::IsTerminal(os::kStandardError);
  const std::string ask = question + " [y/N] ";
  if (onStandardError) {
    PutOnStandardError(ask);
  } else if (!os::WriteToTerminalOf(os::kStandardInput, heading + "\n" + names + ask)) {
    PutOnStandardError(
        "quarnell-cli: the question cannot be shown on the terminal the answer would be typed on; give -y (--yes) "
        "to go on without the question\n");
    return Consent::NoTerminal;
  }
  const std::optional<std::string> answer = ReadAnswerLine();
  if (!answer) {
    if (onStandardError) PutOnStandardError("\n");
    else os::WriteToTerminalOf(os::kStandardInput, "\n");
    return Consent::Declined;
  }
  return *answer == "y" || *answer == "Y" || *answer == "yes" ? Consent::Given : Consent::Declined;
}

}  // namespace quarnell
