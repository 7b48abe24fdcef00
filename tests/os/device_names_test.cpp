// Which Windows paths name a device by their form, and which are files.
#include "os/device_names.h"

#include <string>

#include <gtest/gtest.h>

namespace quarnell::os {
namespace {

// The cases fix these rules. Only the last path component counts as a reserved name: C:\dir\nul is
// a device, C:\NUL\state.json a file. What follows its first dot is ignored, so nul.tar.gz is a
// device and my.nul is not. COM and LPT take exactly one digit, which makes COM10 a file. In the
// device namespace a bare drive or volume is a device, while a path below it is a file.
TEST(WindowsDeviceNames, ReservedNamesAndTheDeviceNamespaceAreDevicesFilePathsAreNot) {
  const char* kChar = "a character device";
  const char* kDevice = "a device";
  const struct {
    std::string path;
    // Null marks a file. The text also tells the two kinds of device apart: NUL alone is a
    // character device, but \\.\NUL is reported as a device because the namespace prefix decides
    // first.
    const char* kind;
  } cases[] = {
      // The reserved names, in any case, directory, extension or drive.
      {"NUL", kChar},
      {"nul", kChar},
      {"Con", kChar},
      {"PRN", kChar},
      {"aux", kChar},
      {"COM1", kChar},
      {"com9", kChar},
      {"LPT1", kChar},
      {"lpt0", kChar},
      {"COM\xC2\xB9", kChar},
      {"CONIN$", kChar},
      {"conout$", kChar},
      {"NUL.txt", kChar},
      {"nul.tar.gz", kChar},
      {"COM1:", kChar},
      {"NUL  ", kChar},
      {"NUL .json", kChar},
      {"C:NUL", kChar},
      {"C:\\dir\\nul", kChar},
      {"C:/dir/CON.json", kChar},
      {"/tmp/run/NUL", kChar},
      {"..\\aux", kChar},
      {"\\\\server\\share\\COM2", kChar},
      // The device namespace.
      {"\\\\.\\NUL", kDevice},
      {"\\\\.\\COM7", kDevice},
      {"\\\\.\\PhysicalDrive0", kDevice},
      {"\\\\.\\C:", kDevice},
      {"\\\\?\\C:", kDevice},
      {"\\\\?\\C:\\", kDevice},
      {"//./nul", kDevice},
      {"\\\\?\\GLOBALROOT\\Device\\Null", kDevice},
      {"\\\\?\\Volume{0b1a2c3d-0000-0000-0000-000000000000}", kDevice},
      {"\\??\\C:", kDevice},
      {"\\\\.\\UNC", kDevice},
      // Files, the namespace's file paths among them.
      {"state.json", nullptr},
      {"C:\\lab\\state.json", nullptr},
      {"NULL", nullptr},
      {"nul1", nullptr},
      {"COM", nullptr},
      {"COM10", nullptr},
      {"LPT", nullptr},
      {"CONSOLE.json", nullptr},
      {"my.nul", nullptr},
      {"NUL\\state.json", nullptr},
      {"C:\\NUL\\state.json", nullptr},
      {"\\\\?\\C:\\lab\\state.json", nullptr},
      {"\\\\.\\C:\\lab\\state.json", nullptr},
      {"\\\\?\\UNC\\server\\share\\state.json", nullptr},
      {"\\\\?\\Volume{0b1a2c3d-0000-0000-0000-000000000000}\\state.json", nullptr},
      {"\\\\.\\pipe\\quarnell-journal", nullptr},
      {"\\\\server\\share\\state.json", nullptr},
      {"", nullptr},
      {"C:", nullptr},
      {"dir\\", nullptr},
  };
  for (const auto& c : cases) {
    const char* kind = WindowsDeviceKind(c.path);
    // Null becomes "(a file)" on both sides, because a std::string must not be built from a null
    // pointer.
    EXPECT_EQ(std::string(kind != nullptr ? kind : "(a file)"), std::string(c.kind != nullptr ? c.kind : "(a file)"))
        << c.path;
  }
}

}  // namespace
}  // namespace quarnell::os
