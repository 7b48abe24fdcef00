// The files a run reads and writes (lab file, lab state, journal, history,
// image) must be different files: a journal opened with truncation over the
// history or the image would destroy it. Two paths name the same file when
// they lead to the same device and inode (links followed), or, for files not
// made yet, to the same place once resolved.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarnell {

struct RunFile {
  std::string role;  // how the operator named it: "--journal", "the image"
  std::string path;
};

// "--journal h.db and --history h.db name the same file", for the first two
// of files that do; none when all differ. Empty paths are left out.
std::optional<std::string> FindSharedFile(const std::vector<RunFile>& files);

// The files a dialog program reads and writes, empty where not named: a
// recording or a picture made over the lab file or the history would empty
// it. The lab state brings its lock file along. The refusal to tell, as
// FindSharedFile words it and with nothing opened, or none.
struct DialogFiles {
  std::string lab, state, history, record, picture;
};
std::optional<std::string> FindSharedDialogFile(const DialogFiles& files);

}  // namespace quarnell
