/*
 * Runs the diagnostic commands and turns their outcome into an exit status: 0 for success, 1 when
 * a device did not carry out a command, 2 when the call itself was refused, and kExitUsage for bad
 * arguments. RunDiag checks the arguments, finds one device or walks them all, and hands each to
 * RunDiagOn, which picks the command by name. The device failure record is shared state: it is
 * cleared before each command and read after it. RunBenchTur and RunAdapters stand apart from that
 * path.
 */
#include "cli/diag_verb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/cli_args.h"
#include "cli/console_lines.h"
#include "cli/terminal_text.h"
#include "diagnostics/diag_commands.h"
#include "diagnostics/diag_print.h"
#include "diagnostics/fc_passthrough.h"
#include "discovery/adapter_table.h"
#include "passthrough/alloc.h"
#include "passthrough/device_failure.h"
#include "startup/exit_status.h"
#include "startup/stop_signals.h"

namespace quarnell {
namespace {

constexpr int kExitDeviceStatus = 1;
constexpr int kExitCallRefused = 2;

const ScsiDevice* FindDevice(const DeviceAddress& at) {
  return FindDeviceAt(at.port, at.path, at.target, at.lun);
}

// The call is looked at first; status counts only when the call went through.
int FromOutcome(const DiagOutcome& o) {
  if (!o.callSucceeded) return kExitCallRefused;
  return o.status == 0 ? 0 : kExitDeviceStatus;
}

// Why the device refused, after the command's own print-out.
void ReportRefusal() {
  const DeviceFailure& failure = LastDeviceFailure();
  if (!failure.present) return;
  // In one piece, after the print-out has gone out (on Windows through a
  // filter of its own).
  PrintError("quarnell-cli: the device refused: " + DescribeDeviceFailure(failure));
}

// Returns the usage status so that a caller can report and leave in one statement. The line is put
// together first and written in one call, so it is not broken up.
int Usage(const std::string& why) {
  const std::string line = "quarnell-cli: " + why + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return kExitUsage;
}

// The device named by --device, or null after saying what is wrong.
const ScsiDevice* DeviceNamed(const std::string& text) {
  // Both failures are reported here, so a caller that gets null only has to return kExitUsage.
  DeviceAddress address;
  std::string bad;
  if (!ParseDeviceAddress(text, address, bad)) {
    Usage("--device: '" + bad + "' is not a number from 0 to 255 (PORT:PATH:TARGET:LUN)");
    return nullptr;
  }
  const ScsiDevice* device = FindDevice(address);
  if (device == nullptr) Usage("no device at " + text + " (PORT:PATH:TARGET:LUN; see 'devices')");
  return device;
}

}  // namespace

int RunBenchTur(int count, const std::string& deviceText) {
  // Refusing counts below 1 also keeps the division by count further down away from zero.
  if (count < 1) return Usage("bench-tur needs --count N (1 or more)");
  const ScsiDevice* device = DeviceNamed(deviceText);
  if (device == nullptr) return kExitUsage;
  // Timed as the bare loop it is set beside: from the first command, the
  // device's node open and the request prepared.
  TestUnitReadyLoop loop(device);
  // A stop signal is looked at after every thousand commands: the run ends
  // there, with no figure (it would be a figure of part of the run).
  constexpr int kBetweenLooks = 1000;
  // The steady clock is not moved when the system time is set during a run.
  const auto start = std::chrono::steady_clock::now();
  int good = 0;
  for (int sent = 0; sent < count;) {
    if (StopSignal() != 0) return StopExitStatus(StopSignal());
    // The last batch is cut to what is left, so exactly count commands are sent: 2500 go out as
    // 1000, 1000 and 500.
    const int run = std::min(kBetweenLooks, count - sent);
    good += loop.Run(run);
    sent += run;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The time for each is the total in microseconds over all commands sent: 2000 commands in 0.5 s
  // give 250.00 us.
  std::printf("%d TEST UNIT READY commands (%d GOOD) in %.6f s: %.2f us each\n", count, good, seconds,
              seconds * 1e6 / count);
  return good == count ? 0 : kExitDeviceStatus;  // a figure from failed commands is no measurement
}

int RunAdapters() {
  EscapedStdout escaped;
  for (std::int32_t i = 0; const ScsiAdapter* a = GetAdapter(i); ++i) PrintAdapter(a);
  return 0;
}

namespace {

// Declared ahead because RunDiag calls it; the definition below is in the same unnamed namespace.
int RunDiagOn(const std::vector<std::string>& args, const std::vector<std::uint8_t>& cdb, const ScsiDevice* device);

}  // namespace

int RunDiag(const std::vector<std::string>& args, const std::string& deviceText) {
  EscapedStdout escaped;  // the print-outs carry device texts as they came
  if (args.empty()) return Usage("diag needs a command");
  const std::string& command = args[0];
  // The size wanted includes the command itself, so "vpd" alone has 1 of 2 and is told that it
  // takes 1 argument. This check must come before args[1] and args[2] are read. An unknown command
  // wants 1, so when given alone it gets through to RunDiagOn, which lists the valid ones.
  const std::size_t want = command == "vpd" || command == "mode-sense" ? 2 : command == "fc-passthrough" ? 3 : 1;
  if (args.size() != want) return Usage("'" + command + "' takes " + std::to_string(want - 1) + " argument(s)");
  // The pass-through's own arguments are checked before anything is sent.
  std::vector<std::uint8_t> cdb;
  std::string bad;
  if (command == "fc-passthrough" && !CheckFcAddressArgument(args[1], bad))
    return Usage("ADDRESS '" + bad + "' is not 1 to 4 hexadecimal digits");
  if (command == "fc-passthrough" && !ParseCdbHex(args[2], cdb, bad))
    return Usage("CDB-HEX '" + bad + "' is not 1 to 16 bytes of two hexadecimal digits each");
  if (deviceText != "all") {
    const ScsiDevice* device = DeviceNamed(deviceText);
    if (device == nullptr) return kExitUsage;
    return RunDiagOn(args, cdb, device);
  }
  // Every device of every adapter in turn, each announced by its address;
  // the exit status is the highest of theirs.
  int worst = 0;
  for (std::int32_t i = 0; const ScsiAdapter* a = GetAdapter(i); ++i) {
    for (std::int32_t d = 0; d < a->DeviceCount; ++d) {
      const ScsiDevice* device = a->Devices[d];
      std::printf("--- device %d:%d:%d:%d\n", a->PortNumber, device->PathId, device->TargetId, device->Lun);
      const int status = RunDiagOn(args, cdb, device);
      // Sends this device's results out before the next one is tried, so a slow device does not
      // hold them back.
      FlushResults();
      // A usage error comes from the arguments and would be the same for each device, so the walk
      // stops at the first.
      if (status == kExitUsage) return status;
      // Statuses 0, 2 and 1 give 2; a walk that meets no device gives 0.
      worst = std::max(worst, status);
    }
  }
  return worst;
}

namespace {

// Relies on RunDiag having checked the number of arguments, since args[1] is read here without a
// look at the size. Commands that fill outcome run on to the shared ending, which reports a
// refusal and maps the status; clear-ua, fc-probe and fc-passthrough return a status of their own.
int RunDiagOn(const std::vector<std::string>& args, const std::vector<std::uint8_t>& cdb, const ScsiDevice* device) {
  const std::string& command = args[0];

  DiagOutcome outcome;
  std::uint8_t page = 0;
  // Without this, a failure left by an earlier command, such as the previous device's in a walk
  // over all, could be reported as this one's.
  ClearLastDeviceFailure();
  if (command == "sense") {
    RequestSense(device, &outcome);
  } else if (command == "inquiry") {
    ExecuteInquiry(device, &outcome);
  } else if (command == "vpd") {
    if (!ParseHexByte(args[1], page)) return Usage("PAGE is a hexadecimal byte, such as 80");
    ExecuteInquiryModePage(page, device, &outcome);
  } else if (command == "luns") {
    ExecuteReportLuns(device, &outcome);
  } else if (command == "tur") {
    ExecuteTestUnitReady(device, &outcome);
  } else if (command == "reserve" || command == "release") {
    ExecReserve(device, command == "reserve" ? SCSI_RESERVE : SCSI_RELEASE, &outcome);
  } else if (command == "mode-sense") {
    if (!ParseHexByte(args[1], page)) return Usage("PAGE is a hexadecimal byte, such as 3F");
    // The command hands its buffer back through this pointer, and it is released here after use.
    // Starting from null keeps the pointer defined if none is set.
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
    // A result of -1 becomes status 1, and any other nonzero result becomes 2.
    return result == 0 ? 0 : result == -1 ? kExitDeviceStatus : kExitCallRefused;
  } else if (command == "fc-passthrough") {
    std::vector<std::uint8_t> data(4096);
    // Goes in as the size of the buffer, 4096, and comes back as the number of bytes to show:
    // reply data when the command completed, sense bytes when the device returned a status.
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
  // ReportRefusal prints nothing when no device failure was recorded, so a call that failed
  // without one shows only in the exit status and the command's own print-out.
  if (FromOutcome(outcome) != 0) ReportRefusal();
  return FromOutcome(outcome);
}

}  // namespace

}  // namespace quarnell
