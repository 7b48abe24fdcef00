// The controllers' vendor command: operation code 0x27 with a 16-byte CDB
// whose byte 6 selects the sub-operation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnell {

constexpr std::uint8_t VENDOR_COMMAND = 0x27;
constexpr std::uint8_t kVendorCdbLength = 16;

// CDB byte positions.
constexpr int kVendorBlockCountByte = 4;
constexpr int kVendorBlockNumberByte = 5;
constexpr int kVendorSubOperationByte = 6;
constexpr int kVendorLengthByte = 7;  // bytes 7-8, big-endian

// Sub-operations (CDB byte 6).
constexpr std::uint8_t VENDOR_DOWNLOAD_BLOCK = 0xD2;
constexpr std::uint8_t VENDOR_CANCEL_DOWNLOAD = 0xD3;
constexpr std::uint8_t VENDOR_COMMIT_FLASH = 0xF7;
constexpr std::uint8_t VENDOR_RESET_CONTROLLER = 0x40;
constexpr std::uint8_t VENDOR_SENSE_PARAMETERS = 0x64;
constexpr std::uint8_t VENDOR_SENSE_SLOT = 0x66;

// The data of the sub-operations: a firmware download sends the image in
// blocks of kFirmwareBlockSize; a query answers with kVendorQueryLength
// bytes, the parameter data holding a text at kParameterTextOffset.
constexpr std::uint32_t kFirmwareBlockSize = 32768;
constexpr std::uint16_t kVendorQueryLength = 512;
constexpr std::size_t kParameterTextOffset = 82;
constexpr std::size_t kParameterTextLength = 24;

// A vendor CDB for a sub-operation with a data phase of length bytes.
inline void BuildVendorCdb(std::uint8_t (&cdb)[16], std::uint8_t subOperation, std::uint16_t length) {
  for (auto& b : cdb) b = 0;
  cdb[0] = VENDOR_COMMAND;
  cdb[kVendorSubOperationByte] = subOperation;
  cdb[kVendorLengthByte] = static_cast<std::uint8_t>(length >> 8);
  cdb[kVendorLengthByte + 1] = static_cast<std::uint8_t>(length);
}

}  // namespace quarnell
