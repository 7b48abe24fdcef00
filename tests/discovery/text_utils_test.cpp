#include "discovery/text_utils.h"

#include <gtest/gtest.h>

#include "passthrough/alloc.h"

namespace quarnell {
namespace {

struct PrintableCase {
  const char* text;
  int n;
  const char* expected;  // null: no copy
};

TEST(CopyPrintableString, CutsTrailingBlanksAndMasksUnprintableBytes) {
  const PrintableCase cases[] = {
      {"AB\tC  ", 6, "AB_C"},
      {"   ", 3, ""},                      // only blanks: empty, not none
      {"A B  ", 5, "A B"},                 // inner blanks stay
      {"Disk\x7F\x80\xFF", 7, "Disk___"},  // DEL and high bytes
      {"ABCDEF", 3, "ABC"},                // only n bytes
      {"AB  ", 40, "AB"},                  // a count past the text stops at its end
      {"AB", 0, nullptr},
      {"", 4, nullptr},
      {nullptr, 4, nullptr},
  };
  for (const auto& c : cases) {
    char* copy = CopyPrintableString(c.text, c.n);
    if (c.expected == nullptr) {
      EXPECT_EQ(copy, nullptr) << (c.text ? c.text : "(null)");
    } else {
      ASSERT_NE(copy, nullptr) << c.text;
      EXPECT_STREQ(copy, c.expected) << c.text;
    }
    SafeFree(copy);
  }
}

TEST(FindSubstring, IsCaseSensitiveAndGuarded) {
  const char* text = "Lab Fibre Channel";
  EXPECT_EQ(FindSubstring(text, "Fibre"), text + 4);
  EXPECT_EQ(FindSubstring(text, "fibre"), nullptr);
  EXPECT_EQ(FindSubstring(text, ""), nullptr);
  EXPECT_EQ(FindSubstring(nullptr, "x"), nullptr);
  EXPECT_EQ(FindSubstring(text, nullptr), nullptr);
}

TEST(SafeFree, AcceptsNullAndAlwaysReturnsNull) {
  char* p = static_cast<char*>(CallocOrExit(4, 1));
  p = SafeFree(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(SafeFree(p), nullptr);
}

}  // namespace
}  // namespace quarnell
