#include "cli/diag_verb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "diagnostics/diag_commands.h"
#include "diagnostics/diag_print.h"
#include "diagnostics/fc_passthrough.h"
#include "discovery/adapter_table.h"
#include "passthrough/alloc.h"
#include "passthrough/device_failure.h"
#include "passthrough/pass_through_request.h"

namespace quarnell {
namespace {

constexpr int kExitDeviceStatus = 1;
constexpr int kExitCallRefused = 2;
constexpr int kExitUsage = 64;

const ScsiDevice* FindDevice(const std::string& text) {
  int port, path, target, lun;
  char end;
  if (std::sscanf(text.c_str(), "%d:%d:%d:%d%c", &port, &path, &target, &lun, &end) != 4) return nullptr;
  for (std::int32_t i = 0; ScsiAdapter* a = GetAdapter(i); ++i) {
    if (a->PortNumber != port) continue;
    for (std::int32_t d = 0; d < a->DeviceCount; ++d) {
      const ScsiDevice* dev = a->Devices[d];
      if (dev->PathId == path && dev->TargetId == target && dev->Lun == lun) return dev;
    }
  }
  return nullptr;
}

bool ParseByte(const std::string& text, std::uint8_t& value) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (text.empty() || *end != '\0' || v > 0xFF) return false;
  value = static_cast<std::uint8_t>(v);
  return true;
}

bool ParseHex(const std::string& text, std::vector<std::uint8_t>& bytes) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '-' && c != ':') digits += c;
  if (digits.empty() || digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    std::uint8_t b;
    if (!ParseByte(digits.substr(i, 2), b)) return false;
    bytes.push_back(b);
  }
  return true;
}

int FromOutcome(const DiagOutcome& o) {
  if (!o.callSucceeded) return kExitCallRefused;
  return o.status == 0 ? 0 : kExitDeviceStatus;
}

// Why the device refused, after the command's own print-out.
void ReportRefusal() {
  const DeviceFailure& failure = LastDeviceFailure();
  if (!failure.present) return;
  std::fflush(stdout);
  std::cerr << "quarnell-cli: the device refused: " << DescribeDeviceFailure(failure) << '\n';
}

int Usage(const std::string& why) {
  std::cerr << "quarnell-cli: " << why << '\n';
  return kExitUsage;
}

}  // namespace

int RunBenchTur(int count, const std::string& deviceText) {
  const ScsiDevice* device = FindDevice(deviceText);
  if (device == nullptr || count < 1) return Usage("bench-tur needs --count N (1 or more) and a device");
  const std::uint8_t cdb[16] = {};
  int good = 0;
  const auto start = std::chrono::steady_clock::now();
  // One request block for the whole loop, as sg_turs keeps one: each turn
  // restores what the driver wrote back into it and sends it again.
  PassThroughRequest* request = nullptr;
  for (int i = 0; i < count; ++i) {
    bool ok;
    if (request == nullptr) {
      ok = ExecuteNoDataCommand(cdb, &request, device, kDiagTimeout);
    } else {
      request->Spt.ScsiStatus = 0;
      request->Spt.SenseInfoLength = kRequestedSenseLength;
      ok = SendPassThrough(request, device);
    }
    if (ok && request->Spt.ScsiStatus == 0) ++good;
  }
  FreeRequest(request);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d TEST UNIT READY commands (%d GOOD) in %.3f s: %.1f us each\n", count, good, seconds,
              seconds * 1e6 / count);
  return good == count ? 0 : kExitDeviceStatus;  // a figure from failed commands is no measurement
}

int RunAdapters() {
  for (std::int32_t i = 0; const ScsiAdapter* a = GetAdapter(i); ++i) PrintAdapter(a);
  return 0;
}

namespace {

int RunDiagOn(const std::vector<std::string>& args, const ScsiDevice* device);

}  // namespace

int RunDiag(const std::vector<std::string>& args, const std::string& deviceText) {
  if (args.empty()) return Usage("diag needs a command");
  const std::string& command = args[0];
  const std::size_t want = command == "vpd" || command == "mode-sense" ? 2 : command == "fc-passthrough" ? 3 : 1;
  if (args.size() != want) return Usage("'" + command + "' takes " + std::to_string(want - 1) + " argument(s)");
  if (deviceText != "all") {
    const ScsiDevice* device = FindDevice(deviceText);
    if (device == nullptr)
      return Usage("no device at " + deviceText + " (PORT:PATH:TARGET:LUN or all; see 'devices')");
    return RunDiagOn(args, device);
  }
  // Every device of every adapter in turn, each announced by its address;
  // the exit status is the highest of theirs.
  int worst = 0;
  for (std::int32_t i = 0; const ScsiAdapter* a = GetAdapter(i); ++i) {
    for (std::int32_t d = 0; d < a->DeviceCount; ++d) {
      const ScsiDevice* device = a->Devices[d];
      std::printf("--- device %d:%d:%d:%d\n", a->PortNumber, device->PathId, device->TargetId, device->Lun);
      const int status = RunDiagOn(args, device);
      std::fflush(stdout);
      if (status == kExitUsage) return status;
      worst = std::max(worst, status);
    }
  }
  return worst;
}

namespace {

int RunDiagOn(const std::vector<std::string>& args, const ScsiDevice* device) {
  const std::string& command = args[0];

  DiagOutcome outcome;
  std::uint8_t page = 0;
  ClearLastDeviceFailure();
  if (command == "sense") {
    RequestSense(device, &outcome);
  } else if (command == "inquiry") {
    ExecuteInquiry(device, &outcome);
  } else if (command == "vpd") {
    if (!ParseByte(args[1], page)) return Usage("PAGE is a hexadecimal byte, such as 80");
    ExecuteInquiryModePage(page, device, &outcome);
  } else if (command == "luns") {
    ExecuteReportLuns(device, &outcome);
  } else if (command == "tur") {
    ExecuteTestUnitReady(device, &outcome);
  } else if (command == "reserve" || command == "release") {
    ExecReserve(device, command == "reserve" ? SCSI_RESERVE : SCSI_RELEASE, &outcome);
  } else if (command == "mode-sense") {
    if (!ParseByte(args[1], page)) return Usage("PAGE is a hexadecimal byte, such as 3F");
    void* allocation = nullptr;
    ExecuteModeSense(device, page, &allocation, &outcome);
    SafeFree(allocation);
  } else if (command == "clear-ua") {
    if (ClearUnitAttentions(device)) return 0;
    ReportRefusal();
    return kExitDeviceStatus;
  } else if (command == "fc-probe") {
    std::uint8_t reply[kFcProbeSize];
    const int result = ProbeFcPassThrough(device, reply);
    std::printf("ProbeFcPassThrough: %d\n", result);
    HexDump(reply, kFcProbeSize);
    return result == 0 ? 0 : result == -1 ? kExitDeviceStatus : kExitCallRefused;
  } else if (command == "fc-passthrough") {
    std::vector<std::uint8_t> cdb;
    if (!ParseHex(args[2], cdb) || cdb.size() > 16) return Usage("CDB-HEX is 1 to 16 bytes in hexadecimal");
    std::vector<std::uint8_t> data(4096);
    std::uint32_t length = static_cast<std::uint32_t>(data.size());
    const FcPassThroughResult r = FcScsi3PassThrough(device, args[1], cdb.data(), static_cast<std::int32_t>(cdb.size()),
                                                     kDiagTimeout, data.data(), &length);
    switch (r.outcome) {
      case FcOutcome::Completed:
        std::printf("Completed: %u bytes\n", length);
        HexDump(data.data(), length);
        return 0;
      case FcOutcome::DeviceStatus:
        std::printf("Scsi status: %02Xh, %u sense bytes\n", r.status, length);
        HexDump(data.data(), length);
        return kExitDeviceStatus;
      case FcOutcome::CallRefused:
        std::printf("Error: %d  ", static_cast<int>(r.error));
        PrintWindowsError(r.error);
        return kExitCallRefused;
    }
  } else {
    return Usage("unknown diag command '" + command +
                 "' (sense, inquiry, vpd PAGE, luns, tur, reserve, release, mode-sense PAGE, clear-ua, fc-probe, "
                 "fc-passthrough ADDRESS CDB-HEX)");
  }
  if (FromOutcome(outcome) != 0) ReportRefusal();
  return FromOutcome(outcome);
}

}  // namespace

}  // namespace quarnell
