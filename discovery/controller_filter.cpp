#include "discovery/controller_filter.h"

#include "discovery/adapter_table.h"
#include "discovery/text_utils.h"

namespace quarnell {
namespace {

bool IsSupportedController(const ScsiDevice& device) {
  for (const char* model : kSupportedModels)
    if (FindSubstring(device.InquiryText, model) != nullptr) return true;
  return false;
}

}  // namespace

std::unique_ptr<ControllerList> FindArrayControllers() {
  auto list = std::make_unique<ControllerList>();
  BuildAdapterTable();
  for (std::int32_t i = 0; ScsiAdapter* adapter = GetAdapter(i); ++i)
    for (std::int32_t d = 0; d < adapter->DeviceCount; ++d)
      if (IsSupportedController(*adapter->Devices[d])) list->Add(adapter->Devices[d]);
  return list;
}

ScsiDevice* FindNthDevice(const char* find, std::int32_t n) {
  BuildAdapterTable();
  if (n < 1) return nullptr;
  std::int32_t count = 0;
  for (std::int32_t i = 0; ScsiAdapter* adapter = GetAdapter(i); ++i)
    for (std::int32_t d = 0; d < adapter->DeviceCount; ++d)
      if (FindSubstring(adapter->Devices[d]->InquiryText, find) != nullptr && ++count == n)
        return adapter->Devices[d];
  return nullptr;
}

}  // namespace quarnell
