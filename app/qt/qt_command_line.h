// The dialog programs' command lines: Qt's own options (-platform NAME,
// -display NAME, -style NAME, ...) are set apart from the program's, so the
// program's options, --help and --version included, are read and answered
// before any display is needed.
#pragma once

#include <string>
#include <vector>

#include "startup/exit_status.h"

namespace quarnell {

struct SplitArguments {
  std::vector<std::string> qt;   // the program's name, then Qt's options with their values
  std::vector<std::string> own;  // the program's name, then everything else
};

SplitArguments SplitQtArguments(int argc, char** argv);

// False when Qt would find nothing to show windows on: no X or Wayland
// display in the environment and no platform chosen (QT_QPA_PLATFORM or
// -platform). Qt itself would end the process with its own error then.
bool DisplayNamed(const SplitArguments& arguments);

// The dialog programs' own exit status, besides those all programs share
// (startup/exit_status.h).
constexpr int kExitNoDisplay = 69;  // no display to show the dialog on

// Holds argument strings as the argc/argv pair that C APIs take.
class ArgumentVector {
 public:
  explicit ArgumentVector(std::vector<std::string> arguments);
  int& argc() { return argc_; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
  int argc_;
};

}  // namespace quarnell
