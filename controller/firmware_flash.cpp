#include "controller/firmware_flash.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "passthrough/vendor_command.h"
#include "passthrough/pass_through_request.h"
#include "passthrough/request_result.h"
#include "passthrough/console_sink.h"
#include "passthrough/sense_text.h"
#include "passthrough/sha256.h"

namespace quarnell {
namespace {


// Sends a sub-operation without data; true when the controller took it
// (the call succeeded with GOOD status).
bool SendNoData(const ScsiDevice* device, std::uint8_t subOperation) {
  std::uint8_t cdb[16];
  BuildVendorCdb(cdb, subOperation, 0);
  PassThroughRequest* request = nullptr;
  const bool ok = ExecuteNoDataCommand(cdb, &request, device, kFlashCommandTimeout);
  const bool good = IsGood(ok, request);
  FreeRequest(request);
  return good;
}

// Cancels the controller's download session. When the cancel does not go
// through, the session may still be open on the controller (it will refuse
// the next download until cancelled); the operator is told so.
void CancelDownload(const ScsiDevice* device) {
  if (!SendNoData(device, VENDOR_CANCEL_DOWNLOAD))
    std::fprintf(ConsoleOut(), "Cancel Download failed: the controller may still hold an open download session.\n");
}

// The additional sense code, read where the sense data's format puts it:
// byte 12 of fixed-format sense, byte 2 of descriptor-format sense. Only the
// code itself must lie within the sense returned: the qualifier after it is
// not needed here, so 13 bytes of fixed-format sense are enough. None when
// the sense stops before the code or has another format.
int AdditionalSenseCode(const PassThroughRequest& r) {
  const std::size_t length = SenseLengthOf(r);
  if (length == 0) return -1;
  const std::uint8_t format = r.SenseBuf[0] & 0x7F;
  const std::size_t at = format == 0x70 || format == 0x71 ? 12 : format == 0x72 || format == 0x73 ? 2 : length;
  return at < length ? r.SenseBuf[at] : -1;
}

// A block asks for the one restart when the controller refused block 1 as
// "invalid field in CDB": an earlier download session is still open.
bool AsksForRestart(const PassThroughRequest* r) {
  return ResultOf(true, r) == RequestResult::CheckCondition && AdditionalSenseCode(*r) == kAscInvalidFieldInCdb;
}

// Ends a download that went wrong: nothing is committed, and the controller
// drops what it received.
int AbortDownload(const ScsiDevice* device) {
  std::fprintf(ConsoleOut(), "ERROR: Image did not upload properly. FLASH ABORTED!\n\n");
  CancelDownload(device);
  std::fprintf(ConsoleOut(), "Flash Firmware failed.\n");
  return FlashDownloadFailed;
}

int Commit(const ScsiDevice* device) {
  std::uint8_t cdb[16];
  BuildVendorCdb(cdb, VENDOR_COMMIT_FLASH, 0);
  PassThroughRequest* request = nullptr;
  const bool ok = ExecuteNoDataCommand(cdb, &request, device, kFlashCommandTimeout);
  const RequestResult result = ResultOf(ok, request);
  FreeRequest(request);
  if (result == RequestResult::CallFailed) {
    std::fprintf(ConsoleOut(), "Flash Firmware failed.\n");
    return FlashCommitFailed;
  }
  if (result != RequestResult::Good) {
    std::fprintf(ConsoleOut(), "Error Flashing Firmware. ROMs may be trashed!\n\n");
    CancelDownload(device);
    return FlashCommitFailed;
  }
  std::fprintf(ConsoleOut(), "New firmware will be loaded when controller is reset (choice N)\n\n");
  return FlashSucceeded;
}

// The digest of the whole image as it is before anything is sent, read
// block by block; false when it cannot be read whole.
bool DigestImage(ImageReader& image, std::uint32_t blockCount, std::string& digest) {
  std::vector<std::uint8_t> block(kFirmwareBlockSize);
  Sha256 sha;
  for (std::uint32_t k = 0; k < blockCount; ++k) {
    if (!image.Read(block.data(), block.size())) return false;
    sha.Update(block.data(), block.size());
  }
  digest = sha.Hex();
  return image.Rewind();
}

}  // namespace

int FlashFirmware(const ScsiDevice* device, const char* imagePath, FlashObserver* observer, ImageReader* reader) {
  FileImageReader file;
  ImageReader& image = reader != nullptr ? *reader : file;
  switch (image.Open(imagePath)) {
    case ImageReader::OpenResult::CannotOpen: return FlashOpenFailed;
    case ImageReader::OpenResult::NotRegularFile:
      std::fprintf(ConsoleOut(), "\nFile is not a regular file");
      return FlashInvalidFile;
    case ImageReader::OpenResult::Opened: break;
  }
  if (image.Size() % kImageSizeUnit != 0) {
    std::fprintf(ConsoleOut(), "\nFile size is not a multiple of 64KB");
    return FlashInvalidFile;
  }
  const auto blockCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(image.Size() / kFirmwareBlockSize,
                                                                             kMaxFirmwareBlocks + 1));
  if (blockCount > kMaxFirmwareBlocks) {
    std::fprintf(ConsoleOut(), "\nFile is larger than 127 x 64KB");
    return FlashInvalidFile;
  }
  if (device == nullptr || blockCount == 0) {
    std::fprintf(ConsoleOut(), "Flash Firmware failed.\n");
    return FlashDownloadFailed;
  }
  // The image is read once before the download and its digest kept; the
  // blocks are digested again as they go out. A file rewritten during the
  // download (some blocks old, some new) is never committed.
  std::string checked;
  if (!DigestImage(image, blockCount, checked)) {
    std::fprintf(ConsoleOut(), "\nFile cannot be read");
    return FlashOpenFailed;
  }

  std::uint8_t cdb[16];
  BuildVendorCdb(cdb, VENDOR_DOWNLOAD_BLOCK, kFirmwareBlockSize);
  cdb[kVendorBlockCountByte] = static_cast<std::uint8_t>(blockCount);
  bool restarted = false;
  Sha256 sent;

  for (std::uint32_t block = 1; block <= blockCount; ++block) {
    if (observer != nullptr && observer->StopRequested()) {
      std::fprintf(ConsoleOut(), "Download stopped on request.\n");
      // A session is open once a block went out (or the controller had one).
      if (block > 1 || restarted) CancelDownload(device);
      std::fprintf(ConsoleOut(), "Flash Firmware failed.\n");
      return FlashDownloadFailed;
    }
    if (observer != nullptr) observer->OnBlock(block, blockCount);
    PassThroughRequest* request = NewDataInRequest(device, kVendorCdbLength, kFirmwareBlockSize);
    request->Spt.TimeOutValue = kFlashCommandTimeout;
    // Nothing short of a whole block is ever sent as firmware.
    auto* data = static_cast<std::uint8_t*>(request->Spt.DataBuffer);
    if (!image.Read(data, kFirmwareBlockSize)) {
      FreeRequest(request);
      if (observer != nullptr) observer->OnImageFault("the image file could not be read at block " + std::to_string(block));
      return AbortDownload(device);
    }
    sent.Update(data, kFirmwareBlockSize);
    cdb[kVendorBlockNumberByte] = static_cast<std::uint8_t>(block);
    const bool ok = SendDataOutRequest(cdb, request, device);

    if (ok && block == 1 && !restarted && AsksForRestart(request)) {
      FreeRequest(request);
      restarted = true;
      CancelDownload(device);
      if (observer != nullptr) observer->OnRestart();
      if (!image.Rewind()) {
        if (observer != nullptr) observer->OnImageFault("the image file could not be read again from its start");
        return AbortDownload(device);
      }
      sent.Reset();
      block = 0;  // block 1 goes out again
      continue;
    }
    // A block counts only when the controller took all of it with GOOD
    // status; anything else would leave a hole in the image.
    const bool taken = IsGood(ok, request) && request->Spt.DataTransferLength == kFirmwareBlockSize;
    FreeRequest(request);
    if (!taken) return AbortDownload(device);
    if (observer != nullptr) observer->OnTaken(block);
  }
  if (sent.Hex() != checked) {
    std::fprintf(ConsoleOut(), "Image file changed during the download.\n");
    if (observer != nullptr) observer->OnImageFault("the image file changed during the download");
    return AbortDownload(device);
  }
  if (observer != nullptr) observer->OnSent(checked);
  return Commit(device);
}

bool ResetController(const ScsiDevice* device) {
  std::fprintf(ConsoleOut(), "Reset Controller ...\n\n");
  std::uint8_t cdb[16];
  BuildVendorCdb(cdb, VENDOR_RESET_CONTROLLER, 0);
  PassThroughRequest* request = nullptr;
  const bool ok = device != nullptr && ExecuteNoDataCommand(cdb, &request, device, kResetTimeout);
  const bool reset = IsGood(ok, request);
  if (reset)
    std::fprintf(ConsoleOut(), "\n\nReset Controller completes successfully.  \nPress any key ...\n");
  else
    std::fprintf(ConsoleOut(), "Reset Controller failed.\n");
  FreeRequest(request);
  return reset;
}

}  // namespace quarnell
