/*
 * Tests one request header against fixed rules and the adapter's two limits, and returns the text
 * of the first rule broken, so the order of the tests decides which reason is reported.
 */
#include "platform/common/pass_through_checks.h"

#include "passthrough/port_types.h"

namespace quarnell {

const char* CheckPassThrough(const SCSI_PASS_THROUGH_DIRECT& spt, std::uint32_t outSize,
                             std::uint32_t maxTransferLength, std::uint32_t alignmentMask) {
  constexpr std::uint32_t kHeaderSize = sizeof(SCSI_PASS_THROUGH_DIRECT);
  if (spt.Length != kHeaderSize) return "Length is not the header's size";
  if (spt.CdbLength == 0 || spt.CdbLength > 16) return "CdbLength outside 1-16";
  if (spt.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED) return "DataIn is not a direction";
  // The sum is taken in 64 bits: an offset of 0xFFFFFFF0 plus 32 would wrap to 16 in 32 bits and
  // pass.
  if (spt.SenseInfoLength > 0 &&
      (spt.SenseInfoOffset < kHeaderSize || std::uint64_t{spt.SenseInfoOffset} + spt.SenseInfoLength > outSize))
    return "sense area outside the request buffer";
  if (spt.DataTransferLength > 0 && spt.DataBuffer == nullptr) return "no data buffer";
  if (spt.DataTransferLength > maxTransferLength) return "transfer longer than the adapter's maximum transfer length";
  // A mask of 3 asks for a multiple of 4, so an address ending in 2 is refused.
  if ((reinterpret_cast<std::uintptr_t>(spt.DataBuffer) & alignmentMask) != 0)
    return "data buffer breaks the adapter's alignment mask";
  return nullptr;
}

}  // namespace quarnell
