// Progress of a flash run on the console: a bar redrawn in place on a
// terminal, plain lines otherwise. Written to standard error, which leaves
// standard output to the run's own messages.
#pragma once

#include <cstdio>

#include "controller/firmware_flash.h"

namespace quarnell {

class ConsoleFlashProgress : public FlashObserver {
 public:
  ConsoleFlashProgress(int controllerNumber, std::FILE* out);
  ~ConsoleFlashProgress() override;
  void OnBlock(std::uint32_t k, std::uint32_t n) override;
  void OnRestart() override;

 private:
  int number_;
  std::FILE* out_;
  bool terminal_;
  bool barShown_ = false;
};

}  // namespace quarnell
