// The code paths the fuzzers drive, shared by the libFuzzer targets and by
// the regression test that replays every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnell::fuzz {

// Any bytes as a port's answer to IOCTL_SCSI_GET_INQUIRY_DATA, through the
// bounded walk.
void InquiryBlock(const std::uint8_t* data, std::size_t size);
// Any text as a lab file.
void LabFile(const std::uint8_t* data, std::size_t size);
// Any text as a fibre-channel address.
void FcAddress(const std::uint8_t* data, std::size_t size);
// Any text as a lab state applied to the built-in lab.
void StateFile(const std::uint8_t* data, std::size_t size);
// Any text as quarnell-cli's controller list, device address, CDB and
// fibre-channel address.
void CliArguments(const std::uint8_t* data, std::size_t size);
// Any text as a lab file, and when it is one, the whole of discovery on it.
void LabDiscovery(const std::uint8_t* data, std::size_t size);
// Any text as a lab file, and when it is one, a snapshot of it, which must
// load as a lab.
void LabSnapshot(const std::uint8_t* data, std::size_t size);
// Any bytes through the hex dump.
void HexDumpBytes(const std::uint8_t* data, std::size_t size);

}  // namespace quarnell::fuzz
