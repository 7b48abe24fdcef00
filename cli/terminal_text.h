// Text from devices (inquiry text, serial numbers, parameter text, registry
// and DOS names) shown on a terminal: control characters are written as
// \xNN, so that a device cannot move the cursor, clear the screen or
// retitle the terminal through the tool's output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quarnell {

// Every control character (0x00-0x1F, 0x7F) as \xNN.
std::string EscapeControls(std::string_view text);

// While it lives, what is printed through stdout (printf, puts) has every
// control character but the line end escaped: for the device layers'
// print-outs, which carry device texts as they came.
class EscapedStdout {
 public:
  EscapedStdout();
  ~EscapedStdout();
  EscapedStdout(const EscapedStdout&) = delete;
  EscapedStdout& operator=(const EscapedStdout&) = delete;

 private:
  std::FILE* saved_;
};

}  // namespace quarnell
