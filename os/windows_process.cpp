/*
 * Provides process, console and stream services on Windows. A stream that calls a function is
 * built from a pipe and a pump thread, which reads the pipe and passes the bytes to the callback,
 * so callbacks run on that thread and not on the writer's. Settling sends a marker down the pipe
 * and waits until the pump has met it, which proves that the bytes before it were delivered. The
 * output filter points standard output's descriptor at such a pipe and must be ended to restore
 * it.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <shellapi.h>
#include <shlobj.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "os/os_process.h"
#include "os/wide_text.h"

namespace quarnell::os {

std::vector<std::string> ProgramWords(int argc, char** argv) {
  int count = 0;
  // Read again from the system as wide characters, since argv holds the words in the process's
  // code page.
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  // Different counts mean the two lists split or expanded the words differently; the C library's
  // is then used as given.
  if (words == nullptr || count != argc) {
    if (words != nullptr) LocalFree(words);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(Utf8(words[i]));
  LocalFree(words);
  return out;
}

void UseBinaryStandardStreams() {
  // Text mode would turn each "\n" written into "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool IsTerminal(int fd) {
  DWORD mode = 0;
  // _isatty is also true for other character devices such as NUL; GetConsoleMode succeeds only on
  // a console.
  return _isatty(fd) != 0 && GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

bool WriteToTerminalOf(int fd, const std::string& text) {
  if (!IsTerminal(fd)) return false;
  // The console's own screen buffer, whatever standard output and error are.
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
                  written == text.size();
  CloseHandle(console);
  return ok;
}

std::size_t TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info)) return 0;
  // Both edges are inclusive: columns 0 to 79 make 80. The visible window is measured, not the
  // wider buffer behind it.
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::size_t AllocationSize(void* pointer) { return _msize(pointer); }

std::string HostName() {
  wchar_t name[256] = {};
  DWORD size = 255;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "unknown";
  return Utf8(name);
}

bool HasAdministratorRights() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                0, 0, &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  // A null token means the caller's own. A process that isn't elevated gets false even if its user
  // is in the group, because the group isn't enabled in its token.
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

std::string StateDirectory() {
  PWSTR folder = nullptr;
  std::string base;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder) == S_OK) base = Utf8(folder);
  // The folder has to be freed even when the call failed; null is accepted.
  CoTaskMemFree(folder);
  if (base.empty()) {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    base = local != nullptr ? Utf8(local) : std::string(".");
  }
  return base + "\\Quarnell";
}

char PathSeparator() { return '\\'; }

namespace {

// A stream on a pipe: a thread of its own reads the pipe and hands the bytes
// on. A settle writes a marker of random bytes, unknown to any writer, behind
// what was written; the thread counts the markers it has seen.
struct PumpedStream {
  int readFd = -1;
  int writeFd = -1;
  std::FILE* stream = nullptr;
  StreamWriter write = nullptr;
  void* context = nullptr;
  std::FILE* flushTarget = nullptr;  // flushed after each hand-over
  std::string marker;
  std::thread pump;
  std::mutex lock;
  std::condition_variable seen;
  // Markers requested and markers met by the pump; both are guarded by lock, as is ended.
  unsigned long long asked = 0, answered = 0;
  bool ended = false;
};

std::mutex streamsLock;
std::map<std::FILE*, PumpedStream*>& Streams() {
  // Never deleted, so that the map still exists when SettleAllAtExit runs during exit.
  static auto* streams = new std::map<std::FILE*, PumpedStream*>;
  return *streams;
}

void Hand(PumpedStream& s, const char* data, std::size_t size) {
  if (size == 0) return;
  s.write(s.context, data, size);
  if (s.flushTarget != nullptr) std::fflush(s.flushTarget);
}

// The pump thread's body. It runs until the pipe's writing ends are all closed or a read fails,
// and removes markers so that the callback never sees one.
void Pump(PumpedStream* s) {
  std::string held;
  char buffer[4096];
  for (;;) {
    const int n = _read(s->readFd, buffer, sizeof buffer);
    if (n <= 0) break;
    held.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t at; (at = held.find(s->marker)) != std::string::npos;) {
      // The bytes before the marker are handed over before answered rises, so a waiter wakes only
      // after their delivery.
      Hand(*s, held.data(), at);
      held.erase(0, at + s->marker.size());
      std::lock_guard guard(s->lock);
      ++s->answered;
      s->seen.notify_all();
    }
    // Bytes that could begin a marker wait for the next read; the rest go on.
    std::size_t keep = 0;
    // Finds the longest end of held that matches the marker's beginning. If the last 5 bytes equal
    // its first 5, keep is 5 and the rest goes on now; a whole marker can't remain here, hence the
    // limit of size - 1.
    for (std::size_t k = std::min(held.size(), s->marker.size() - 1); k > 0; --k) {
      if (held.compare(held.size() - k, k, s->marker, 0, k) == 0) {
        keep = k;
        break;
      }
    }
    Hand(*s, held.data(), held.size() - keep);
    held.erase(0, held.size() - keep);
  }
  // No more bytes can complete a marker, so what was kept back is ordinary data.
  Hand(*s, held.data(), held.size());
  std::lock_guard guard(s->lock);
  // Releases settlers whose marker will no longer be met.
  s->ended = true;
  s->seen.notify_all();
}

PumpedStream* StartPump(StreamWriter write, void* context) {
  int ends[2];
  if (_pipe(ends, 65536, _O_BINARY | _O_NOINHERIT) != 0) return nullptr;
  auto* s = new PumpedStream;
  s->readFd = ends[0];
  s->writeFd = ends[1];
  s->write = write;
  s->context = context;
  std::random_device random;
  for (int i = 0; i < 16; ++i) s->marker += static_cast<char>(random() & 0xFF);
  // Started last, because the thread uses the descriptor, callback and marker at once.
  s->pump = std::thread(Pump, s);
  return s;
}

// Waits until the bytes already in the pipe have been handed on. Callers flush their FILE first,
// as bytes still in its buffer would come after the marker.
void Settle(PumpedStream& s, int fd) {
  std::unique_lock guard(s.lock);
  if (s.ended) return;
  // If this is the third request, the wait ends once answered reaches 3.
  const unsigned long long ticket = ++s.asked;
  // The write may block on a full pipe, and the pump needs this lock to count markers before it
  // can go on draining it.
  guard.unlock();
  if (_write(fd, s.marker.data(), static_cast<unsigned>(s.marker.size())) != static_cast<int>(s.marker.size())) {
    return;
  }
  guard.lock();
  s.seen.wait(guard, [&] { return s.answered >= ticket || s.ended; });
}

void Stop(PumpedStream* s) {
  // Closing the last writing end makes the pump's read return 0. A duplicate left open elsewhere
  // would make join wait forever.
  _close(s->writeFd);
  s->pump.join();
  _close(s->readFd);
  delete s;
}

// Delivers what is left in streams still open at exit; their pumps aren't stopped.
void SettleAllAtExit() {
  std::lock_guard guard(streamsLock);
  for (auto& [stream, pumped] : Streams()) {
    std::fflush(stream);
    Settle(*pumped, pumped->writeFd);
  }
}

}  // namespace

std::FILE* OpenFunctionStream(StreamWriter write, void* context) {
  PumpedStream* s = StartPump(write, context);
  if (s == nullptr) return nullptr;
  s->stream = _fdopen(s->writeFd, "wb");
  if (s->stream == nullptr) {
    // The descriptor has no FILE to own it yet, so Stop can close it.
    Stop(s);
    return nullptr;
  }
  setvbuf(s->stream, nullptr, _IOFBF, 4096);
  static const bool registered = (std::atexit(SettleAllAtExit), true);
  (void)registered;
  std::lock_guard guard(streamsLock);
  Streams()[s->stream] = s;
  return s->stream;
}

void SettleFunctionStream(std::FILE* stream) {
  std::fflush(stream);
  std::lock_guard guard(streamsLock);
  auto found = Streams().find(stream);
  if (found != Streams().end()) Settle(*found->second, found->second->writeFd);
}

void CloseFunctionStream(std::FILE* stream) {
  PumpedStream* s = nullptr;
  {
    std::lock_guard guard(streamsLock);
    auto found = Streams().find(stream);
    if (found == Streams().end()) return;
    s = found->second;
    // Taken out before fclose, so that no settle can find a stream being closed and a reused FILE
    // address can't meet an old entry.
    Streams().erase(found);
  }
  std::fclose(stream);  // closes the pipe's writing end: the pump sees the end
  // Stop isn't used here, as fclose has already closed writeFd and its number may belong to
  // another file by now.
  s->pump.join();
  _close(s->readFd);
  delete s;
}

// Standard output's descriptor is pointed at a pipe for the filter's life;
// the pump writes through the filter to a stream on the real output.
struct OutputFilter {
  int savedFd = -1;
  std::FILE* target = nullptr;
  PumpedStream* pumped = nullptr;
  StreamFinish finish = nullptr;
  void* context = nullptr;
};

namespace {
std::mutex activeFilterLock;
OutputFilter* activeFilter = nullptr;  // the filter standard output goes through now
}  // namespace

OutputFilter* FilterStandardOutput(StreamWriter write, StreamFinish finish, void* context, std::FILE** target) {
  // Text printed earlier must go to the real output, not into the filter.
  std::fflush(stdout);
  const int saved = _dup(_fileno(stdout));
  if (saved < 0) return nullptr;
  // The stream gets its own duplicate, so closing it leaves saved open for restoring standard
  // output.
  std::FILE* stream = _fdopen(_dup(saved), "wb");
  if (stream == nullptr) {
    _close(saved);
    return nullptr;
  }
  *target = stream;
  PumpedStream* s = StartPump(write, context);
  if (s == nullptr) {
    std::fclose(stream);
    _close(saved);
    return nullptr;
  }
  s->flushTarget = stream;
  // From here two descriptors hold the pipe's writing end: writeFd and standard output's.
  _dup2(s->writeFd, _fileno(stdout));
  auto* filter = new OutputFilter{saved, stream, s, finish, context};
  std::lock_guard guard(activeFilterLock);
  activeFilter = filter;
  return filter;
}

void EndOutputFilter(OutputFilter* filter) {
  if (filter == nullptr) return;
  // Held to the end, so that SettleStandardOutput can't use the pump while it is being deleted.
  std::lock_guard guard(activeFilterLock);
  if (activeFilter == filter) activeFilter = nullptr;
  std::fflush(stdout);
  Settle(*filter->pumped, _fileno(stdout));
  // Drops one of the two writing ends; Stop closes the other and can then join the pump.
  _dup2(filter->savedFd, _fileno(stdout));
  Stop(filter->pumped);
  // Called after the pump has ended, so no write can follow it, and before target closes, so
  // finish can still write there.
  if (filter->finish != nullptr) filter->finish(filter->context);
  std::fclose(filter->target);
  _close(filter->savedFd);
  delete filter;
}

void SettleStandardOutput() {
  std::fflush(stdout);
  std::lock_guard guard(activeFilterLock);
  if (activeFilter != nullptr) Settle(*activeFilter->pumped, _fileno(stdout));
}

}  // namespace quarnell::os
