// Choosing and installing the port backend once at start-up.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/lab/lab_backend.h"

namespace quarnell {

// Installs a lab as the port backend: the lab file's machine, or the built-in
// lab when no file is named. Null, with error set, when the file is refused.
std::shared_ptr<lab::LabBackend> StartLab(const std::optional<std::string>& labFile,
                                          std::string& error);

// Writes the lab's journal as JSON lines; false, with error set, on failure.
bool WriteLabJournal(const lab::LabBackend& backend, const std::string& path, std::string& error);

}  // namespace quarnell
