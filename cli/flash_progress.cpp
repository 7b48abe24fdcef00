#include "cli/flash_progress.h"

#include <unistd.h>

#include <string>

namespace quarnell {

ConsoleFlashProgress::ConsoleFlashProgress(int controllerNumber, std::FILE* out)
    : number_(controllerNumber), out_(out), terminal_(isatty(fileno(out)) != 0) {}

ConsoleFlashProgress::~ConsoleFlashProgress() {
  if (barShown_) std::fputc('\n', out_);
}

void ConsoleFlashProgress::OnBlock(std::uint32_t k, std::uint32_t n) {
  if (!terminal_) {
    std::fprintf(out_, "Controller #%d: block %u of %u\n", number_, k, n);
    return;
  }
  constexpr std::uint32_t kWidth = 30;
  const std::uint32_t filled = n == 0 ? 0 : (k * kWidth) / n;
  std::fprintf(out_, "\rController #%d [%s%s] block %u of %u", number_, std::string(filled, '#').c_str(),
               std::string(kWidth - filled, ' ').c_str(), k, n);
  std::fflush(out_);
  barShown_ = true;
}

void ConsoleFlashProgress::OnRestart() {
  if (barShown_) std::fputc('\n', out_);
  barShown_ = false;
  std::fprintf(out_, "Controller #%d asked to restart the download from block 1\n", number_);
}

}  // namespace quarnell
