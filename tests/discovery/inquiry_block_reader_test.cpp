/*
 * Feeds hand-made inquiry blocks, many of them damaged, to WalkInquiryBlock and checks which
 * records it delivers and how many faults it counts. The helpers write the bus list and record
 * headers byte by byte, and Walk collects the visited targets. A last test sends such a block
 * through the whole adapter build.
 */
#include "discovery/inquiry_block_reader.h"

#include <vector>

#include <gtest/gtest.h>

#include "discovery/adapter_table.h"
#include "passthrough/byte_order.h"
#include "passthrough/port_structs.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

using Block = std::vector<std::uint8_t>;

Block EmptyBlock(int buses) {
  Block b(kAdapterInquiryBlockSize, 0);
  b[0] = static_cast<std::uint8_t>(buses);
  return b;
}

// Bus entries of 8 bytes start at byte 4 and keep their offset in the last four, so bus 1 has it
// at 4 + 8 + 4 = 16. An offset of 0 means no devices.
void SetBus(Block& b, int bus, std::uint32_t offset) {
  PutLittleEndian32(b.data() + 4 + 8 * bus + 4, offset);
}

// Inquiry data follows the 12-byte header, and a next offset of 0 ends the chain.
void SetRecord(Block& b, std::uint32_t at, std::uint8_t target, std::uint32_t length, std::uint32_t next) {
  b[at + 1] = target;
  PutLittleEndian32(b.data() + at + 4, length);
  PutLittleEndian32(b.data() + at + 8, next);
}

struct Walked {
  std::vector<int> targets;
  int skipped;
};

Walked Walk(const Block& b) {
  Walked w;
  w.skipped = WalkInquiryBlock(b.data(), b.size(), [&](const InquiryRecordView& r) {
    // Checked for every record delivered, so a view reaching past the block fails in whichever
    // case causes it.
    EXPECT_LE(r.data + r.length, b.data() + b.size());
    w.targets.push_back(r.targetId);
  });
  return w;
}

TEST(InquiryBlockReader, MalformedBlocksNeverReadOutsideOrLoop) {
  struct Case {
    const char* what;
    Block block;
    std::vector<int> targets;
    int skipped;
  };
  std::vector<Case> cases;
  {
    Block b = EmptyBlock(1);
    SetBus(b, 0, 5000);
    cases.push_back({"bus offset past the block", b, {}, 1});
  }
  {
    Block b = EmptyBlock(1);
    SetBus(b, 0, 2040);  // header would straddle the end
    cases.push_back({"record header past the end", b, {}, 1});
  }
  {
    Block b = EmptyBlock(1);
    SetBus(b, 0, 100);
    SetRecord(b, 100, 1, 5000, 200);
    SetRecord(b, 200, 2, 36, 0);
    cases.push_back({"data past the end is skipped, chain goes on", b, {2}, 1});
  }
  {
    Block b = EmptyBlock(1);
    SetBus(b, 0, 100);
    // In 32 bits, 100 + 12 + 0xFFFFFFFF wraps to 111, which would seem to fit in the block.
    SetRecord(b, 100, 1, 0xFFFFFFFFu, 0);
    cases.push_back({"length that would wrap", b, {}, 1});
  }
  {
    Block b = EmptyBlock(1);
    SetBus(b, 0, 100);
    // The record is delivered once, and the link back to it counts as the one skip.
    SetRecord(b, 100, 1, 36, 100);
    cases.push_back({"record pointing at itself", b, {1}, 1});
  }
  {
    Block b = EmptyBlock(2);
    SetBus(b, 0, 100);
    SetRecord(b, 100, 1, 36, 200);
    SetRecord(b, 200, 2, 36, 100);
    SetBus(b, 1, 300);
    SetRecord(b, 300, 3, 36, 0);
    cases.push_back({"two-record cycle, next bus still read", b, {1, 2, 3}, 1});
  }
  {
    Block b = EmptyBlock(1);
    SetBus(b, 0, 2000);
    // 2000 + 12 + 36 = 2048: the bounds check must accept an end equal to the block size.
    SetRecord(b, 2000, 7, 36, 0);  // ends exactly at byte 2048
    cases.push_back({"record ending at the last byte", b, {7}, 0});
  }
  cases.push_back({"255 buses, all empty", EmptyBlock(255), {}, 0});
  for (const auto& c : cases) {
    const Walked w = Walk(c.block);
    EXPECT_EQ(w.targets, c.targets) << c.what;
    EXPECT_EQ(w.skipped, c.skipped) << c.what;
  }
}

TEST(InquiryBlockReader, ATruncatedBlockIsBoundedByItsSize) {
  Block b = EmptyBlock(255);  // the bus list alone needs 2044 bytes
  // The count byte still says 255, but 64 bytes have room for just 7 whole bus entries: (64 - 4) /
  // 8.
  b.resize(64);
  const Walked w = Walk(b);
  EXPECT_TRUE(w.targets.empty());
  EXPECT_GT(w.skipped, 0);
}

class MalformedAdapterTest : public testing::LabTest {};

TEST_F(MalformedAdapterTest, AdapterIsBuiltFromTheGoodRecordsOnly) {
  // Bus 0: a chain that loops (offset 20 -> 20) on one good 4-byte record;
  // bus 1: an offset past the block.
  UseLab(R"({"ports": [{"port": 0, "inquiry_data_hex":
    "02000000 00000000 14000000 00000000 00080000 00030000 04000000 14000000 0C000000"}]})");
  const ScsiAdapter* a = GetAdapter(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Buses, 2);
  ASSERT_EQ(a->DeviceCount, 1);
  EXPECT_EQ(a->Devices[0]->TargetId, 3);
  EXPECT_EQ(a->Devices[0]->InquiryLength, 4u);
  // The text starts at byte 8, so four bytes of inquiry data leave it empty, not null.
  EXPECT_STREQ(a->Devices[0]->InquiryText, "");
}

}  // namespace
}  // namespace quarnell
