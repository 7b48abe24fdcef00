#include "cli/console_lines.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "os/os_files.h"
#include "os/os_process.h"

namespace quarnell {
namespace {

std::mutex lock;
bool quiet = false;
bool barOpen = false;     // a progress line is drawn and not yet ended
bool lineOpen = false;    // the last byte written to standard error was not a line end
std::string resultsLostReason;  // why standard output first took no more

void WriteAll(const char* data, std::size_t size) { os::WriteAll(os::kStandardError, data, size); }

void EndLineLocked() {
  if (barOpen || lineOpen) WriteAll("\n", 1);
  barOpen = false;
  lineOpen = false;
}

// The reset's console prompt: nothing on a console waits for that key.
constexpr const char kPressAnyKey[] = "Press any key ...\n";

long ChatterWrite(void*, const char* data, std::size_t size) {
  std::lock_guard guard(lock);
  if (quiet || size == 0) return static_cast<long>(size);
  std::string text(data, size);
  for (std::size_t at; (at = text.find(kPressAnyKey)) != std::string::npos;)
    text.erase(at, sizeof kPressAnyKey - 1);
  if (text.empty()) return static_cast<long>(size);
  if (barOpen) {
    WriteAll("\n", 1);
    barOpen = false;
  }
  WriteAll(text.data(), text.size());
  lineOpen = text.back() != '\n';
  return static_cast<long>(size);
}

std::atomic<bool> chatterMade{false};

std::FILE* OpenChatter() {
  std::FILE* stream = os::OpenFunctionStream(ChatterWrite, nullptr);
  chatterMade.store(true, std::memory_order_release);
  return stream != nullptr ? stream : stderr;
}

}  // namespace

std::FILE* ChatterStream() {
  static std::FILE* const stream = OpenChatter();
  return stream;
}

// A stream never made holds nothing to flush.
void FlushChatter() {
  if (chatterMade.load(std::memory_order_acquire)) os::SettleFunctionStream(ChatterStream());
}

void SetChatterQuiet(bool q) {
  std::lock_guard guard(lock);
  quiet = q;
}

bool ChatterQuiet() {
  std::lock_guard guard(lock);
  return quiet;
}

void EndChatterLine() {
  FlushChatter();
  std::lock_guard guard(lock);
  EndLineLocked();
}

std::size_t ChatterColumns() {
  if (const std::size_t columns = os::TerminalColumns(os::kStandardError); columns > 0) return columns;
  // COLUMNS as a shell sets it: a plain decimal number.
  const char* columns = std::getenv("COLUMNS");
  if (columns != nullptr && *columns != '\0' && std::strlen(columns) <= 5 &&
      columns[std::strspn(columns, "0123456789")] == '\0') {
    const std::size_t width = std::strtoul(columns, nullptr, 10);
    if (width > 0) return width;
  }
  return 80;
}

void DrawProgressLine(const std::string& whole) {
  // The last column is left free: a line that fills it leaves some
  // terminals waiting to wrap, and the next "\r" would start a new line.
  const std::string text = whole.substr(0, ChatterColumns() - 1);
  FlushChatter();
  std::lock_guard guard(lock);
  if (quiet) return;
  if (lineOpen) WriteAll("\n", 1);
  lineOpen = false;
  WriteAll("\r", 1);
  WriteAll(text.data(), text.size());
  barOpen = true;
}

void WriteResults(const std::string& text) {
  EndChatterLine();
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), stdout);
  FlushResults();
}

void FlushResults(std::FILE* stream) {
  // errno is cleared by those who write just before, so that a write that
  // failed before this flush succeeded is still explained.
  const bool flushed = std::fflush(stream) == 0;
  if ((flushed && std::ferror(stream) == 0) || errno == 0) return;
  const std::string why = std::strerror(errno);
  std::lock_guard guard(lock);
  if (resultsLostReason.empty()) resultsLostReason = why;
}

std::string ResultsLostReason() {
  std::lock_guard guard(lock);
  return resultsLostReason;
}

void PrintError(const std::string& text) {
  FlushResults();
  os::SettleStandardOutput();
  EndChatterLine();
  std::lock_guard guard(lock);
  WriteAll(text.data(), text.size());
  if (text.empty() || text.back() != '\n') WriteAll("\n", 1);
}

}  // namespace quarnell
