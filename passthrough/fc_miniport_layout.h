// The requests a fibre-channel miniport driver answers behind the
// SRB_IO_CONTROL header (IOCTL_SCSI_MINIPORT): the signature, the control
// codes and the byte offsets of the probe and of the pass-through. The
// diagnostics library builds them; the lab's miniport reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnell {

inline constexpr char kFcSignature[8] = {'V', 'E', 'L', 'Q', 'F', 0, 0, 0};
constexpr std::uint32_t kFcProbeControlCode = 1;
constexpr std::uint32_t CSMI_FC_SCSI3_PASSTHRU = 2;
constexpr std::uint32_t kFcProbeTimeout = 180;

// The probe request: the SRB_IO_CONTROL header and 16 bytes.
constexpr std::size_t kFcProbeSize = 44;
constexpr std::size_t kFcProbePathByte = 28, kFcProbeTargetByte = 29, kFcProbeLunByte = 30;
constexpr std::size_t kFcProbeReplyHandle = 32;  // 4 bytes the pass-through carries at 28-31
constexpr std::size_t kFcProbeReplyName = 36;    // 8 bytes it carries at 32-39

// The pass-through request: header, 120 bytes of request and sense, data.
constexpr std::size_t kFcPassThroughSize = 524439;
// The name bytes carry the caller's address: its first value at 32 (the
// name's first byte), its second, the LUN, at 33.
constexpr std::size_t kFcHandleOffset = 28, kFcNameOffset = 32, kFcCdbLengthOffset = 40;
constexpr std::size_t kFcLunOffset = kFcNameOffset + 1;
constexpr std::size_t kFcPathOffset = 41, kFcTargetOffset = 42, kFcCdbOffset = 44;
constexpr std::size_t kFcDirectionOffset = 60, kFcStatusOffset = 84, kFcSenseCountOffset = 87;
constexpr std::size_t kFcSenseOffset = 88, kFcSenseSize = 60, kFcDataOffset = 148;
constexpr std::uint32_t kFcMaxDataLength = kFcPassThroughSize - kFcDataOffset;  // 524291
constexpr std::uint32_t kFcPayloadOverhead = 120;
static_assert(kFcMaxDataLength == 524291);
static_assert(kFcSenseOffset + kFcSenseSize == kFcDataOffset);

}  // namespace quarnell
