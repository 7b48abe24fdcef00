/*
 * Picks devices out of the shared adapter table by searching their inquiry text. Both searches
 * build the table first and hand back pointers into it, not copies, so a result is usable only
 * while the table stands.
 */
#include "discovery/controller_filter.h"

#include "discovery/adapter_table.h"
#include "discovery/text_utils.h"

namespace quarnell {

const char* ControllerModel(const ScsiDevice& device) {
  for (const char* model : kSupportedModels)
    if (FindSubstring(device.InquiryText, model) != nullptr) return model;
  return nullptr;
}

std::unique_ptr<ControllerList> FindArrayControllers() {
  auto list = std::make_unique<ControllerList>();
  BuildAdapterTable();
  ForEachDevice([&](ScsiAdapter&, ScsiDevice& device) {
    if (ControllerModel(device) != nullptr) list->Add(&device);
  });
  return list;
}

ScsiDevice* FindNthDevice(const char* find, std::int32_t n) {
  BuildAdapterTable();
  if (n < 1) return nullptr;
  std::int32_t count = 0;
  ScsiDevice* found = nullptr;
  ForEachDevice([&](ScsiAdapter&, ScsiDevice& device) {
    // The test on found comes first, so counting ends at the match although the walk still visits
    // the remaining devices.
    if (found == nullptr && FindSubstring(device.InquiryText, find) != nullptr && ++count == n) found = &device;
  });
  return found;
}

}  // namespace quarnell
