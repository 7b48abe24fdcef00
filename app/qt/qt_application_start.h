// Starting Qt for a dialog program. Qt ends the process with an abort when
// the display it is pointed at does not answer (a stale DISPLAY, a
// WAYLAND_DISPLAY without Wayland support); the program says instead that
// the display cannot be reached, and exits with the no-display status.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QApplication>

#include "app/qt/qt_command_line.h"

namespace quarnell {

// Makes the application on the arguments (which must outlive it). When no
// display can be reached, says so on standard error as program, runs
// cleanup (files to remove, locks to let go) and exits kExitNoDisplay.
std::unique_ptr<QApplication> StartApplication(ArgumentVector& arguments, const std::string& program,
                                               std::function<void()> cleanup = {});

// The line that says so: the display variables that are set and what Qt
// found wrong with them.
std::string UnreachableDisplayText(const std::string& program, const std::string& qtSaid);

}  // namespace quarnell
