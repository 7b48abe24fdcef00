// Image files for flash tests: written to the test's temporary directory.
#pragma once

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/lab/lab_firmware.h"

namespace quarnell::testing {

inline std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "quarnell-" + std::to_string(getpid()) + "-" + name;
}

// size bytes that start with head and differ from block to block.
inline std::string WriteImage(const std::string& path, std::size_t size, const std::string& head = "LAB FIRMWARE 9.99") {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < size; ++i)
    out.put(i < head.size() ? head[i] : static_cast<char>((i / 32768) * 7 + i % 251));
  return path;
}

inline std::string FileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return lab::Sha256Hex(bytes.data(), bytes.size());
}

}  // namespace quarnell::testing
