// Strict readers of quarnell-cli's own arguments: a word is taken only when
// all of it is what it should be (decimal digits in range, hexadecimal
// pairs), never by reading what it starts with. Each returns false with
// badWord set to the word that is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarnell {

// "N[,N...]": controller numbers as 'list' shows them, 1 to kMaxControllerNumber.
constexpr int kMaxControllerNumber = 99999;
bool ParseControllerList(const std::string& text, std::vector<int>& numbers, std::string& badWord);

// "PORT:PATH:TARGET:LUN", each a decimal number from 0 to 255.
struct DeviceAddress {
  int port = 0, path = 0, target = 0, lun = 0;
};
bool ParseDeviceAddress(const std::string& text, DeviceAddress& address, std::string& badWord);

// A CDB in hexadecimal: 1 to 16 bytes, each two hex digits, the pairs
// optionally parted by '-', ':' or ' ' ("12-00-00-00-24-00", "120000002400").
bool ParseCdbHex(const std::string& text, std::vector<std::uint8_t>& bytes, std::string& badWord);

// A fibre-channel pass-through address: 1 to 4 hexadecimal digits and
// nothing else, so that the library's reading of it ("%2x%2x") takes every
// digit given.
bool CheckFcAddressArgument(const std::string& text, std::string& badWord);

// One byte in hexadecimal: 1 or 2 hex digits.
bool ParseHexByte(const std::string& text, std::uint8_t& value);

}  // namespace quarnell
