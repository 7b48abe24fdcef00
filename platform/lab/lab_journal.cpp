/*
 * Collects records in memory and, while a stream is set, writes each one to it under the same
 * lock, so both keep one order. The first write error stays in streamErrno_ and stops the stream,
 * but not the collecting; CloseStream reports it.
 */
#include "platform/lab/lab_journal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarnell::lab {
namespace {

std::string Line(const nlohmann::json& record) {
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

}  // namespace

LabJournal::~LabJournal() {
  if (streamFd_ >= 0) close(streamFd_);
}

// Callers must hold lock_; it is not taken here because std::mutex cannot be locked twice by one
// thread.
void LabJournal::WriteLine(const nlohmann::json& record) {
  if (streamFd_ < 0 || streamErrno_ != 0) return;
  const std::string line = Line(record);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(streamFd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as EIO, since retrying it could loop forever.
    if (n <= 0) {
      streamErrno_ = n < 0 ? errno : EIO;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void LabJournal::Add(nlohmann::json record) {
  std::lock_guard guard(lock_);
  record["seq"] = records_.size() + 1;
  WriteLine(record);
  records_.push_back(std::move(record));
}

std::vector<nlohmann::json> LabJournal::Records() const {
  std::lock_guard guard(lock_);
  return records_;
}

// Works on the copy from Records, so a slow stream does not hold up Add.
void LabJournal::WriteJsonLines(std::ostream& out) const {
  for (const auto& record : Records()) out << Line(record);
}

void LabJournal::StreamTo(int fd) {
  std::lock_guard guard(lock_);
  if (streamFd_ >= 0) close(streamFd_);
  streamFd_ = fd;
  streamErrno_ = 0;
  for (const auto& record : records_) WriteLine(record);
}

bool LabJournal::CloseStream(std::string& why) {
  std::lock_guard guard(lock_);
  if (streamFd_ >= 0 && close(streamFd_) != 0 && streamErrno_ == 0) streamErrno_ = errno;
  streamFd_ = -1;
  if (streamErrno_ == 0) return true;
  why = std::strerror(streamErrno_);
  return false;
}

}  // namespace quarnell::lab
