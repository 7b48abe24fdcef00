// Progress of a flash run on the console: a bar redrawn in place when
// standard error is a terminal, plain lines otherwise, on the chatter stream
// (so --quiet drops it).
#pragma once

#include <cstdint>

#include "controller/firmware_flash.h"

namespace quarnell {

class ConsoleFlashProgress : public FlashObserver {
 public:
  explicit ConsoleFlashProgress(int controllerNumber);
  ~ConsoleFlashProgress() override;
  ConsoleFlashProgress(const ConsoleFlashProgress&) = delete;
  ConsoleFlashProgress& operator=(const ConsoleFlashProgress&) = delete;
  void OnBlock(std::uint32_t k, std::uint32_t n) override;
  void OnRestart() override;

 private:
  int number_;
  bool terminal_;
  bool barShown_ = false;
};

}  // namespace quarnell
