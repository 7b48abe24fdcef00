// Zero-filled data buffers placed at an address that meets an adapter's
// alignment mask.
#pragma once

#include <cstddef>
#include <cstdint>

#include "passthrough/port_structs.h"

namespace quarnell {

// A zero-filled buffer of at least size bytes at an address with no bits of
// mask set (mask is 2^k - 1). *allocation receives the start of the
// underlying allocation, which is what must be released (SafeFree).
std::uint8_t* AllocAlignedBuffer(std::size_t size, std::uint32_t mask, void** allocation);

// The alignment mask for a device's data buffers: its adapter's, or, for an
// adapter that did not report capabilities or reported a mask that is not
// 2^k - 1 up to the page size (which would have every buffer allocate up to
// 4 GB more than it needs), page alignment (4095), which meets any mask a
// SCSI adapter reports in practice.
constexpr std::uint32_t kFallbackAlignmentMask = 4095;
bool IsUsableAlignmentMask(std::uint32_t mask);
std::uint32_t AlignmentMaskOf(const IO_SCSI_CAPABILITIES* capabilities);

}  // namespace quarnell
