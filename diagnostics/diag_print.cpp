/*
 * Formats devices, adapters, pass-through requests and raw bytes as text for the console sink.
 * HexDump is the common base for requests, sense and data. A request's print-out follows its
 * outcome: the system error for a refused call, status and sense for an answer that is not GOOD,
 * and the request block, then its data, for a GOOD one. Nothing here sends a command, but the
 * error path reads the thread's last error, so it must run before another call replaces that.
 */
#include "diagnostics/diag_print.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "passthrough/port_layer.h"
#include "passthrough/request_result.h"
#include "passthrough/console_sink.h"

namespace quarnell {
namespace {

constexpr std::uint32_t kMessageBufferSize = 80;

// The column widths here match the format in PrintDeviceLine; change the two together.
void PrintDeviceHeader() {
  std::fprintf(ConsoleOut(), "\nBus\n");
  std::fprintf(ConsoleOut(), "Num PID TID LUN Claimed String                       Inquiry Header\n");
  std::fprintf(ConsoleOut(), "--- --- --- --- ------- ---------------------------- -----------------------\n");
}

void PrintDeviceLine(const ScsiDevice& d) {
  // The text is cut at 28 characters, the width of its column, so a long one cannot push the
  // header bytes out of line.
  std::fprintf(ConsoleOut(), " %d   %2d %3d %3d    %s    %.28s ", d.Bus, d.PathId, d.TargetId, d.Lun, d.Claimed ? "Y" : "N",
              d.InquiryText != nullptr ? d.InquiryText : "");
  // The inquiry header is at most the bytes the device reported.
  const std::uint32_t header = std::min<std::uint32_t>(8, d.InquiryLength);
  for (std::uint32_t i = 0; i < header; ++i) std::fprintf(ConsoleOut(), "%02X ", d.InquiryData[i]);
}

// Going through uintptr_t gives one integer type to print, whatever the pointer width of the
// build.
unsigned long long HandleValue(HANDLE h) { return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h)); }

}  // namespace

void HexDump(const std::uint8_t* bytes, std::uint32_t count) {
  if (count == 0 || bytes == nullptr) return;
  std::fprintf(ConsoleOut(), "      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0123456789ABCDEF\n");
  std::fprintf(ConsoleOut(), "      ----------------------------------------------------------------\n");
  for (std::uint32_t offset = 0; offset < count; offset += 16) {
    // For 20 bytes there are two rows, at 000 and 010, and the second holds 4 bytes.
    const std::uint32_t row = std::min<std::uint32_t>(16, count - offset);
    std::fprintf(ConsoleOut(), " %03X  ", offset);
    for (std::uint32_t c = 0; c < 16; ++c) {
      if (c < row)
        std::fprintf(ConsoleOut(), "%02X ", bytes[offset + c]);
      else
        std::fprintf(ConsoleOut(), "   ");
    }
    for (std::uint32_t c = 0; c < 16; ++c) {
      if (c >= row) {
        std::fprintf(ConsoleOut(), " ");
        continue;
      }
      const std::uint8_t b = bytes[offset + c];
      // Bytes outside 20h to 7Fh show as a dot, so line breaks and escape codes in the data cannot
      // upset the layout.
      std::fprintf(ConsoleOut(), "%c", b >= 0x20 && b <= 0x7F ? static_cast<char>(b) : '.');
    }
    std::fprintf(ConsoleOut(), "\n");
  }
  std::fprintf(ConsoleOut(), "\n");
}

void PrintWindowsError(std::uint32_t code) {
  char message[kMessageBufferSize];
  // A result of 0 means no text was produced; the number printed then is the error of the lookup
  // itself, not the code passed in.
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, message, sizeof message, nullptr) > 0)
    std::fprintf(ConsoleOut(), "%s\n", message);
  else
    std::fprintf(ConsoleOut(), "Format message failed.  Error: %d\n", static_cast<int>(GetLastError()));
}

void PrintScsiStatusAndSense(const PassThroughRequest* request) {
  std::fprintf(ConsoleOut(), "Scsi status: %02Xh\n\n", request->Spt.ScsiStatus);
  // Never past the sense area, whatever length the driver left.
  const std::uint32_t sense = std::min<std::uint32_t>(request->Spt.SenseInfoLength, kSenseAreaSize);
  if (sense != 0) {
    std::fprintf(ConsoleOut(), "Sense Info -- consult SCSI spec for details\n");
    HexDump(request->SenseBuf, sense);
  }
}

void PrintRequestResult(std::uint8_t ok, std::uint32_t bytesReturned, const PassThroughRequest* request,
                        std::uint32_t length) {
  if (ok == 0) {
    // Taken before any output, because printing may itself change the last error.
    const std::uint32_t error = GetLastError();
    std::fprintf(ConsoleOut(), "Error: %d  ", static_cast<int>(error));
    PrintWindowsError(error);
    return;
  }
  // From here the call went through, but the device may still have refused the command; its sense
  // then matters more than the request block.
  if (!IsGood(true, request)) {
    PrintScsiStatusAndSense(request);
    return;
  }
  std::fprintf(ConsoleOut(), "Scsi status: %02Xh, Bytes returned: %Xh, ", request->Spt.ScsiStatus, bytesReturned);
  std::fprintf(ConsoleOut(), "Data buffer length: %Xh\n", request->Spt.DataTransferLength);
  // The cap keeps the dump inside the request block even when a caller passes a larger length.
  HexDump(reinterpret_cast<const std::uint8_t*>(request), std::min(length, kPassThroughBlockSize));
}

void PrintRequestResultAndData(std::uint8_t ok, std::uint32_t bytesReturned, const PassThroughRequest* request,
                               std::uint32_t length) {
  PrintRequestResult(ok, bytesReturned, request, length);
  // Data is shown only after GOOD, as the buffer holds nothing meaningful otherwise. The transfer
  // length left in the request sets how much is read, so it must not exceed the buffer; a length
  // of 0 prints the count line and no dump.
  if (IsGood(ok != 0, request)) {
    std::fprintf(ConsoleOut(), "Data Transferred: %d Bytes\n", static_cast<int>(request->Spt.DataTransferLength));
    HexDump(static_cast<const std::uint8_t*>(request->Spt.DataBuffer), request->Spt.DataTransferLength);
  }
  std::fprintf(ConsoleOut(), "\n");
}

void PrintDevice(const ScsiDevice* device) {
  // The header comes out even for a null device, so the message below appears under the usual
  // columns.
  PrintDeviceHeader();
  if (device == nullptr) {
    std::fprintf(ConsoleOut(), "No Device Specified.\n\n");
    return;
  }
  PrintDeviceLine(*device);
  std::fprintf(ConsoleOut(), "\n\n");
}

void PrintAdapter(const ScsiAdapter* adapter) {
  if (adapter == nullptr) return;
  std::fprintf(ConsoleOut(), "Handle:           %04llx\n", HandleValue(adapter->Handle));
  std::fprintf(ConsoleOut(), "Location:         %s\n", adapter->Location);
  std::fprintf(ConsoleOut(), "Name:             %s\n", adapter->Name);
  std::fprintf(ConsoleOut(), "Driver            %s\n", adapter->Driver);
  std::fprintf(ConsoleOut(), "Description       %s\n", adapter->Description);
  std::fprintf(ConsoleOut(), "Buses:            %d\n", adapter->Buses);
  std::fprintf(ConsoleOut(), "Devices Reported: %d\n", adapter->DeviceCount);
  std::fprintf(ConsoleOut(), "IsFibreChannel:   %s\n", adapter->IsFibreChannel ? "Y" : "N");
  // An adapter whose capabilities request failed has none to show.
  if (adapter->Capabilities != nullptr) {
    std::fprintf(ConsoleOut(), "Max Transfer Len: %d\n", static_cast<int>(adapter->Capabilities->MaximumTransferLength));
    std::fprintf(ConsoleOut(), "Alignment Mask:   %x\n", adapter->Capabilities->AlignmentMask);
  } else {
    std::fprintf(ConsoleOut(), "Max Transfer Len: not available\n");
    std::fprintf(ConsoleOut(), "Alignment Mask:   not available\n");
  }
  PrintDeviceHeader();
  for (std::int32_t i = 0; i < adapter->DeviceCount; ++i) {
    // Each of the first DeviceCount entries is dereferenced unchecked, so none of them may be
    // null.
    PrintDeviceLine(*adapter->Devices[i]);
    std::fprintf(ConsoleOut(), "\n");
  }
  std::fprintf(ConsoleOut(), "\n");
}

// A null entry prints nothing, while an entry without a name still prints, with the name left
// blank.
void PrintDosDeviceEntry(const DosDeviceEntry* entry) {
  if (entry == nullptr) return;
  std::fprintf(ConsoleOut(), "HANDLE: %04llx  ", HandleValue(entry->Handle));
  std::fprintf(ConsoleOut(), "NAME:   %s\n", entry->Name != nullptr ? entry->Name : "");
  std::fprintf(ConsoleOut(), "LENGTH: %d\n", static_cast<int>(entry->Address.Length));
  std::fprintf(ConsoleOut(), "B:T:L:  %02d:%02d:%02d\n", entry->Address.PathId, entry->Address.TargetId, entry->Address.Lun);
  std::fprintf(ConsoleOut(), "\n");
}

}  // namespace quarnell
