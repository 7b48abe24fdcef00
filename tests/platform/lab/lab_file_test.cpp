/*
 * Gives lab descriptions to the loader, as files or as text in memory, and checks what comes back:
 * a machine, or an error text that tells the place and the reason. Most tests are tables of cases
 * run through one loop, which prints details of the failing row. Error texts are searched for a
 * part rather than compared whole, so a row can leave out what it does not care about. Tests that
 * need a real file write it to the temporary directory, load it and remove it again.
 */
#include "platform/lab/lab_file.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/lab_fixture.h"

namespace quarnell::lab {
namespace {

// A relative shared state lies beside the lab file, by the system's own
// path rules: on Windows a backslash separates folders and a drive or a
// share makes a path absolute.
TEST(LabFile, ARelativeSharedStateLiesBesideTheLabFile) {
  // A path with a root but no drive takes just the drive of the lab file: "\states\state.json"
  // beside "C:\labs\site.json" gives "C:\states\state.json". Nothing else is tidied, so "C:/labs"
  // keeps its slash and "labs/../state.json" its dots. The literals with non-ASCII letters are
  // split because a hex escape runs on as long as hex digits follow, and the b of "bs" is one.
  const struct {
    const char* file;
    const char* named;
    const char* expected;
  } cases[] = {
#ifdef _WIN32
      {"C:\\labs\\site.json", "state.json", "C:\\labs\\state.json"},
      {"C:\\labs\\site.json", "sub\\state.json", "C:\\labs\\sub\\state.json"},
      {"C:\\labs\\site.json", "D:\\states\\state.json", "D:\\states\\state.json"},
      {"C:\\labs\\site.json", "\\\\server\\share\\state.json", "\\\\server\\share\\state.json"},
      {"C:/labs/site.json", "state.json", "C:/labs\\state.json"},
      {"C:\\labs\\site.json", "\\states\\state.json", "C:\\states\\state.json"},
      {"C:\\l\xC3\xA4" "bs\\site.json", "st\xC3\xA4" "te.json", "C:\\l\xC3\xA4" "bs\\st\xC3\xA4" "te.json"},
#else
      {"/labs/site.json", "state.json", "/labs/state.json"},
      {"/labs/site.json", "/states/state.json", "/states/state.json"},
      {"labs/site.json", "../state.json", "labs/../state.json"},
      {"/l\xC3\xA4" "bs/site.json", "st\xC3\xA4" "te.json", "/l\xC3\xA4" "bs/st\xC3\xA4" "te.json"},
#endif
      {"site.json", "state.json", "state.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(BesideFile(c.file, c.named), c.expected) << c.file << " " << c.named;

  // And as the lab file is read.
  const std::string lab = ::testing::TempDir() + "quarnell-beside-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before LoadLabFile opens it.
  std::ofstream(lab) << R"({"shared_state": "shared-state.json"})";
  const LabLoadResult loaded = LoadLabFile(lab);
  // Removed before the checks, because a failing ASSERT leaves the test at once and the file would
  // stay behind.
  std::remove(lab.c_str());
  ASSERT_TRUE(loaded.machine) << loaded.error;
  // The expected value comes from the same helper as tested above, so this shows that loading
  // applies the rule. The next check rules out a path that was passed on unchanged.
  EXPECT_EQ(*loaded.machine->sharedState, BesideFile(lab, "shared-state.json"));
  EXPECT_NE(*loaded.machine->sharedState, "shared-state.json");
}

// Places in the errors are JSON pointers: list entries count from 0, and inside a key a slash is
// written ~1 and a tilde ~0, so the key "a/b~c" appears as "a~1b~0c".
TEST(LabFile, RefusesAFaultNamingItsPathAndWhatIsWrong) {
  const struct {
    // Several rows sit one step past a limit: port -1, target_id 256, block 0, and a parameter_hex
    // of 25 bytes for a 24-byte field. The alignment masks 4294967295 and 8191 are both one less
    // than a power of two, so only the upper limit can refuse them, whereas 6 fails the
    // power-of-two rule itself.
    const char* json;
    // A missing key is reported at the place where it should stand, such as "/ports/0/port". When
    // two ports or devices clash, the later one is named: a second port 0 is reported at
    // "/ports/1/port". A repeated DOS name is reported at the list as a whole.
    const char* message;
  } cases[] = {
      {"{", "not valid JSON"},
      {R"({"ports": [{"port": 8E5555}]})", "not valid JSON"},  // a number past a double's range
      {"[]", "/: expected an object"},
      {R"({"prots": []})", "/prots: unknown key"},
      // A key named twice would otherwise lose its first value without a word.
      {R"({"ports": [], "ports": []})", "/ports: named twice in one object"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 0}, {"target_id": 2, "type": 0, "serial": "A", "serial": "B"}]}]}]})",
       "/ports/0/buses/0/devices/1/serial: named twice in one object"},
      {R"({"registry": {"a/b~c": {"V": 1, "V": 2}}})", "/registry/a~1b~0c/V: named twice in one object"},
      {R"({"ports": [{"port": 0}, {"port": 0}]})", "/ports/1/port: port 0 is given twice"},
      {R"({"ports": [{"port": -1}]})", "/ports/0/port: expected a whole number from 0 to 255"},
      {R"({"ports": [{}]})", "/ports/0/port: missing"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 256, "type": 0}]}]}]})",
       "/ports/0/buses/0/devices/0/target_id: expected a whole number from 0 to 255"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1}]}]}]})",
       "/ports/0/buses/0/devices/0/type: missing"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 0, "vendor": "TOO LONG VENDOR"}]}]}]})",
       "/ports/0/buses/0/devices/0/vendor: longer than its 8-byte inquiry field"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "inquiry_hex": "0G"}]}]}]})",
       "/ports/0/buses/0/devices/0/inquiry_hex: 'G' is not a hex digit"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 0}, {"target_id": 1, "type": 0}]}]}]})",
       "/ports/0/buses/0/devices/1: a second device at the same path_id, target_id and lun"},
      {R"({"ports": [{"port": 0, "open_error": "ERROR_NOPE"}]})",
       "/ports/0/open_error: unknown error name \"ERROR_NOPE\""},
      {R"({"ports": [{"port": 0, "capabilities": {"alignment_mask": 6}}]})",
       "/ports/0/capabilities/alignment_mask: must be one less than a power of two"},
      {R"({"ports": [{"port": 0, "capabilities": {"alignment_mask": 4294967295}}]})",
       "/ports/0/capabilities/alignment_mask: must be one less than a power of two, at most the page size"},
      {R"({"ports": [{"port": 0, "capabilities": {"alignment_mask": 8191}}]})",
       "/ports/0/capabilities/alignment_mask: must be one less than a power of two, at most the page size"},
      {R"({"dos_devices": [{"name": "TAPE0"}, {"name": "tape0"}]})",
       "/dos_devices: the DOS name \"tape0\" is used twice"},
      {R"({"dos_devices": [{"name": "TAPE0", "address": {"port": 0, "path_id": 0, "target_id": 1}}]})",
       "/dos_devices/0/address/lun: missing"},
      {R"({"registry": {"K": {"V": 3}}})", "/registry/K/V: expected a text"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "controller_id": "A"}]}]}]})",
       "/ports/0/buses/0/devices/0/controller: missing: the first path of controller \"A\" describes it"},
      {R"({"ports": [{"port": 3, "buses": [{"devices": [{"target_id": 1, "type": 12, "controller_id": "A", "controller": {}},
          {"target_id": 2, "type": 12, "controller_id": "A", "faults": []}]}]}]})",
       "/ports/0/buses/0/devices/1/faults: controller \"A\" is described by its first path; leave this out"},
      {R"({"shared_state": ""})", "/shared_state: must not be empty"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "faults": [{"command": "INQUIRY", "sense_hex": "70 00", "sense_key": 5}]}]}]}]})",
       "/ports/0/buses/0/devices/0/faults/0/sense_key: give either sense_hex or sense_key, asc and ascq"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "faults": [{"command": "INQUIRY", "sense_hex": "7"}]}]}]}]})",
       "/ports/0/buses/0/devices/0/faults/0/sense_hex: odd number of hex digits"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "faults": [{"command": "INQUIRY", "status": 2, "writes_status": true}]}]}]}]})",
       "/ports/0/buses/0/devices/0/faults/0/writes_status: only with call_error"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "faults": [{"command": "INQUIRY", "call_error": 31, "status": 2}]}]}]}]})",
       "/ports/0/buses/0/devices/0/faults/0/call_error: a failed call has no status or sense unless writes_status"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "faults": [{"command": "INQUIRY", "status": 2, "sense_length": 8}]}]}]}]})",
       "/ports/0/buses/0/devices/0/faults/0/sense_length: give the sense too"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "faults": [{"command": "INQUIRY", "sense_key": 5, "sense_length": 300}]}]}]}]})",
       "/ports/0/buses/0/devices/0/faults/0/sense_length: expected a whole number from 0 to 255"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "faults": [{"command": "INQUIRY", "delay_ms": 5, "reaches_device": true}]}]}]}]})",
       "/ports/0/buses/0/devices/0/faults/0/reaches_device: a fault with only a delay lets the device answer anyway"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "faults": [{"command": "INQUIRY", "status": 8, "reaches_device": "yes"}]}]}]}]})",
       "/ports/0/buses/0/devices/0/faults/0/reaches_device: expected true or false"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "vpd_hex": {"80": "00 80 00 00"}}]}]}]})",
       "/ports/0/buses/0/devices/0/vpd_hex/80: expected a number from 0 to 255 or hexadecimal text"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "vpd_hex": {"0x80": 5}}]}]}]})", "/ports/0/buses/0/devices/0/vpd_hex/0x80: expected a text"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "controller": {"slot": "primary", "slot_hex": "00"}}]}]}]})",
       "/ports/0/buses/0/devices/0/controller/slot_hex: give either slot or slot_hex"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "controller": {"parameter_text": "A", "parameter_hex": "41"}}]}]}]})",
       "/ports/0/buses/0/devices/0/controller/parameter_hex: give either parameter_text or parameter_hex"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 12, "controller": {"parameter_hex": "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18"}}]}]}]})",
       "/ports/0/buses/0/devices/0/controller/parameter_hex: longer than its 24-byte field"},
      {R"({"time_scale": 2})", "/time_scale: expected a number from 0 to 1"},
      {R"({"registry": {"K": {"V": {"dword": -1}}}})", "/registry/K/V/dword: expected a whole number from 0 to 4294967295"},
      {R"({"registry": {"K": {"V": {"float": 1.5}}}})", "/registry/K/V/float: unknown key"},
      {R"({"registry": {"K": {"V": {"multi_sz": ["a", ""]}}}})", "/registry/K/V/multi_sz/1: an empty text would end the list"},
      {R"({"registry_open_errors": {"K": "ERROR_NOPE"}})", "/registry_open_errors/K: unknown error name"},
      {R"({"image_fault": {"kind": "eio", "block": 2}})", "/image_fault/kind: expected \"read_error\" or \"ends_after\""},
      {R"({"image_fault": {"kind": "read_error", "block": 0}})", "/image_fault/block: blocks count from 1"},
      {R"({"image_fault": {"kind": "read_error"}})", "/image_fault/block: missing"},
  };
  // A refused text must give no machine at all, however much of it could be read, so each row
  // checks both the absent machine and the error.
  for (const auto& c : cases) {
    const LabLoadResult result = LoadLabText(c.json);
    EXPECT_FALSE(result.machine.has_value()) << c.json;
    EXPECT_NE(result.error.find(c.message), std::string::npos)
        << c.json << "\n  said: " << result.error << "\n  want: " << c.message;
  }
}

// The parser's message quotes the input near the fault, which can hold bytes that are not
// printable. This test requires such bytes to be spelled out, and the whole message to be plain
// ASCII.
TEST(LabFile, ParseErrorsShowTheBytesTheyQuoteAsPlainText) {
  const struct {
    // Literals are split where the next character is a hex digit: without the break, the 2 of "2J"
    // would be read as part of the escape before it.
    std::string json;
    // The doubled backslash makes this the four characters \xFF, not the byte itself. A control
    // character such as 0x01 is expected in the other form, <U+0001>, which is how nlohmann::json
    // writes it in its messages.
    const char* quoted;  // what the error quotes the bytes as
  } cases[] = {
      {"\xFF\xFF", "\\xFF"},
      {"{\"ports\": \x9B" "2J}", "\\x9B"},
      {"{\"ports\": [\x7F]}", "\\x7F"},
      {"{\"serial\": \"A\xC3\"}", "\\xC3"},  // a string that is no UTF-8
      {"{\"ports\": \x01}", "<U+0001>"},
  };
  for (const auto& c : cases) {
    const LabLoadResult result = LoadLabText(c.json);
    EXPECT_FALSE(result.machine.has_value()) << c.json;
    EXPECT_NE(result.error.find("not valid JSON"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.quoted), std::string::npos) << result.error;
    // The allowed range is 0x20 to 0x7E, so line breaks are excluded too. Bytes from 0x80 up fail
    // whether char is signed (they are negative) or unsigned (they are above 0x7E). The cast to
    // unsigned char prints 0xFF as 255 rather than -1.
    for (const char ch : result.error)
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "a raw byte " << int(static_cast<unsigned char>(ch)) << " in "
                                            << result.error;
  }
}

TEST(LabFile, AFileInUtf16IsRefusedAsSuchAndOneInUtf8WithAByteOrderMarkLoads) {
  const std::string path = ::testing::TempDir() + "quarnell-lab-encoding.json";
  const struct {
    // The UTF-16 rows give the length, 6, because a string built from the literal alone would end
    // at its first NUL. Two bytes of mark and two 2-byte characters make up the 6.
    std::string bytes;
    const char* says;  // empty: the file loads
  } cases[] = {
      {std::string("\xFF\xFE{\0}\0", 6), "lab-encoding.json: is UTF-16 text; save it as UTF-8"},
      {std::string("\xFE\xFF\0{\0}", 6), "lab-encoding.json: is UTF-16 text; save it as UTF-8"},
      {"\xEF\xBB\xBF{}", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) {
    {
      // Binary mode keeps the bytes exactly as listed, and truncation drops the previous row,
      // since all rows share one path. The inner block closes the stream before the file is
      // loaded.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
    const LabLoadResult result = LoadLabFile(path);
    // Compares two truth values, so a row fails both when a bad encoding loads and when a good
    // file is refused.
    EXPECT_EQ(result.machine.has_value(), *c.says == '\0') << c.says << ": " << result.error;
    EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
  }
  std::remove(path.c_str());
}

// A file that cannot be opened comes back as an ordinary result with an error, like a faulty text.
// An exception would fail this test.
TEST(LabFile, AMissingFileIsNamed) {
  const LabLoadResult result = LoadLabFile("/nonexistent/lab.json");
  EXPECT_FALSE(result.machine.has_value());
  EXPECT_NE(result.error.find("/nonexistent/lab.json: cannot be opened"), std::string::npos);
}

TEST(LabFile, TheDefaultLabAndTheDocumentedExampleLoad) {
  // The returned value is dropped: this shows that building the default lab does not throw, and
  // nothing about its contents.
  EXPECT_NO_THROW(DefaultLab());
  // The example is reached by going up two folders from the path FixturePath builds, so moving
  // either folder breaks this test. It also keeps the example loadable whenever the format
  // changes.
  const LabLoadResult example = LoadLabFile(testing::FixturePath("../../docs/lab-example.json"));
  EXPECT_TRUE(example.machine.has_value()) << example.error;
}

TEST(LabFile, BuildsStandardInquiryDataFromTheFields) {
  const LabLoadResult result = LoadLabText(R"({"ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 4, "qualifier": 1, "type": 1, "vendor": "LABTAPE", "product": "LT-400", "revision": "01"}]}]}]})");
  ASSERT_TRUE(result.machine) << result.error;
  const auto& inquiry = result.machine->ports[0].buses[0].devices[0].inquiry;
  // An ASSERT, because the checks below index into these bytes and must not run on a shorter
  // block.
  ASSERT_EQ(inquiry.size(), 36u);
  // The qualifier takes the top three bits and the type the lower five: 1 << 5 | 1 = 0x21.
  EXPECT_EQ(inquiry[0], 0x21);  // qualifier 1, type 1
  EXPECT_EQ(inquiry[1], 0x80);  // tapes are removable
  // The additional length counts the bytes after this one: 36 - 5 = 31.
  EXPECT_EQ(inquiry[4], 31);
  // Three fixed fields of 8, 16 and 4 characters, 28 in all, each filled up with spaces and
  // without a NUL.
  EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.end()), "LABTAPE LT-400          01  ");
  EXPECT_EQ(result.machine->ports[0].buses[0].devices[0].pathId, 0);  // path defaults to the bus index
}

}  // namespace
}  // namespace quarnell::lab
