/*
 * Checks the diagnostic print-outs by running the printers with stdout captured and comparing the
 * text. The inputs are built by hand, mostly zeroed structures with a few fields filled in, so no
 * device is needed. Null pointers, an empty dump and lengths above or below the real data are
 * covered beside the plain cases. One test sends the output to another stream and then checks that
 * it returns to stdout.
 */
#include "diagnostics/diag_print.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "passthrough/console_sink.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"

namespace quarnell {
namespace {

template <typename F>
std::string Printed(F f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

constexpr const char* kHeader =
    "      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0123456789ABCDEF\n"
    "      ----------------------------------------------------------------\n";

TEST(HexDump, RowsColumnsAndCharacters) {
  EXPECT_EQ(Printed([] { HexDump(reinterpret_cast<const std::uint8_t*>("x"), 0); }), "");
  std::uint8_t bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<std::uint8_t>(0x41 + i);
  // These four values test the character column: 0x7F is printed as it is, while 0x1F, 0x80 and
  // 0xFF become dots.
  bytes[1] = 0x7F;
  bytes[2] = 0x1F;
  bytes[3] = 0x80;
  bytes[4] = 0xFF;
  // The 17th byte is 0x41 + 16 = 0x51, 'Q', alone in the second row. The 15 missing bytes leave 15
  // * 3 = 45 blanks in the hex columns and 15 in the character column.
  const std::string expected = std::string(kHeader) +
                               " 000  41 7F 1F 80 FF 46 47 48 49 4A 4B 4C 4D 4E 4F 50 A\x7F...FGHIJKLMNOP\n" +
                               " 010  51 " + std::string(45, ' ') + "Q" + std::string(15, ' ') + "\n\n";
  EXPECT_EQ(Printed([&] { HexDump(bytes, 17); }), expected);
}

TEST(ConsoleSink, PrintOutsGoToTheChosenStreamAndBackToStdout) {
  std::FILE* chosen = std::tmpfile();
  ASSERT_NE(chosen, nullptr);
  const std::uint8_t byte = 0x41;
  {
    // The redirection lasts as long as this object, so the inner braces decide when stdout is
    // back.
    ScopedConsoleOut aside(chosen);
    EXPECT_EQ(Printed([&] { HexDump(&byte, 1); }), "");
  }
  EXPECT_NE(Printed([&] { HexDump(&byte, 1); }), "");
  // A stream that was just written must be repositioned before it is read, and the dump is at its
  // start.
  std::rewind(chosen);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, chosen), nullptr);
  EXPECT_EQ(std::string(line), std::string(kHeader).substr(0, std::strlen(line)));
  std::fclose(chosen);
}

TEST(PrintWindowsError, SystemTextOrTheFailureLine) {
  EXPECT_EQ(Printed([] { PrintWindowsError(ERROR_GEN_FAILURE); }), "The device did not carry out the request.\n");
  // 99999 has no system text; the number printed is the error of the failed lookup, 317, not the
  // code passed in.
  EXPECT_EQ(Printed([] { PrintWindowsError(99999); }), "Format message failed.  Error: 317\n");
}

TEST(PrintRequestResult, RefusedCallStatusWithoutSenseAndGoodData) {
  PassThroughRequest r{};
  // A zero first argument means the call failed. The error printed is then the last-error value,
  // so it must be set first.
  SetLastError(ERROR_SEM_TIMEOUT);
  EXPECT_EQ(Printed([&] { PrintRequestResultAndData(0, 0, &r, kPassThroughBlockSize); }),
            "Error: 121  The request timed out.\n\n");
  r.Spt.ScsiStatus = 2;
  EXPECT_EQ(Printed([&] { PrintRequestResult(1, 0, &r, kPassThroughBlockSize); }), "Scsi status: 02h\n\n");
  r.Spt.SenseInfoLength = 200;  // more than the sense area: only the area is shown
  const std::string withSense = Printed([&] { PrintScsiStatusAndSense(&r); });
  EXPECT_NE(withSense.find("Sense Info -- consult SCSI spec for details\n"), std::string::npos);
  // The dump reaches row 020 and stops before row 030, so the area ends somewhere from 36 to 48
  // bytes although 200 are claimed.
  EXPECT_NE(withSense.find(" 020  00 00 00 00 "), std::string::npos);
  EXPECT_EQ(withSense.find(" 030  "), std::string::npos);

  std::uint8_t data[4] = {1, 2, 3, 4};
  PassThroughRequest good{};
  good.Spt.DataBuffer = data;
  good.Spt.DataTransferLength = 4;
  // 60 (3Ch) is only reported as the bytes returned; the data dump goes by DataTransferLength, 4.
  const std::string out = Printed([&] { PrintRequestResultAndData(1, 60, &good, kPassThroughBlockSize); });
  EXPECT_EQ(out.rfind("Scsi status: 00h, Bytes returned: 3Ch, Data buffer length: 4h\n", 0), 0u) << out;
  EXPECT_NE(out.find("Data Transferred: 4 Bytes\n"), std::string::npos);
  EXPECT_NE(out.find(" 000  01 02 03 04 "), std::string::npos);
}

TEST(PrintDevice, NullDeviceAndTheTwentyEightCharacterCut) {
  const std::string table =
      "\nBus\nNum PID TID LUN Claimed String                       Inquiry Header\n"
      "--- --- --- --- ------- ---------------------------- -----------------------\n";
  EXPECT_EQ(Printed([] { PrintDevice(nullptr); }), table + "No Device Specified.\n\n");
  char text[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint8_t inquiry[36] = {0x0C, 0, 5, 2, 31, 0, 0, 0};
  ScsiDevice d{};
  d.Bus = 1;
  d.PathId = 1;
  d.TargetId = 12;
  d.Lun = 3;
  d.Claimed = true;
  d.InquiryText = text;
  d.InquiryData = inquiry;
  d.InquiryLength = 36;
  // The 36 characters are cut to 28, A to Z plus 01, and the header column shows eight of the 36
  // inquiry bytes, with 31 as 1F.
  EXPECT_EQ(Printed([&] { PrintDevice(&d); }),
            table + " 1    1  12   3    Y    ABCDEFGHIJKLMNOPQRSTUVWXYZ01 0C 00 05 02 1F 00 00 00 \n\n");
  d.InquiryLength = 3;  // a short record: its header ends with its bytes
  EXPECT_EQ(Printed([&] { PrintDevice(&d); }),
            table + " 1    1  12   3    Y    ABCDEFGHIJKLMNOPQRSTUVWXYZ01 0C 00 05 \n\n");
}

TEST(PrintAdapter, WithoutCapabilitiesSaysSo) {
  char location[] = "\\\\.\\SCSI2:", name[] = "Scsi Port 2", driver[] = "Unknown", description[] = "Unknown";
  // What stays zero here counts as absent: no buses, no devices and no capabilities, hence the two
  // "not available" lines.
  ScsiAdapter a{};
  a.Handle = reinterpret_cast<HANDLE>(std::uintptr_t{0x1A2B});
  a.Location = location;
  a.Name = name;
  a.Driver = driver;
  a.Description = description;
  const std::string out = Printed([&] { PrintAdapter(&a); });
  EXPECT_EQ(out.rfind("Handle:           1a2b\nLocation:         \\\\.\\SCSI2:\nName:             Scsi Port 2\n"
                      "Driver            Unknown\nDescription       Unknown\nBuses:            0\n"
                      "Devices Reported: 0\nIsFibreChannel:   N\nMax Transfer Len: not available\n"
                      "Alignment Mask:   not available\n",
                      0),
            0u)
      << out;
}

TEST(PrintDosDeviceEntry, HandleNameLengthAndAddress) {
  char name[] = "PhysicalDrive3";
  DosDeviceEntry e{};
  e.Name = name;
  e.Handle = reinterpret_cast<HANDLE>(std::uintptr_t{0x40});
  // The fields are length, port, path, target and LUN. The expected text has no port number; the
  // others come out as LENGTH 8 and 01:05:00.
  e.Address = SCSI_ADDRESS{8, 2, 1, 5, 0};
  EXPECT_EQ(Printed([&] { PrintDosDeviceEntry(&e); }),
            "HANDLE: 0040  NAME:   PhysicalDrive3\nLENGTH: 8\nB:T:L:  01:05:00\n\n");
  EXPECT_EQ(Printed([] { PrintDosDeviceEntry(nullptr); }), "");
}

}  // namespace
}  // namespace quarnell
