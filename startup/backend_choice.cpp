/*
 * Makes the port backend a run uses and installs it for the port layer. The Start functions for
 * labs, replays, recordings and journals install only once loading or opening has succeeded; on
 * failure they return null and leave the installed backend alone. Recording and journal wrap a
 * backend they are given and take its place, so that backend must exist first. The Save and Finish
 * functions write lab state out or end the recording or the journal, and report failure through
 * error.
 */
#include "startup/backend_choice.h"

#include "passthrough/port_layer.h"
#include "startup/exit_status.h"
#include "platform/lab/lab_file.h"
#if defined(_WIN32)
#include "os/os_process.h"
#include "platform/windows/windows_backend.h"
#else
#include "platform/linux/linux_backend.h"
#endif

namespace quarnell {

std::shared_ptr<lab::LabBackend> StartLab(const std::optional<std::string>& labFile, const LabStateFile* state,
                                          std::string& error, int* status) {
  lab::LabLoadResult loaded =
      labFile ? lab::LoadLabFile(*labFile) : lab::LoadLabText(lab::DefaultLabText());
  if (!loaded.machine) {
    error = "lab file refused: " + loaded.error;
    if (status != nullptr) *status = RefusedInputStatus(labFile.value_or(""));
    return nullptr;
  }
  auto backend = std::make_shared<lab::LabBackend>(std::move(*loaded.machine));
  // Null means that nothing was saved, and the lab stays as its text describes it. The import
  // comes before the install, so that a refused state does not reach the port layer.
  if (state != nullptr && !state->Saved().is_null()) {
    std::string why;
    if (!backend->ImportState(state->Saved(), why)) {
      error = "lab state file " + state->Path() + " refused: " + (why.empty() ? "does not fit the lab" : why);
      if (status != nullptr) *status = kExitDataRefused;
      return nullptr;
    }
  }
  InstallPortBackend(backend);
  return backend;
}

std::shared_ptr<lab::LabBackend> StartLabFromText(const std::string& text, std::string& error) {
  lab::LabLoadResult loaded = lab::LoadLabText(text);
  if (!loaded.machine) {
    error = "the copy of the machine was refused as a lab: " + loaded.error;
    return nullptr;
  }
  auto backend = std::make_shared<lab::LabBackend>(std::move(*loaded.machine));
  InstallPortBackend(backend);
  return backend;
}

// Loads the text only to see whether it loads: the machine is dropped and no backend is installed,
// so the running one is untouched. The signature fits LabTextCheck.
bool LoadsAsLab(const std::string& text, std::string& why) {
  const lab::LabLoadResult loaded = lab::LoadLabText(text);
  if (!loaded.machine) why = loaded.error;
  return loaded.machine.has_value();
}

#if defined(_WIN32)
// problem is a warning and not a failure: the backend is installed and returned either way, and
// problem is left as it was when the rights are there. The root has no use on Windows.
std::shared_ptr<PortBackend> StartHost(const std::string&, std::string& problem) {
  // Windows opens the SCSI ports to administrators only: without the rights
  // every port would look absent.
  if (!os::HasAdministratorRights()) {
    problem = "the SCSI ports open only with an administrator's rights: "
              "start the program from an elevated prompt (Run as administrator)";
  }
  auto backend = std::make_shared<windows_host::WindowsBackend>();
  InstallPortBackend(backend);
  return backend;
}
#else
std::shared_ptr<PortBackend> StartHost(const std::string& root, std::string& problem) {
  auto backend = std::make_shared<linux_host::LinuxBackend>(root);
  problem = backend->AccessProblem();
  InstallPortBackend(backend);
  return backend;
}
#endif

std::shared_ptr<replay::ReplayBackend> StartReplay(const std::string& path, std::string& error, int* status) {
  auto backend = replay::ReplayBackend::Load(path, error);
  if (backend) InstallPortBackend(backend);
  else if (status != nullptr) *status = RefusedInputStatus(path);
  return backend;
}

std::shared_ptr<RecordingBackend> StartRecording(std::shared_ptr<PortBackend> backend, const std::string& path,
                                                 std::string& error, const nlohmann::json& run) {
  auto recorder = std::make_shared<RecordingBackend>(std::move(backend));
  // On failure error holds the recorder's reason, which is then rebuilt with the path in front.
  // The recorder already owns the backend pointer passed in, so returning null lets go of that
  // reference too.
  if (!recorder->Start(path, run, error)) {
    error = "cannot write the recording to " + path + ": " + error;
    return nullptr;
  }
  InstallPortBackend(recorder);
  return recorder;
}

bool FinishRecording(RecordingBackend& recorder, const std::string& path, std::string& error) {
  std::string why;
  if (recorder.Finish(why)) return true;
  error = "cannot write the recording to " + path + ": " + why;
  return false;
}

bool SaveLabState(const lab::LabBackend& backend, LabStateFile& state, std::string& error) {
  return state.Save(backend.ExportState(), error);
}

// True covers two cases: the lab names no shared state and shared stays as it was passed, or the
// file was opened and any saved state taken in. After a false result shared still holds the file
// object, since FaultStatus is read from it.
bool OpenSharedLabState(lab::LabBackend& backend, std::optional<LabStateFile>& shared, std::string& error,
                        const std::function<void()>& waiting, int* status) {
  const std::optional<std::string>& path = backend.Machine().sharedState;
  if (!path) return true;
  shared.emplace();
  if (!shared->Open(*path, error, waiting)) {
    error = "shared lab state: " + error;
    if (status != nullptr) *status = shared->FaultStatus();
    return false;
  }
  std::string why;
  if (!shared->Saved().is_null() && !backend.ImportSharedState(shared->Saved(), why)) {
    error = "shared lab state file " + *path + " refused: " + why;
    if (status != nullptr) *status = kExitDataRefused;
    return false;
  }
  return true;
}

// The export is given the state that shared holds as saved, unlike in SaveLabState, which exports
// from the backend alone.
bool SaveSharedLabState(const lab::LabBackend& backend, LabStateFile& shared, std::string& error) {
  return shared.Save(backend.ExportSharedState(shared.Saved()), error);
}

std::shared_ptr<JournalBackend> StartJournal(std::shared_ptr<PortBackend> backend, const std::string& path,
                                             std::string& error) {
  auto journal = std::make_shared<JournalBackend>(std::move(backend));
  if (!journal->StreamTo(path, error)) {
    error = "cannot write the journal to " + path + ": " + error;
    return nullptr;
  }
  InstallPortBackend(journal);
  return journal;
}

bool FinishJournal(JournalBackend& journal, const std::string& path, std::string& error) {
  std::string why;
  if (journal.CloseStream(why)) return true;
  error = "cannot write the journal to " + path + ": " + why;
  return false;
}

}  // namespace quarnell
