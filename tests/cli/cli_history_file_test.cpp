// The history's promise under stress: a history that cannot be written
// stops flash, reset and update before anything is sent; a history another
// process holds is waited for, said, and then refused; two runs that make a
// new history at once both record; only a regular file is a history; a
// damaged history is said; reading a file never makes it a database.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.h"
#include "tests/cli/cli_scratch.h"

namespace {

using quarnell::testing::CliRun;
using quarnell::testing::MakeImage;
using quarnell::testing::RunCli;
using quarnell::testing::TempDir;

// A held history is waited for this long before it is refused.
const std::string kShortWait = "QUARNELL_HISTORY_WAIT_MS=300 ";

// Reads the file in binary, so two calls can be compared byte for byte. A file that cannot be
// opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The commands a run sent to devices, as its journal shows them.
int CommandsSent(const std::string& journal) {
  // A journal that was never made cannot be opened and counts as 0, the same as one without
  // commands.
  std::ifstream in(journal);
  int n = 0;
  // The comparison adds 0 or 1, so a line counts once however often the key stands in it.
  for (std::string line; std::getline(in, line);) n += line.find("\"cdb\"") != std::string::npos;
  return n;
}

// The three verbs that record, each on the built-in lab.
std::vector<std::string> RecordingVerbs(const std::string& image) {
  return {"flash " + image + " --controller 1", "reset --yes --controller 1", "update " + image + " --yes --controller 1"};
}

// Makes the history through a real flash, so it has the program's own tables and one row already.
// A failed flash is reported, but the path is still returned.
std::string MakeHistory(const TempDir& dir, const std::string& name, const std::string& image) {
  const std::string path = dir / name;
  const CliRun run = RunCli("--lab --history " + path + " flash " + image + " --controller 1");
  EXPECT_EQ(run.status, 0) << run.out;
  return path;
}

TEST(CliHistoryFile, AHistoryHeldByAnotherProcessIsWaitedForSaidAndRefusedBeforeAnythingIsSent) {
  TempDir dir("history-file");
  const std::string image = MakeImage(dir / "fw.bin");
  // In WAL mode a writer does not block readers, while in DELETE mode an exclusive transaction
  // shuts them out too. This is why only the second mode adds the history verb below.
  for (const char* mode : {"WAL", "DELETE"}) {
    const std::string history = MakeHistory(dir, std::string(mode) + ".sqlite", image);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(history.c_str(), &holder), SQLITE_OK);
    // The journal mode has to be set before BEGIN, because SQLite does not change it inside a
    // transaction. The lock then stays with this connection until the ROLLBACK after the verbs
    // have run.
    ASSERT_EQ(sqlite3_exec(holder, (std::string("PRAGMA journal_mode=") + mode + "; BEGIN EXCLUSIVE;").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(holder);
    std::vector<std::string> verbs = RecordingVerbs(image);
    // A rollback-journal database held exclusively cannot even be read.
    if (std::string(mode) == "DELETE") verbs.push_back("history");
    for (const auto& verb : verbs) {
      const std::string journal = dir / "calls.jsonl";
      const CliRun run = RunCli("--lab --journal " + journal + " --history " + history + " " + verb, true, kShortWait);
      // Recording runs cannot make their record (73); the history verb cannot read it.
      EXPECT_EQ(run.status, verb == "history" ? 1 : 73) << mode << " " << verb << "\n" << run.out;
      EXPECT_NE(run.out.find("waiting for another run that holds the history"), std::string::npos)
          << mode << " " << verb << "\n" << run.out;
      // "database is locked" is SQLite's own text for a busy database, so the cause must be passed
      // on beside the waiting message.
      EXPECT_NE(run.out.find("locked"), std::string::npos) << mode << " " << verb << "\n" << run.out;
      EXPECT_EQ(CommandsSent(journal), 0) << mode << " " << verb << "\n" << run.out;
    }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
  }
}

TEST(CliHistoryFile, AHistoryTheUserMayNotWriteStopsTheRunBeforeAnythingIsSent) {
  // Root passes file permission checks, so the test has to run the program as another user, and
  // only root can switch to one.
  if (getuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir("history-file");
  // The other user must be able to enter the directory and make files there, such as the journal.
  // Otherwise the run could fail for a reason other than the mode of the history.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string image = MakeImage(dir / "fw.bin");
  // The image has to be readable by the other user too, or the flash could stop on it and never
  // reach the history.
  ASSERT_EQ(chmod(image.c_str(), 0644), 0);
  const std::string history = MakeHistory(dir, "h.sqlite", image);
  ASSERT_EQ(chmod(history.c_str(), 0644), 0);  // readable, not writable, by others
  const std::string journal = dir / "calls.jsonl";
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  for (const auto& verb : RecordingVerbs(image)) {
    // Each verb starts without a journal, so the count below belongs to this run alone. Removing a
    // file that does not exist is no error.
    std::filesystem::remove(journal);
    const CliRun run = RunCli("--lab --journal " + journal + " --history " + history + " " + verb, true, nobody);
    EXPECT_EQ(run.status, 73) << verb << "\n" << run.out;
    EXPECT_NE(run.out.find("cannot write the history"), std::string::npos) << verb << "\n" << run.out;
    EXPECT_EQ(CommandsSent(journal), 0) << verb << "\n" << run.out;
  }
  const CliRun read = RunCli("--history " + history + " history", true, nobody);
  EXPECT_EQ(read.status, 0) << read.out;  // reading it is still allowed
}

TEST(CliHistoryFile, TwoRunsMakingANewHistoryAtOnceBothRecord) {
  TempDir dir("history-file");
  const std::string image = MakeImage(dir / "fw.bin");
  // Whether the two runs collide depends on timing, hence ten rounds. Each round names a new file,
  // since only the making of a history is raced for.
  for (int round = 0; round < 10; ++round) {
    const std::string history = dir / ("h" + std::to_string(round) + ".sqlite");
    const std::string command = std::string(QUARNELL_CLI) + " --lab -q --history " + history + " flash " + image +
                                " --controller 1 2>&1";
    // popen returns while its command is still running, so both are started before either one's
    // output is read. Reading the first to its end before starting the second would remove the
    // race.
    FILE* first = popen(command.c_str(), "r");
    FILE* second = popen(command.c_str(), "r");
    for (FILE* run : {first, second}) {
      std::string out;
      char buffer[4096];
      std::size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, run)) > 0) out.append(buffer, n);
      // A run ended by a signal has no exit status and becomes -1, which fails the comparison with
      // 0.
      const int raw = pclose(run);
      EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << "round " << round << "\n" << out;
    }
    const CliRun rows = RunCli("--history " + history + " history --json", false);
    // With exceptions turned off, output that is not JSON gives a discarded value. Its size is not
    // 2, so the check fails with the output shown instead of throwing.
    EXPECT_EQ(nlohmann::json::parse(rows.out, nullptr, false).size(), 2u) << rows.out;
  }
}

TEST(CliHistoryFile, OnlyARegularFileIsAHistory) {
  TempDir dir("history-file");
  const std::string image = MakeImage(dir / "fw.bin");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "subdir");
  const struct {
    std::string path, says;
  } cases[] = {
      {"/dev/null", "/dev/null is a character device, not a regular file"},
      {dir / "fifo", "fifo is a FIFO, not a regular file"},
      {dir / "subdir", "subdir is a directory, not a regular file"},
  };
  for (const auto& c : cases) {
    for (const auto& verb : {"flash " + image + " --controller 1", std::string("history")}) {
      // Opening a FIFO for reading blocks until a writer comes, and none does here. The time limit
      // turns such a hang into a wrong status.
      const CliRun run = RunCli("--lab --history " + c.path + " " + verb, true, "timeout 900 ");
      EXPECT_EQ(run.status, verb == "history" ? 1 : 73) << c.path << " " << verb << "\n" << run.out;
      EXPECT_NE(run.out.find(c.says), std::string::npos) << c.path << " " << verb << "\n" << run.out;
    }
    // SQLite keeps its rollback journal, WAL and shared memory beside the database under these
    // suffixes. One of them here would mean that the path had been opened as a database.
    for (const char* beside : {"-journal", "-wal", "-shm"})
      EXPECT_FALSE(std::filesystem::exists(c.path + beside)) << c.path + beside;
  }
}

TEST(CliHistoryFile, ReadingAFileThatHoldsNoHistoryLeavesItAsItWas) {
  TempDir dir("history-file");
  std::ofstream(dir / "empty.sqlite").close();
  std::ofstream(dir / "notes.txt") << "my notes, not a database\n";
  // To SQLite a file of zero bytes is a valid empty database, so it reads as a history without
  // runs. The text file lacks the database header and is an error.
  const struct {
    std::string file;
    int status;
    std::string says;
  } cases[] = {
      {"empty.sqlite", 0, "No runs recorded"},
      {"notes.txt", 1, "not a database"},
  };
  for (const auto& c : cases) {
    // Taken once, before both runs, so the second run is also compared with the original bytes and
    // not with what the first one left.
    const std::string before = Slurp(dir / c.file);
    for (const char* json : {"", " --json"}) {
      const CliRun run = RunCli("--history " + dir / c.file + " history" + json);
      EXPECT_EQ(run.status, c.status) << c.file << json << "\n" << run.out;
      if (*json == '\0') {
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.file << "\n" << run.out;
      }
      EXPECT_EQ(Slurp(dir / c.file), before) << c.file;
    }
  }
}

TEST(CliHistoryFile, ADamagedHistoryIsSaidNotListedAsWhole) {
  TempDir dir("history-file");
  const std::string image = MakeImage(dir / "fw.bin");
  const std::string history = MakeHistory(dir, "h.sqlite", image);
  {  // many rows, over many pages, then back to a single file
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
    // The recursive query counts from 1 to 1500 and gives each row a text of 100 digits: 150,000
    // bytes, more than 36 pages of 4096. Leaving WAL mode at the end moves all of it into the main
    // file, where the overwriting below must hit it.
    ASSERT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                           "INSERT INTO runs (action, face, started_at, host, inquiry_text, port, path_id, "
                           "target_id, lun) SELECT 'flash', 'cli', '2026-01-01T00:00:00Z', 'h', "
                           "printf('%0100d', i), 1, 0, 0, 0 FROM n; PRAGMA journal_mode=DELETE;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  const CliRun whole = RunCli("--history " + history + " history --json", false);
  ASSERT_EQ(whole.status, 0);
  // 1500 inserted rows and the one from MakeHistory. This shows that the history reads whole
  // before it is damaged.
  ASSERT_EQ(nlohmann::json::parse(whole.out).size(), 1501u);
  {  // one page in the middle of the table overwritten
    std::fstream file(history, std::ios::in | std::ios::out | std::ios::binary);
    // Offset 81920, where the 21st page starts at SQLite's default page size of 4096. Opening for
    // both in and out keeps the rest of the file, where out alone would truncate it.
    file.seekp(4096 * 20);
    const std::string garbage(4096, '\x5A');
    file.write(garbage.data(), garbage.size());
  }
  for (const char* json : {"", " --json"}) {
    const CliRun run = RunCli("--history " + history + " history" + json);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("is damaged"), std::string::npos) << run.out.substr(0, 2000);
  }
}

}  // namespace
