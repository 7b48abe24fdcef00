/*
 * Builds a lab device's standard INQUIRY response: fixed header bytes, then three text fields.
 */
#include "platform/lab/lab_inquiry.h"

#include <algorithm>

namespace quarnell::lab {

std::vector<std::uint8_t> BuildStandardInquiry(const StandardInquiry& fields) {
  std::vector<std::uint8_t> data(36, 0);
  // The qualifier takes the top three bits and the type the low five: 3 and 0x1F give 0x7F.
  data[0] = static_cast<std::uint8_t>((fields.qualifier << 5) | (fields.deviceType & 0x1F));
  const bool removable = fields.deviceType == 1 || fields.deviceType == 5;
  data[1] = removable ? 0x80 : 0x00;
  data[2] = 0x05;  // SPC-3
  data[3] = 0x02;  // response data format
  data[4] = 31;    // additional length: bytes 5-35
  // Blanks the field before copying, so "AB" as revision becomes "AB" and two blanks; longer text
  // is cut at width.
  auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
    std::fill(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + width), ' ');
    std::copy_n(text.begin(), std::min(width, text.size()), data.begin() + static_cast<long>(at));
  };
  put(8, 8, fields.vendor);
  put(16, 16, fields.product);
  put(32, 4, fields.revision);
  return data;
}

}  // namespace quarnell::lab
