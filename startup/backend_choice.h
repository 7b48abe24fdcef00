// Choosing and installing the port backend once at start-up.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/common/journal_backend.h"
#include "platform/common/recording_backend.h"
#include "platform/lab/lab_backend.h"
#include "platform/replay/replay_backend.h"
#include "startup/lab_state_file.h"

namespace quarnell {

// Installs a lab as the port backend: the lab file's machine, or the built-in
// lab when no file is named. With an opened state file that holds a state,
// the lab starts from it. Null, with error set, when a file is refused;
// status then receives the exit status that says how (startup/exit_status.h).
std::shared_ptr<lab::LabBackend> StartLab(const std::optional<std::string>& labFile, const LabStateFile* state,
                                          std::string& error, int* status = nullptr);

// Installs the lab that lab-file text describes (a copy of a machine taken
// by this run); null, with error set, when the text is refused.
std::shared_ptr<lab::LabBackend> StartLabFromText(const std::string& text, std::string& error);

// Whether lab-file text loads as a lab; false, with why set, when not.
bool LoadsAsLab(const std::string& text, std::string& why);

// Installs the real host as the port backend: on Linux sysfs and /dev under
// root, on Windows the system's own ports (root unused). problem receives
// what keeps the tool from the devices (no rights to open their nodes, no
// administrator's rights), empty when nothing does.
std::shared_ptr<PortBackend> StartHost(const std::string& root, std::string& problem);

// Installs the replay of the recording at path as the port backend; null,
// with error set, when the file is refused (status as for StartLab).
std::shared_ptr<replay::ReplayBackend> StartReplay(const std::string& path, std::string& error,
                                                   int* status = nullptr);

// Installs a recorder around backend that writes the whole session to the
// file at path, each call as it is made; run goes into its header. Start it
// before the first call; null, with error set, when the file cannot be
// opened. Finish reports a failed write.
std::shared_ptr<RecordingBackend> StartRecording(std::shared_ptr<PortBackend> backend, const std::string& path,
                                                 std::string& error, const nlohmann::json& run = {});
bool FinishRecording(RecordingBackend& recorder, const std::string& path, std::string& error);

// Writes the lab's state for the next run; false, with error set, on failure.
bool SaveLabState(const lab::LabBackend& backend, LabStateFile& state, std::string& error);

// The shared state file the lab file names (what its controllers with a
// controller id share with other hosts' labs): locked for the rest of the
// run, read, and applied over the lab's own state. True with shared left
// empty when the lab names none; false, with error set, when the file cannot
// be locked, read or written, or does not fit the lab. waiting is called
// when another run holds it. status as for StartLab.
bool OpenSharedLabState(lab::LabBackend& backend, std::optional<LabStateFile>& shared, std::string& error,
                        const std::function<void()>& waiting = {}, int* status = nullptr);
// Writes the shared controllers back, keeping the other hosts' entries.
bool SaveSharedLabState(const lab::LabBackend& backend, LabStateFile& shared, std::string& error);

// Installs a journal around backend that writes its records as JSON lines
// to the file at path, each as its call is made, so that a run that is
// killed leaves the record of every call it made. Start it before the first
// call; null, with error set, when the file cannot be opened. Finish
// reports a failed write.
std::shared_ptr<JournalBackend> StartJournal(std::shared_ptr<PortBackend> backend, const std::string& path,
                                             std::string& error);
bool FinishJournal(JournalBackend& journal, const std::string& path, std::string& error);

}  // namespace quarnell
