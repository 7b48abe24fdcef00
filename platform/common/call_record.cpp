/*
 * Turns port calls into JSON requests and compares a run's request with a recorded one. The
 * request builders put the call's kind under "call" and its arguments beside it; RequestDifference
 * walks two such objects field by field, and DescribeRequest words one for a message. Buffers go
 * in as hex text, except the data a direct pass-through sends, which goes in as its SHA-256.
 */
#include "platform/common/call_record.h"

#include <algorithm>
#include <cstring>

#include "passthrough/alloc.h"
#include "passthrough/hex_dash.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_structs.h"
#include "passthrough/sha256.h"

namespace quarnell {
namespace {

using nlohmann::json;

constexpr const char* kFormat = "quarnell port calls";
constexpr int kVersion = 1;

// Handles and registry keys go into the JSON as plain numbers, since it has no pointer type.
std::uintptr_t Id(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The formatted text is copied into a string before it is released with SafeFree; a null result
// becomes an empty string.
std::string HexDash(const std::uint8_t* bytes, std::size_t length) {
  char* text = FormatHexDash(bytes, length);
  std::string result = text != nullptr ? text : "";
  SafeFree(text);
  return result;
}

// A string is returned without the quotes that dump() would put round it, and null, which also
// stands for an absent field, reads as "nothing".
std::string ValueText(const json& value) {
  if (value.is_null()) return "nothing";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

json RecordingHeader() { return json{{"recording", kFormat}, {"version", kVersion}}; }

bool IsRecordingHeader(const json& line, std::string& why) {
  // value() throws on JSON that is not an object, so the shape is tested first.
  if (!line.is_object() || line.value("recording", "") != kFormat) {
    why = "its first line is not {\"recording\": \"" + std::string(kFormat) + "\", ...}";
    return false;
  }
  // A header without a version counts as version 0 and is refused; the message then shows the
  // version as null.
  if (line.value("version", 0) != kVersion) {
    why = "it is of version " + line.value("version", json()).dump() + "; this program reads version " +
          std::to_string(kVersion);
    return false;
  }
  return true;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // The high half of the byte comes first: 0x2F gives "2f".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Zeros between other bytes stay: 12 00 24 00 00 becomes "120024". A buffer of zeros alone becomes
// empty text, so the original length has to be kept elsewhere, as ControlRequest does with
// in_size.
std::string TrimmedHexBytes(const std::uint8_t* bytes, std::size_t count) {
  while (count > 0 && bytes[count - 1] == 0) --count;
  return HexBytes(bytes, count);
}

// Empty text is valid and gives an empty vector, which differs from nullopt. Digits of either case
// are accepted, though HexBytes writes lower case.
std::optional<std::vector<std::uint8_t>> BytesFromHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "2f" high is 2 and low is 15, so the byte is 2 * 16 + 15 = 47.
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

json OpenRequest(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
  return json{{"call", "open"}, {"path", path}, {"access", access}, {"share", share}, {"disposition", disposition}};
}

json CloseRequest(HANDLE handle) { return json{{"call", "close"}, {"handle", Id(handle)}}; }

// The result points into the caller's own data buffer and copies nothing, so it must not outlive
// that buffer. A well-formed request that moves no data also gives nullopt.
std::optional<DataBuffer> PassThroughData(std::uint32_t code, const void* in, std::uint32_t inSize) {
  if (code != IOCTL_SCSI_PASS_THROUGH_DIRECT || in == nullptr || inSize < sizeof(SCSI_PASS_THROUGH_DIRECT))
    return std::nullopt;
  SCSI_PASS_THROUGH_DIRECT spt;
  // Copied out because a void pointer promises no alignment for the structure.
  std::memcpy(&spt, in, sizeof spt);
  if (spt.DataBuffer == nullptr || spt.DataTransferLength == 0 || spt.DataIn == SCSI_IOCTL_DATA_UNSPECIFIED)
    return std::nullopt;
  return DataBuffer{static_cast<std::uint8_t*>(spt.DataBuffer), spt.DataTransferLength,
                    spt.DataIn == SCSI_IOCTL_DATA_IN};
}

// A direct pass-through is compared by its fields, not its bytes: the data
// buffer's address differs from run to run, and so may the padding.
json ControlRequest(HANDLE handle, std::uint32_t code, const void* in, std::uint32_t inSize, const void*,
                    std::uint32_t outSize) {
  json request{{"call", "control"}, {"handle", Id(handle)}, {"code", code}, {"in_size", inSize}, {"out_size", outSize}};
  if (const char* name = ControlCodeName(code)) request["code_name"] = name;
  if (in == nullptr) return request;
  // Any other request, or a block too short to hold the structure, is recorded as its raw input
  // bytes.
  if (code != IOCTL_SCSI_PASS_THROUGH_DIRECT || inSize < sizeof(SCSI_PASS_THROUGH_DIRECT)) {
    request["in"] = TrimmedHexBytes(static_cast<const std::uint8_t*>(in), inSize);
    return request;
  }
  SCSI_PASS_THROUGH_DIRECT spt;
  std::memcpy(&spt, in, sizeof spt);
  request["path_id"] = spt.PathId;
  request["target_id"] = spt.TargetId;
  request["lun"] = spt.Lun;
  // The length comes from the caller's block, so it is capped at the 16 bytes that Cdb holds.
  request["cdb"] = HexDash(spt.Cdb, std::min<std::uint8_t>(spt.CdbLength, 16));
  request["direction"] = spt.DataIn == SCSI_IOCTL_DATA_IN    ? "in"
                         : spt.DataIn == SCSI_IOCTL_DATA_OUT ? "out"
                                                             : "none";
  request["transfer_length"] = spt.DataTransferLength;
  request["timeout"] = spt.TimeOutValue;
  request["sense_length"] = spt.SenseInfoLength;
  request["sense_offset"] = spt.SenseInfoOffset;
  // Only data on its way to the device is digested. Before a read the buffer holds whatever was
  // left in it, which is no part of what the call asks.
  if (const auto data = PassThroughData(code, in, inSize); data && !data->in)
    request["data_out_sha256"] = Sha256Of(data->bytes, data->length);
  return request;
}

json DosDevicesRequest(std::uint32_t size) { return json{{"call", "query_dos_devices"}, {"size", size}}; }

json ErrorModeRequest(std::uint32_t mode) { return json{{"call", "set_error_mode"}, {"mode", mode}}; }

json RegistryOpenRequest(HKEY root, const char* path, std::uint32_t access) {
  return json{{"call", "reg_open"}, {"root", Id(root)}, {"key", path}, {"access", access}};
}

// Only whether type and data were given is recorded, since their addresses mean nothing in another
// run. A null name or size becomes JSON null, which keeps it apart from an empty name or a size of
// 0.
json RegistryQueryRequest(HKEY key, const char* name, const std::uint32_t* type, const std::uint8_t* data,
                          const std::uint32_t* size) {
  return json{{"call", "reg_query"},
              {"handle", Id(key)},
              {"value", name != nullptr ? json(name) : json()},
              {"wants_type", type != nullptr},
              {"wants_data", data != nullptr},
              {"size", size != nullptr ? json(*size) : json()}};
}

json RegistryCloseRequest(HKEY key) { return json{{"call", "reg_close"}, {"handle", Id(key)}}; }

// The kind of call is compared first, as the other fields depend on it. Then come the run's
// fields, then those that only the recording has. The JSON object keeps its keys sorted, so
// "first" means alphabetical: two opens that differ in both access and path are reported by
// access.
std::string RequestDifference(const json& run, const json& recorded) {
  if (run.value("call", "") != recorded.value("call", ""))
    return "a call " + run.value("call", "") + " where the recording has " + recorded.value("call", "");
  for (const auto& [key, value] : run.items()) {
    // A field that the recording lacks is taken as null, so it agrees with a null in the run.
    const json other = recorded.contains(key) ? recorded[key] : json();
    if (value != other) return key + " " + ValueText(value) + " where the recording has " + ValueText(other);
  }
  for (const auto& [key, value] : recorded.items())
    if (!run.contains(key) && key != "seq" && key != "answer")
      return key + " nothing where the recording has " + ValueText(value);
  return "";
}

std::string DescribeRequest(const json& request) {
  const std::string call = request.value("call", "");
  std::string text = call;
  if (request.contains("path")) text += " " + ValueText(request["path"]);
  if (request.contains("key")) text += " " + ValueText(request["key"]);
  // The name is there only for control codes that ControlCodeName knows; otherwise the number is
  // shown.
  if (request.contains("code")) text += " " + request.value("code_name", ValueText(request["code"]));
  if (request.contains("handle")) text += " on handle " + ValueText(request["handle"]);
  if (request.contains("cdb")) text += " with cdb " + ValueText(request["cdb"]);
  if (request.contains("value") && !request["value"].is_null()) text += " value " + ValueText(request["value"]);
  return text;
}

}  // namespace quarnell
