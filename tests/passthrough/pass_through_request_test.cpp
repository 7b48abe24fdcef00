/*
 * Tests how SCSI commands are packed into request blocks, sent, and unpacked. Execution runs
 * against OverreportingDriver, a stub whose answers exceed what was asked, and against a lab disk
 * whose calls are journaled. ExecuteDataIn and ExecuteDataOut copy results into caller buffers and
 * return a SCSI status or kPassThroughCallFailed. ExecuteDataInCommand and ExecuteNoDataCommand
 * return a bool and hand over the request block, which the caller must release with FreeRequest.
 */
#include "passthrough/pass_through_request.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "discovery/adapter_table.h"
#include "passthrough/aligned_buffer.h"
#include "passthrough/alloc.h"
#include "passthrough/hex_dash.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "tests/lab_fixture.h"
#include "tests/stub_port_backend.h"

namespace quarnell {
namespace {

// The aligned pointer may lie past the start of the block, so it is the allocation that must be
// freed, not the pointer returned.
TEST(AllocAlignedBuffer, MeetsTheMaskInsideItsAllocation) {
  void* allocation = nullptr;
  std::uint8_t* plain = AllocAlignedBuffer(100, 0, &allocation);
  EXPECT_EQ(plain, allocation);
  SafeFree(allocation);

  for (int i = 0; i < 8; ++i) {  // different allocations, different starting offsets
    std::uint8_t* aligned = AllocAlignedBuffer(100, 3, &allocation);
    const auto start = reinterpret_cast<std::uintptr_t>(allocation);
    const auto at = reinterpret_cast<std::uintptr_t>(aligned);
    // Mask 3 asks for a multiple of 4, which takes at most 3 skipped bytes: a block starting at
    // 0x1001 would be used from 0x1004.
    EXPECT_EQ(at % 4, 0u);
    EXPECT_LE(at - start, 3u);
    for (int b = 0; b < 100; ++b) ASSERT_EQ(aligned[b], 0);
    SafeFree(allocation);
  }
}

// A mask of the right form has no gap in its low bits, so mask & (mask + 1) is 0: 511 & 512 gives
// 0, but 6 & 7 gives 6. The form alone is not enough, as 8191 has it and is still turned down for
// its size.
TEST(AlignmentMaskOf, HonoursOnlyMasksOfTwoToTheKMinusOneUpToThePageSize) {
  const struct {
    std::uint32_t reported, used;
  } cases[] = {
      {0, 0}, {1, 1}, {3, 3}, {511, 511}, {4095, 4095},
      {4294967295u, kFallbackAlignmentMask},  // would add 4 GB to every buffer
      {8191, kFallbackAlignmentMask},         // past the page size
      {6, kFallbackAlignmentMask},            // not 2^k - 1
      {0x80000000u, kFallbackAlignmentMask},
  };
  for (const auto& c : cases) {
    IO_SCSI_CAPABILITIES capabilities{};
    capabilities.AlignmentMask = c.reported;
    EXPECT_EQ(AlignmentMaskOf(&capabilities), c.used) << c.reported;
  }
  EXPECT_EQ(AlignmentMaskOf(nullptr), kFallbackAlignmentMask);
}

TEST(FormatHexDash, JoinsUpperCasePairsWithDashes) {
  const std::uint8_t three[] = {0x00, 0xAB, 0x1F};
  char* text = FormatHexDash(three, 3);
  EXPECT_STREQ(text, "00-AB-1F");
  SafeFree(text);
  const std::uint8_t one[] = {0x05};
  text = FormatHexDash(one, 1);
  EXPECT_STREQ(text, "05");
  SafeFree(text);
  // No bytes or no input gives null and not an empty string, so callers must be ready for null.
  EXPECT_EQ(FormatHexDash(three, 0), nullptr);
  EXPECT_EQ(FormatHexDash(nullptr, 3), nullptr);
}

TEST(PassThroughRequest, NullArgumentsAllocateNothing) {
  EXPECT_EQ(NewDataInRequest(nullptr, 6, 512), nullptr);
  EXPECT_EQ(NewDefaultDataInRequest(nullptr), nullptr);
  EXPECT_EQ(FreeRequest(nullptr), nullptr);
}

// A driver that writes back more than was asked for: a sense length past
// the sense area and a transfer count past the requested length.
class OverreportingDriver : public testing::StubPortBackend {
 public:
  // Tests change these two between calls: refuse makes Control fail with ERROR_SEM_TIMEOUT, and
  // status is the SCSI status written into the block, where 2 is CHECK CONDITION.
  bool refuse = false;
  std::uint8_t status = 2;
  bool Control(HANDLE, std::uint32_t code, void* in, std::uint32_t, void*, std::uint32_t,
               std::uint32_t*) override {
    if (code != IOCTL_SCSI_PASS_THROUGH_DIRECT || refuse) {
      SetLastError(ERROR_SEM_TIMEOUT);
      return false;
    }
    // The input buffer is the whole request block. With the direct control code the data travels
    // through the pointer stored in it, not through the in and out buffers.
    auto* r = static_cast<PassThroughRequest*>(in);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r->Spt.DataBuffer) & kFallbackAlignmentMask, 0u)
        << "an adapter without capabilities gets page-aligned buffers";
    // Data is filled with 0xDA and sense with 0x5E, so a test can tell which of the two was
    // copied. The fill must come before the length is doubled below, or it would run past the
    // buffer.
    std::memset(r->Spt.DataBuffer, 0xDA, r->Spt.DataTransferLength);
    std::memset(r->SenseBuf, 0x5E, sizeof r->SenseBuf);
    r->Spt.ScsiStatus = status;
    r->Spt.SenseInfoLength = 200;
    r->Spt.DataTransferLength *= 2;
    return true;
  }
};

class DriverBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_shared<OverreportingDriver>();
    InstallPortBackend(driver_);
    // The stub's Control ignores the handle, so no device needs to be opened.
    device_.Handle = reinterpret_cast<HANDLE>(std::uintptr_t{0x40});
    // Without capabilities the request falls back to kFallbackAlignmentMask, which Control checks
    // on the data buffer.
    device_.Capabilities = nullptr;
  }
  void TearDown() override { InstallPortBackend(nullptr); }
  std::shared_ptr<OverreportingDriver> driver_;
  ScsiDevice device_{};
};

// The caller buffers are larger than the lengths passed in, and the spare tail is zero. A copy
// that trusted the driver's numbers would leave a fill byte in that tail.
TEST_F(DriverBoundsTest, LengthsFromTheDriverAreClampedBeforeCopying) {
  const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 8, 0};
  // CHECK CONDITION into an 8-byte caller buffer: 8 sense bytes, not 200.
  std::uint8_t small[8 + 16];
  std::memset(small, 0, sizeof small);
  std::uint32_t length = 8;
  EXPECT_EQ(ExecuteDataIn(&device_, cdb, 6, 4, small, &length), 2);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(small[7], 0x5E);
  EXPECT_EQ(small[8], 0);  // nothing past the caller's length

  // GOOD with a transfer count of twice the request: only the request's bytes.
  driver_->status = 0;
  std::uint8_t data[32 + 32] = {};
  length = 32;
  EXPECT_EQ(ExecuteDataIn(&device_, cdb, 6, 4, data, &length), 0);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(data[31], 0xDA);
  EXPECT_EQ(data[32], 0);

  // The request-keeping family sees the same bounded numbers.
  std::uint8_t cdb16[16] = {0x27, 0, 0, 0, 0, 0, 0x64, 0x02, 0x00};
  PassThroughRequest* request = nullptr;
  EXPECT_TRUE(ExecuteDataInCommand(cdb16, &request, &device_));
  // Bytes 7 and 8 of cdb16 are 0x02 and 0x00, a request for 512 bytes. The driver doubled that to
  // 1024, and the block must show 512 again.
  EXPECT_EQ(request->Spt.DataTransferLength, 512u);
  // Cut from the driver's 200 to the 24 bytes that were asked for.
  EXPECT_EQ(request->Spt.SenseInfoLength, 24u);
  FreeRequest(request);

  // ExecuteDataOut's sense buffer holds 24 bytes.
  driver_->status = 2;
  std::uint8_t sense[24 + 8] = {};
  const std::uint8_t out[4] = {1, 2, 3, 4};
  EXPECT_EQ(ExecuteDataOut(&device_, cdb, 6, out, 4, 4, sense, 1), 2);
  EXPECT_EQ(sense[23], 0x5E);
  EXPECT_EQ(sense[24], 0);
}

TEST_F(DriverBoundsTest, ARefusedCallIsNeverAStatus) {
  driver_->refuse = true;
  const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
  std::uint8_t data[64];
  std::memset(data, 0x77, sizeof data);
  std::uint32_t length = 36;
  EXPECT_EQ(ExecuteDataIn(&device_, cdb, 6, 4, data, &length), kPassThroughCallFailed);
  // The driver's error must still be the thread's last error once the call has returned, as the
  // return value does not say why it failed.
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  EXPECT_EQ(length, 36u);
  EXPECT_EQ(data[0], 0x77);  // nothing was copied
  EXPECT_EQ(ExecuteDataOut(&device_, cdb, 6, data, 4, 4, nullptr, 0), kPassThroughCallFailed);

  // The request-keeping family hands the block over even so, and says why.
  std::uint8_t cdb16[16] = {0x27};
  PassThroughRequest* request = nullptr;
  EXPECT_FALSE(ExecuteNoDataCommand(cdb16, &request, &device_, 10));
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(request->Transport.sent);
  EXPECT_FALSE(request->Transport.callSucceeded);
  EXPECT_EQ(request->Transport.error, ERROR_SEM_TIMEOUT);
  // The last argument of ExecuteNoDataCommand, 10, ends up as the timeout in the block.
  EXPECT_EQ(request->Spt.TimeOutValue, 10u);
  EXPECT_EQ(request->Spt.DataIn, SCSI_IOCTL_DATA_UNSPECIFIED);
  EXPECT_EQ(request->Spt.SenseInfoOffset, kSenseInfoOffset);
  FreeRequest(request);
}

class OneShotOnLab : public testing::LabTest {
 protected:
  // The lab has to be installed before GetAdapter, which finds its adapters through the installed
  // backend. The pointer belongs to the adapter table, so it must not be used after TearDown
  // resets that table.
  const ScsiDevice* Disk() {
    UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 1, "type": 0, "vendor": "LABDISK", "product": "ONE", "serial": "S1"}]}]}]})");
    return GetAdapter(0)->Devices[0];
  }
  // Keeps overwriting until the newest matching record is left, so call it right after the command
  // under test. With no such record the result is a null JSON value.
  nlohmann::json LastPassThrough() {
    nlohmann::json last;
    for (const auto& r : Journal().Records())
      if (r.value("code", "") == "IOCTL_SCSI_PASS_THROUGH_DIRECT") last = r;
    return last;
  }
};

TEST_F(OneShotOnLab, WithoutALengthTransfersTheDefaultAndCopiesNothing) {
  const ScsiDevice* disk = Disk();
  const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
  std::uint8_t data[8] = {};
  EXPECT_EQ(ExecuteDataIn(disk, cdb, 6, 4, data, nullptr), 0);
  EXPECT_EQ(data[0], 0);
  // The request offers room for 1024 bytes, but the disk moves only the 36 that CDB byte 4 allows.
  // With no length given, none of them reach data.
  EXPECT_EQ(LastPassThrough()["transfer_length"], 1024);
  EXPECT_EQ(LastPassThrough()["transferred"], 36);
}

TEST_F(OneShotOnLab, AShortTransferSetsTheLengthToTheBytesMoved) {
  const ScsiDevice* disk = Disk();
  // INQUIRY with the EVPD bit set asks for page 0x80, the unit serial number, with up to 255 bytes
  // allowed.
  const std::uint8_t cdb[6] = {0x12, 0x01, 0x80, 0, 0xFF, 0};
  std::uint8_t data[1024];
  std::memset(data, 0xEE, sizeof data);
  std::uint32_t length = 1024;
  EXPECT_EQ(ExecuteDataIn(disk, cdb, 6, 4, data, &length), 0);
  EXPECT_EQ(length, 6u);  // 4-byte header and "S1"
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 4, 2), "S1");
  EXPECT_EQ(data[6], 0xEE);
}

TEST_F(OneShotOnLab, CheckConditionPutsTheSenseInTheDataBuffer) {
  const ScsiDevice* disk = Disk();
  const std::uint8_t cdb[6] = {0xEC, 0, 0, 0, 0, 0};  // an opcode the disk does not know
  std::uint8_t data[64] = {};
  std::uint32_t length = 64;
  EXPECT_EQ(ExecuteDataIn(disk, cdb, 6, 4, data, &length), 2);
  // A short GOOD transfer lowers the length, but here it stays at 64 although 18 bytes of sense
  // arrived. It therefore cannot serve as the sense length.
  EXPECT_EQ(length, 64u);
  EXPECT_EQ(data[0], 0x70);
  EXPECT_EQ(data[2], 0x05);   // ILLEGAL REQUEST
  EXPECT_EQ(data[12], 0x20);  // invalid command operation code
  EXPECT_EQ(data[18], 0);     // 18 bytes of sense, no more
}

TEST_F(OneShotOnLab, DataInCommandTakesItsLengthFromCdbBytesSevenAndEight) {
  const ScsiDevice* disk = Disk();
  const std::uint8_t cdb[16] = {0x12, 0, 0, 0, 36, 0, 0, 0x02, 0x00};
  PassThroughRequest* request = nullptr;
  EXPECT_TRUE(ExecuteDataInCommand(cdb, &request, disk));
  // 0x02 and 0x00 in bytes 7 and 8 make 0x0200, or 512. The 36 in byte 4, where INQUIRY keeps its
  // own length, has no say in the transfer length.
  EXPECT_EQ(LastPassThrough()["transfer_length"], 512);
  EXPECT_EQ(LastPassThrough()["timeout"], DefaultPassThroughTimeout);
  EXPECT_EQ(request->Spt.CdbLength, 16);
  FreeRequest(request);
}

TEST_F(OneShotOnLab, DefaultRequestAsksForFiveHundredTwelveInALargerBuffer) {
  const ScsiDevice* disk = Disk();
  PassThroughRequest* request = NewDefaultDataInRequest(disk);
  EXPECT_EQ(request->Spt.DataTransferLength, 512u);
  EXPECT_EQ(request->DataBufferLength, 1280u);
  // The Length field covers the SCSI_PASS_THROUGH_DIRECT structure alone, not the larger request
  // block around it that also holds the sense bytes.
  EXPECT_EQ(request->Spt.Length, sizeof(SCSI_PASS_THROUGH_DIRECT));
  EXPECT_EQ(request->Spt.SenseInfoLength, 24);
  EXPECT_EQ(request->Spt.TimeOutValue, DefaultPassThroughTimeout);
  FreeRequest(request);
}

}  // namespace
}  // namespace quarnell
