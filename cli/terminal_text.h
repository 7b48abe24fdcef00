// Text from devices (inquiry text, serial numbers, parameter text, registry
// and DOS names) shown on a terminal: control characters (C0 and C1) are
// written as \xNN, so that a device cannot move the cursor, clear the screen or
// retitle the terminal through the tool's output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quarnell {
namespace os {
struct OutputFilter;
}

// Every control character as \xNN, a byte each: C0 (0x00-0x1F), DEL (0x7F),
// the C1 controls U+0080-U+009F in UTF-8 (C2 80 to C2 9F), and every byte
// that is part of no valid UTF-8 sequence (a raw 0x9B would be CSI to an
// 8-bit terminal). Other UTF-8 characters are kept.
std::string EscapeControls(std::string_view text);

// JSON text (valid UTF-8, as the dumps write it) with the C1 controls
// written as \u0080-\u009f, the same strings to a parser; C0 controls are
// escaped by JSON itself.
std::string EscapeC1InJson(std::string_view json);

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
  os::OutputFilter* filter_ = nullptr;
  void* state_;  // the escaping's own state
};

}  // namespace quarnell
