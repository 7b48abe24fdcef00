#include "platform/lab/lab_journal.h"

namespace quarnell::lab {

void LabJournal::Add(nlohmann::json record) {
  std::lock_guard guard(lock_);
  record["seq"] = records_.size() + 1;
  records_.push_back(std::move(record));
}

std::vector<nlohmann::json> LabJournal::Records() const {
  std::lock_guard guard(lock_);
  return records_;
}

void LabJournal::WriteJsonLines(std::ostream& out) const {
  for (const auto& record : Records())
    out << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace quarnell::lab
