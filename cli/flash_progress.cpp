#include "cli/flash_progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/console_lines.h"
#include "os/os_process.h"

namespace quarnell {

ConsoleFlashProgress::ConsoleFlashProgress(int controllerNumber)
    : number_(controllerNumber), terminal_(os::IsTerminal(os::kStandardError)) {}

ConsoleFlashProgress::~ConsoleFlashProgress() {
  if (barShown_) EndChatterLine();
}

void ConsoleFlashProgress::OnBlock(std::uint32_t k, std::uint32_t n) {
  if (!terminal_) {
    std::fprintf(ChatterStream(), "Controller #%d: block %u of %u\n", number_, k, n);
    FlushChatter();
    return;
  }
  // The bar takes what the terminal's width leaves beside the texts, up to
  // 30 columns; too narrow a terminal shows the controller and the counts
  // alone, and one narrower still the counts in their shortest form.
  const std::string head = "Controller #" + std::to_string(number_);
  const std::string tail = " block " + std::to_string(k) + " of " + std::to_string(n);
  const std::size_t room = ChatterColumns() - 1;
  const std::size_t around = head.size() + tail.size() + 3;  // " [" and "]"
  const std::size_t width = room > around ? std::min<std::size_t>(room - around, 30) : 0;
  const std::string counts = "#" + std::to_string(number_) + tail;
  if (counts.size() > room) {
    DrawProgressLine("#" + std::to_string(number_) + " " + std::to_string(k) + "/" + std::to_string(n));
  } else if (width < 5) {
    DrawProgressLine(counts);
  } else {
    const std::size_t filled = n == 0 ? 0 : (std::size_t{k} * width) / n;
    DrawProgressLine(head + " [" + std::string(filled, '#') + std::string(width - filled, ' ') + "]" + tail);
  }
  barShown_ = true;
}

void ConsoleFlashProgress::OnRestart() {
  std::fprintf(ChatterStream(), "Controller #%d asked to restart the download from block 1\n", number_);
  FlushChatter();
}

}  // namespace quarnell
