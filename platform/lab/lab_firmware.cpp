#include "platform/lab/lab_firmware.h"

#include <algorithm>


#include "passthrough/byte_order.h"
#include "platform/lab/lab_shared.h"

namespace quarnell::lab {
namespace {

constexpr std::uint8_t kDownloadBlock = 0xD2;
constexpr std::uint8_t kCancelDownload = 0xD3;
constexpr std::uint8_t kCommitFlash = 0xF7;
constexpr std::uint8_t kResetController = 0x40;
constexpr std::uint32_t kBlockSize = 32768;
constexpr std::uint8_t kAscCommandSequenceError = 0x2C;

// An ILLEGAL REQUEST with this additional sense code.
LabCommandResult Refuse(std::uint8_t asc) { return CheckCondition(scsi::kIllegalRequest, asc); }

LabCommandResult DownloadBlock(LabController& c, const LabCommand& command) {
  const std::uint8_t count = command.cdb[4];
  const std::uint8_t number = command.cdb[5];
  if (!command.dataOut || command.data == nullptr || command.length != kBlockSize ||
      GetBigEndian16(command.cdb + 7) != kBlockSize || count == 0 || number == 0 || number > count)
    return Refuse(scsi::kAscInvalidFieldInCdb);
  if (number == 1) {
    // A new download while an earlier one is still open is refused until
    // the host cancels the old one.
    if (c.download) return Refuse(scsi::kAscInvalidFieldInCdb);
    c.download = LabDownload{count, 1, false, 0, {}, {}};
  } else if (!c.download || c.download->blockCount != count || c.download->nextBlock != number) {
    return Refuse(scsi::kAscInvalidFieldInCdb);
  }
  LabDownload& d = *c.download;
  if (d.head.size() < kLabelLength)
    d.head.append(reinterpret_cast<const char*>(command.data), kLabelLength - d.head.size());
  d.digest.Update(command.data, kBlockSize);
  d.size += kBlockSize;
  ++d.nextBlock;
  LabCommandResult r;
  r.transferred = kBlockSize;
  return r;
}

LabCommandResult Commit(LabController& c) {
  const bool complete = c.download && !c.download->bytesLost &&
                        c.download->nextBlock == c.download->blockCount + 1;
  if (!complete) return Refuse(kAscCommandSequenceError);
  c.pending = DescribeImage(c.download->head, c.download->size, c.download->digest.Hex());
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
  for (std::size_t i = 0; i < head.size() && i < kLabelLength && head[i] >= 0x20 && head[i] <= 0x7E; ++i)
    name += head[i];
  while (!name.empty() && name.back() == ' ') name.pop_back();
  image.label = name.size() >= 4 ? name : "sha256:" + image.sha256.substr(0, 16);
  return image;
}

std::string ReportedParameterText(const LabController& controller) {
  return controller.active ? controller.active->label : controller.parameterText;
}

LabCommandResult ExecuteFirmwareCommand(LabController& c, const LabCommand& command) {
  switch (command.cdb[6]) {
    case kDownloadBlock: return DownloadBlock(c, command);
    case kCancelDownload:
      c.download.reset();
      return LabCommandResult{};
    case kCommitFlash: return Commit(c);
    case kResetController:
      // The restart loads what was committed; a download in progress is lost.
      if (c.pending) {
        c.active = c.pending;
        c.pending.reset();
      }
      c.download.reset();
      ++c.resets;
      if (c.resetMs > 0) c.downUntilMs = LabNowMs() + c.resetMs;
      return LabCommandResult{};
    default: return Refuse(scsi::kAscInvalidFieldInCdb);
  }
}

}  // namespace quarnell::lab
