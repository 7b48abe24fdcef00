#include "cli/run_report.h"

#include <algorithm>

#include "cli/terminal_text.h"

namespace quarnell {
namespace {

using nlohmann::json;

std::string Field(const ScsiDevice& d, std::uint32_t from, std::uint32_t length) {
  if (d.InquiryData == nullptr || d.InquiryLength < from + length) return "";
  std::string text(reinterpret_cast<const char*>(d.InquiryData + from), length);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '_';
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

const char* StateName(RunState s, bool flash) {
  switch (s) {
    case RunState::Done: return flash ? "flashed" : "reset";
    case RunState::Failed: return "failed";
    case RunState::NotAttempted: return "not attempted";
    case RunState::Declined: return "declined";
  }
  return "";
}

}  // namespace

InquiryFields SplitInquiry(const ScsiDevice& device) {
  return {Field(device, 8, 8), Field(device, 16, 16), Field(device, 32, 4)};
}

std::string FormatRunSummary(const std::vector<ControllerRun>& runs, const char* verbDone) {
  std::string out;
  for (const ControllerRun& r : runs) {
    out += "#" + std::to_string(r.number) + " ";
    switch (r.state) {
      case RunState::Done: out += verbDone; break;
      case RunState::NotAttempted: out += "not attempted"; break;
      case RunState::Declined: out += "declined"; break;
      case RunState::Failed: {
        std::string text = r.resultText;
        std::replace(text.begin(), text.end(), '\n', ' ');
        out += "failed: " + text;
        if (r.reason) out += " (" + EscapeControls(*r.reason) + ")";
        break;
      }
    }
    out += "\n";
  }
  return out;
}

json RunJson(const std::vector<ControllerRun>& runs, bool flash) {
  json list = json::array();
  for (const ControllerRun& r : runs) {
    json o;
    o["number"] = r.number;
    o["port"] = r.port;
    if (r.device != nullptr) {
      o["path_id"] = r.device->PathId;
      o["target_id"] = r.device->TargetId;
      o["lun"] = r.device->Lun;
      o["inquiry_text"] = r.device->InquiryText != nullptr ? r.device->InquiryText : "";
    }
    o["state"] = StateName(r.state, flash);
    const bool tried = r.state != RunState::NotAttempted && r.state != RunState::Declined;
    o["result"] = tried ? json(r.result) : json(nullptr);
    o["result_text"] = tried ? json(r.resultText) : json(nullptr);
    o["reason"] = r.reason ? json(*r.reason) : json(nullptr);
    o["failure"] = r.failure;
    if (flash) o["blocks_sent"] = r.blocksSent;
    o["elapsed_ms"] = tried ? json(r.elapsedMs) : json(nullptr);
    list.push_back(std::move(o));
  }
  return list;
}

}  // namespace quarnell
