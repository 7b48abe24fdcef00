// The firmware side of a lab array controller: download sessions, commit to
// flash, reset, and the label by which a controller names its firmware.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "passthrough/vendor_command.h"
#include "platform/lab/lab_command.h"
#include "platform/lab/lab_model.h"

namespace quarnell::lab {

// SHA-256 of the bytes as lower-case hex.
std::string Sha256Hex(const std::uint8_t* bytes, std::size_t size);

// An image's label: the printable name at its start (at least 4 characters
// from 0x20-0x7E, up to 24, trailing blanks cut), else "sha256:" and the
// first 16 hex digits of its hash.
LabImage DescribeImage(const std::vector<std::uint8_t>& bytes);
// The same from the image's first bytes (kLabelLength are enough), its size
// and its digest.
LabImage DescribeImage(const std::string& head, std::uint64_t size, const std::string& sha256);
// A label fills the parameter text.
constexpr std::size_t kLabelLength = kParameterTextLength;

// The text a controller reports at bytes 82-105 of its parameter data: its
// active firmware's label, or the lab file's parameter text when it has none.
std::string ReportedParameterText(const LabController& controller);

// VENDOR_DOWNLOAD_BLOCK, VENDOR_CANCEL_DOWNLOAD, VENDOR_COMMIT_FLASH and
// VENDOR_RESET_CONTROLLER on a controller.
LabCommandResult ExecuteFirmwareCommand(LabController& controller, const LabCommand& command);

}  // namespace quarnell::lab
