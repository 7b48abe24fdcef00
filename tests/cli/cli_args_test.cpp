/*
 * Feeds accepted and refused words to the command-line parsers for controller lists, device
 * addresses, CDB bytes and FC addresses. A parser returns whether it took the word, and on refusal
 * it hands back the offending text for the error message.
 */
#include "cli/cli_args.h"

#include <gtest/gtest.h>

namespace quarnell {
namespace {

TEST(CliArgs, ControllerListsAreWholeDecimalNumbers) {
  const struct {
    const char* text;
    std::vector<int> numbers;  // empty: refused
    // The offending entry alone, not the whole list: "1,,2" is refused for its empty middle entry,
    // so the text is "".
    const char* bad;
  } cases[] = {
      {"1", {1}, ""},          {"3,1,2", {3, 1, 2}, ""}, {"99999", {99999}, ""},
      {"1,,2", {}, ""},        {"0x1", {}, "0x1"},       {"+1", {}, "+1"},
      {" 1", {}, " 1"},        {"1 ", {}, "1 "},         {"0", {}, "0"},
      {"100000", {}, "100000"}, {"4294967297", {}, "4294967297"}, {"", {}, ""},
      {"1,", {}, ""},          {"-1", {}, "-1"},         {"1e3", {}, "1e3"},
  };
  for (const auto& c : cases) {
    std::vector<int> numbers;
    // Preset so that a row expecting "" passes only if the parser really wrote the refused entry.
    std::string bad = "unset";
    const bool ok = ParseControllerList(c.text, numbers, bad);
    EXPECT_EQ(ok, !c.numbers.empty()) << c.text;
    if (ok) EXPECT_EQ(numbers, c.numbers) << c.text;
    else EXPECT_EQ(bad, c.bad) << c.text;
  }
}

TEST(CliArgs, DeviceAddressesAreFourNumbersFrom0To255) {
  DeviceAddress a;
  std::string bad;
  ASSERT_TRUE(ParseDeviceAddress("2:1:255:7", a, bad));
  EXPECT_EQ(a.port, 2);
  EXPECT_EQ(a.path, 1);
  EXPECT_EQ(a.target, 255);
  EXPECT_EQ(a.lun, 7);
  const struct {
    const char* text;
    const char* bad;
  } refused[] = {
      {"4294967297:0:0:0", "4294967297"}, {"0:0:256:0", "256"}, {"0:0:0", "0:0:0"},
      {"0:0:0:0:0", "0:0:0:0:0"},         {"0:0:0:0x1", "0x1"}, {"+0:0:0:0", "+0"},
      {"0::0:0", ""},                     {" 0:0:0:0", " 0"},   {"0:0:0:0 ", "0 "},
  };
  // A bad field is reported alone, a wrong number of fields as the whole word. The earlier text
  // stays in bad, so "0::0:0" must overwrite the "+0" left by the row before it.
  for (const auto& c : refused) {
    EXPECT_FALSE(ParseDeviceAddress(c.text, a, bad)) << c.text;
    EXPECT_EQ(bad, c.bad) << c.text;
  }
}

TEST(CliArgs, CdbsAreOneToSixteenHexPairs) {
  const struct {
    const char* text;
    // Separators may stand only between whole pairs, so "1-2", "12-" and "12--34" fail; seventeen
    // pairs are one too many.
    std::vector<std::uint8_t> bytes;  // empty: refused
  } cases[] = {
      {"12", {0x12}},
      {"12-00-00-00-24-00", {0x12, 0, 0, 0, 0x24, 0}},
      {"12:ab CD", {0x12, 0xAB, 0xCD}},
      {"00112233445566778899AABBCCDDEEFF", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                            0xCC, 0xDD, 0xEE, 0xFF}},
      {"00112233445566778899AABBCCDDEEFF00", {}},
      {"+1+200000024+0", {}}, {"0x12", {}}, {"120", {}}, {"", {}}, {"-12", {}}, {"12-", {}},
      {"1-2", {}}, {"12--34", {}}, {"zz", {}}, {" 12", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes;
    std::string bad;
    const bool ok = ParseCdbHex(c.text, bytes, bad);
    EXPECT_EQ(ok, !c.bytes.empty()) << c.text;
    if (ok) EXPECT_EQ(bytes, c.bytes) << c.text;
    else EXPECT_EQ(bad, c.text);
  }
}

TEST(CliArgs, FcAddressesAreOneToFourHexDigits) {
  std::string bad;
  for (const char* good : {"0", "7", "0001", "aB", "FFFF"}) EXPECT_TRUE(CheckFcAddressArgument(good, bad)) << good;
  // Unlike a CDB, this word may have an odd number of digits, but no separator or 0x prefix.
  for (const char* refused : {"", "zz", "0 100", "12345", " 1", "0x1", "1-2"}) {
    EXPECT_FALSE(CheckFcAddressArgument(refused, bad)) << refused;
    EXPECT_EQ(bad, refused);
  }
}

}  // namespace
}  // namespace quarnell
