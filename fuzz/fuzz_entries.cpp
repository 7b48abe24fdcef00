#include "fuzz/fuzz_entries.h"

#include <memory>
#include <string>
#include <vector>

#include "snapshot/machine_snapshot.h"
#include "cli/cli_args.h"
#include "diagnostics/diag_print.h"
#include "diagnostics/fc_passthrough.h"
#include "discovery/adapter_table.h"
#include "discovery/controller_filter.h"
#include "discovery/dos_device_map.h"
#include "discovery/inquiry_block_reader.h"
#include "passthrough/registry_keys.h"
#include "passthrough/port_layer.h"
#include "passthrough/port_structs.h"
#include "platform/lab/lab_backend.h"
#include "platform/lab/lab_file.h"
#include "platform/lab/lab_state.h"

namespace quarnell::fuzz {

void InquiryBlock(const std::uint8_t* data, std::size_t size) {
  // The walk alone, as discovery makes it over every port's block; the rest
  // of discovery runs over fuzzed labs (LabDiscovery).
  std::vector<std::uint8_t> block(data, data + std::min(size, kAdapterInquiryBlockSize));
  block.resize(kAdapterInquiryBlockSize, 0);
  WalkInquiryBlock(block.data(), block.size(), [&](const InquiryRecordView& r) {
    // Every record the walk hands out lies inside the block.
    if (r.data < block.data() || r.data + r.length > block.data() + block.size()) __builtin_trap();
  });
}

void LabFile(const std::uint8_t* data, std::size_t size) {
  const lab::LabLoadResult result = lab::LoadLabText(std::string(reinterpret_cast<const char*>(data), size));
  if (!result.machine && result.error.empty()) __builtin_trap();  // a refusal always says why
}

void FcAddress(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::uint8_t first = 0, second = 0;
  ParseFcAddress(text.c_str(), &first, &second);
}

void StateFile(const std::uint8_t* data, std::size_t size) {
  // One machine for every input: applying a state sets every field it reads
  // for each controller it names, so what an input does never depends on the
  // inputs before it, and no machine is copied per input.
  static lab::LabMachine lab = lab::DefaultLab();
  const nlohmann::json state =
      nlohmann::json::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size, nullptr,
                            false);
  if (state.is_discarded()) return;
  std::string error;
  if (!lab::ApplyLabState(lab, state, error) && error.empty()) __builtin_trap();  // a refusal says why
}

void CliArguments(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string bad;
  std::vector<int> numbers;
  if (ParseControllerList(text, numbers, bad)) {
    for (int n : numbers)
      if (n < 1 || n > kMaxControllerNumber) __builtin_trap();
  } else if (text.find(bad) == std::string::npos) {
    __builtin_trap();  // the bad word is one of the words given
  }
  DeviceAddress address;
  if (ParseDeviceAddress(text, address, bad)) {
    for (int v : {address.port, address.path, address.target, address.lun})
      if (v < 0 || v > 255) __builtin_trap();
  }
  std::vector<std::uint8_t> cdb;
  if (ParseCdbHex(text, cdb, bad) && (cdb.empty() || cdb.size() > 16)) __builtin_trap();
  if (CheckFcAddressArgument(text, bad)) {
    // Every digit given reaches the library's reading of the address.
    std::uint8_t first = 0, second = 0;
    ParseFcAddress(text.c_str(), &first, &second);
    const unsigned value = static_cast<unsigned>(std::stoul(text, nullptr, 16));
    const unsigned read = text.size() <= 2 ? first : (static_cast<unsigned>(first) << ((text.size() - 2) * 4)) | second;
    if (value != read) __builtin_trap();
  }
}

void LabDiscovery(const std::uint8_t* data, std::size_t size) {
  lab::LabLoadResult loaded = lab::LoadLabText(std::string(reinterpret_cast<const char*>(data), size));
  if (!loaded.machine) return;
  auto backend = std::make_shared<lab::LabBackend>(std::move(*loaded.machine));
  InstallPortBackend(backend);
  BuildAdapterTable();
  FindArrayControllers();
  FindNthDevice("QTV7300", 1);
  ResetAdapterTableForTests();
  ResetDosDeviceMapForTests();
  InstallPortBackend(nullptr);
}

void LabSnapshot(const std::uint8_t* data, std::size_t size) {
  lab::LabLoadResult loaded = lab::LoadLabText(std::string(reinterpret_cast<const char*>(data), size));
  if (!loaded.machine) return;
  loaded.machine->timeScale = 0;  // delays are judged as given, never waited for
  auto backend = std::make_shared<lab::LabBackend>(std::move(*loaded.machine));
  InstallPortBackend(backend);
  const MachineSnapshot snapshot = TakeMachineSnapshot("fuzz");
  std::string error;
  // A copy of any machine the lab runs is a lab it runs.
  const LabTextCheck loadsAsLab = [](const std::string& text, std::string& why) {
    const lab::LabLoadResult copy = lab::LoadLabText(text);
    if (!copy.machine) why = copy.error;
    return copy.machine.has_value();
  };
  if (SnapshotLabText(snapshot, loadsAsLab, error).empty()) __builtin_trap();
  ResetAdapterTableForTests();
  ResetDosDeviceMapForTests();
  InstallPortBackend(nullptr);
}

void HexDumpBytes(const std::uint8_t* data, std::size_t size) { HexDump(data, static_cast<std::uint32_t>(size)); }

}  // namespace quarnell::fuzz
