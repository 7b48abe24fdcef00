// Downloading a firmware image into an array controller, committing it to
// flash, and resetting the controller so the new image takes effect.
#pragma once

#include <cstdint>
#include <string>

#include "controller/image_reader.h"
#include "passthrough/scsi_records.h"
#include "passthrough/vendor_command.h"

namespace quarnell {

// The result of one flash run.
enum FlashResult : int {
  FlashSucceeded = 0,       // downloaded whole and committed
  FlashOpenFailed = 1,      // the image cannot be opened; nothing was sent
  FlashInvalidFile = 2,     // not a usable image; nothing was sent
  FlashDownloadFailed = 3,  // the download did not complete; no commit was sent
  FlashCommitFailed = 4,    // the commit failed
};

constexpr std::uint32_t kImageSizeUnit = 65536;
// Blocks of kFirmwareBlockSize (32 KB) in the largest image: 127 x 64 KB.
// The count travels in one byte of the download CDB.
constexpr std::uint32_t kMaxFirmwareBlocks = 254;
constexpr std::uint32_t kFlashCommandTimeout = 300;  // seconds
constexpr std::uint32_t kResetTimeout = 10;          // seconds

// Told about a run's progress; front ends may show it, the dialog logic need not.
class FlashObserver {
 public:
  virtual ~FlashObserver() = default;
  // Block k of n is about to be sent (k counts from 1).
  virtual void OnBlock(std::uint32_t k, std::uint32_t n) = 0;
  // The controller asked for the download to start again from block 1.
  virtual void OnRestart() = 0;
  // Every block went out and the bytes sent are the image as it was checked
  // before the download (their SHA-256, lower-case hex); the commit follows.
  virtual void OnSent(const std::string& /*sha256*/) {}
  // Block k went out and the controller took all of it with GOOD status.
  virtual void OnTaken(std::uint32_t /*k*/) {}
  // Asked before each block: true stops the download there (the block in
  // flight has been answered), cancels it on the controller and ends the run
  // as FlashDownloadFailed, with nothing committed.
  virtual bool StopRequested() { return false; }
  // The image, not the controller, failed the download (a read that failed,
  // a file that changed while it went out): why, for the run's record. The
  // download is cancelled and nothing is committed.
  virtual void OnImageFault(const std::string& /*why*/) {}
};

// Flashes the image at imagePath, read through reader (the file itself when
// none is given).
int FlashFirmware(const ScsiDevice* device, const char* imagePath, FlashObserver* observer = nullptr,
                  ImageReader* reader = nullptr);
bool ResetController(const ScsiDevice* device);

}  // namespace quarnell
