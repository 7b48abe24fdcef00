// The lab's journal: one record per call that reached the lab, in order.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarnell::lab {

class LabJournal {
 public:
  // Adds a record; "seq" is set here, counting from 1.
  void Add(nlohmann::json record);
  std::vector<nlohmann::json> Records() const;
  // One JSON object a line.
  void WriteJsonLines(std::ostream& out) const;

 private:
  mutable std::mutex lock_;
  std::vector<nlohmann::json> records_;
};

}  // namespace quarnell::lab
