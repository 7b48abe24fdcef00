#include "controller/firmware_flash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "controller/vendor_command.h"
#include "passthrough/pass_through_request.h"
#include "passthrough/console_sink.h"

namespace quarnell {
namespace {

constexpr std::uint8_t kCheckCondition = 2;
constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr std::size_t kSenseAscByte = 12;

// The image file, opened without blocking (a FIFO must not hang the run)
// and accepted only as a regular file.
struct ImageFile {
  std::FILE* file = nullptr;
  bool regular = false;
  off_t size = 0;

  explicit ImageFile(const char* path) {
    if (path == nullptr) return;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      regular = true;
      size = st.st_size;
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
  }
  ~ImageFile() {
    if (file != nullptr) std::fclose(file);
  }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
};

// Sends a sub-operation without data and releases its request unexamined.
void SendAndForget(const ScsiDevice* device, std::uint8_t subOperation) {
  std::uint8_t cdb[16];
  BuildVendorCdb(cdb, subOperation, 0);
  PassThroughRequest* request = nullptr;
  ExecuteNoDataCommand(cdb, &request, device, kFlashCommandTimeout);
  FreeRequest(request);
}

// A block asks for the one restart when the controller refused block 1 as
// "invalid field in CDB": an earlier download session is still open.
bool AsksForRestart(const PassThroughRequest* r) {
  return r->Spt.ScsiStatus == kCheckCondition && r->Spt.SenseInfoLength > kSenseAscByte &&
         r->SenseBuf[kSenseAscByte] == kAscInvalidFieldInCdb;
}

// Ends a download that went wrong: nothing is committed, and the controller
// drops what it received.
int AbortDownload(const ScsiDevice* device) {
  std::fprintf(ConsoleOut(), "ERROR: Image did not upload properly. FLASH ABORTED!\n\n");
  SendAndForget(device, VENDOR_CANCEL_DOWNLOAD);
  std::fprintf(ConsoleOut(), "Flash Firmware failed.\n");
  return FlashDownloadFailed;
}

int Commit(const ScsiDevice* device) {
  std::uint8_t cdb[16];
  BuildVendorCdb(cdb, VENDOR_COMMIT_FLASH, 0);
  PassThroughRequest* request = nullptr;
  const bool ok = ExecuteNoDataCommand(cdb, &request, device, kFlashCommandTimeout);
  const std::uint8_t status = request != nullptr ? request->Spt.ScsiStatus : 0;
  FreeRequest(request);
  if (!ok) {
    std::fprintf(ConsoleOut(), "Flash Firmware failed.\n");
    return FlashCommitFailed;
  }
  if (status != 0) {
    std::fprintf(ConsoleOut(), "Error Flashing Firmware. ROMs may be trashed!\n\n");
    SendAndForget(device, VENDOR_CANCEL_DOWNLOAD);
    return FlashCommitFailed;
  }
  std::fprintf(ConsoleOut(), "New firmware will be loaded when controller is reset (choice N)\n\n");
  return FlashSucceeded;
}

}  // namespace

int FlashFirmware(const ScsiDevice* device, const char* imagePath, FlashObserver* observer) {
  ImageFile image(imagePath);
  if (image.file == nullptr) return FlashOpenFailed;
  if (!image.regular) {
    std::fprintf(ConsoleOut(), "\nFile is not a regular file");
    return FlashInvalidFile;
  }
  if (image.size % kImageSizeUnit != 0) {
    std::fprintf(ConsoleOut(), "\nFile size is not a multiple of 64KB");
    return FlashInvalidFile;
  }
  const auto blockCount = static_cast<std::uint32_t>(image.size / kFirmwareBlockSize);
  if (blockCount > kMaxFirmwareBlocks) {
    std::fprintf(ConsoleOut(), "\nFile is larger than 127 x 64KB");
    return FlashInvalidFile;
  }
  if (device == nullptr || blockCount == 0) {
    std::fprintf(ConsoleOut(), "Flash Firmware failed.\n");
    return FlashDownloadFailed;
  }

  std::uint8_t cdb[16];
  BuildVendorCdb(cdb, VENDOR_DOWNLOAD_BLOCK, kFirmwareBlockSize);
  cdb[kVendorBlockCountByte] = static_cast<std::uint8_t>(blockCount);
  bool restarted = false;

  for (std::uint32_t block = 1; block <= blockCount; ++block) {
    if (observer != nullptr) observer->OnBlock(block, blockCount);
    // The request constructor sets up the block-sized aligned buffer and the
    // lengths; SendDataOutRequest turns the direction to data-out before it goes.
    PassThroughRequest* request = NewDataInRequest(device, kVendorCdbLength, kFirmwareBlockSize);
    request->Spt.TimeOutValue = kFlashCommandTimeout;
    // Nothing short of a whole block is ever sent as firmware.
    if (std::fread(request->Spt.DataBuffer, 1, kFirmwareBlockSize, image.file) != kFirmwareBlockSize) {
      FreeRequest(request);
      return AbortDownload(device);
    }
    cdb[kVendorBlockNumberByte] = static_cast<std::uint8_t>(block);
    const bool ok = SendDataOutRequest(cdb, request, device);

    if (ok && block == 1 && !restarted && AsksForRestart(request)) {
      FreeRequest(request);
      restarted = true;
      SendAndForget(device, VENDOR_CANCEL_DOWNLOAD);
      if (observer != nullptr) observer->OnRestart();
      if (std::fseek(image.file, 0, SEEK_SET) != 0) return AbortDownload(device);
      block = 0;  // block 1 goes out again
      continue;
    }
    // A block counts only when the controller took all of it with GOOD
    // status; anything else would leave a hole in the image.
    const bool taken = ok && request->Spt.ScsiStatus == 0 &&
                       request->Spt.DataTransferLength == kFirmwareBlockSize;
    FreeRequest(request);
    if (!taken) return AbortDownload(device);
  }
  return Commit(device);
}

bool ResetController(const ScsiDevice* device) {
  std::fprintf(ConsoleOut(), "Reset Controller ...\n\n");
  std::uint8_t cdb[16];
  BuildVendorCdb(cdb, VENDOR_RESET_CONTROLLER, 0);
  PassThroughRequest* request = nullptr;
  const bool ok = device != nullptr && ExecuteNoDataCommand(cdb, &request, device, kResetTimeout);
  const bool reset = ok && request->Spt.ScsiStatus == 0;
  if (reset)
    std::fprintf(ConsoleOut(), "\n\nReset Controller completes successfully.  \nPress any key ...\n");
  else
    std::fprintf(ConsoleOut(), "Reset Controller failed.\n");
  FreeRequest(request);
  return reset;
}

}  // namespace quarnell
