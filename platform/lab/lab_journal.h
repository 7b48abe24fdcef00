// The lab's journal: one record per call that reached the lab, in order.
// Records can also go out to a file as they are made (one JSON line each,
// one write each), so that a run that is killed leaves every record.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarnell::lab {

class LabJournal {
 public:
  LabJournal() = default;
  ~LabJournal();
  LabJournal(const LabJournal&) = delete;
  LabJournal& operator=(const LabJournal&) = delete;

  // Adds a record; "seq" is set here, counting from 1.
  void Add(nlohmann::json record);
  std::vector<nlohmann::json> Records() const;
  // One JSON object a line.
  void WriteJsonLines(std::ostream& out) const;

  // From now on each record is also written to fd (which the journal then
  // owns), the records so far first.
  void StreamTo(int fd);
  // Closes the stream; false, with why set, when a write to it failed.
  bool CloseStream(std::string& why);

 private:
  void WriteLine(const nlohmann::json& record);

  mutable std::mutex lock_;
  std::vector<nlohmann::json> records_;
  int streamFd_ = -1;
  int streamErrno_ = 0;
};

}  // namespace quarnell::lab
