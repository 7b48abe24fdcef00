// A second dialog on the same lab state waits for the first to close: the
// state is carried from one run to the next, so two runs on it at once
// would lose one's changes. A box says that it waits, so the operator is
// not left with no window at all, and Cancel gives up.
#pragma once

#include <string>

#include "startup/lab_state_file.h"

namespace quarnell {

// The box's text for the state at path.
std::string LabStateWaitText(const std::string& path);

// Waits, with the box up, until the lock of a state whose BeginOpen found
// it busy is taken: Held then; Busy when the operator gave up; Failed, with
// error set, when the lock cannot be taken. Needs the QApplication.
LabStateFile::Lock WaitForLabStateInBox(LabStateFile& state, std::string& error);

}  // namespace quarnell
