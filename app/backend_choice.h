// Choosing and installing the port backend once at start-up.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/lab/lab_backend.h"
#include "platform/linux/linux_backend.h"

namespace quarnell {

// Installs a lab as the port backend: the lab file's machine, or the built-in
// lab when no file is named. With a state file that exists, the lab starts
// from the state saved there. Null, with error set, when a file is refused.
std::shared_ptr<lab::LabBackend> StartLab(const std::optional<std::string>& labFile,
                                          const std::optional<std::string>& stateFile,
                                          std::string& error);

// Installs the real host as the port backend: sysfs and /dev under root.
// problem receives what keeps the tool from the devices (no rights to open
// their nodes), empty when nothing does.
std::shared_ptr<linux_host::LinuxBackend> StartHost(const std::string& root, std::string& problem);

// Writes the lab's state for the next run; false, with error set, on failure.
bool SaveLabState(const lab::LabBackend& backend, const std::string& path, std::string& error);

// Writes the lab's journal as JSON lines; false, with error set, on failure.
bool WriteLabJournal(const lab::LabBackend& backend, const std::string& path, std::string& error);

}  // namespace quarnell
