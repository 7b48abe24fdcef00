/*
 * Answers SCSI commands for a lab device. ExecuteLabCommand tries the device's faults first; they
 * can delay the command, replace its answer or fail the call. Without a deciding fault, Answer
 * checks the device's state and then passes the opcode to a handler, which builds the whole
 * response and lets DataIn cut it to size. Commands use up unit attentions and fault counts and
 * change reservations and firmware, so the same command sent twice can get two different answers.
 */
#include "platform/lab/lab_scsi_target.h"

#include <algorithm>
#include <cstring>

#include "passthrough/byte_order.h"
#include "passthrough/vendor_command.h"
#include "platform/lab/lab_firmware.h"
#include "platform/lab/lab_shared.h"

namespace quarnell::lab {
namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kReserve6 = 0x16;
constexpr std::uint8_t kRelease6 = 0x17;
constexpr std::uint8_t kModeSense6 = 0x1A;
constexpr std::uint8_t kReportLuns = 0xA0;

// Moves a response to the host: no more than the host asked for, the
// command's allocation length allows, or the response holds.
LabCommandResult DataIn(const LabCommand& command, const std::vector<std::uint8_t>& response,
                        std::size_t allocationLength) {
  LabCommandResult r;
  if (!command.dataIn || command.data == nullptr) return r;
  // Only the copy is cut, not the length fields inside the response: a 36-byte INQUIRY answer read
  // with allocation length 5 still says 31 in byte 4, so the host can ask again with more room.
  const std::size_t n = std::min({response.size(), allocationLength, std::size_t{command.length}});
  std::memcpy(command.data, response.data(), n);
  r.transferred = static_cast<std::uint32_t>(n);
  return r;
}

// Without inquiry data the byte is 0x1F, the type for an unknown device or none.
std::uint8_t PeripheralByte(const LabDevice& d) { return d.inquiry.empty() ? 0x1F : d.inquiry[0]; }

LabCommandResult Inquiry(const LabDevice& d, const LabCommand& c) {
  const bool evpd = (c.cdb[1] & 0x01) != 0;
  const std::uint8_t page = c.cdb[2];
  const std::size_t allocation = GetBigEndian16(c.cdb + 3);
  if (!evpd) {
    if (page != 0) return CheckCondition(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
    return DataIn(c, d.inquiry, allocation);
  }
  // Pages given whole win over the ones built below and go out unchanged, with no header added.
  if (const auto raw = d.vpdPages.find(page); raw != d.vpdPages.end()) return DataIn(c, raw->second, allocation);
  std::vector<std::uint8_t> r = {PeripheralByte(d), page, 0, 0};
  if (page == 0x00) {
    r.push_back(0x00);
    if (d.serial) r.push_back(0x80);
    if (d.identifier) r.push_back(0x83);
    // Pages 0x00, 0x80 and 0x83 may already be in the list; the conditions keep a page that the
    // lab file also gives whole from being listed twice.
    for (const auto& [code, bytes] : d.vpdPages)
      if (code != 0x00 && !(code == 0x80 && d.serial) && !(code == 0x83 && d.identifier)) r.push_back(code);
  } else if (page == 0x80 && d.serial) {
    r.insert(r.end(), d.serial->begin(), d.serial->end());
  } else if (page == 0x83 && d.identifier) {
    // One designator: binary code set, NAA type, associated with the unit.
    r.insert(r.end(), {0x01, 0x03, 0x00, static_cast<std::uint8_t>(d.identifier->size())});
    r.insert(r.end(), d.identifier->begin(), d.identifier->end());
  } else {
    return CheckCondition(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  }
  // The page length leaves out the 4-byte header: an 8-character serial makes r 12 bytes long and
  // the length 8.
  PutBigEndian16(r.data() + 2, static_cast<std::uint16_t>(r.size() - 4));
  return DataIn(c, r, allocation);
}

LabCommandResult RequestSense(LabDevice& d, const LabCommand& c) {
  std::vector<std::uint8_t> sense = FixedSense(kSenseKeyNoSense, 0, 0);
  if (!d.unitAttentions.empty()) {
    sense = FixedSense(kSenseKeyUnitAttention, d.unitAttentions.front().asc, d.unitAttentions.front().ascq);
    // Reporting a unit attention here uses it up, so it no longer fails a later command. Only the
    // oldest goes; others stay pending.
    d.unitAttentions.erase(d.unitAttentions.begin());
  }
  return DataIn(c, sense, c.cdb[4]);
}

LabCommandResult ReportLuns(const std::vector<std::uint8_t>& luns, const LabCommand& c) {
  std::vector<std::uint8_t> r(8, 0);
  // The list length leaves out the 8-byte header: two LUNs give 16 in a 24-byte response.
  PutBigEndian32(r.data(), static_cast<std::uint32_t>(luns.size() * 8));
  for (std::uint8_t lun : luns) {
    const std::uint8_t entry[8] = {0, lun, 0, 0, 0, 0, 0, 0};  // peripheral device addressing
    r.insert(r.end(), entry, entry + 8);
  }
  return DataIn(c, r, GetBigEndian32(c.cdb + 6));
}

LabCommandResult ModeSense6(const LabDevice& d, const LabCommand& c) {
  // The mask drops the page control bits, so current, changeable and default values all get the
  // same pages.
  const std::uint8_t pageCode = c.cdb[2] & 0x3F;
  std::vector<std::uint8_t> r = {0, 0, 0, 0};  // header without block descriptors
  for (const auto& page : d.modePages)
    if (pageCode == 0x3F || (page[0] & 0x3F) == pageCode) r.insert(r.end(), page.begin(), page.end());
  // Nothing but the header means that no page matched; asking for all pages (0x3F) of a device
  // that has none is refused too.
  if (r.size() == 4) return CheckCondition(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  // The length counts what follows its own byte: one 12-byte page makes r 16 bytes long and this
  // 15. It is a single byte, hence the cap at 255.
  r[0] = static_cast<std::uint8_t>(std::min<std::size_t>(r.size() - 1, 255));
  return DataIn(c, r, c.cdb[4]);
}

LabCommandResult Vendor(LabDevice& d, const LabCommand& c) {
  if (!d.controller) return CheckCondition(kSenseKeyIllegalRequest, kAscInvalidCommandOperationCode);
  // Covers the fixed CDB offsets read below and in ExecuteFirmwareCommand, which does not check
  // the length itself.
  if (c.cdbLength < 16) return CheckCondition(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  std::vector<std::uint8_t> r(kVendorQueryLength, 0);
  switch (c.cdb[kVendorSubOperationByte]) {
    case VENDOR_SENSE_SLOT:
      if (d.controller->slotBytes) {
        std::copy(d.controller->slotBytes->begin(), d.controller->slotBytes->end(), r.begin());
      } else {
        r[0] = d.controller->slotByte0;
        r[1] = d.controller->slotByte1;
      }
      break;
    case VENDOR_SENSE_PARAMETERS: {
      const std::string text = ReportedParameterText(*d.controller);
      // The buffer starts as zeros, so a text shorter than the field is followed by zero bytes,
      // not blanks.
      std::copy_n(text.begin(), std::min(text.size(), kParameterTextLength), r.begin() + kParameterTextOffset);
      break;
    }
    default:
      return ExecuteFirmwareCommand(*d.controller, c);
  }
  return DataIn(c, r, GetBigEndian16(c.cdb + 7));
}

LabCommandResult Answer(LabDevice& device, const std::vector<std::uint8_t>& luns,
                        const LabCommand& command);

// An option that is not set matches anything. Each length check comes before its byte is read, so
// a 6-byte CDB cannot match a fault with a subOperation.
bool Matches(const LabFault& f, const LabCommand& c) {
  if (f.timesLeft && *f.timesLeft <= 0) return false;
  if (f.opcode != c.cdb[0]) return false;
  if (f.subOperation && (c.cdbLength <= kVendorSubOperationByte || c.cdb[kVendorSubOperationByte] != *f.subOperation)) return false;
  if (f.page && (c.cdbLength < 3 || (c.cdb[1] & 0x01) == 0 || c.cdb[2] != *f.page)) return false;
  if (f.block && (c.cdbLength < 6 || c.cdb[5] != *f.block)) return false;
  return true;
}

}  // namespace

LabCommandResult ExecuteLabCommand(LabDevice& device, const std::vector<std::uint8_t>& luns,
                                   const LabCommand& command) {
  int delayMs = 0;
  for (LabFault& f : device.faults) {
    if (!Matches(f, command)) continue;
    // Each matching fault spends one use and adds its delay until one decides; those after it are
    // not touched. A delay-only fault of 200 ms before a deciding one of 300 ms gives 500 ms.
    if (f.timesLeft) --*f.timesLeft;
    delayMs += f.delayMs;
    if (!f.decides) continue;  // a delay only: the next fault or the device decides
    // A fault that reaches the device lets it act on the command (take the
    // data, commit, reset) and then replaces only its answer.
    LabCommandResult r;
    if (f.reachesDevice) {
      r = Answer(device, luns, command);
      // Drops the device's own sense; otherwise a fault with only a status would send it along.
      r.sense.clear();
    } else {
      r.carriedOut = false;
    }
    r.delayMs = delayMs;
    r.callError = f.callError;
    r.writesStatus = f.writesStatus;
    // A failed call that writes nothing back ends here, before the fault's status and sense are
    // filled in.
    if (f.callError && !f.writesStatus) return r;
    r.status = f.status;
    // Exact bytes win over a sense key when a fault has both.
    if (f.senseBytes) r.sense = *f.senseBytes;
    else if (f.senseKey) r.sense = FixedSense(*f.senseKey, f.asc, f.ascq);
    r.senseLength = f.senseLength;
    return r;
  }
  LabCommandResult answer = Answer(device, luns, command);
  answer.delayMs = delayMs;
  return answer;
}

namespace {

LabCommandResult Answer(LabDevice& device, const std::vector<std::uint8_t>& luns,
                        const LabCommand& command) {
  const std::uint8_t opcode = command.cdb[0];
  // Commands that report neither a unit attention nor a reservation conflict.
  const bool alwaysAnswered = opcode == kInquiry || opcode == kRequestSense || opcode == kReportLuns;
  // A controller restarting after a reset is not ready on any path; its unit
  // attentions wait until it is back.
  if (!alwaysAnswered && device.controller && device.controller->downUntilMs > LabNowMs())
    return CheckCondition(kSenseKeyNotReady, kAscLogicalUnitNotReady, kAscqBecomingReady);
  // The command that meets a unit attention is not carried out, and each one reports a single
  // attention: with two pending, the third TEST UNIT READY is the first to succeed.
  if (!alwaysAnswered && !device.unitAttentions.empty()) {
    const LabUnitAttention ua = device.unitAttentions.front();
    device.unitAttentions.erase(device.unitAttentions.begin());
    return CheckCondition(kSenseKeyUnitAttention, ua.asc, ua.ascq);
  }
  // RELEASE passes despite the other initiator's reservation, but clears only this host's flag;
  // reservedByOther stays set.
  if (!alwaysAnswered && opcode != kRelease6 && device.reservedByOther) {
    LabCommandResult r;
    r.status = kStatusReservationConflict;
    return r;
  }

  switch (opcode) {
    case kTestUnitReady: return LabCommandResult{};
    case kRequestSense: return RequestSense(device, command);
    case kInquiry: return Inquiry(device, command);
    case kReportLuns: return ReportLuns(luns, command);
    case kModeSense6: return ModeSense6(device, command);
    case kReserve6:
      device.reserved = true;
      return LabCommandResult{};
    case kRelease6:
      device.reserved = false;
      return LabCommandResult{};
    case VENDOR_COMMAND: return Vendor(device, command);
    default: return CheckCondition(kSenseKeyIllegalRequest, kAscInvalidCommandOperationCode);
  }
}

}  // namespace

}  // namespace quarnell::lab
