// The Windows backend on the system it runs on: under Wine, a machine with
// no SCSI ports, whose registry the test fills with a port's values.
#include "platform/windows/windows_backend.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "discovery/adapter_table.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "passthrough/port_structs.h"
#include "passthrough/registry_keys.h"
#include "tests/platform/windows/system_registry.h"

namespace quarnell {
namespace {

class WindowsBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallPortBackend(std::make_shared<windows_host::WindowsBackend>()); }
  void TearDown() override {
    ReleaseAllAdapters();
    InstallPortBackend(nullptr);
  }
};

TEST_F(WindowsBackendTest, WithoutPortsTheSystemsOwnFailuresComeThrough) {
  // No port: the system's "not found", as the layer's own number.
  SetLastError(0);
  EXPECT_EQ(CreateFileA("\\\\.\\Scsi0:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // The DOS names come back as the system lists them, and none is a port.
  std::string names(65536, '\0');
  const std::uint32_t stored = QueryDosDeviceA(nullptr, names.data(), static_cast<std::uint32_t>(names.size()));
  ASSERT_GT(stored, 0u) << GetLastError();
  names.resize(stored);
  EXPECT_EQ(names.find("Scsi"), std::string::npos);

  // A volume opens, but Wine's volumes answer no SCSI control code: the
  // system's "not supported" comes through, and the handle closes. (Its
  // NUL device takes every control code, so it cannot show a refusal.)
  HANDLE volume = CreateFileA("\\\\.\\C:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_TRUE(IsUsableHandle(volume)) << GetLastError();
  IO_SCSI_CAPABILITIES capabilities{};
  std::uint32_t returned = 0;
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(volume, IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &capabilities, sizeof capabilities,
                               &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(returned, 0u);
  EXPECT_TRUE(CloseHandle(volume));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(volume));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Discovery over it finds no adapter.
  BuildAdapterTable();
  EXPECT_EQ(GetAdapterCount(), 0);
}

// A port the system's registry names, put there by the test itself through
// the system's own calls, read back through the layer.
class WindowsRegistryTest : public WindowsBackendTest {
 protected:
  void SetUp() override {
    WindowsBackendTest::SetUp();
    ASSERT_TRUE(windows_host::PutPortValues(DeviceMapPortKey(7), "qlwintest", 42));
  }
  void TearDown() override {
    EXPECT_TRUE(windows_host::RemovePortKey(DeviceMapPortKey(7)));
    WindowsBackendTest::TearDown();
  }
};

TEST_F(WindowsRegistryTest, ReadsThePortsRegistryValuesTheSystemHolds) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceMapPortKey(7).c_str(), 0, KEY_READ, &key),
            static_cast<std::int32_t>(ERROR_SUCCESS));
  char text[64] = {};
  std::uint32_t type = 0, size = sizeof text;
  ASSERT_EQ(RegQueryValueExA(key, "Driver", nullptr, &type, reinterpret_cast<std::uint8_t*>(text), &size),
            static_cast<std::int32_t>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(text, "qlwintest");
  EXPECT_EQ(size, std::strlen("qlwintest") + 1);

  // Too small a buffer: the system's "more data" and the size it needs.
  char small[4] = {};
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(key, "Driver", nullptr, &type, reinterpret_cast<std::uint8_t*>(small), &size),
            static_cast<std::int32_t>(ERROR_MORE_DATA));
  EXPECT_EQ(size, std::strlen("qlwintest") + 1);

  std::uint32_t number = 0;
  size = sizeof number;
  ASSERT_EQ(RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<std::uint8_t*>(&number), &size),
            static_cast<std::int32_t>(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(number, 0x2Au);
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size),
            static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegCloseKey(key), static_cast<std::int32_t>(ERROR_SUCCESS));

  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceMapPortKey(8).c_str(), 0, KEY_READ, &key),
            static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace quarnell
