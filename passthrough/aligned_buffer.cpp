/*
 * Over-allocates by the mask and rounds the address up to get aligned, zero-filled buffers.
 */
#include "passthrough/aligned_buffer.h"

#include "passthrough/alloc.h"

namespace quarnell {

std::uint8_t* AllocAlignedBuffer(std::size_t size, std::uint32_t mask, void** allocation) {
  if (mask == 0) {
    *allocation = CallocOrExit(1, size);
    return static_cast<std::uint8_t*>(*allocation);
  }
  *allocation = CallocOrExit(1, size + mask);
  const auto start = reinterpret_cast<std::uintptr_t>(*allocation);
  // With mask 15, a start of 0x1008 becomes 0x1010.
  return reinterpret_cast<std::uint8_t*>((start + mask) & ~static_cast<std::uintptr_t>(mask));
}

bool IsUsableAlignmentMask(std::uint32_t mask) {
  // Adding 1 to 2^k - 1 clears its bits: 7 & 8 is 0, while 5 & 6 is 4 and is refused.
  return mask <= kFallbackAlignmentMask && (mask & (mask + 1)) == 0;
}

std::uint32_t AlignmentMaskOf(const IO_SCSI_CAPABILITIES* capabilities) {
  if (capabilities == nullptr || !IsUsableAlignmentMask(capabilities->AlignmentMask)) return kFallbackAlignmentMask;
  return capabilities->AlignmentMask;
}

}  // namespace quarnell
