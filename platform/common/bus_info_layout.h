// Laying out a port's answer to IOCTL_SCSI_GET_INQUIRY_DATA: a genuine
// SCSI_ADAPTER_BUS_INFO block with one chain of SCSI_INQUIRY_DATA records
// per bus. Both backends answer with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarnell {

struct BusInfoDevice {
  std::uint8_t pathId = 0;
  std::uint8_t targetId = 0;
  std::uint8_t lun = 0;
  bool claimed = false;
  std::vector<std::uint8_t> inquiry;
};

struct BusInfoBus {
  std::uint8_t initiatorId = 7;
  std::vector<BusInfoDevice> devices;  // the chain, in order
};

// The block's bytes; empty when the layout does not fit in capacity bytes.
std::optional<std::vector<std::uint8_t>> LayOutBusInfo(const std::vector<BusInfoBus>& buses, std::size_t capacity);

}  // namespace quarnell
