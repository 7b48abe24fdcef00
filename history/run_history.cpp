/*
 * Keeps a record of runs in an SQLite table, one row for each run, written in two steps. Open
 * checks the path, opens the database, reads its schema version and, for Write, creates the schema
 * or proves that a write transaction can be had before it hands out an object. Start inserts a row
 * with the finish columns left NULL and returns its id; Finish fills that row in, and Rows takes
 * one without finished_at for a run that has not ended. WaitAgain holds the wait budget shared by
 * SQLite's busy handler and the retries in Exec.
 */
#include "history/run_history.h"

#include <sqlite3.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>

#include "history/host_name.h"
#include "os/os_files.h"
#include "os/os_process.h"

namespace quarnell {
namespace {

constexpr int kBusyTimeoutMs = 10000;

// IF NOT EXISTS matters when two processes both read version 0: the later one, once it gets the
// write lock, finds the table and indexes there. finished_at and the columns from succeeded on
// stay NULL until Finish.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  action TEXT NOT NULL,
  face TEXT NOT NULL,
  started_at TEXT NOT NULL,
  finished_at TEXT,
  host TEXT NOT NULL,
  serial TEXT,
  identifier TEXT,
  inquiry_text TEXT NOT NULL,
  port INTEGER NOT NULL,
  path_id INTEGER NOT NULL,
  target_id INTEGER NOT NULL,
  lun INTEGER NOT NULL,
  image_size INTEGER,
  image_sha256 TEXT,
  parameter_before TEXT,
  succeeded INTEGER,
  result INTEGER,
  result_text TEXT,
  reason TEXT,
  blocks_sent INTEGER,
  duration_ms REAL,
  parameter_after TEXT
);
CREATE INDEX IF NOT EXISTS runs_by_serial ON runs(serial);
CREATE INDEX IF NOT EXISTS runs_by_identifier ON runs(identifier);
)sql";

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return s_; }
  bool ok() const { return s_ != nullptr; }

  // SQLITE_TRANSIENT has SQLite copy the text at once, so a temporary such as the result of Now()
  // may be bound.
  void Bind(int i, const std::string& v) { sqlite3_bind_text(s_, i, v.c_str(), -1, SQLITE_TRANSIENT); }
  void Bind(int i, const std::optional<std::string>& v) {
    if (v) Bind(i, *v);
    else sqlite3_bind_null(s_, i);
  }
  void Bind(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
  void Bind(int i, double v) { sqlite3_bind_double(s_, i, v); }
  template <typename T>
  void BindOptional(int i, const std::optional<T>& v) {
    if (v) Bind(i, static_cast<std::int64_t>(*v));
    else sqlite3_bind_null(s_, i);
  }

  std::optional<std::string> Text(int column) const {
    if (sqlite3_column_type(s_, column) == SQLITE_NULL) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s_, column)));
  }
  std::optional<std::int64_t> Int(int column) const {
    if (sqlite3_column_type(s_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(s_, column);
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// How long a run waits for a history another process holds, in all: the
// busy handler's pauses, and the retries of what fails busy without it.
constexpr int kBusyPauseMs = 20;

int WaitLimitMs() {
  // A test may shorten the wait; an operator may lengthen it.
  if (const char* text = std::getenv("QUARNELL_HISTORY_WAIT_MS")) {
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    // The whole text must be a number from 0 to 3600000: "500" gives 500, while "500ms" leaves end
    // on the m and falls through to the default, as do an empty text and a negative number.
    if (end != text && *end == '\0' && ms >= 0 && ms <= 3600000) return static_cast<int>(ms);
  }
  return kBusyTimeoutMs;
}

// Runs all the statements in sql, starting over from the first after a busy failure, so sql must
// bear being repeated. On false, error holds the text of the last failure.
bool Exec(sqlite3* db, const char* sql, std::string& error, const std::function<bool()>& wait) {
  // What fails busy without the busy handler (another process switching a
  // new database to WAL at the same moment) is tried again, within the same
  // bounded wait.
  for (;;) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    error = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    // The low byte is the primary code: the extended code SQLITE_BUSY_SNAPSHOT, 517, gives 517 &
    // 0xFF = 5, which is SQLITE_BUSY.
    const int primary = rc & 0xFF;
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) return false;
    // Autocommit is off while a transaction is open. One left by the failed attempt must end
    // first, or the BEGIN of the next attempt would fail inside it.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (!wait()) return false;
  }
}

// What a path that is no regular file is.
}  // namespace

std::string RunHistory::DefaultPath() { return os::StateDirectory() + os::PathSeparator() + "history.sqlite"; }

// SQLite passes the number of earlier calls for the same lock, 0 at first. Returning 1 makes it
// try again; 0 makes it give up with SQLITE_BUSY.
int RunHistory::OnBusy(void* self, int calls) {
  return static_cast<RunHistory*>(self)->WaitAgain(calls) ? 1 : 0;
}

bool RunHistory::WaitAgain(int calls) {
  // Opening is bounded as a whole; after it, each statement has a wait of
  // its own.
  if (calls == 0 && !opening_) waitedMs_ = 0;
  if (!saidWaiting_ && waiting_) {
    saidWaiting_ = true;
    waiting_();
  }
  // The sum counts pauses and not clock time: with a limit of 50 it sleeps at 0, 20 and 40, then
  // stops at 60. A limit of 0 gives up without sleeping.
  if (waitedMs_ >= waitLimitMs_) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
  waitedMs_ += kBusyPauseMs;
  return true;
}

std::unique_ptr<RunHistory> RunHistory::Open(const std::string& path, std::string& error, Access access,
                                             std::function<void()> waiting) {
  // Only a regular file, or nothing yet, is a history: a device or a FIFO
  // would be written over or waited on, with files made beside it.
  const char* kind = "";
  const os::PathKind pathKind = os::KindOfPath(path, &kind);
  const bool exists = pathKind != os::PathKind::Missing;
  if (pathKind == os::PathKind::Unreadable) {
    error = "cannot use the history " + path + ": " + os::ErrorText(errno);
    return nullptr;
  }
  if (pathKind == os::PathKind::Other) {
    error = "the history " + path + " is " + kind + ", not a regular file";
    return nullptr;
  }
  if (access == Access::Read && !exists) {
    error = "the history " + path + " does not exist";
    return nullptr;
  }
  if (access == Access::Write) {
    const std::size_t cut = path.find_last_of(os::PathSeparator() == '/' ? "/" : "/\\");
    const std::string dir = cut == std::string::npos || cut == 0 ? std::string() : path.substr(0, cut);
    if (!dir.empty() && !os::MakeDirectories(dir)) {
      error = "cannot make the history's directory " + dir + ": " + os::ErrorText(errno);
      return nullptr;
    }
  }
  sqlite3* db = nullptr;
  const int flags = access == Access::Write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX
                                            : SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    error = "cannot open the history " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  // From here on history owns db, so each early return closes the connection through the
  // destructor; the error text has to be built before that.
  std::unique_ptr<RunHistory> history(new RunHistory(db));
  history->waiting_ = std::move(waiting);
  history->waitLimitMs_ = WaitLimitMs();
  sqlite3_busy_handler(db, &RunHistory::OnBusy, history.get());
  // Passing 1 keeps WaitAgain from taking a retry for the start of a new wait, so the pauses of
  // both kinds add up to one limit.
  const auto wait = [h = history.get()] { return h->WaitAgain(1); };
  history->opening_ = true;
  std::string why;
  // SQLITE_OPEN_READWRITE falls back to read-only on a write-protected file, so the open above can
  // succeed where no run could be recorded.
  if (access == Access::Write && sqlite3_db_readonly(db, "main") == 1) {
    error = "cannot write the history " + path + ": it is read-only to this user";
    return nullptr;
  }
  int found = 0;
  {
    // Read and reset at once: a statement left stepped would hold a read
    // transaction that keeps this connection from ever writing.
    Statement version(db, "PRAGMA user_version");
    // SQLite reads the file only now, so a file that is no database is reported here and not by
    // the open. A new database answers 0.
    const int rc = version.ok() ? sqlite3_step(version.get()) : SQLITE_ERROR;
    if (rc != SQLITE_ROW) {
      error = "cannot read the history " + path + ": " + sqlite3_errmsg(db);
      return nullptr;
    }
    found = sqlite3_column_int(version.get(), 0);
  }
  if (found > kHistorySchemaVersion) {
    error = "the history " + path + " has schema version " + std::to_string(found) + ", newer than this program's " +
            std::to_string(kHistorySchemaVersion);
    return nullptr;
  }
  if (access == Access::Read) {
    // Below the current version the runs table may not exist; empty_ makes Rows and CheckIntegrity
    // return before they query it.
    history->empty_ = found < kHistorySchemaVersion;
    history->opening_ = false;
    return history;
  }
  // WAL lets readers and one writer at a time share the file; FULL makes a
  // committed row survive a power loss.
  if (!Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", why, wait)) {
    error = "cannot use the history " + path + ": " + why;
    return nullptr;
  }
  // The schema when it is missing; otherwise an empty write transaction, so
  // that a history another process holds (or that cannot be written) stops
  // the run here, before anything is sent.
  const std::string write = found < kHistorySchemaVersion
                                ? std::string("BEGIN IMMEDIATE;") + kSchema + "PRAGMA user_version = " +
                                      std::to_string(kHistorySchemaVersion) + "; COMMIT;"
                                : std::string("BEGIN IMMEDIATE; COMMIT;");
  // The tables and user_version are committed together, so a crash midway leaves the old version
  // and the next Open for Write creates them again.
  if (!Exec(db, write.c_str(), why, wait)) {
    // Exec rolls back only after a busy failure; another failure between BEGIN and COMMIT can
    // leave the transaction open. why already holds its own copy of the message, which the
    // rollback does not change.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    error = "cannot write the history " + path + ": " + why;
    return nullptr;
  }
  history->opening_ = false;
  return history;
}

std::optional<std::string> RunHistory::CheckIntegrity() const {
  if (empty_) return std::nullopt;
  Statement check(db_, "PRAGMA quick_check");
  if (!check.ok()) return std::string(sqlite3_errmsg(db_));
  std::string found;
  int rc;
  while ((rc = sqlite3_step(check.get())) == SQLITE_ROW) {
    const std::string line = check.Text(0).value_or("");
    if (line == "ok") continue;
    if (!found.empty()) found += "; ";
    found += line;
  }
  if (rc != SQLITE_DONE) return found.empty() ? std::string(sqlite3_errmsg(db_)) : found;
  if (!found.empty()) return found;
  return std::nullopt;
}

RunHistory::~RunHistory() { sqlite3_close(db_); }

// No BEGIN is issued, so the INSERT is its own transaction and is committed by the time
// sqlite3_step returns SQLITE_DONE. The caller needs the returned id for Finish.
std::optional<std::int64_t> RunHistory::Start(const HistoryStart& s, std::string& error) {
  Statement insert(db_,
                   "INSERT INTO runs (action, face, started_at, host, serial, identifier, inquiry_text, port, path_id, "
                   "target_id, lun, image_size, image_sha256, parameter_before) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!insert.ok()) {
    error = sqlite3_errmsg(db_);
    return std::nullopt;
  }
  insert.Bind(1, s.action);
  insert.Bind(2, s.face);
  insert.Bind(3, Now());
  insert.Bind(4, HostName());
  insert.Bind(5, s.controller.serial);
  insert.Bind(6, s.controller.identifier);
  insert.Bind(7, s.controller.inquiryText);
  insert.Bind(8, std::int64_t{s.controller.port});
  insert.Bind(9, std::int64_t{s.controller.pathId});
  insert.Bind(10, std::int64_t{s.controller.targetId});
  insert.Bind(11, std::int64_t{s.controller.lun});
  insert.BindOptional(12, s.imageSize);
  insert.Bind(13, s.imageSha256);
  insert.Bind(14, s.parameterBefore);
  if (sqlite3_step(insert.get()) != SQLITE_DONE) {
    error = sqlite3_errmsg(db_);
    return std::nullopt;
  }
  return sqlite3_last_insert_rowid(db_);
}

// COALESCE keeps the stored image size and digest when the new ones are NULL: a row started with
// size 1000 still holds 1000 when finished with none, and holds 1200 when finished with 1200.
bool RunHistory::Finish(std::int64_t id, const HistoryFinish& f, std::string& error) {
  Statement update(db_,
                   "UPDATE runs SET finished_at = ?1, succeeded = ?2, result = ?3, result_text = ?4, reason = ?5, "
                   "blocks_sent = ?6, duration_ms = ?7, parameter_after = ?8, image_size = COALESCE(?10, image_size), "
                   "image_sha256 = COALESCE(?11, image_sha256) WHERE id = ?9");
  if (!update.ok()) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  update.Bind(1, Now());
  update.Bind(2, std::int64_t{f.succeeded ? 1 : 0});
  update.Bind(3, std::int64_t{f.result});
  update.Bind(4, f.resultText);
  update.Bind(5, f.reason);
  update.BindOptional(6, f.blocksSent);
  update.Bind(7, f.durationMs);
  update.Bind(8, f.parameterAfter);
  update.Bind(9, id);
  update.BindOptional(10, f.imageSize);
  update.Bind(11, f.imageSha256);
  // An UPDATE that matches no row also ends in SQLITE_DONE, so the count of changed rows is what
  // exposes an unknown id. As id is the primary key, at most one row can match.
  if (sqlite3_step(update.get()) != SQLITE_DONE || sqlite3_changes(db_) != 1) {
    error = sqlite3_changes(db_) != 1 ? "no history row " + std::to_string(id) : sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

// Reads the whole table and filters in memory. The column numbers below follow the SELECT list
// from 0, so a column added in its middle shifts those after it.
std::vector<HistoryRow> RunHistory::Rows(const std::vector<std::string>& controllers, std::string* error) const {
  std::vector<HistoryRow> rows;
  if (empty_) return rows;
  Statement select(db_,
                   "SELECT id, action, face, started_at, finished_at, host, serial, identifier, inquiry_text, port, "
                   "path_id, target_id, lun, image_size, image_sha256, parameter_before, succeeded, result, "
                   "result_text, reason, blocks_sent, duration_ms, parameter_after FROM runs ORDER BY id");
  if (!select.ok()) {
    if (error != nullptr) *error = sqlite3_errmsg(db_);
    return rows;
  }
  int rc;
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    HistoryRow r;
    r.id = *select.Int(0);
    r.start.action = select.Text(1).value_or("");
    r.start.face = select.Text(2).value_or("");
    r.startedAt = select.Text(3).value_or("");
    r.finishedAt = select.Text(4);
    r.host = select.Text(5).value_or("");
    r.start.controller.serial = select.Text(6);
    r.start.controller.identifier = select.Text(7);
    r.start.controller.inquiryText = select.Text(8).value_or("");
    r.start.controller.port = static_cast<int>(select.Int(9).value_or(-1));
    r.start.controller.pathId = static_cast<int>(select.Int(10).value_or(0));
    r.start.controller.targetId = static_cast<int>(select.Int(11).value_or(0));
    r.start.controller.lun = static_cast<int>(select.Int(12).value_or(0));
    if (const auto size = select.Int(13)) r.start.imageSize = static_cast<std::uint64_t>(*size);
    r.start.imageSha256 = select.Text(14);
    r.start.parameterBefore = select.Text(15);
    // finishedAt alone decides whether the run ended. The image fields of f stay empty, because
    // Finish writes a changed image over the one in the row, and that is read into start.
    if (r.finishedAt) {
      HistoryFinish f;
      f.succeeded = select.Int(16).value_or(0) != 0;
      f.result = static_cast<int>(select.Int(17).value_or(-1));
      f.resultText = select.Text(18).value_or("");
      f.reason = select.Text(19);
      if (const auto blocks = select.Int(20)) f.blocksSent = static_cast<std::uint32_t>(*blocks);
      f.durationMs = sqlite3_column_double(select.get(), 21);
      f.parameterAfter = select.Text(22);
      r.finish = f;
    }
    if (!controllers.empty()) {
      bool named = false;
      for (const std::string& c : controllers)
        named = named || r.start.controller.serial == c || r.start.controller.identifier == c;
      if (!named) continue;
    }
    rows.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE && error != nullptr) *error = sqlite3_errmsg(db_);
  return rows;
}

}  // namespace quarnell
