#include "cli/flash_progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/console_lines.h"

namespace quarnell {

ConsoleFlashProgress::ConsoleFlashProgress(int controllerNumber)
    : number_(controllerNumber), terminal_(isatty(STDERR_FILENO) != 0) {}

ConsoleFlashProgress::~ConsoleFlashProgress() {
  if (barShown_) EndChatterLine();
}

void ConsoleFlashProgress::OnBlock(std::uint32_t k, std::uint32_t n) {
  if (!terminal_) {
    std::fprintf(ChatterStream(), "Controller #%d: block %u of %u\n", number_, k, n);
    std::fflush(ChatterStream());
    return;
  }
  constexpr std::uint32_t kWidth = 30;
  const std::uint32_t filled = n == 0 ? 0 : (k * kWidth) / n;
  DrawProgressLine("Controller #" + std::to_string(number_) + " [" + std::string(filled, '#') +
                   std::string(kWidth - filled, ' ') + "] block " + std::to_string(k) + " of " + std::to_string(n));
  barShown_ = true;
}

void ConsoleFlashProgress::OnRestart() {
  std::fprintf(ChatterStream(), "Controller #%d asked to restart the download from block 1\n", number_);
  std::fflush(ChatterStream());
}

}  // namespace quarnell
