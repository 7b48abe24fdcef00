// A second dialog on the same lab state waits for the first to close: the
// state is carried from one run to the next, so two runs on it at once
// would lose one's changes. A box says that it waits, so the operator is
// not left with no window at all, and Cancel gives up.
#pragma once

#include <string>

#include "app/qt/qt_stop_signals.h"
#include "startup/lab_state_file.h"

namespace quarnell {

// The box's text for the state at path.
std::string LabStateWaitText(const std::string& path);

// Waits, with the box up, until the lock of a state whose BeginOpen found
// it busy is taken: Held then; Busy when the operator gave up or a stop
// signal came (stop tells it); Failed, with error set, when the lock cannot
// be taken. Needs the QApplication.
LabStateFile::Lock WaitForLabStateInBox(LabStateFile& state, StopSignalNotice& stop, std::string& error);

}  // namespace quarnell
