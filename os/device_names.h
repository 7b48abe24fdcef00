// Windows paths that name a device by their form alone, whatever is (or is
// not) there: Windows opens such a path as the device, in any directory and
// with any extension, so a run that took it for a file would read a device
// or write into one. Only the text is looked at; nothing is opened.
#pragma once

#include <string_view>

namespace quarnell::os {

// What the Windows path names when its form makes it a device, or null:
// - "a character device" when its last part is a reserved DOS device name
//   (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, CONIN$, CONOUT$, any case,
//   with or without an extension, a colon or trailing spaces: "nul",
//   "C:\dir\Con.txt", "COM1:");
// - "a device" when it is written in the device namespace (\\.\ or \\?\)
//   and is no file path written there: \\.\PhysicalDrive0, \\?\C:,
//   \\.\COM7, \\?\GLOBALROOT\Device\Null are devices; \\?\C:\dir\file,
//   \\?\UNC\server\share\file, \\?\Volume{...}\file are files, and
//   \\.\pipe\name is left to what the open finds (a pipe).
// Both separators count, as Windows takes both. The path is UTF-8.
const char* WindowsDeviceKind(std::string_view path);

}  // namespace quarnell::os
