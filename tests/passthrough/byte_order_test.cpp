/*
 * Checks the byte-order readers against hand-laid bytes and the writers by reading back what they
 * stored, mostly at odd offsets.
 */
#include "passthrough/byte_order.h"

#include <gtest/gtest.h>

namespace quarnell {
namespace {

TEST(ByteOrder, ReadsEachOrderFromAnyAlignment) {
  // An odd offset: the readers must not depend on alignment.
  const std::uint8_t bytes[] = {0xEE, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00};
  // The four bytes are 01 00 00 00: read big-endian, the 01 is the top byte and gives 1 << 24;
  // read little-endian, it is the lowest and gives 1.
  EXPECT_EQ(GetBigEndian32(bytes + 1), 1u << 24);
  EXPECT_EQ(GetLittleEndian32(bytes + 1), 1u);
  EXPECT_EQ(GetBigEndian16(bytes + 5), 32768u);
  EXPECT_EQ(GetLittleEndian16(bytes + 5), 0x0080u);
  EXPECT_EQ(GetHostOrder32(bytes + 1), GetLittleEndian32(bytes + 1));  // x86 is little-endian
}

TEST(ByteOrder, StoresRoundTrip) {
  std::uint8_t buffer[9] = {};
  PutBigEndian32(buffer + 1, 0x12345678u);
  // The round trip alone would also pass if writer and reader shared a wrong order, so the first
  // stored byte is checked too.
  EXPECT_EQ(buffer[1], 0x12);
  EXPECT_EQ(GetBigEndian32(buffer + 1), 0x12345678u);
  PutLittleEndian32(buffer + 1, 0x12345678u);
  EXPECT_EQ(buffer[1], 0x78);
  EXPECT_EQ(GetLittleEndian32(buffer + 1), 0x12345678u);
  PutLittleEndian64(buffer + 1, 0x0102030405060708ull);
  EXPECT_EQ(GetLittleEndian64(buffer + 1), 0x0102030405060708ull);
  PutBigEndian16(buffer, 0xABCD);
  EXPECT_EQ(GetBigEndian16(buffer), 0xABCDu);
}

}  // namespace
}  // namespace quarnell
