#include "cli/update_verb.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/controller_entry.h"
#include "history/image_digest.h"
#include "app/job_texts.h"
#include "history/run_history.h"
#include "cli/cli_verbs.h"
#include "cli/confirmation.h"
#include "cli/console_lines.h"
#include "cli/failure_report.h"
#include "cli/controller_selection.h"
#include "cli/flash_progress.h"
#include "cli/stop_signals.h"
#include "cli/terminal_text.h"
#include "cli/cli_verbs.h"
#include "controller/controller_ready.h"
#include "controller/firmware_flash.h"
#include "discovery/adapter_table.h"
#include "discovery/controller_filter.h"

namespace quarnell {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kUpdateQuestion = "Are You Sure You Want to UPDATE and RESET the Selected Controller(s)?";
constexpr const char* kUpdateCancelled = "Update Cancelled: nothing was sent.";

struct UpdateRun {
  int number = 0;
  const ScsiDevice* device = nullptr;
  int port = -1;
  std::string state = "not attempted";  // updated, failed, not attempted, declined
  int exitCode = 0;
  std::string resultText;
  std::optional<std::string> reason;
  json failure;  // the device's refusal as a record (null when none)
  ControllerIdentity before, after;
  ReadyWait ready;
  std::uint32_t blocksSent = 0;
  double elapsedMs = 0;
};

json OrNull(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json IdentityJson(const ControllerIdentity& id) {
  return {{"serial", OrNull(id.serial)}, {"identifier", OrNull(id.identifier)},
          {"parameter_text", OrNull(id.parameterText)}, {"slot", OrNull(id.slot)}};
}

json UpdateJson(const UpdateRun& r, bool rehearsal) {
  json o;
  o["number"] = r.number;
  o["port"] = r.port;
  o["path_id"] = r.device->PathId;
  o["target_id"] = r.device->TargetId;
  o["lun"] = r.device->Lun;
  o["inquiry_text"] = r.device->InquiryText != nullptr ? r.device->InquiryText : "";
  o["state"] = r.state;
  const bool tried = r.state != "not attempted" && r.state != "declined";
  o["result"] = tried ? json(r.exitCode) : json(nullptr);
  o["result_text"] = tried ? json(r.resultText) : json(nullptr);
  o["reason"] = OrNull(r.reason);
  o["failure"] = r.failure;
  o["before"] = tried ? IdentityJson(r.before) : json(nullptr);
  o["after"] = tried && r.ready.ready ? IdentityJson(r.after) : json(nullptr);
  o["changed"] = r.state == "updated";
  o["blocks_sent"] = r.blocksSent;
  o["ready_attempts"] = r.ready.attempts;
  o["unit_attentions_cleared"] = r.ready.unitAttentionsCleared;
  o["elapsed_ms"] = tried ? json(r.elapsedMs) : json(nullptr);
  o["rehearsal"] = rehearsal;
  return o;
}

std::string Quoted(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "(unknown)"; }

std::string UpdateLine(const UpdateRun& r) {
  std::string line = "#" + std::to_string(r.number) + " ";
  if (r.state == "not attempted" || r.state == "declined") return line + r.state + "\n";
  line += r.state == "updated" ? "updated" : "failed: " + r.resultText;
  if (r.reason) line += " (" + *r.reason + ")";
  line += ": " + Quoted(r.before.parameterText) + " -> " + (r.ready.ready ? Quoted(r.after.parameterText) : "?");
  return line + "\n";
}

// Flash, reset, wait, compare: one controller. Returns its exit code (0 when updated).
void UpdateOne(UpdateRun& r, const std::string& image, std::chrono::seconds wait) {
  const auto start = Clock::now();
  r.before = QueryControllerIdentity(*r.device);
  auto blocks = std::make_shared<std::uint32_t>(0);
  int result;
  {
    ConsoleFlashProgress progress(r.number, blocks);
    std::fprintf(ChatterStream(), "%s\n", FlashingControllerText(r.number).c_str());
    ClearLastDeviceFailure();
    result = FlashFirmware(r.device, image.c_str(), &progress);
  }
  r.blocksSent = *blocks;
  // Why the device refused, as flash and reset say it: on standard error,
  // in the line, the JSON and the history row.
  auto noteRefusal = [&] {
    const DeviceFailure& failure = LastDeviceFailure();
    if (!failure.present) return;
    r.reason = DescribeDeviceFailure(failure);
    r.failure = DeviceFailureJson(failure);
    PrintError("quarnell-cli: controller #" + std::to_string(r.number) + " refused: " + *r.reason);
  };
  auto finish = [&](const char* state, int code, std::string text) {
    r.state = state;
    r.exitCode = code;
    r.resultText = std::move(text);
    r.elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  if (result == FlashDownloadFailed && StopSignal() != 0)
    return finish("failed", result,
                  "cancelled by " + StopSignalName(StopSignal()) +
                      ": the download was stopped after the block in flight and cancelled; nothing was committed");
  if (result != FlashSucceeded) {
    noteRefusal();
    std::string text = FlashCompletionText(result, image);
    for (char& c : text)
      if (c == '\n') c = ' ';
    return finish("failed", result, text);
  }
  if (StopSignal() != 0)
    return finish("failed", kExitUpdateResetFailed,
                  "committed, then stopped by " + StopSignalName(StopSignal()) + " before its reset");
  std::fprintf(ChatterStream(), "%s\n", ResettingControllerText(r.number).c_str());
  ClearLastDeviceFailure();
  if (!ResetController(r.device)) {
    noteRefusal();
    return finish("failed", kExitUpdateResetFailed, ResetFailedText(r.number));
  }
  const bool terminal = isatty(STDERR_FILENO) != 0;
  std::fprintf(ChatterStream(), "Controller #%d: waiting up to %lld s for it to answer\n", r.number,
               static_cast<long long>(wait.count()));
  std::fflush(ChatterStream());
  r.ready = WaitUntilReady(r.device, wait, std::chrono::milliseconds(500), [&](std::chrono::milliseconds elapsed) {
    if (terminal && elapsed.count() > 0)
      DrawProgressLine("Controller #" + std::to_string(r.number) + ": waiting for it to answer (" +
                       std::to_string(elapsed.count() / 1000) + " s of " + std::to_string(wait.count()) + ")");
  }, [] { return StopSignal() != 0; });
  EndChatterLine();
  if (r.ready.stopped)
    return finish("failed", kExitNotBack, "reset, then stopped by " + StopSignalName(StopSignal()) +
                                              " while waiting for it to answer");
  if (!r.ready.ready) {
    r.reason = "last answer: " + r.ready.lastAnswer;
    return finish("failed", kExitNotBack,
                  "did not answer TEST UNIT READY within " + std::to_string(wait.count()) + " s of its reset");
  }
  r.after = QueryControllerIdentity(*r.device);
  // A change is proven only by two texts that were both read and differ.
  if (!r.before.parameterText || !r.after.parameterText)
    return finish("failed", kExitUnchanged, "its firmware text could not be read before and after, so no change is proven");
  if (r.after.parameterText == r.before.parameterText)
    return finish("failed", kExitUnchanged, "came back with the firmware text it had before");
  finish("updated", 0, "updated");
}

}  // namespace

int RunUpdate(const std::string& image, const std::vector<std::string>& words, RunHistory* history,
              const UpdateOptions& options) {
  const bool asJson = options.json;
  const std::chrono::seconds wait = options.wait;
  std::vector<int> numbers;
  auto all = FindNamedControllers(words, numbers);
  if (!all) return kExitUsage;
  std::string error;

  const std::optional<FileDigest> digest = history != nullptr ? DigestFile(image) : std::nullopt;
  std::vector<UpdateRun> runs;
  for (int n : numbers) {
    UpdateRun r;
    r.number = n;
    r.device = all->GetAt(n - 1);
    const ScsiAdapter* adapter = AdapterOf(r.device);
    r.port = adapter != nullptr ? adapter->PortNumber : -1;
    runs.push_back(r);
  }
  std::string summaryEnd;  // what the text summary ends with
  auto print = [&] {
    std::string out;
    if (asJson) {
      json list = json::array();
      for (const UpdateRun& r : runs) list.push_back(UpdateJson(r, options.rehearsal));
      out = EscapeC1InJson(list.dump(2, ' ', false, json::error_handler_t::replace)) + "\n";
    } else {
      for (const UpdateRun& r : runs) {
        const std::string line = UpdateLine(r);
        out += EscapeControls(line.substr(0, line.size() - 1)) + "\n";
      }
      out += summaryEnd;
    }
    EndChatterLine();
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  };
  // A rehearsal resets only a copy of the machine: nothing to ask.
  if (!options.confirmed && !options.rehearsal) {
    std::vector<NamedController> named;
    for (const UpdateRun& r : runs) named.push_back({r.number, r.port, r.device});
    if (AskBeforeReset("Controllers to update and reset:", named, kUpdateQuestion) != Consent::Given) {
      for (UpdateRun& r : runs) r.state = "declined";
      if (asJson) {
        print();
      } else {
        EndChatterLine();
        std::printf("%s\n", kUpdateCancelled);
        std::fflush(stdout);
      }
      return kExitCancelled;
    }
  }
  int status = 0;
  for (UpdateRun& r : runs) {
    if (StopSignal() != 0) break;  // the controllers after a stop are not touched
    std::optional<std::int64_t> row;
    if (history != nullptr) {
      HistoryStart start;
      start.action = "update";
      start.face = "cli";
      const ControllerIdentity id = QueryControllerIdentity(*r.device);
      start.controller = {id.serial, id.identifier, r.device->InquiryText != nullptr ? r.device->InquiryText : "",
                          r.port, r.device->PathId, r.device->TargetId, r.device->Lun};
      if (digest) {
        start.imageSize = digest->size;
        start.imageSha256 = digest->sha256;
      }
      start.parameterBefore = id.parameterText;
      row = history->Start(start, error);
      if (!row) PrintError("quarnell-cli: cannot record controller #" + std::to_string(r.number) + ": " + error);
    }
    UpdateOne(r, image, wait);
    if (row) {
      HistoryFinish f;
      f.succeeded = r.state == "updated";
      f.result = r.exitCode;
      f.resultText = r.resultText;
      f.reason = r.reason;
      f.blocksSent = r.blocksSent;
      f.durationMs = r.elapsedMs;
      if (r.ready.ready) f.parameterAfter = r.after.parameterText;
      if (!history->Finish(*row, f, error)) PrintError("quarnell-cli: cannot complete a history row: " + error);
    }
    if (r.state != "updated") {
      status = r.exitCode;
      break;  // the controllers after a failure are not touched
    }
  }

  // As for flash: a run that stopped after some controllers committed the
  // image must not read as one that changed nothing. A controller that
  // failed after its own commit (no answer, same text, failed reset)
  // committed too.
  const auto committed = std::count_if(runs.begin(), runs.end(), [](const UpdateRun& r) {
    return r.state == "updated" || (r.state == "failed" && r.exitCode != FlashOpenFailed &&
                                    r.exitCode != FlashInvalidFile && r.exitCode != FlashDownloadFailed &&
                                    r.exitCode != FlashCommitFailed);
  });
  const bool partial = status != 0 && committed > 0 &&
                       (status == FlashOpenFailed || status == FlashInvalidFile || status == FlashDownloadFailed ||
                        status == FlashCommitFailed);
  if (partial)
    summaryEnd = std::to_string(committed) + " of " + std::to_string(runs.size()) +
                 " controllers committed the new firmware before the run stopped.\n";
  print();
  return partial ? kExitPartialFlash : status;
}

}  // namespace quarnell
