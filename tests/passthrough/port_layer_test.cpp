/*
 * Checks the Windows-style port calls, which are served by whichever backend is installed. A
 * failing call says so in its return value and leaves the reason in GetLastError, to be read on
 * the same thread.
 */
#include "passthrough/port_layer.h"

#include <thread>

#include <gtest/gtest.h>

#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

using testing::LabTest;

TEST(PortLayer, LastErrorBelongsToEachThread) {
  SetLastError(ERROR_GEN_FAILURE);
  // Starts at a value other than ERROR_SUCCESS, so the check cannot pass unless the other thread
  // really stored its own.
  std::uint32_t seenByOther = 99;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_BUSY);
  });
  other.join();
  EXPECT_EQ(seenByOther, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
}

TEST(PortLayer, WithoutBackendEveryCallFails) {
  InstallPortBackend(nullptr);
  EXPECT_EQ(CreateFileA("\\\\.\\SCSI0:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
  char list[16];
  EXPECT_EQ(QueryDosDeviceA(nullptr, list, sizeof list), 0u);
}

class PortLayerOnLab : public LabTest {};

// Each value packs device type, access, function and method. For 0x4D014 that is 4 << 16, 3 << 14
// for read and write access, 0x405 << 2, and method 0.
TEST_F(PortLayerOnLab, ControlCodesAreThePortInterfaceValues) {
  // The values a port driver knows these requests by.
  EXPECT_EQ(IOCTL_SCSI_PASS_THROUGH_DIRECT, 0x4D014u);
  EXPECT_EQ(IOCTL_SCSI_MINIPORT, 0x4D008u);
  EXPECT_EQ(IOCTL_SCSI_GET_INQUIRY_DATA, 0x4100Cu);
  EXPECT_EQ(IOCTL_SCSI_GET_CAPABILITIES, 0x41010u);
  EXPECT_EQ(IOCTL_SCSI_GET_ADDRESS, 0x41018u);
  EXPECT_EQ(IOCTL_SCSI_RESCAN_BUS, 0x4101Cu);
}

TEST_F(PortLayerOnLab, OverlappedRequestsAndUnknownHandlesAreRefused) {
  UseLab(R"({"ports": [{"port": 0}]})");
  HANDLE port = CreateFileA("\\\\.\\SCSI0:", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  // Any non-null pointer counts as an overlapped request, so a plain int will do.
  int overlapped = 0;
  EXPECT_FALSE(DeviceIoControl(port, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr, 0, nullptr, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The same call passes without the pointer, which shows that neither the handle nor the code
  // caused the refusal.
  EXPECT_TRUE(DeviceIoControl(port, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_TRUE(CloseHandle(port));
  EXPECT_FALSE(CloseHandle(port));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeviceIoControl(port, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace quarnell
