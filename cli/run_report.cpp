/*
 * Keeps the record of a run over several controllers and gives it as summary lines or JSON.
 * PlanRuns makes one ControllerRun per planned controller, in plan order; TakeOutcome copies a
 * controller's outcome into its record; FormatRunSummary and RunJson then read the records and
 * change nothing. TakeOutcome sets only Done or Failed and leaves before, after and ready alone,
 * so for an update the caller has to fill those itself.
 */
#include "cli/run_report.h"

#include <algorithm>

#include "cli/failure_report.h"
#include "cli/terminal_text.h"

namespace quarnell {
namespace {

using nlohmann::json;

// Gives an empty text when the inquiry data is too short for the whole field: with 35 bytes the
// product (16 to 31) is read, but the revision needs 32 + 4 = 36 and comes back empty.
std::string Field(const ScsiDevice& d, std::uint32_t from, std::uint32_t length) {
  if (d.InquiryData == nullptr || d.InquiryLength < from + length) return "";
  std::string text(reinterpret_cast<const char*>(d.InquiryData + from), length);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '_';
  // For a field of blanks alone find_last_not_of returns npos, and npos + 1 wraps to 0, so the
  // whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

const char* DoneName(RunAction action) {
  switch (action) {
    case RunAction::Flash: return "flashed";
    case RunAction::Reset: return "reset";
    case RunAction::Update: return "updated";
  }
  return "";
}

const char* StateName(RunState s, RunAction action) {
  switch (s) {
    case RunState::Done: return DoneName(action);
    case RunState::Failed: return "failed";
    case RunState::NotAttempted: return "not attempted";
    case RunState::Declined: return "declined";
  }
  return "";
}

// Whether anything was sent to the controller.
bool Tried(RunState s) { return s != RunState::NotAttempted && s != RunState::Declined; }

json OrNull(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json IdentityJson(const ControllerIdentity& id) {
  return {{"serial", OrNull(id.serial)}, {"identifier", OrNull(id.identifier)},
          {"parameter_text", OrNull(id.parameterText)}, {"slot", OrNull(id.slot)}};
}

// An unread text shows as (unknown) without quotes, which keeps it apart from one that was read
// and is empty, shown as "".
std::string Quoted(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "(unknown)"; }

// An update's line, escaped whole: its texts come from the controller.
std::string UpdateLine(const ControllerRun& r) {
  std::string line = "#" + std::to_string(r.controller.number) + " ";
  if (!Tried(r.state)) return line + StateName(r.state, RunAction::Update);
  line += r.state == RunState::Done ? "updated" : "failed: " + r.resultText;
  if (r.reason) line += " (" + *r.reason + ")";
  // The text after the update counts only once the controller is ready again, so an update that
  // succeeded can still end in "-> ?".
  line += ": " + Quoted(r.before.parameterText) + " -> " + (r.ready.ready ? Quoted(r.after.parameterText) : "?");
  return EscapeControls(line);
}

}  // namespace

InquiryFields SplitInquiry(const ScsiDevice& device) {
  return {Field(device, 8, 8), Field(device, 16, 16), Field(device, 32, 4)};
}

std::vector<ControllerRun> PlanRuns(const std::vector<JobController>& plan) {
  std::vector<ControllerRun> runs;
  for (const JobController& c : plan) {
    ControllerRun run;
    run.controller = c;
    runs.push_back(std::move(run));
  }
  return runs;
}

void TakeOutcome(ControllerRun& run, const ControllerOutcome& outcome) {
  run.state = outcome.succeeded ? RunState::Done : RunState::Failed;
  run.result = outcome.result;
  run.resultText = outcome.resultText;
  run.blocksSent = outcome.blocksSent;
  run.elapsedMs = outcome.elapsedMs;
  run.reason = OutcomeReason(outcome);
  // Without a device failure, run.failure keeps what it held.
  if (outcome.failure.present) run.failure = DeviceFailureJson(outcome.failure);
}

std::string FormatRunSummary(const std::vector<ControllerRun>& runs, RunAction action) {
  std::string out;
  for (const ControllerRun& r : runs) {
    if (action == RunAction::Update) {
      out += UpdateLine(r) + "\n";
      continue;
    }
    out += "#" + std::to_string(r.controller.number) + " ";
    switch (r.state) {
      case RunState::Done: out += DoneName(action); break;
      case RunState::NotAttempted: out += "not attempted"; break;
      case RunState::Declined: out += "declined"; break;
      case RunState::Failed: {
        std::string text = r.resultText;
        // Breaks become spaces, which keeps the summary at one line per controller.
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

json RunJson(const std::vector<ControllerRun>& runs, RunAction action, bool rehearsal) {
  json list = json::array();
  for (const ControllerRun& r : runs) {
    const ScsiDevice* device = r.controller.device;
    // Decides between a value and null below: a result of 0 for a controller nothing was sent to
    // would read as an outcome.
    const bool tried = Tried(r.state);
    json o;
    o["number"] = r.controller.number;
    o["port"] = r.controller.port;
    if (device != nullptr) {
      o["path_id"] = device->PathId;
      o["target_id"] = device->TargetId;
      o["lun"] = device->Lun;
      o["inquiry_text"] = device->InquiryText != nullptr ? device->InquiryText : "";
    }
    o["state"] = StateName(r.state, action);
    o["result"] = tried ? json(r.result) : json(nullptr);
    o["result_text"] = tried ? json(r.resultText) : json(nullptr);
    o["reason"] = OrNull(r.reason);
    o["failure"] = r.failure;
    // Left out for a reset, but given for a flash or an update even when the controller was not
    // tried.
    if (action != RunAction::Reset) o["blocks_sent"] = r.blocksSent;
    if (action == RunAction::Update) {
      o["before"] = tried ? IdentityJson(r.before) : json(nullptr);
      o["after"] = tried && r.ready.ready ? IdentityJson(r.after) : json(nullptr);
      // Follows the state alone; the texts before and after are not compared.
      o["changed"] = r.state == RunState::Done;
      o["ready_attempts"] = r.ready.attempts;
      o["unit_attentions_cleared"] = r.ready.unitAttentionsCleared;
      o["rehearsal"] = rehearsal;
    }
    o["elapsed_ms"] = tried ? json(r.elapsedMs) : json(nullptr);
    list.push_back(std::move(o));
  }
  return list;
}

}  // namespace quarnell
