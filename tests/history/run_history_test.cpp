/*
 * Exercises RunHistory against real SQLite files under the test temp directory. Each test takes a
 * path of its own from FreshPath, and the first two judge the outcome through a later, separate
 * open, so they rest on what reached the file and not on memory. Start yields the id that Finish
 * needs, and a row that never got its Finish must stay recognisable as cut off. The last test
 * covers opens that must fail with a telling error.
 */
#include "history/run_history.h"

#include <sqlite3.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quarnell {
namespace {

// The pid keeps concurrent runs of the binary apart, and name keeps the tests of one run apart.
// The directory is removed first because a pid can come round again, and leftover rows would upset
// the exact row counts.
std::string FreshPath(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "quarnell-history-" + std::to_string(getpid()) + "/" + name;
  std::system(("rm -rf " + dir).c_str());
  return dir + "/history.sqlite";  // the directory is made on open
}

// The serial is stored twice, alone and inside the identifier: "S1" also gives "50-06-S1". The
// filter checks on Rows use both forms.
HistoryStart FlashOf(const std::string& serial) {
  HistoryStart s;
  s.action = "flash";
  s.face = "cli";
  s.controller.serial = serial;
  s.controller.identifier = "50-06-" + serial;
  s.controller.inquiryText = "QUANTEV QTV7300         7300";
  s.controller.port = 1;
  s.imageSize = 65536;
  s.imageSha256 = std::string(64, 'a');
  s.parameterBefore = "OLD FW";
  return s;
}

TEST(RunHistory, ARunIsStartedBeforeItIsFinishedAndACutRunNeverReadsAsDone) {
  const std::string path = FreshPath("cut");
  std::string error;
  {
    auto history = RunHistory::Open(path, error);
    ASSERT_NE(history, nullptr) << error;
    const auto done = history->Start(FlashOf("S1"), error);
    ASSERT_TRUE(done) << error;
    HistoryFinish f;
    f.succeeded = true;
    f.result = 0;
    f.resultText = "Firmware Flashing Was Successful!";
    f.blocksSent = 2;
    f.durationMs = 12.5;
    ASSERT_TRUE(history->Finish(*done, f, error)) << error;
    ASSERT_TRUE(history->Start(FlashOf("S2"), error)) << error;  // the process dies here
  }
  auto reopened = RunHistory::Open(path, error);
  ASSERT_NE(reopened, nullptr) << error;
  const auto rows = reopened->Rows();
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(rows[0].finish.has_value());
  EXPECT_TRUE(rows[0].finish->succeeded);
  EXPECT_EQ(rows[0].finish->blocksSent, 2u);
  EXPECT_EQ(rows[0].start.imageSha256, std::string(64, 'a'));
  EXPECT_FALSE(rows[1].finish.has_value());
  EXPECT_FALSE(rows[1].finishedAt.has_value());
  // A filter word may match the serial or the identifier: "S2" finds its row by the first,
  // "50-06-S1" by the second.
  EXPECT_EQ(reopened->Rows({"S2"}).size(), 1u);
  EXPECT_EQ(reopened->Rows({"50-06-S1"}).size(), 1u);
  EXPECT_FALSE(reopened->Finish(999, HistoryFinish{}, error));
}

TEST(RunHistory, TwoProcessesWritingAtOnceLoseNothing) {
  const std::string path = FreshPath("two");
  std::string error;
  // Creates the database before the writers start, so they compete over rows and not over making
  // the file. The result is not kept, as an SQLite connection must not be carried across a fork.
  ASSERT_NE(RunHistory::Open(path, error), nullptr) << error;
  constexpr int kRows = 40;
  // Each writer opens the database itself: two processes, or on Windows
  // two connections of one process, which lock the file the same way.
  auto writer = [&](int c) {
    std::string why;
    auto history = RunHistory::Open(path, why);
    int written = 0;
    // A failed open skips the loop, so written stays 0 and the writer reports failure.
    for (int i = 0; history && i < kRows; ++i) {
      const auto id = history->Start(FlashOf("P" + std::to_string(c)), why);
      HistoryFinish f;
      f.result = 0;
      if (id && history->Finish(*id, f, why)) ++written;
    }
    return written == kRows;
  };
#if defined(_WIN32)
  bool done[2] = {false, false};
  std::thread first([&] { done[0] = writer(0); });
  std::thread second([&] { done[1] = writer(1); });
  first.join();
  second.join();
  EXPECT_TRUE(done[0] && done[1]);
#else
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    // The child leaves by _exit so that it never runs on into the parent's test code or exit
    // handlers. Its exit code carries the verdict, since a failed expectation in the child would
    // not reach the parent.
    if (children[c] == 0) _exit(writer(c) ? 0 : 1);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
#endif
  auto history = RunHistory::Open(path, error);
  ASSERT_NE(history, nullptr) << error;
  EXPECT_EQ(history->Rows({"P0"}).size(), std::size_t{kRows});
  EXPECT_EQ(history->Rows({"P1"}).size(), std::size_t{kRows});
}

TEST(RunHistory, RefusesWhatItCannotWriteOrDoesNotKnow) {
  std::string error;
  EXPECT_EQ(RunHistory::Open("/proc/quarnell/history.sqlite", error), nullptr);
  EXPECT_NE(error.find("/proc/quarnell"), std::string::npos) << error;

  const std::string path = FreshPath("newer");
  ASSERT_NE(RunHistory::Open(path, error), nullptr) << error;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // Drops the text of the first refusal, so the check below sees only what this open wrote.
  error.clear();
  EXPECT_EQ(RunHistory::Open(path, error), nullptr);
  EXPECT_NE(error.find("schema version 99"), std::string::npos) << error;
}

}  // namespace
}  // namespace quarnell
