// The question the verbs that reset controllers (reset, update) ask before
// they send anything: the controllers named one a line, then yes or no.
#pragma once

#include <string>
#include <vector>

#include "passthrough/scsi_records.h"

namespace quarnell {

// One controller as the question names it.
struct NamedController {
  int number = 0;
  int port = -1;
  const ScsiDevice* device = nullptr;
};

// "#1  QUANTEV QTV7300  serial SN-A  at 0:0:0:0": number, vendor and product
// with a space between, serial ("no serial" when it cannot be read) and
// address (port:path:target:LUN); control characters escaped.
std::string ControllerLine(const NamedController& controller);

enum class Consent { Given, Declined, NoTerminal };

// Names the controllers on standard error under heading and asks question
// there, reading the answer from standard input (one line of at most 64
// bytes; a longer one declines); only "y", "Y" or "yes" is a yes. When
// standard error is no terminal, the names and the question are shown on the
// terminal standard input is, where the answer is typed. Without a terminal
// on standard input nothing is asked (a script has to say -y): NoTerminal,
// and standard error says how to go on; the same when the question cannot be
// shown.
Consent AskBeforeReset(const std::string& heading, const std::vector<NamedController>& controllers,
                       const std::string& question);

}  // namespace quarnell
