// A bounded walk over an adapter's inquiry-data block (SCSI_ADAPTER_BUS_INFO
// with its chains of SCSI_INQUIRY_DATA records). The block comes from the
// driver, so every offset and length is checked against the block: a record
// that does not fit is skipped, a chain that leaves the block or comes back
// to a record it has visited ends there.
#pragma once

#include <cstddef>
#include <cstdint>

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
// each bus's chain, calling visit(context, record). Returns the number of
// records skipped as malformed.
int WalkInquiryBlock(const std::uint8_t* block, std::size_t size,
                     void (*visit)(void* context, const InquiryRecordView& record), void* context);

// The same with visit(record).
template <typename Visit>
int WalkInquiryBlock(const std::uint8_t* block, std::size_t size, Visit visit) {
  return WalkInquiryBlock(
      block, size, [](void* context, const InquiryRecordView& record) { (*static_cast<Visit*>(context))(record); },
      &visit);
}

}  // namespace quarnell
