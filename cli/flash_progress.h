// Progress of a flash run on the console: a bar redrawn in place when
// standard error is a terminal, plain lines otherwise, on the chatter stream
// (so --quiet drops it). It also counts the blocks the controller took.
#pragma once

#include <cstdint>
#include <memory>

#include "controller/firmware_flash.h"

namespace quarnell {

class ConsoleFlashProgress : public FlashObserver {
 public:
  // blocksTaken, when given, is kept at the number of blocks the controller
  // took with GOOD status. A stop signal stops the download (StopRequested).
  ConsoleFlashProgress(int controllerNumber, std::shared_ptr<std::uint32_t> blocksTaken = nullptr);
  ~ConsoleFlashProgress() override;
  void OnBlock(std::uint32_t k, std::uint32_t n) override;
  void OnTaken(std::uint32_t k) override;
  void OnRestart() override;
  bool StopRequested() override;

 private:
  int number_;
  bool terminal_;
  bool barShown_ = false;
  std::shared_ptr<std::uint32_t> blocksTaken_;
};

}  // namespace quarnell
