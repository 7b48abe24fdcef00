/*
 * Turns the JSON text of a lab into a LabMachine, or into an error text. LoadLabFile reads a file
 * and passes its text to LoadLabText, which parses it and calls ReadMachine; DefaultLab sends the
 * built-in text the same way. ReadMachine works down through ports, buses and devices, handing
 * each reader the JSON path of its element for use in errors. A reader throws LabFileFault at the
 * first fault and LoadLabText catches it, so the caller gets a whole machine or none.
 */
#include "platform/lab/lab_file.h"

#include "platform/lab/json_once.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "passthrough/aligned_buffer.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_types.h"
#include "passthrough/vendor_command.h"
#include "platform/common/dos_names.h"
#include "platform/common/port_answers.h"
#include "platform/common/bounded_file.h"
#include "platform/lab/lab_firmware.h"
#include "platform/lab/lab_inquiry.h"
#include "platform/lab/lab_values.h"

namespace quarnell::lab {
namespace {

using nlohmann::json;

// The texts a fault's "command" may use, with the opcode of each. They are part of the lab file
// format, so renaming one breaks lab files that use it.
constexpr NamedCode kCommandNames[] = {
    {"TEST_UNIT_READY", 0x00}, {"REQUEST_SENSE", 0x03}, {"INQUIRY", 0x12},
    {"RESERVE_6", 0x16},       {"RELEASE_6", 0x17},     {"MODE_SENSE_6", 0x1A},
    {"VENDOR_COMMAND", VENDOR_COMMAND},  {"REPORT_LUNS", 0xA0},
};
constexpr NamedCode kSubOperationNames[] = {
    {"VENDOR_DOWNLOAD_BLOCK", VENDOR_DOWNLOAD_BLOCK},     {"VENDOR_CANCEL_DOWNLOAD", VENDOR_CANCEL_DOWNLOAD},
    {"VENDOR_COMMIT_FLASH", VENDOR_COMMIT_FLASH},         {"VENDOR_RESET_CONTROLLER", VENDOR_RESET_CONTROLLER},
    {"VENDOR_SENSE_PARAMETERS", VENDOR_SENSE_PARAMETERS}, {"VENDOR_SENSE_SLOT", VENDOR_SENSE_SLOT},
};

// A fault has one of three shapes: call_error makes the call itself fail, a status or sense is the
// device's answer, and delay_ms alone only slows the answer. The chain of checks below sorts them
// in that order and turns down keys that contradict the shape. Only call_error with writes_status
// true may carry an error together with a status or sense.
LabFault ReadFault(const json& j, const std::string& path) {
  RequireObject(j, path,
                {"command", "sub_operation", "page", "block", "call_error", "writes_status", "status",
                 "sense_key", "asc", "ascq", "sense_hex", "sense_length", "reaches_device", "times",
                 "delay_ms"});
  LabFault f;
  if (!j.contains("command")) throw LabFileFault(path + "/command", "missing");
  f.opcode = ReadNamedCode(j["command"], path + "/command", kCommandNames);
  if (j.contains("sub_operation"))
    f.subOperation = ReadNamedCode(j["sub_operation"], path + "/sub_operation", kSubOperationNames);
  if (j.contains("page")) f.page = static_cast<std::uint8_t>(ReadCode(j["page"], path + "/page", 255));
  if (j.contains("block")) f.block = static_cast<std::uint8_t>(ReadUnsigned(j["block"], path + "/block", 255));
  // The limit is ten minutes, which also fits an int with room to spare.
  if (j.contains("delay_ms"))
    f.delayMs = static_cast<int>(ReadUnsigned(j["delay_ms"], path + "/delay_ms", 600000));
  if (j.contains("writes_status")) f.writesStatus = ReadBool(j["writes_status"], path + "/writes_status");
  if (j.contains("reaches_device")) f.reachesDevice = ReadBool(j["reaches_device"], path + "/reaches_device");
  // asc and ascq alone do not count as sense here; they need a sense_key, which is checked further
  // down.
  const bool senseGiven = j.contains("sense_key") || j.contains("sense_hex");
  const bool deviceOutcome = j.contains("status") || senseGiven;
  if (j.contains("call_error")) {
    // This depends on writes_status having been read above. For example, call_error with a status
    // is turned down, but the same pair with writes_status true is accepted.
    if (!f.writesStatus && (deviceOutcome || j.contains("asc") || j.contains("ascq") || j.contains("sense_length")))
      throw LabFileFault(path + "/call_error",
                         "a failed call has no status or sense unless writes_status is true; give one or the other");
    f.callError = ReadError(j["call_error"], path + "/call_error");
  } else if (f.writesStatus) {
    throw LabFileFault(path + "/writes_status", "only with call_error: the status written before the call fails");
  } else if (!deviceOutcome) {
    // Asked before the delay_ms check, so that a fault with a stray sense_length is told about the
    // sense it lacks and not about a missing outcome.
    if (j.contains("sense_length"))
      throw LabFileFault(path + "/sense_length", "give the sense too (sense_key or sense_hex)");
    if (!j.contains("delay_ms"))
      throw LabFileFault(path, "give call_error, or status and/or sense_key or sense_hex, or delay_ms");
    // The device answers a delay-only fault in any case, so the flag would say nothing; it is
    // turned down instead of being ignored.
    if (f.reachesDevice)
      throw LabFileFault(path + "/reaches_device", "a fault with only a delay lets the device answer anyway");
    // Marks a fault that has no outcome of its own: it sets neither an error nor a status or
    // sense.
    f.decides = false;
  }
  // With sense but no status, f.status keeps its LabFault default. Only a failed call that writes
  // its block, with neither status nor sense given, gets the explicit 0.
  if (j.contains("status")) f.status = static_cast<std::uint8_t>(ReadCode(j["status"], path + "/status", 255));
  else if (f.writesStatus && !senseGiven) f.status = 0;  // GOOD in the block, and yet the call fails
  if (j.contains("sense_hex")) {
    // sense_hex is the whole sense data, so separate fields beside it could disagree with its
    // bytes. The loop names the first such key in the error.
    for (const char* k : {"sense_key", "asc", "ascq"})
      if (j.contains(k)) throw LabFileFault(path + "/" + k, "give either sense_hex or sense_key, asc and ascq");
    f.senseBytes = ReadHex(j["sense_hex"], path + "/sense_hex");
    if (f.senseBytes->empty() || f.senseBytes->size() > 255)
      throw LabFileFault(path + "/sense_hex", "sense data is 1 to 255 bytes");
  }
  // The sense key is a four-bit field, hence the limit of 15, while asc and ascq are whole bytes.
  if (j.contains("sense_key"))
    f.senseKey = static_cast<std::uint8_t>(ReadCode(j["sense_key"], path + "/sense_key", 15));
  if (j.contains("asc")) f.asc = static_cast<std::uint8_t>(ReadCode(j["asc"], path + "/asc", 255));
  if (j.contains("ascq")) f.ascq = static_cast<std::uint8_t>(ReadCode(j["ascq"], path + "/ascq", 255));
  if ((j.contains("asc") || j.contains("ascq")) && !f.senseKey)
    throw LabFileFault(path + "/sense_key", "missing: asc and ascq travel in sense data");
  if (j.contains("sense_length")) {
    // Still needed after the checks above: a status without sense, or a failed call that writes
    // its status, gets this far with a sense_length that has nothing to describe.
    if (!senseGiven) throw LabFileFault(path + "/sense_length", "give the sense too (sense_key or sense_hex)");
    f.senseLength = static_cast<std::uint8_t>(ReadUnsigned(j["sense_length"], path + "/sense_length", 255));
  }
  if (j.contains("times")) {
    const auto times = ReadUnsigned(j["times"], path + "/times", 1000000);
    // A count of 0 would be a fault that never strikes. Leaving timesLeft unset is the way to say
    // "every time", so 0 must not be read as that.
    if (times == 0) throw LabFileFault(path + "/times", "must be 1 or more (leave it out for every time)");
    f.timesLeft = static_cast<int>(times);
  }
  return f;
}

// Starts from LabController's defaults and changes only what the file gives. Two pairs of keys
// exclude each other, slot with slot_hex and parameter_text with parameter_hex, because each pair
// is two ways to describe one answer.
LabController ReadController(const json& j, const std::string& path) {
  RequireObject(j, path,
                {"slot", "slot_hex", "parameter_text", "parameter_hex", "firmware", "reset_ms", "accepts_images_for"});
  LabController c;
  if (j.contains("slot")) {
    const std::string slot = ReadString(j["slot"], path + "/slot");
    // "secondary" and "unknown" share a first byte of 1 and differ only in the second, 0 against
    // 1, so both bytes are set for them. "primary" sets the first byte alone and leaves slotByte1
    // at its default.
    if (slot == "primary") {
      c.slotByte0 = 0;
    } else if (slot == "secondary") {
      c.slotByte0 = 1;
      c.slotByte1 = 0;
    } else if (slot == "unknown") {
      c.slotByte0 = 1;
      c.slotByte1 = 1;
    } else {
      throw LabFileFault(path + "/slot", "expected \"primary\", \"secondary\" or \"unknown\"");
    }
  }
  if (j.contains("slot_hex")) {
    if (j.contains("slot")) throw LabFileFault(path + "/slot_hex", "give either slot or slot_hex");
    c.slotBytes = ReadHex(j["slot_hex"], path + "/slot_hex");
    if (c.slotBytes->size() > 512) throw LabFileFault(path + "/slot_hex", "longer than the 512-byte answer");
  }
  if (j.contains("parameter_text")) {
    c.parameterText = ReadString(j["parameter_text"], path + "/parameter_text");
    // The limit counts bytes, not characters: a letter that takes two bytes in UTF-8 uses up two
    // of the 24.
    if (c.parameterText.size() > 24)
      throw LabFileFault(path + "/parameter_text", "longer than its 24-byte field");
  }
  if (j.contains("parameter_hex")) {
    if (j.contains("parameter_text"))
      throw LabFileFault(path + "/parameter_hex", "give either parameter_text or parameter_hex");
    const std::vector<std::uint8_t> bytes = ReadHex(j["parameter_hex"], path + "/parameter_hex");
    if (bytes.size() > 24) throw LabFileFault(path + "/parameter_hex", "longer than its 24-byte field");
    // The raw bytes go into the same field as parameter_text, and may include zeros, since the
    // string is filled by range and not up to a terminator.
    c.parameterText.assign(bytes.begin(), bytes.end());
  }
  // Held as the file gives it, up to one hour. LinkControllerPaths applies the time scale later,
  // so scaling it here too would shorten it twice.
  if (j.contains("reset_ms"))
    c.resetMs = static_cast<std::int64_t>(ReadUnsigned(j["reset_ms"], path + "/reset_ms", 3600000));
  if (j.contains("accepts_images_for")) {
    c.acceptsImagesFor = ReadString(j["accepts_images_for"], path + "/accepts_images_for");
    if (c.acceptsImagesFor->empty() || c.acceptsImagesFor->size() > kLabelLength)
      throw LabFileFault(path + "/accepts_images_for", "expected 1 to " + std::to_string(kLabelLength) + " bytes");
  }
  if (j.contains("firmware")) {
    // Only the label comes from the file; the other parts of the image keep LabImage's defaults.
    // Without the key, c.active is left untouched.
    LabImage image;
    image.label = ReadString(j["firmware"], path + "/firmware");
    if (image.label.empty() || image.label.size() > 24)
      throw LabFileFault(path + "/firmware", "a firmware label is 1 to 24 bytes");
    c.active = image;
  }
  return c;
}

// Reads the part of a device that goes beyond its address and inquiry data, straight into the d
// that ReadDevice has begun. The controller and faults stored here are not final: for a further
// path to a shared controller, LinkControllerPaths fills both from the first path.
void ReadDeviceBehaviour(const json& j, const std::string& path, LabDevice& d) {
  if (j.contains("serial")) d.serial = ReadString(j["serial"], path + "/serial");
  if (d.serial && d.serial->size() > 251) throw LabFileFault(path + "/serial", "longer than 251 bytes");
  if (j.contains("identifier_hex")) {
    d.identifier = ReadHex(j["identifier_hex"], path + "/identifier_hex");
    if (d.identifier->size() > 255) throw LabFileFault(path + "/identifier_hex", "longer than 255 bytes");
  }
  if (j.contains("vpd_hex")) {
    const json& pages = j["vpd_hex"];
    const std::string vpath = path + "/vpd_hex";
    if (!pages.is_object()) throw LabFileFault(vpath, "expected an object of page code to hex text");
    for (const auto& [code, bytes] : pages.items()) {
      // The page code is an object key, so it is wrapped as a JSON string to go through the same
      // ReadCode as other codes. If two keys read as the same code, the later one's bytes replace
      // the earlier one's.
      const auto page = static_cast<std::uint8_t>(ReadCode(json(code), vpath + "/" + code, 255));
      std::vector<std::uint8_t> raw = ReadHex(bytes, vpath + "/" + code);
      // A page has a 4-byte header with a 16-bit length, so 4 + 65535 = 65539 bytes is the most it
      // can hold.
      if (raw.size() > 65539) throw LabFileFault(vpath + "/" + code, "longer than a page can be");
      d.vpdPages[page] = std::move(raw);
    }
  }
  if (j.contains("unit_attentions")) {
    const json& list = j["unit_attentions"];
    if (!list.is_array()) throw LabFileFault(path + "/unit_attentions", "expected a list");
    // The attentions are kept in file order. A missing asc or ascq leaves LabUnitAttention's
    // default, so an empty object is a valid entry.
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string upath = path + "/unit_attentions/" + std::to_string(i);
      RequireObject(list[i], upath, {"asc", "ascq"});
      LabUnitAttention ua;
      if (list[i].contains("asc")) ua.asc = static_cast<std::uint8_t>(ReadCode(list[i]["asc"], upath + "/asc", 255));
      if (list[i].contains("ascq")) ua.ascq = static_cast<std::uint8_t>(ReadCode(list[i]["ascq"], upath + "/ascq", 255));
      d.unitAttentions.push_back(ua);
    }
  }
  if (j.contains("reserved_by_other")) d.reservedByOther = ReadBool(j["reserved_by_other"], path + "/reserved_by_other");
  if (j.contains("mode_pages")) {
    const json& list = j["mode_pages"];
    if (!list.is_array()) throw LabFileFault(path + "/mode_pages", "expected a list");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string mpath = path + "/mode_pages/" + std::to_string(i);
      auto page = ReadHex(list[i], mpath);
      // The size test comes first because page[1] does not exist in a shorter list. The length
      // byte does not count itself or the page code: with a length of 0x0A the page must be 10 + 2
      // = 12 bytes.
      if (page.size() < 2 || page.size() != std::size_t{page[1]} + 2u)
        throw LabFileFault(mpath, "a mode page is its page code, its length n and n more bytes");
      d.modePages.push_back(std::move(page));
    }
  } else {
    // Used only when the key is absent; an empty list in the file gives a device with no mode
    // pages. These entries skip the check above, so keep their lengths right by hand: 0x12 + 2 is
    // 20 bytes and 0x0A + 2 is 12.
    d.modePages = {
        {0x08, 0x12, 0x04, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x10, 0, 0, 0, 0, 0, 0},
        {0x0A, 0x0A, 0x02, 0x10, 0, 0, 0, 0, 0, 0, 0x02, 0x58},
    };
  }
  if (j.contains("controller")) d.controller = ReadController(j["controller"], path + "/controller");
  if (j.contains("controller_id")) {
    // Any text that is not empty will do; devices with equal text are joined later by
    // LinkControllerPaths, which compares it exactly, case included.
    d.controllerId = ReadString(j["controller_id"], path + "/controller_id");
    if (d.controllerId->empty()) throw LabFileFault(path + "/controller_id", "must not be empty");
  }
  if (j.contains("faults")) {
    const json& list = j["faults"];
    if (!list.is_array()) throw LabFileFault(path + "/faults", "expected a list");
    for (std::size_t i = 0; i < list.size(); ++i)
      d.faults.push_back(ReadFault(list[i], path + "/faults/" + std::to_string(i)));
  }
}

// Reads the address and the inquiry data, then leaves the rest to ReadDeviceBehaviour. busIndex is
// the bus's place in the file's list and serves as the path id when none is given, so a device on
// the second bus gets path 1.
LabDevice ReadDevice(const json& j, const std::string& path, std::uint8_t busIndex) {
  RequireObject(j, path,
                {"path_id", "target_id", "lun", "claimed", "inquiry_hex", "type", "qualifier",
                 "vendor", "product", "revision", "dos_name", "serial", "identifier_hex", "vpd_hex",
                 "unit_attentions", "reserved_by_other", "mode_pages", "controller", "faults", "controller_id"});
  LabDevice d;
  d.pathId = j.contains("path_id") ? ReadByte(j["path_id"], path + "/path_id") : busIndex;
  if (!j.contains("target_id")) throw LabFileFault(path + "/target_id", "missing");
  d.targetId = ReadByte(j["target_id"], path + "/target_id");
  d.lun = j.contains("lun") ? ReadByte(j["lun"], path + "/lun") : 0;
  d.claimed = j.contains("claimed") && ReadBool(j["claimed"], path + "/claimed");
  if (j.contains("inquiry_hex")) {
    // The raw bytes take the place of the whole built answer, so a field given beside them would
    // have no effect; it is reported instead.
    for (const char* k : {"type", "qualifier", "vendor", "product", "revision"})
      if (j.contains(k))
        throw LabFileFault(path + "/" + k, "give either inquiry_hex or the inquiry fields, not both");
    d.inquiry = ReadHex(j["inquiry_hex"], path + "/inquiry_hex");
  } else {
    StandardInquiry fields;
    if (!j.contains("type")) throw LabFileFault(path + "/type", "missing (or give inquiry_hex)");
    fields.deviceType = static_cast<std::uint8_t>(ReadUnsigned(j["type"], path + "/type", 31));
    if (j.contains("qualifier"))
      fields.qualifier = static_cast<std::uint8_t>(ReadUnsigned(j["qualifier"], path + "/qualifier", 7));
    // Each row ties a key to the string it fills and to the width of its inquiry field in bytes. A
    // missing key is skipped and keeps StandardInquiry's default; a text that is too long is an
    // error and is not cut.
    const struct {
      const char* key;
      std::string* target;
      std::size_t width;
    } texts[] = {{"vendor", &fields.vendor, 8}, {"product", &fields.product, 16},
                 {"revision", &fields.revision, 4}};
    for (const auto& t : texts) {
      if (!j.contains(t.key)) continue;
      *t.target = ReadString(j[t.key], path + "/" + t.key);
      if (t.target->size() > t.width)
        throw LabFileFault(path + "/" + t.key,
                           "longer than its " + std::to_string(t.width) + "-byte inquiry field");
    }
    d.inquiry = BuildStandardInquiry(fields);
  }
  // An empty dosName means "no name" when ReadMachine builds the DOS namespace, so an empty text
  // in the file must not pass as a name.
  if (auto name = ReadOptionalString(j, "dos_name", path)) {
    if (name->empty()) throw LabFileFault(path + "/dos_name", "must not be empty");
    d.dosName = *name;
  }
  ReadDeviceBehaviour(j, path, d);
  return d;
}

// Overrides LabCapabilities' defaults key by key through two small helpers, one for 32-bit numbers
// and one for flags. A helper leaves its field alone when the key is missing.
LabCapabilities ReadCapabilities(const json& j, const std::string& path) {
  RequireObject(j, path,
                {"max_transfer_length", "maximum_physical_pages", "supported_asynchronous_events",
                 "alignment_mask", "tagged_queuing", "adapter_scans_down", "adapter_uses_pio"});
  LabCapabilities c;
  auto u32 = [&](const char* key, std::uint32_t& out) {
    if (j.contains(key)) out = static_cast<std::uint32_t>(ReadUnsigned(j[key], path + "/" + key, 0xFFFFFFFFu));
  };
  auto flag = [&](const char* key, bool& out) {
    if (j.contains(key)) out = ReadBool(j[key], path + "/" + key);
  };
  u32("max_transfer_length", c.maxTransferLength);
  u32("maximum_physical_pages", c.maximumPhysicalPages);
  u32("supported_asynchronous_events", c.supportedAsynchronousEvents);
  u32("alignment_mask", c.alignmentMask);
  // Tested after the read whether or not the file gave a mask, so the default must pass it as
  // well. A mask of 7 stands for 8-byte alignment; 5 is turned down because 6 is no power of two.
  if (!IsUsableAlignmentMask(c.alignmentMask))
    throw LabFileFault(path + "/alignment_mask",
                       "must be one less than a power of two, at most the page size (0, 1, 3, 7, ... 4095)");
  flag("tagged_queuing", c.taggedQueuing);
  flag("adapter_scans_down", c.adapterScansDown);
  flag("adapter_uses_pio", c.adapterUsesPio);
  return c;
}

// Only the port number is required. Errors such as open_error are stored for the port to answer
// with later; they do not stop the load.
LabPort ReadPort(const json& j, const std::string& path) {
  RequireObject(j, path,
                {"port", "device_name", "driver", "description", "open_error",
                 "inquiry_data_error", "inquiry_data_hex", "capabilities", "capabilities_error",
                 "buses", "miniport"});
  LabPort p;
  if (!j.contains("port")) throw LabFileFault(path + "/port", "missing");
  // The limit of 255 matters beyond this function: ReadMachine narrows the number to one byte when
  // it builds a device's DOS address.
  p.number = static_cast<int>(ReadUnsigned(j["port"], path + "/port", 255));
  p.deviceName = ReadOptionalString(j, "device_name", path);
  p.driver = ReadOptionalString(j, "driver", path);
  p.description = ReadOptionalString(j, "description", path);
  if (j.contains("open_error")) p.openError = ReadError(j["open_error"], path + "/open_error");
  if (j.contains("inquiry_data_error"))
    p.inquiryDataError = ReadError(j["inquiry_data_error"], path + "/inquiry_data_error");
  if (j.contains("inquiry_data_hex"))
    p.inquiryDataBlock = ReadHex(j["inquiry_data_hex"], path + "/inquiry_data_hex");
  // Either the error or a set of capabilities is stored, not both. A port that gives neither key
  // gets a default LabCapabilities, so it still has an answer.
  if (j.contains("capabilities_error")) {
    if (j.contains("capabilities"))
      throw LabFileFault(path + "/capabilities_error", "give either capabilities or capabilities_error");
    p.capabilitiesError = ReadError(j["capabilities_error"], path + "/capabilities_error");
  } else {
    p.capabilities = j.contains("capabilities")
                         ? ReadCapabilities(j["capabilities"], path + "/capabilities")
                         : LabCapabilities{};
  }
  if (j.contains("miniport")) {
    const std::string mpath = path + "/miniport";
    const json& m = j["miniport"];
    RequireObject(m, mpath, {"probe_return_code", "reply_handle_hex", "reply_name_hex", "passthrough_return_code"});
    // Even an empty miniport object gives the port a miniport, with LabMiniport's defaults.
    // Leaving the key out leaves p.miniport as it was.
    LabMiniport miniport;
    if (m.contains("probe_return_code"))
      miniport.probeReturnCode = static_cast<std::uint32_t>(ReadUnsigned(m["probe_return_code"], mpath + "/probe_return_code", 0xFFFFFFFFu));
    if (m.contains("passthrough_return_code"))
      miniport.passThroughReturnCode = static_cast<std::uint32_t>(
          ReadUnsigned(m["passthrough_return_code"], mpath + "/passthrough_return_code", 0xFFFFFFFFu));
    if (m.contains("reply_handle_hex")) {
      const auto bytes = ReadHex(m["reply_handle_hex"], mpath + "/reply_handle_hex");
      // The exact size is required because the copy below writes every byte given into a fixed
      // array; a longer value would run past its end.
      if (bytes.size() != 4) throw LabFileFault(mpath + "/reply_handle_hex", "expected exactly 4 bytes");
      std::copy(bytes.begin(), bytes.end(), miniport.handle);
    }
    if (m.contains("reply_name_hex")) {
      const auto bytes = ReadHex(m["reply_name_hex"], mpath + "/reply_name_hex");
      // The same holds for the name, whose array takes 8 bytes.
      if (bytes.size() != 8) throw LabFileFault(mpath + "/reply_name_hex", "expected exactly 8 bytes");
      std::copy(bytes.begin(), bytes.end(), miniport.name);
    }
    p.miniport = miniport;
  }
  if (j.contains("buses")) {
    const json& buses = j["buses"];
    if (!buses.is_array()) throw LabFileFault(path + "/buses", "expected a list");
    // Keeps the highest bus index at 254, so the cast to one byte in the call of ReadDevice loses
    // nothing.
    if (buses.size() > 255) throw LabFileFault(path + "/buses", "at most 255 buses");
    // One set for the whole port, not one for each bus, because a device may name a path_id other
    // than its bus index. A device on bus 1 with path_id 0, target 3, lun 0 clashes with target 3,
    // lun 0 on bus 0.
    std::set<std::tuple<int, int, int>> seen;
    for (std::size_t b = 0; b < buses.size(); ++b) {
      const std::string bpath = path + "/buses/" + std::to_string(b);
      RequireObject(buses[b], bpath, {"initiator_id", "devices"});
      LabBus bus;
      if (buses[b].contains("initiator_id"))
        bus.initiatorId = ReadByte(buses[b]["initiator_id"], bpath + "/initiator_id");
      if (buses[b].contains("devices")) {
        const json& devices = buses[b]["devices"];
        if (!devices.is_array()) throw LabFileFault(bpath + "/devices", "expected a list");
        for (std::size_t d = 0; d < devices.size(); ++d) {
          const std::string dpath = bpath + "/devices/" + std::to_string(d);
          LabDevice device = ReadDevice(devices[d], dpath, static_cast<std::uint8_t>(b));
          if (!seen.insert({device.pathId, device.targetId, device.lun}).second)
            throw LabFileFault(dpath, "a second device at the same path_id, target_id and lun of this port");
          bus.devices.push_back(std::move(device));
        }
      }
      p.buses.push_back(std::move(bus));
    }
  }
  return p;
}

// All four parts are required here, unlike in a device, where path_id and lun have defaults. The
// loop checks for them before any is read, so the error names the first missing key in this order.
LabAddress ReadAddress(const json& j, const std::string& path) {
  RequireObject(j, path, {"port", "path_id", "target_id", "lun"});
  LabAddress a;
  for (const char* key : {"port", "path_id", "target_id", "lun"})
    if (!j.contains(key)) throw LabFileFault(path + "/" + key, "missing");
  a.port = ReadByte(j["port"], path + "/port");
  a.pathId = ReadByte(j["path_id"], path + "/path_id");
  a.targetId = ReadByte(j["target_id"], path + "/target_id");
  a.lun = ReadByte(j["lun"], path + "/lun");
  return a;
}

// A registry value: a text (REG_SZ), or an object that names its type and
// gives its contents.
void ReadRegistryValue(LabRegistry& registry, const std::string& key, const std::string& name, const json& j,
                       const std::string& path) {
  if (j.is_string()) {
    registry.Set(key, name, j.get<std::string>());
    return;
  }
  const char* kinds = "expected a text, or an object with one of dword, qword, binary_hex, expand_sz, multi_sz";
  // One object holds one value, so it must have exactly one key; with more it would be unclear
  // which gives the type. The size test also makes j.begin() valid below.
  if (!j.is_object() || j.size() != 1) throw LabFileFault(path, kinds);
  RequireObject(j, path, {"dword", "qword", "binary_hex", "expand_sz", "multi_sz"});
  // The chain below ends in a plain else that takes what is left as multi_sz. A new kind needs its
  // own branch before that else, as well as a place in the list above.
  const std::string kind = j.begin().key();
  const json& contents = j.begin().value();
  const std::string cpath = path + "/" + kind;
  std::vector<std::uint8_t> bytes;
  std::uint32_t type = REG_BINARY;
  if (kind == "dword" || kind == "qword") {
    const bool dword = kind == "dword";
    std::uint64_t n = ReadUnsigned(contents, cpath, dword ? 0xFFFFFFFFull : ~0ull);
    // Stores the number lowest byte first, as the registry holds it on Windows: the dword
    // 0x12345678 becomes 78 56 34 12. The shift in the loop header moves the next byte down, four
    // times or eight.
    for (int i = 0; i < (dword ? 4 : 8); ++i, n >>= 8) bytes.push_back(static_cast<std::uint8_t>(n));
    type = dword ? REG_DWORD : REG_QWORD;
  } else if (kind == "binary_hex") {
    bytes = ReadHex(contents, cpath);
  } else if (kind == "expand_sz") {
    const std::string text = ReadString(contents, cpath);
    bytes.assign(text.begin(), text.end());
    // The terminating zero is part of the stored data, as it is usual for registry texts to count
    // it in their size.
    bytes.push_back(0);
    type = REG_EXPAND_SZ;
  } else {
    if (!contents.is_array()) throw LabFileFault(cpath, "expected a list of texts");
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const std::string text = ReadString(contents[i], cpath + "/" + std::to_string(i));
      // In this form an empty text is a lone zero, which a reader takes as the end of the list, so
      // later texts would be lost.
      if (text.empty()) throw LabFileFault(cpath + "/" + std::to_string(i), "an empty text would end the list");
      bytes.insert(bytes.end(), text.begin(), text.end());
      bytes.push_back(0);
    }
    // The extra zero closes the list: "a" and "bc" become 61 00 62 63 00 00. An empty list is
    // stored as this one zero.
    bytes.push_back(0);
    type = REG_MULTI_SZ;
  }
  registry.SetRaw(key, name, type, std::move(bytes));
}

// The registry values a port's short keys stand for: its device-map key with
// "DeviceName" and "Driver", and the driver's first device instance with its
// "DeviceDesc". Ports that share a driver share its first instance, as on a
// real machine, so the first such port's description wins.
void AddLabPortRegistry(LabRegistry& registry, const LabPort& p) {
  PortRegistryEntry entry;
  entry.port = p.number;
  entry.deviceName = p.deviceName;
  entry.driver = p.driver;
  // The instance is made up from the driver and the port number: driver "abc" on port 2 gives
  // LAB\abc\2. A port without a driver gets no instance.
  if (p.driver) entry.instance = "LAB\\" + *p.driver + "\\" + std::to_string(p.number);
  entry.description = p.description;
  AddPortRegistry(registry, entry);
}

// Devices with the same controller id are paths to one controller: the
// first describes it (its controller object and faults), the others take
// that and may not describe it again. Its down time after a reset is the
// share of reset_ms the lab really waits.
void LinkControllerPaths(LabMachine& m, const json& root) {
  // Maps a controller id to the first device that has it. The pointers stay good because the loops
  // change devices in place and add or remove none; growing a vector here would leave them
  // dangling.
  std::map<std::string, const LabDevice*> first;
  for (std::size_t pi = 0; pi < m.ports.size(); ++pi)
    for (std::size_t bi = 0; bi < m.ports[pi].buses.size(); ++bi)
      for (std::size_t di = 0; di < m.ports[pi].buses[bi].devices.size(); ++di) {
        LabDevice& d = m.ports[pi].buses[bi].devices[di];
        // Runs before the id is looked at, so controllers without an id are scaled too: 1500 ms at
        // a scale of 0.5 becomes 750. Further paths have no controller of their own yet and later
        // copy the scaled value, so it is scaled once only.
        if (d.controller) d.controller->resetMs = static_cast<std::int64_t>(static_cast<double>(d.controller->resetMs) * m.timeScale);
        if (!d.controllerId) continue;
        // The device's JSON path as the file gives it (ports are sorted by
        // number once read, so the file's own index is looked up).
        std::size_t fileIndex = 0;
        // Only the ports were sorted, so just the port index needs looking up; bus and device
        // indexes still match the file. Port numbers are known to be unique by now, so one entry
        // at most fits.
        for (std::size_t i = 0; i < root["ports"].size(); ++i)
          if (root["ports"][i].value("port", -1) == m.ports[pi].number) fileIndex = i;
        const std::string path = "/ports/" + std::to_string(fileIndex) + "/buses/" + std::to_string(bi) +
                                 "/devices/" + std::to_string(di);
        // emplace adds nothing when the id is already there and returns the earlier entry, so one
        // call both records a first path and finds it for the later ones.
        const auto [at, isFirst] = first.emplace(*d.controllerId, &d);
        if (isFirst) {
          // "First" follows the sorted port numbers, not the file. If the file lists port 3 and
          // then port 1, the device on port 1 must hold the controller object.
          if (!d.controller)
            throw LabFileFault(path + "/controller", "missing: the first path of controller \"" + *d.controllerId +
                                                         "\" describes it");
          continue;
        }
        // Looks at the file's own JSON and not at d, since an empty faults list leaves no trace in
        // d and would otherwise go unnoticed.
        const json& given = root["ports"][fileIndex]["buses"][bi]["devices"][di];
        for (const char* key : {"controller", "faults"})
          if (given.contains(key))
            throw LabFileFault(path + "/" + key, std::string("controller \"") + *d.controllerId +
                                                    "\" is described by its first path; leave this out");
        // Both are copied from the first path, so from here on each path holds its own values and
        // not a link to the first.
        d.controller = at->second->controller;
        d.faults = at->second->faults;
      }
}

// Builds the machine in an order the steps rely on. The time scale is read before the ports
// because linking controllers uses it, the ports are sorted before linking because that settles
// which path is first, and all DOS names are gathered before they are checked for duplicates.
LabMachine ReadMachine(const json& root) {
  RequireObject(root, "", {"ports", "dos_devices", "dos_listing_error", "registry", "registry_open_errors",
                           "time_scale", "image_fault", "shared_state"});
  LabMachine m;
  if (root.contains("shared_state")) {
    m.sharedState = ReadString(root["shared_state"], "/shared_state");
    if (m.sharedState->empty()) throw LabFileFault("/shared_state", "must not be empty");
  }
  if (root.contains("time_scale")) {
    const json& scale = root["time_scale"];
    // The type is tested first, since get on a value that is not a number would throw something
    // other than LabFileFault. A scale of 0 leaves controllers no down time, and 1 keeps the
    // file's times.
    if (!scale.is_number() || scale.get<double>() < 0 || scale.get<double>() > 1)
      throw LabFileFault("/time_scale", "expected a number from 0 to 1");
    m.timeScale = scale.get<double>();
  }
  if (root.contains("image_fault")) {
    const json& f = root["image_fault"];
    RequireObject(f, "/image_fault", {"kind", "block"});
    LabImageFault fault;
    if (!f.contains("kind")) throw LabFileFault("/image_fault/kind", "missing");
    const std::string kind = ReadString(f["kind"], "/image_fault/kind");
    if (kind != "read_error" && kind != "ends_after")
      throw LabFileFault("/image_fault/kind", "expected \"read_error\" or \"ends_after\"");
    // A single flag tells the two kinds apart: true for read_error, false for ends_after. This
    // works only because other texts were turned down just above.
    fault.readError = kind == "read_error";
    if (!f.contains("block")) throw LabFileFault("/image_fault/block", "missing");
    fault.block = static_cast<std::uint32_t>(ReadUnsigned(f["block"], "/image_fault/block", 255));
    if (fault.block == 0) throw LabFileFault("/image_fault/block", "blocks count from 1");
    m.imageFault = fault;
  }
  if (root.contains("ports")) {
    const json& ports = root["ports"];
    if (!ports.is_array()) throw LabFileFault("/ports", "expected a list");
    std::set<int> numbers;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const std::string path = "/ports/" + std::to_string(i);
      LabPort p = ReadPort(ports[i], path);
      // Checked while the ports are still in file order, so the path in the error points at the
      // second entry with that number.
      if (!numbers.insert(p.number).second)
        throw LabFileFault(path + "/port", "port " + std::to_string(p.number) + " is given twice");
      m.ports.push_back(std::move(p));
    }
    // From here an index into m.ports no longer matches the file's list, which is why
    // LinkControllerPaths looks the file's index up again.
    std::sort(m.ports.begin(), m.ports.end(),
              [](const LabPort& a, const LabPort& b) { return a.number < b.number; });
    LinkControllerPaths(m, root);
  }

  // The DOS namespace: each port's own name, then the listed names, then the
  // names of the class-driver devices that own lab devices.
  for (const LabPort& p : m.ports) {
    LabDosDevice d;
    // Port 2 becomes "Scsi2:". The entry carries the port number and no address, and takes over
    // the port's open error.
    d.name = "Scsi" + std::to_string(p.number) + ":";
    d.port = p.number;
    d.openError = p.openError;
    m.dosDevices.push_back(d);
  }
  if (root.contains("dos_devices")) {
    const json& list = root["dos_devices"];
    if (!list.is_array()) throw LabFileFault("/dos_devices", "expected a list");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = "/dos_devices/" + std::to_string(i);
      RequireObject(list[i], path, {"name", "address", "open_error", "address_error"});
      LabDosDevice d;
      if (!list[i].contains("name")) throw LabFileFault(path + "/name", "missing");
      d.name = ReadString(list[i]["name"], path + "/name");
      if (d.name.empty()) throw LabFileFault(path + "/name", "must not be empty");
      if (list[i].contains("address")) d.address = ReadAddress(list[i]["address"], path + "/address");
      if (list[i].contains("open_error")) d.openError = ReadError(list[i]["open_error"], path + "/open_error");
      if (list[i].contains("address_error"))
        d.addressError = ReadError(list[i]["address_error"], path + "/address_error");
      m.dosDevices.push_back(std::move(d));
    }
  }
  for (std::size_t pi = 0; pi < m.ports.size(); ++pi)
    for (const LabBus& bus : m.ports[pi].buses)
      for (const LabDevice& dev : bus.devices)
        if (!dev.dosName.empty()) {
          // The device's name leads to its full address on the port. The cast is exact because
          // ReadPort limits port numbers to 255.
          LabDosDevice d;
          d.name = dev.dosName;
          d.address = LabAddress{static_cast<std::uint8_t>(m.ports[pi].number), dev.pathId,
                                 dev.targetId, dev.lun};
          m.dosDevices.push_back(std::move(d));
        }
  // Covers all three sources of names together and ignores case, so a listed "SCSI2:" clashes with
  // the "Scsi2:" made for port 2. The error points at /dos_devices even when the name came from a
  // device's dos_name.
  std::set<std::string> names;
  for (const LabDosDevice& d : m.dosDevices)
    if (!names.insert(LowerCase(d.name)).second)
      throw LabFileFault("/dos_devices", "the DOS name \"" + d.name + "\" is used twice");

  if (root.contains("dos_listing_error"))
    m.dosListingError = ReadError(root["dos_listing_error"], "/dos_listing_error");

  // The ports' own entries go in first, and the file's registry section is applied on top of them.
  for (const LabPort& p : m.ports) AddLabPortRegistry(m.registry, p);
  if (root.contains("registry")) {
    const json& reg = root["registry"];
    if (!reg.is_object()) throw LabFileFault("/registry", "expected an object of keys");
    for (const auto& [key, values] : reg.items()) {
      const std::string path = "/registry/" + key;
      if (!values.is_object()) throw LabFileFault(path, "expected an object of values");
      // Adds the key by itself, so that one given with an empty object is entered too, though no
      // value follows.
      m.registry.AddKey(key);
      for (const auto& [name, value] : values.items()) ReadRegistryValue(m.registry, key, name, value, path + "/" + name);
    }
  }
  // The paths are stored in lower case, so a lookup must lower its path in the same way to find
  // the error. Two paths that differ only in case share one entry, and the later one read stays.
  if (root.contains("registry_open_errors")) {
    const json& errors = root["registry_open_errors"];
    if (!errors.is_object()) throw LabFileFault("/registry_open_errors", "expected an object of key paths");
    for (const auto& [key, error] : errors.items())
      m.registryOpenErrors[LowerCase(key)] = ReadError(error, "/registry_open_errors/" + key);
  }
  return m;
}

}  // namespace

// Takes text from any source and leaves a relative shared_state as written, since no folder is
// known here; LoadLabFile resolves it.
LabLoadResult LoadLabText(const std::string& text) {
  LabLoadResult result;
  std::optional<json> root = ParseJsonOnce(text, result.error);
  if (!root) return result;
  try {
    // machine is assigned only once ReadMachine has returned, so after a throw it stays empty and
    // the error text says why. Callers can therefore test machine alone.
    result.machine = ReadMachine(*root);
  } catch (const LabFileFault& e) {
    result.error = e.what();
  }
  return result;
}

// A path named in the file at `file`, taken relative to the file's folder
// when it is relative; the system's own path rules decide what is relative
// and what the folder is (on Windows '\\' separates too, a drive or a share
// makes a path absolute, and a path rooted without a drive takes the lab
// file's drive). Paths are UTF-8 text.
std::string BesideFile(const std::string& file, const std::string& named) {
  namespace fs = std::filesystem;
#ifdef _WIN32
  // A share (\\server\share\...) is a root of its own, which the C++
  // library on Windows does not take as one.
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // Returned before any path object is made, so a share is not joined to the lab file's folder.
  if (named.size() >= 2 && separator(named[0]) && separator(named[1])) return named;
#endif
  // Building the path from char8_t text makes the library read it as UTF-8; from plain char text,
  // Windows would use its narrow code page.
  const fs::path own(std::u8string(named.begin(), named.end()));
  if (own.is_absolute()) return named;
  // For "labs/a.json" the folder is "labs", so a named "state.json" becomes "labs/state.json".
  const fs::path folder = fs::path(std::u8string(file.begin(), file.end())).parent_path();
  // A lab file given by its bare name has no folder part, so the named path stays as it is,
  // relative to the current directory like the lab file.
  if (folder.empty()) return named;
  const std::u8string joined = (folder / own).u8string();
  return std::string(joined.begin(), joined.end());
}

LabLoadResult LoadLabFile(const std::string& path) {
  std::string text, error;
  // Each way to fail returns no machine and puts the path before the reason, as the parse errors
  // below do. Only a complete read goes on to the parser.
  switch (ReadBoundedTextFile(path, kMaxTextFileBytes, text, error)) {
    case FileRead::Missing: return LabLoadResult{std::nullopt, path + ": cannot be opened: no such file"};
    case FileRead::Refused: return LabLoadResult{std::nullopt, path + ": " + error};
    case FileRead::Read: break;
  }
  LabLoadResult result = LoadLabText(text);
  if (!result.machine) {
    result.error = path + ": " + result.error;
    return result;
  }
  // A shared state named by a relative path lies beside the lab file.
  std::optional<std::string>& shared = result.machine->sharedState;
  // Done after the load has succeeded, as it writes into the finished machine. An absent shared
  // state stays absent.
  if (shared && !shared->empty()) *shared = BesideFile(path, *shared);
  return result;
}

LabMachine DefaultLab() {
  LabLoadResult result = LoadLabText(DefaultLabText());
  // The text is built into the program, so a failure here is a mistake in the program and not in a
  // user's file. It is thrown as logic_error, since this function has no error to return.
  if (!result.machine) throw std::logic_error("the built-in lab is broken: " + result.error);
  return *result.machine;
}

}  // namespace quarnell::lab
