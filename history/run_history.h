// The history of every flash, reset and update, kept in an SQLite database
// that several processes may write at once (WAL, a busy timeout). A run's row
// is written and committed before anything is sent to the controller, and
// completed when the run ends: a run cut off by a crash or a power loss stays
// "started, not finished", never a success. The schema is versioned with
// PRAGMA user_version; docs/history.md describes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace quarnell {

constexpr int kHistorySchemaVersion = 1;

struct HistoryController {
  std::optional<std::string> serial, identifier;
  std::string inquiryText;
  int port = -1, pathId = 0, targetId = 0, lun = 0;
};

struct HistoryStart {
  std::string action;  // "flash", "reset" or "update"
  std::string face;    // "cli" or "dialog"
  HistoryController controller;
  std::optional<std::uint64_t> imageSize;
  std::optional<std::string> imageSha256;
  std::optional<std::string> parameterBefore;
};

struct HistoryFinish {
  bool succeeded = false;
  int result = -1;
  std::string resultText;
  std::optional<std::string> reason;
  std::optional<std::uint32_t> blocksSent;
  double durationMs = 0;
  std::optional<std::string> parameterAfter;
  // The image as it went out, when it is not the one the row started with
  // (kept as it is when none).
  std::optional<std::uint64_t> imageSize;
  std::optional<std::string> imageSha256;
};

struct HistoryRow {
  std::int64_t id = 0;
  std::string startedAt;                  // UTC, ISO 8601
  std::optional<std::string> finishedAt;  // none: started, not finished
  std::string host;
  HistoryStart start;
  std::optional<HistoryFinish> finish;
};

class RunHistory {
 public:
  // Write: for recording runs. The database at path is created (with its
  // directory) when missing, and a write transaction is taken and given
  // back, so that a history that cannot be written is known before
  // anything is sent. Read: for showing it; nothing is created or written,
  // and a file that holds no history yet (empty) reads as no rows.
  enum class Access { Write, Read };
  // Null with the reason in error when path is no regular file, when the
  // database cannot be opened (or, for Write, written), or when its schema
  // is newer than this program knows. Another process holding the database
  // is waited for, at most 10 seconds in all (QUARNELL_HISTORY_WAIT_MS
  // milliseconds when set); waiting, when given, is called once when the
  // wait begins.
  static std::unique_ptr<RunHistory> Open(const std::string& path, std::string& error,
                                          Access access = Access::Write, std::function<void()> waiting = {});
  // $XDG_STATE_HOME/quarnell/history.sqlite, else ~/.local/state/quarnell/history.sqlite;
  // %LOCALAPPDATA%\Quarnell\history.sqlite on Windows.
  static std::string DefaultPath();
  ~RunHistory();
  RunHistory(const RunHistory&) = delete;
  RunHistory& operator=(const RunHistory&) = delete;

  // The new row's id, committed; none with the reason in error.
  std::optional<std::int64_t> Start(const HistoryStart& start, std::string& error);
  bool Finish(std::int64_t id, const HistoryFinish& finish, std::string& error);
  // Every row, oldest first; with controllers given, only the rows whose
  // serial or identifier is one of them. When the rows cannot all be read
  // (a damaged database), error (when given) receives why; the rows read
  // before the fault are returned.
  std::vector<HistoryRow> Rows(const std::vector<std::string>& controllers = {},
                               std::string* error = nullptr) const;
  // What the database's quick check found wrong; none when it is whole.
  std::optional<std::string> CheckIntegrity() const;

 private:
  explicit RunHistory(sqlite3* db) : db_(db) {}
  static int OnBusy(void* self, int calls);
  bool WaitAgain(int calls);

  sqlite3* db_;
  std::function<void()> waiting_;
  int waitLimitMs_ = 0;
  int waitedMs_ = 0;
  bool opening_ = false, saidWaiting_ = false;
  bool empty_ = false;  // read access to a file with no history in it yet
};

}  // namespace quarnell
