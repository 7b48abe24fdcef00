// The console's control events on Windows, delivered to a run as the system
// delivers them (tests/startup/stop_signals_child.cpp). Ctrl+C and
// Ctrl+Break only raise the stop; a closing console, a logoff or a shutdown,
// which end the process once their handler returns, hold it until the run
// has finished its block in flight and saved, and leave it its own exit
// status; a run that does not end in time is ended without its temporary
// file.
#include <windows.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// The build's path names the child on the root drive of this machine's
// files (Z: in a Wine prefix).
std::string ChildPath() {
  std::string path = QUARNELL_STOP_SIGNALS_CHILD;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

const std::string kChild = ChildPath();

std::string Folder() {
  char path[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, path);
  const std::string folder = std::string(path) + "quarnell-stop-" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Runs the child; its exit status.
DWORD RunChild(const std::string& events, const std::string& temporary, const std::string& saved, bool stuck) {
  std::string command = "\"" + kChild + "\" " + events + " \"" + temporary + "\" \"" + saved + "\"";
  if (stuck) command += " stuck";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return 0xFFFFFFFF;
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 0xFFFFFFFF;
  GetExitCodeProcess(started.hProcess, &status);
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  return status;
}

TEST(WindowsStopSignals, EachControlEventStopsTheRunAndOnlyAnUnfinishedRunLosesWhatItWasSaving) {
  const struct {
    const char* events;
    bool stuck;
    DWORD status;
    bool saved;
  } cases[] = {
      {"c", false, 130, true},  // Ctrl+C returns at once and the run goes on to its end
      {"b", false, 143, true},
      {"x", false, 129, true},  // held until the run has saved and ended itself
      {"l", false, 129, true},
      {"s", false, 129, true},
      {"cx", false, 130, true},  // a close during a Ctrl+C's stop holds too, never ends at once
      {"x", true, 129, false},   // a run that does not end in time: no temporary file left
  };
  const std::string folder = Folder();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.events) + (c.stuck ? " (stuck)" : ""));
    const std::string temporary = folder + "state.tmp", saved = folder + "state.json";
    DeleteFileA(saved.c_str());
    std::ofstream(temporary) << "{}";
    EXPECT_EQ(RunChild(c.events, temporary, saved, c.stuck), c.status);
    EXPECT_EQ(Exists(saved), c.saved);
    EXPECT_FALSE(Exists(temporary));
  }
  DeleteFileA((folder + "state.json").c_str());
  RemoveDirectoryA(folder.c_str());
}

}  // namespace
