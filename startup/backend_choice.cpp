#include "startup/backend_choice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "passthrough/port_layer.h"
#include "platform/lab/lab_file.h"

namespace quarnell {

std::shared_ptr<lab::LabBackend> StartLab(const std::optional<std::string>& labFile, const LabStateFile* state,
                                          std::string& error) {
  lab::LabLoadResult loaded =
      labFile ? lab::LoadLabFile(*labFile) : lab::LoadLabText(lab::DefaultLabText());
  if (!loaded.machine) {
    error = "lab file refused: " + loaded.error;
    return nullptr;
  }
  auto backend = std::make_shared<lab::LabBackend>(std::move(*loaded.machine));
  if (state != nullptr && !state->Saved().is_null()) {
    std::string why;
    if (!backend->ImportState(state->Saved(), why)) {
      error = "lab state file " + state->Path() + " refused: " + (why.empty() ? "does not fit the lab" : why);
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

bool LoadsAsLab(const std::string& text, std::string& why) {
  const lab::LabLoadResult loaded = lab::LoadLabText(text);
  if (!loaded.machine) why = loaded.error;
  return loaded.machine.has_value();
}

std::shared_ptr<linux_host::LinuxBackend> StartHost(const std::string& root, std::string& problem) {
  auto backend = std::make_shared<linux_host::LinuxBackend>(root);
  problem = backend->AccessProblem();
  InstallPortBackend(backend);
  return backend;
}

bool SaveLabState(const lab::LabBackend& backend, LabStateFile& state, std::string& error) {
  return state.Save(backend.ExportState(), error);
}

bool OpenSharedLabState(lab::LabBackend& backend, std::optional<LabStateFile>& shared, std::string& error,
                        const std::function<void()>& waiting) {
  const std::optional<std::string>& path = backend.Machine().sharedState;
  if (!path) return true;
  shared.emplace();
  if (!shared->Open(*path, error, waiting)) {
    error = "shared lab state: " + error;
    return false;
  }
  std::string why;
  if (!shared->Saved().is_null() && !backend.ImportSharedState(shared->Saved(), why)) {
    error = "shared lab state file " + *path + " refused: " + why;
    return false;
  }
  return true;
}

bool SaveSharedLabState(const lab::LabBackend& backend, LabStateFile& shared, std::string& error) {
  return shared.Save(backend.ExportSharedState(shared.Saved()), error);
}

bool StreamLabJournal(lab::LabBackend& backend, const std::string& path, std::string& error) {
  // Opened without blocking, so that a FIFO nobody reads is refused rather
  // than waited on; the records then go out one write each.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    error = "cannot write the journal to " + path + ": " + std::strerror(errno);
    return false;
  }
  // A device takes the open and fails only the writes (/dev/full), which a
  // run would find after it had sent its commands: a journal goes to a
  // regular file or a pipe, known to take it before anything is sent.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
    error = "cannot write the journal to " + path + ": it is " +
            (S_ISCHR(info.st_mode) ? "a character device" : S_ISBLK(info.st_mode) ? "a block device" : "no file") +
            "; a journal goes to a regular file or a pipe";
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  backend.Journal().StreamTo(fd);
  return true;
}

bool FinishLabJournal(lab::LabBackend& backend, const std::string& path, std::string& error) {
  std::string why;
  if (backend.Journal().CloseStream(why)) return true;
  error = "cannot write the journal to " + path + ": " + why;
  return false;
}

}  // namespace quarnell
