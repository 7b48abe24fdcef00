/*
 * Provides process, terminal and stream services through POSIX and GNU C library calls. Its
 * function streams are ordinary FILE objects whose bytes go to a callback on the thread that
 * flushes them, with no pipe or extra thread. The standard output filter builds on such a stream:
 * it swaps the stdout pointer, and ending the filter swaps it back, so filters that nest must end
 * in reverse order.
 */
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "os/os_files.h"
#include "os/os_process.h"

namespace quarnell::os {

std::vector<std::string> ProgramWords(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void UseBinaryStandardStreams() {}

bool IsTerminal(int fd) { return isatty(fd) != 0; }

bool WriteToTerminalOf(int fd, const std::string& text) {
  const char* name = isatty(fd) != 0 ? ttyname(fd) : nullptr;
  if (name == nullptr) return false;
  // Opening the device by name works even if fd itself is read-only; O_NOCTTY keeps the terminal
  // from becoming the process's controlling terminal.
  const int terminal = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  const bool written = WriteAll(terminal, text.data(), text.size());
  close(terminal);
  return written;
}

std::size_t TerminalColumns(int fd) {
  winsize size{};
  return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::size_t AllocationSize(void* pointer) { return malloc_usable_size(pointer); }

std::string HostName() {
  char name[256] = {};
  // The last byte is left out of the size, so the name stays terminated even if it is cut short.
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

bool HasAdministratorRights() { return true; }

std::string StateDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored; "/var/s" gives "/var/s/quarnell".
  if (state != nullptr && state[0] == '/') return std::string(state) + "/quarnell";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : "/root") + "/.local/state/quarnell";
}

char PathSeparator() { return '/'; }

namespace {

// Owned by its stream once that is open; CookieClose deletes it.
struct Cookie {
  StreamWriter write;
  void* context;
  StreamFinish finish = nullptr;
};

ssize_t CookieWrite(void* cookie, const char* data, size_t size) {
  auto* c = static_cast<Cookie*>(cookie);
  return static_cast<ssize_t>(c->write(c->context, data, size));
}

int CookieClose(void* cookie) {
  auto* c = static_cast<Cookie*>(cookie);
  // fclose writes out buffered bytes before it calls this, so finish runs after the last write.
  if (c->finish != nullptr) c->finish(c->context);
  delete c;
  return 0;
}

std::FILE* OpenCookie(StreamWriter write, void* context, StreamFinish finish = nullptr) {
  cookie_io_functions_t functions{};
  functions.write = CookieWrite;
  functions.close = CookieClose;
  auto* cookie = new Cookie{write, context, finish};
  std::FILE* stream = fopencookie(cookie, "w", functions);
  if (stream == nullptr) {
    // Without a stream, CookieClose will never run, so the cookie is freed here.
    delete cookie;
    return nullptr;
  }
  setvbuf(stream, nullptr, _IOLBF, 4096);
  return stream;
}

}  // namespace

std::FILE* OpenFunctionStream(StreamWriter write, void* context) { return OpenCookie(write, context); }

void SettleFunctionStream(std::FILE* stream) { std::fflush(stream); }

void CloseFunctionStream(std::FILE* stream) { std::fclose(stream); }

struct OutputFilter {
  std::FILE* saved;
};

OutputFilter* FilterStandardOutput(StreamWriter write, StreamFinish finish, void* context, std::FILE** target) {
  // Earlier text must leave before the swap. The writer should use *target, since printing to
  // stdout would feed its output back into the filter.
  std::fflush(stdout);
  *target = stdout;
  std::FILE* filtered = OpenCookie(write, context, finish);
  if (filtered == nullptr) return nullptr;
  auto* filter = new OutputFilter{stdout};
  stdout = filtered;
  return filter;
}

void EndOutputFilter(OutputFilter* filter) {
  if (filter == nullptr) return;
  std::FILE* filtered = stdout;
  std::fflush(filtered);
  // Restored before fclose, so that stdout never names a closed stream and finish can print to the
  // real output.
  stdout = filter->saved;
  std::fclose(filtered);
  std::fflush(stdout);
  delete filter;
}

void SettleStandardOutput() {
  // A filter's stream hands its bytes on as it is flushed.
  std::fflush(stdout);
}

}  // namespace quarnell::os
