// Reading and writing numbers in device and structure bytes, at any
// alignment. Device bytes are never read by casting unaligned pointers.
#pragma once

#include <cstdint>
#include <cstring>

namespace quarnell {

// Each byte is promoted to int before the shift, so the high bits survive: 0x12, 0x34 gives
// 0x1234.
inline std::uint16_t GetBigEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t GetBigEndian32(const std::uint8_t* p) {
  // Each byte is widened to an unsigned 32-bit value first, because a byte of 0x80 or more shifted
  // left by 24 as a plain int would run into the sign bit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline std::uint16_t GetLittleEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t GetLittleEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

inline std::uint64_t GetLittleEndian64(const std::uint8_t* p) {
  // The upper half must be widened before the shift, since shifting a 32-bit value by 32 is
  // undefined.
  return std::uint64_t{GetLittleEndian32(p)} | (std::uint64_t{GetLittleEndian32(p + 4)} << 32);
}

// The bytes as a number in the machine's own order, from any alignment.
inline std::uint16_t GetHostOrder16(const std::uint8_t* p) {
  std::uint16_t value;
  // Copying avoids an unaligned read through a cast pointer; the bytes 0x12, 0x34 come out as
  // 0x3412 on a little-endian machine and 0x1234 on a big-endian one.
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline std::uint32_t GetHostOrder32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline void PutBigEndian16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

inline void PutBigEndian32(std::uint8_t* p, std::uint32_t v) {
  // Each cast keeps the low eight bits of the shifted value, so 0x12345678 is stored as 12 34 56
  // 78.
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

inline void PutLittleEndian16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void PutLittleEndian32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void PutLittleEndian64(std::uint8_t* p, std::uint64_t v) {
  // The first cast drops the upper 32 bits, which the next line stores at p + 4.
  PutLittleEndian32(p, static_cast<std::uint32_t>(v));
  PutLittleEndian32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace quarnell
