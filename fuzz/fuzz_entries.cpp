#include "fuzz/fuzz_entries.h"

#include <memory>
#include <string>
#include <vector>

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

namespace quarnell::fuzz {

void InquiryBlock(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> block(data, data + std::min(size, kAdapterInquiryBlockSize));
  block.resize(kAdapterInquiryBlockSize, 0);
  std::size_t records = 0;
  WalkInquiryBlock(block.data(), block.size(), [&](const InquiryRecordView& r) {
    // Every record the walk hands out lies inside the block.
    if (r.data < block.data() || r.data + r.length > block.data() + block.size()) __builtin_trap();
    ++records;
  });

  lab::LabMachine machine;
  lab::LabPort port;
  port.number = 0;
  port.capabilities = lab::LabCapabilities{};
  port.inquiryDataBlock = block;
  machine.ports.push_back(port);
  lab::LabDosDevice own;
  own.name = "Scsi0:";
  own.port = 0;
  machine.dosDevices.push_back(own);
  machine.registry.AddKey(DeviceMapPortKey(0));
  auto backend = std::make_shared<lab::LabBackend>(std::move(machine));
  InstallPortBackend(backend);
  FindArrayControllers();
  FindNthDevice("QTV7300", 1);
  ResetAdapterTableForTests();
  ResetDosDeviceMapForTests();
  InstallPortBackend(nullptr);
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

void HexDumpBytes(const std::uint8_t* data, std::size_t size) { HexDump(data, static_cast<std::uint32_t>(size)); }

}  // namespace quarnell::fuzz
