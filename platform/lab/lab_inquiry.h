// Standard INQUIRY data of a lab device, built from its type and texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarnell::lab {

struct StandardInquiry {
  std::uint8_t qualifier = 0;
  std::uint8_t deviceType = 0;
  std::string vendor;    // 8 bytes, blank-padded
  std::string product;   // 16 bytes, blank-padded
  std::string revision;  // 4 bytes, blank-padded
};

// 36 bytes in the standard layout: qualifier and type, removable bit for
// tapes and optical drives, version, response data format 2, additional
// length 31, then vendor, product and revision.
std::vector<std::uint8_t> BuildStandardInquiry(const StandardInquiry& fields);

}  // namespace quarnell::lab
