// What the programs ask of the system about themselves: their words, their
// standard streams, the machine's name, the user's rights, and where the
// user's own state is kept.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quarnell::os {

// The program's words as UTF-8, whatever code page the system uses.
std::vector<std::string> ProgramWords(int argc, char** argv);

// Standard output and error write exactly the bytes given: no line-end
// translation, so a report is the same bytes everywhere.
void UseBinaryStandardStreams();

// Whether the descriptor is a terminal (a console on Windows).
bool IsTerminal(int fd);
// The width of the terminal (console) fd shows, in columns; 0 when it is
// none or does not say.
std::size_t TerminalColumns(int fd);
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
constexpr int kStandardInput = 0;
// Writes text on the terminal (console) fd is, whatever the standard streams
// are redirected to: a question asked where its answer is typed. False when
// fd is no terminal or the terminal cannot be written to.
bool WriteToTerminalOf(int fd, const std::string& text);

// The bytes the C library set aside for a block from malloc or calloc.
std::size_t AllocationSize(void* pointer);

// The machine's name; "unknown" when it cannot be read.
std::string HostName();

// Whether the user holds the administrator's rights the system asks for
// raw device access (always true where device access is a matter of the
// device nodes' own permissions).
bool HasAdministratorRights();

// The directory for the user's own state of this program:
// $XDG_STATE_HOME/quarnell or ~/.local/state/quarnell; %LOCALAPPDATA%\Quarnell on Windows.
std::string StateDirectory();
// The separator between a directory and a name in that directory.
char PathSeparator();

// A stream whose bytes are handed to write in the order they are written.
// write runs on the calling thread or on a thread of the stream's own;
// Settle returns once write has been handed every byte written so far.
using StreamWriter = long (*)(void* context, const char* data, std::size_t size);
std::FILE* OpenFunctionStream(StreamWriter write, void* context);
void SettleFunctionStream(std::FILE* stream);
void CloseFunctionStream(std::FILE* stream);

// While a filter lives, what the program prints on standard output (printf,
// puts) goes through write (with context); *target is set, before anything
// is written, to a stream on the real standard output. Ending it hands write
// every byte, calls finish (with context) while *target is still open, and
// puts standard output back. Null when standard output cannot be filtered.
struct OutputFilter;
using StreamFinish = void (*)(void* context);
OutputFilter* FilterStandardOutput(StreamWriter write, StreamFinish finish, void* context, std::FILE** target);
void EndOutputFilter(OutputFilter* filter);
// Flushes standard output and returns once its bytes have gone out (through
// a filter in place, to the real standard output): what is written to
// standard error next comes after them.
void SettleStandardOutput();

}  // namespace quarnell::os
