// Picking the supported storage-array controllers out of the adapter table
// by the model text in their inquiry data.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "passthrough/scsi_records.h"

namespace quarnell {

// The supported models, in the order they are tested.
inline constexpr const char* kSupportedModels[] = {"ORVANTIS-A 7000", "QTV7300", "BELQUOR CTL-12",
                                                   "BQ-X7200"};

// Ordered references to devices of the adapter table, which owns them.
class ControllerList {
 public:
  void Add(ScsiDevice* device) { devices_.push_back(device); }
  int GetSize() const { return static_cast<int>(devices_.size()); }
  // Null for a position outside the list.
  ScsiDevice* GetAt(int index) const {
    return index >= 0 && index < GetSize() ? devices_[static_cast<std::size_t>(index)] : nullptr;
  }

 private:
  std::vector<ScsiDevice*> devices_;
};

// The supported model the device's inquiry text names (the first in the
// order above); null for a device of no supported model.
const char* ControllerModel(const ScsiDevice& device);

// Builds the adapter table if needed; a new list, in table order, of every
// device whose inquiry text names a supported model. Never null.
std::unique_ptr<ControllerList> FindArrayControllers();

// The N-th device (from 1) in table order whose inquiry text contains find;
// null for fewer matches or N below 1.
ScsiDevice* FindNthDevice(const char* find, std::int32_t n);

}  // namespace quarnell
