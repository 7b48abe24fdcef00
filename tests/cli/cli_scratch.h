// A scratch folder for one CLI test and the image files its runs flash.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace quarnell::testing {

// A fresh folder under the test's temporary directory, removed with its
// contents when the test ends.
class TempDir {
 public:
  explicit TempDir(const std::string& name) {
    std::string pattern = ::testing::TempDir() + "quarnell-" + name + "-XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// An image of `blocks` 32 KB blocks whose firmware text is "QTV FW 07.02".
inline std::string MakeImage(const std::string& path, int blocks = 2) {
  std::ofstream out(path, std::ios::binary);
  const std::string head = "QTV FW 07.02";
  for (int i = 0; i < blocks * 32768; ++i)
    out.put(i < static_cast<int>(head.size()) ? head[i] : static_cast<char>((i * 7) & 0xFF));
  return path;
}

}  // namespace quarnell::testing
