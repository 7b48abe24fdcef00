/*
 * Builds the backend that the port layer is to use, a simulated lab or the real host, and stores
 * what a lab run leaves behind. The start functions install their backend and also return it, so
 * the caller can later save the state or journal of that same object. Failures come back as text
 * in a string parameter.
 */
#include "app/backend_choice.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "passthrough/port_layer.h"
#include "platform/lab/lab_file.h"

namespace quarnell {

std::shared_ptr<lab::LabBackend> StartLab(const std::optional<std::string>& labFile,
                                          const std::optional<std::string>& stateFile,
                                          std::string& error) {
  lab::LabLoadResult loaded =
      labFile ? lab::LoadLabFile(*labFile) : lab::LoadLabText(lab::DefaultLabText());
  if (!loaded.machine) {
    error = "lab file refused: " + loaded.error;
    return nullptr;
  }
  auto backend = std::make_shared<lab::LabBackend>(std::move(*loaded.machine));
  if (stateFile && std::filesystem::exists(*stateFile)) {
    std::ifstream in(*stateFile);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json state = nlohmann::json::parse(text.str(), nullptr, false);
    std::string why;
    if (!in || state.is_discarded()) why = "not valid JSON";
    else if (!backend->ImportState(state, why)) why = why.empty() ? "does not fit the lab" : why;
    if (!why.empty()) {
      error = "lab state file " + *stateFile + " refused: " + why;
      return nullptr;
    }
  }
  // Installed last, so a lab whose file or saved state was refused never becomes the port backend.
  InstallPortBackend(backend);
  return backend;
}

std::shared_ptr<linux_host::LinuxBackend> StartHost(const std::string& root, std::string& problem) {
  auto backend = std::make_shared<linux_host::LinuxBackend>(root);
  // A problem does not stop the installation: the caller gets a backend either way and has to look
  // at the text.
  problem = backend->AccessProblem();
  InstallPortBackend(backend);
  return backend;
}

bool SaveLabState(const lab::LabBackend& backend, const std::string& path, std::string& error) {
  // Written beside the old state and renamed over it, so a run that dies
  // while writing leaves the previous state whole.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << backend.ExportState().dump(2) << '\n';
    // Closing flushes the buffer, so a late write error, such as a full disk, shows in the stream
    // before the rename.
    out.close();
    if (!out) {
      error = "cannot write the lab state to " + temporary;
      std::remove(temporary.c_str());
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    error = "cannot replace the lab state " + path + ": " + ec.message();
    return false;
  }
  return true;
}

bool WriteLabJournal(const lab::LabBackend& backend, const std::string& path, std::string& error) {
  std::ofstream out(path, std::ios::trunc);
  // A failed open skips the writing, and its error state lasts past close, so the one test below
  // covers opening, writing and closing.
  if (out) backend.Journal().WriteJsonLines(out);
  out.close();
  if (!out) {
    error = "cannot write the journal to " + path;
    return false;
  }
  return true;
}

}  // namespace quarnell
