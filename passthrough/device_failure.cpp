/*
 * Keeps, for each thread, the last device failure and a short transport note, and turns a failure
 * record into one line of text. The note is left during a call and taken out when that call's
 * failure is recorded. Both live behind thread-local pointers that stay null until something is
 * stored, so reading or clearing them creates nothing.
 */
#include "passthrough/device_failure.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "os/thread_end.h"
#include "passthrough/port_errors.h"
#include "passthrough/sense_text.h"

namespace quarnell {
namespace {

// Each thread's own (os::ThreadOwn: made on first use).
thread_local DeviceFailure* t_lastFailure = nullptr;
thread_local std::string* t_transportDetail = nullptr;

// The width is a minimum number of digits, padded with zeros: Hex(5, 1) gives 0x5 and Hex(2, 2)
// gives 0x02.
std::string Hex(unsigned value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", width, value);
  return text;
}

}  // namespace

const DeviceFailure& LastDeviceFailure() {
  // Shared empty record for threads that have stored no failure; its present flag is false.
  static const DeviceFailure kNone;
  return t_lastFailure != nullptr ? *t_lastFailure : kNone;
}
void ClearLastDeviceFailure() {
  if (t_lastFailure != nullptr) *t_lastFailure = DeviceFailure{};
}
void SetLastDeviceFailure(const DeviceFailure& failure) { os::ThreadOwn(t_lastFailure) = failure; }

void NoteTransportDetail(std::string detail) { os::ThreadOwn(t_transportDetail) = std::move(detail); }
std::string TakeTransportDetail() {
  // The exchange empties the stored note as it hands it over, so one call's detail cannot be
  // reported twice.
  return t_transportDetail != nullptr ? std::exchange(*t_transportDetail, std::string()) : std::string();
}
void ClearTransportDetail() {
  if (t_transportDetail != nullptr) t_transportDetail->clear();
}

std::string DescribeDeviceFailure(const DeviceFailure& f) {
  if (!f.present) return "";
  std::string text = "command " + Hex(f.opcode, 2) + ": ";
  // A failed call has no SCSI status or sense to describe, so this branch returns before those are
  // looked at.
  if (f.callFailed) {
    const char* name = ErrorName(f.error);
    const char* what = ErrorText(f.error);
    text += "the call failed: " + std::string(name != nullptr ? name : "error") + " (" +
            std::to_string(f.error) + ")";
    if (what != nullptr) text += ", " + std::string(what);
    if (!f.transport.empty()) text += "; " + f.transport;
    return text;
  }
  const char* status = ScsiStatusName(f.status);
  text += status != nullptr ? std::string(status) : "status " + Hex(f.status, 2);
  const std::optional<SenseFields> sense = ParseSense(f.sense, f.senseLength);
  if (sense) {
    text += ", sense key " + std::string(SenseKeyName(sense->key)) + " (" + Hex(sense->key, 1) + ")";
    if (sense->hasCodes) {
      text += ", ASC/ASCQ " + Hex(sense->asc, 2) + "/" + Hex(sense->ascq, 2);
      const char* meaning = AdditionalSenseText(sense->asc, sense->ascq);
      text += meaning != nullptr ? " (" + std::string(meaning) + ")"
              : sense->asc >= 0x80 || sense->ascq >= 0x80 ? " (vendor specific)"
                                                           : "";
    }
  } else if (f.status == 0x02) {
    // Status 0x02 is CHECK CONDITION, the one that announces sense data, so its absence is worth
    // saying only here.
    text += ", no usable sense data";
  }
  return text;
}

}  // namespace quarnell
