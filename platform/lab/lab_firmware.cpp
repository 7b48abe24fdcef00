/*
 * Carries the vendor firmware sub-operations out on a LabController. Blocks feed c.download, a
 * commit turns that into c.pending, and a reset makes c.pending the c.active image, whose label
 * the controller then reports. The image bytes are not kept: the first bytes, the size and a
 * running digest stand for them, which is why blocks must come in strict order. A cancel or a
 * reset drops an open download.
 */
#include "platform/lab/lab_firmware.h"

#include <algorithm>

#include "passthrough/byte_order.h"
#include "passthrough/vendor_command.h"
#include "platform/lab/lab_shared.h"

namespace quarnell::lab {
namespace {

constexpr std::uint8_t kAscCommandSequenceError = 0x2C;
constexpr std::uint8_t kAscInvalidFieldInParameterList = 0x26;

// An ILLEGAL REQUEST with this additional sense code.
LabCommandResult Refuse(std::uint8_t asc) { return CheckCondition(kSenseKeyIllegalRequest, asc); }

LabCommandResult DownloadBlock(LabController& c, const LabCommand& command) {
  const std::uint8_t count = command.cdb[kVendorBlockCountByte];
  const std::uint8_t number = command.cdb[kVendorBlockNumberByte];
  if (!command.dataOut || command.data == nullptr || command.length != kFirmwareBlockSize ||
      GetBigEndian16(command.cdb + kVendorLengthByte) != kFirmwareBlockSize || count == 0 || number == 0 || number > count)
    return Refuse(kAscInvalidFieldInCdb);
  if (number == 1) {
    // A new download while an earlier one is still open is refused until
    // the host cancels the old one.
    if (c.download) return Refuse(kAscInvalidFieldInCdb);
    // nextBlock starts at 1, not 2, because the code below runs for this block too and counts it.
    c.download = LabDownload{count, 1, false, 0, {}, {}};
  } else if (!c.download || c.download->blockCount != count || c.download->nextBlock != number) {
    // A gap, a repeated block or a changed block count ends here before the session is touched, so
    // the host can still send the block that is due.
    return Refuse(kAscInvalidFieldInCdb);
  }
  LabDownload& d = *c.download;
  if (d.head.size() < kLabelLength)
    d.head.append(reinterpret_cast<const char*>(command.data), kLabelLength - d.head.size());
  d.digest.Update(command.data, kFirmwareBlockSize);
  d.size += kFirmwareBlockSize;
  ++d.nextBlock;
  LabCommandResult r;
  r.transferred = kFirmwareBlockSize;
  return r;
}

LabCommandResult Commit(LabController& c) {
  // nextBlock is one past the last block taken: with blockCount 3 it must stand at 4. A download
  // marked bytesLost fails even when the numbers fit.
  const bool complete = c.download && !c.download->bytesLost &&
                        c.download->nextBlock == c.download->blockCount + 1;
  if (!complete) return Refuse(kAscCommandSequenceError);
  LabImage image = DescribeImage(c.download->head, c.download->size, c.download->digest.Hex());
  // An image for another model is refused; the download stays open until
  // the host cancels it.
  if (c.acceptsImagesFor && image.label.find(*c.acceptsImagesFor) == std::string::npos)
    return Refuse(kAscInvalidFieldInParameterList);
  // A second commit before a reset replaces the image the first one left; the active firmware
  // stays as it is until the reset.
  c.pending = std::move(image);
  c.download.reset();
  ++c.commits;
  return LabCommandResult{};
}

}  // namespace

std::string Sha256Hex(const std::uint8_t* bytes, std::size_t size) { return Sha256Of(bytes, size); }

LabImage DescribeImage(const std::vector<std::uint8_t>& bytes) {
  const std::size_t headLength = std::min(bytes.size(), kLabelLength);
  return DescribeImage(std::string(bytes.begin(), bytes.begin() + static_cast<long>(headLength)), bytes.size(),
                       Sha256Hex(bytes.data(), bytes.size()));
}

LabImage DescribeImage(const std::string& head, std::uint64_t size, const std::string& sha256) {
  LabImage image;
  image.size = size;
  image.sha256 = sha256;
  std::string name;
  // The name ends at the first byte outside the range. Bytes from 0x80 up end it whether char is
  // signed (then below 0x20) or unsigned (then above 0x7E).
  for (std::size_t i = 0; i < head.size() && i < kLabelLength && head[i] >= 0x20 && head[i] <= 0x7E; ++i)
    name += head[i];
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // "AB" followed by blanks is cut to 2 characters and so falls back to the hash form, which takes
  // 7 + 16 = 23 characters.
  image.label = name.size() >= 4 ? name : "sha256:" + image.sha256.substr(0, 16);
  return image;
}

std::string ReportedParameterText(const LabController& controller) {
  return controller.active ? controller.active->label : controller.parameterText;
}

// Reads CDB bytes without checking cdbLength, so the caller must do that first, as Vendor does.
LabCommandResult ExecuteFirmwareCommand(LabController& c, const LabCommand& command) {
  switch (command.cdb[6]) {
    case VENDOR_DOWNLOAD_BLOCK: return DownloadBlock(c, command);
    case VENDOR_CANCEL_DOWNLOAD:
      c.download.reset();
      return LabCommandResult{};
    case VENDOR_COMMIT_FLASH: return Commit(c);
    case VENDOR_RESET_CONTROLLER:
      // The restart loads what was committed; a download in progress is lost.
      if (c.pending) {
        c.active = c.pending;
        c.pending.reset();
      }
      c.download.reset();
      ++c.resets;
      // The end is stored as a point in time, so nothing has to clear it. The reset command itself
      // still succeeds; with resetMs 0 the controller answers on at once.
      if (c.resetMs > 0) c.downUntilMs = LabNowMs() + c.resetMs;
      return LabCommandResult{};
    default: return Refuse(kAscInvalidFieldInCdb);
  }
}

}  // namespace quarnell::lab
