#include "platform/lab/lab_firmware.h"

#include <openssl/evp.h>

#include <cstdio>

#include "passthrough/byte_order.h"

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
    c.download = LabDownload{count, 1, {}, false};
  } else if (!c.download || c.download->blockCount != count || c.download->nextBlock != number) {
    return Refuse(scsi::kAscInvalidFieldInCdb);
  }
  c.download->bytes.insert(c.download->bytes.end(), command.data, command.data + kBlockSize);
  ++c.download->nextBlock;
  LabCommandResult r;
  r.transferred = kBlockSize;
  return r;
}

LabCommandResult Commit(LabController& c) {
  const bool complete = c.download && !c.download->bytesLost &&
                        c.download->nextBlock == c.download->blockCount + 1;
  if (!complete) return Refuse(kAscCommandSequenceError);
  c.pending = DescribeImage(c.download->bytes);
  c.download.reset();
  ++c.commits;
  return LabCommandResult{};
}

}  // namespace

std::string Sha256Hex(const std::uint8_t* bytes, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr) != 1) return "";
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

LabImage DescribeImage(const std::vector<std::uint8_t>& bytes) {
  LabImage image;
  image.size = bytes.size();
  image.sha256 = Sha256Hex(bytes.data(), bytes.size());
  std::string name;
  for (std::size_t i = 0; i < bytes.size() && i < 24 && bytes[i] >= 0x20 && bytes[i] <= 0x7E; ++i)
    name += static_cast<char>(bytes[i]);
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
      return LabCommandResult{};
    default: return Refuse(scsi::kAscInvalidFieldInCdb);
  }
}

}  // namespace quarnell::lab
