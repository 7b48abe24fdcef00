// Laying out a lab port's answer to IOCTL_SCSI_GET_INQUIRY_DATA: a genuine
// SCSI_ADAPTER_BUS_INFO block with one chain of SCSI_INQUIRY_DATA records
// per bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/lab/lab_model.h"

namespace quarnell::lab {

// The block's bytes; empty when the layout does not fit in capacity bytes.
std::optional<std::vector<std::uint8_t>> LayOutBusInfo(const LabPort& port, std::size_t capacity);

}  // namespace quarnell::lab
