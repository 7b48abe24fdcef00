// A bounded walk over an adapter's inquiry-data block (SCSI_ADAPTER_BUS_INFO
// with its chains of SCSI_INQUIRY_DATA records). The block comes from the
// driver, so every offset and length is checked against the block: a record
// that does not fit is skipped, a chain that leaves the block or comes back
// to a record it has visited ends there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quarnell {

struct InquiryRecordView {
  std::int32_t bus;
  std::uint8_t pathId;
  std::uint8_t targetId;
  std::uint8_t lun;
  bool claimed;
  std::uint32_t length;       // InquiryDataLength
  const std::uint8_t* data;   // length bytes inside the block
};

// Visits every record that lies wholly inside the block, bus by bus and along
// each bus's chain. Returns the number of records skipped as malformed.
int WalkInquiryBlock(const std::uint8_t* block, std::size_t size,
                     const std::function<void(const InquiryRecordView&)>& visit);

}  // namespace quarnell
