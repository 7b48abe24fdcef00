/*
 * Prints the recorded runs from the history database at a given path. RunHistoryVerb first settles
 * the case of no database, then opens it for reading, turns the controller words into plain names,
 * checks the database and reads the matching rows. RowJson or RowText formats each row, and the
 * whole output is written in one go at the end, after the error lines. Damage or unreadable rows
 * make the exit status 1 but do not hold back the rows that were read.
 */
#include "cli/history_verb.h"

#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "history/run_history.h"
#include "cli/console_lines.h"
#include "cli/terminal_text.h"
#include "os/os_files.h"

namespace quarnell {
namespace {

using nlohmann::json;

json OrNull(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json RowJson(const HistoryRow& r) {
  json o;
  o["id"] = r.id;
  o["action"] = r.start.action;
  o["face"] = r.start.face;
  o["started_at"] = r.startedAt;
  o["finished_at"] = OrNull(r.finishedAt);
  o["state"] = !r.finish ? "started, not finished" : r.finish->succeeded ? "succeeded" : "failed";
  o["host"] = r.host;
  const HistoryController& c = r.start.controller;
  o["controller"] = {{"serial", OrNull(c.serial)}, {"identifier", OrNull(c.identifier)},
                     {"inquiry_text", c.inquiryText}, {"port", c.port}, {"path_id", c.pathId},
                     {"target_id", c.targetId}, {"lun", c.lun}};
  o["image_size"] = r.start.imageSize ? json(*r.start.imageSize) : json(nullptr);
  o["image_sha256"] = OrNull(r.start.imageSha256);
  o["parameter_before"] = OrNull(r.start.parameterBefore);
  if (r.finish) {
    o["result"] = r.finish->result;
    o["result_text"] = r.finish->resultText;
    o["reason"] = OrNull(r.finish->reason);
    o["blocks_sent"] = r.finish->blocksSent ? json(*r.finish->blocksSent) : json(nullptr);
    o["duration_ms"] = r.finish->durationMs;
    o["parameter_after"] = OrNull(r.finish->parameterAfter);
  } else {
    // An unfinished row carries the same keys with null, so a reader of the JSON finds one shape
    // for both.
    for (const char* key : {"result", "result_text", "reason", "blocks_sent", "duration_ms", "parameter_after"})
      o[key] = nullptr;
  }
  return o;
}

std::string RowText(const HistoryRow& r) {
  const HistoryController& c = r.start.controller;
  std::string line = r.startedAt + "  " + r.start.action + "  " + c.serial.value_or("(no serial)") + "  " +
                     std::to_string(c.port) + ":" + std::to_string(c.pathId) + ":" + std::to_string(c.targetId) +
                     ":" + std::to_string(c.lun) + "  ";
  if (!r.finish) {
    line += "started, not finished";
  } else {
    // The dialog's texts run over lines, some with a space before the break:
    // on one line each break becomes a single space.
    std::string text;
    for (const char ch : r.finish->resultText) {
      if (ch != '\n') {
        text += ch;
        continue;
      }
      while (!text.empty() && text.back() == ' ') text.pop_back();
      // Two breaks in a row still leave one space: "a\n\nb" becomes "a " at the first, which the
      // second trims back to "a" before adding its own.
      text += ' ';
    }
    line += (r.finish->succeeded ? "succeeded: " : "failed: ") + text;
    if (r.finish->reason) line += " (" + *r.finish->reason + ")";
  }
  // Only the first 16 characters of the digest are shown here; the JSON has it whole.
  if (r.start.imageSha256) line += "  image sha256:" + r.start.imageSha256->substr(0, 16);
  // A text the run did not read is "?", with why when the run finished, never
  // an empty text.
  if (r.start.parameterBefore || (r.finish && r.finish->parameterAfter)) {
    const std::string before = r.start.parameterBefore ? "\"" + *r.start.parameterBefore + "\"" : "? (not read)";
    std::string after = "?";
    if (r.finish && r.finish->parameterAfter)
      after = "\"" + *r.finish->parameterAfter + "\"";
    else if (r.finish)
      after = r.finish->succeeded ? "? (not read after a " + r.start.action + ")"
                                  : "? (not read: the " + r.start.action + " failed)";
    line += "  " + before + " -> " + after;
  }
  return line + "\n";
}

}  // namespace

int RunHistoryVerb(const std::string& path, const std::vector<std::string>& controllers, bool asJson) {
  std::string error;
  // Tested before the open so that a missing history is an empty answer with status 0, not an
  // error.
  if (os::KindOfPath(path) == os::PathKind::Missing) {
    // Nothing recorded yet: reading makes no database.
    const std::string none = asJson ? "[]\n" : "No runs recorded in " + path + "\n";
    WriteResults(none);
    return 0;
  }
  auto history = RunHistory::Open(path, error, RunHistory::Access::Read, [&] {
    PrintError("quarnell-cli: waiting for another run that holds the history " + path);
  });
  if (!history) {
    PrintError("quarnell-cli: " + error);
    return 1;
  }
  // "--controller A,B" as "--controller A --controller B"; "serial:" and
  // "identifier:" say what a word names, as for the other verbs.
  std::vector<std::string> names;
  // Each turn of the inner loop takes the piece before a comma and the last push_back takes the
  // rest: "A,B" gives A in the loop and B after it, and a word without a comma goes in whole.
  for (const std::string& word : controllers) {
    std::size_t from = 0;
    for (std::size_t comma; (comma = word.find(',', from)) != std::string::npos; from = comma + 1)
      names.push_back(word.substr(from, comma - from));
    names.push_back(word.substr(from));
  }
  // The prefix is only cut off and does not narrow the match: serial:X and identifier:X both reach
  // Rows as X.
  for (std::string& name : names)
    for (const char* prefix : {"serial:", "identifier:"})
      if (name.rfind(prefix, 0) == 0) name.erase(0, std::string(prefix).size());
  // A damaged database is said, and what can still be read is shown.
  int status = 0;
  if (const auto damage = history->CheckIntegrity()) {
    PrintError("quarnell-cli: the history " + path + " is damaged: " + EscapeControls(*damage));
    status = 1;
  }
  std::string rowError;
  // Reading can fail and still return rows, so the error is judged on its own and not by an empty
  // list.
  const std::vector<HistoryRow> rows = history->Rows(names, &rowError);
  if (!rowError.empty()) {
    PrintError("quarnell-cli: not every row of the history " + path + " could be read (" + rowError + "); " +
               std::to_string(rows.size()) + " rows were");
    status = 1;
  }
  std::string out;
  if (asJson) {
    json list = json::array();
    for (const HistoryRow& r : rows) list.push_back(RowJson(r));
    // Invalid UTF-8 is replaced because dump would otherwise throw on it. It escapes controls
    // below 0x20 itself but leaves C1 characters as they are, hence the second pass.
    out = EscapeC1InJson(list.dump(2, ' ', false, json::error_handler_t::replace)) + "\n";
  } else {
    for (const HistoryRow& r : rows) {
      const std::string line = RowText(r);
      // The row's own line end is taken off before escaping and put back after, so that it is not
      // handled as part of the text.
      out += EscapeControls(line.substr(0, line.size() - 1)) + "\n";
    }
    if (rows.empty()) out = "No runs recorded in " + path + "\n";
  }
  WriteResults(out);
  return status;
}

}  // namespace quarnell
