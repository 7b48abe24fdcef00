#include "startup/same_file.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "os/device_names.h"
#include "os/os_files.h"

namespace quarnell {
namespace {

struct Identity {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string place;  // where a file not made yet would be
};

Identity IdentityOf(const std::string& path) {
  Identity id;
#if defined(_WIN32)
  // A name Windows keeps for a device (NUL, COM1, \\.\PhysicalDrive0) is
  // compared as it is written: looking it up would open the device, and the
  // run refuses it as a file anyway.
  if (os::WindowsDeviceKind(path) != nullptr) {
    id.place = path;
    return id;
  }
#endif
  if (os::FileIdentity(path, id.device, id.inode)) {
    id.exists = true;
    return id;
  }
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  id.place = ec ? std::filesystem::absolute(path, ec).lexically_normal().string() : resolved.string();
  return id;
}

bool Same(const Identity& a, const Identity& b) {
  if (a.exists != b.exists) return false;
  return a.exists ? a.device == b.device && a.inode == b.inode : a.place == b.place;
}

}  // namespace

std::optional<std::string> FindSharedFile(const std::vector<RunFile>& files) {
  std::vector<Identity> ids;
  ids.reserve(files.size());
  for (const RunFile& f : files) ids.push_back(f.path.empty() ? Identity{} : IdentityOf(f.path));
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = i + 1; j < files.size(); ++j)
      if (!files[i].path.empty() && !files[j].path.empty() && Same(ids[i], ids[j]))
        return files[i].role + " " + files[i].path + " and " + files[j].role + " " + files[j].path +
               " name the same file";
  return std::nullopt;
}

std::optional<std::string> FindSharedDialogFile(const DialogFiles& f) {
  const auto shared = FindSharedFile({{"the lab file", f.lab},
                                      {"--lab-state", f.state},
                                      {"the lab state's lock", f.state.empty() ? "" : f.state + ".lock"},
                                      {"--history", f.history},
                                      {"--record", f.record},
                                      {"--screenshot", f.picture}});
  if (!shared) return std::nullopt;
  return *shared + "; nothing was opened";
}

}  // namespace quarnell
