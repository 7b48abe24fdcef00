/*
 * Checks how array controllers are picked out of the adapter table by searching the inquiry text.
 * SetUp describes two ports whose devices differ in type, vendor and letter case, and the first
 * search in a test builds the table from them. Results follow port, bus and chain order, so the
 * expected lists depend on the order of the JSON.
 */
#include "discovery/controller_filter.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

class ControllerFilterTest : public testing::LabTest {
 protected:
  void SetUp() override {
    UseLab(R"({"ports": [
      {"port": 0, "buses": [
        {"devices": [{"target_id": 0, "type": 0, "vendor": "LABDISK", "product": "QTV7300 CLONE"},
                     {"target_id": 1, "type": 12, "vendor": "BELQUOR", "product": "BELQUOR CTL-12"}]},
        {"devices": [{"target_id": 2, "type": 12, "vendor": "QUANTEV", "product": "qtv7300"},
                     {"target_id": 3, "type": 12, "vendor": "ORVANTIS", "product": "ORVANTIS-A 7000"}]}]},
      {"port": 1, "buses": [
        {"devices": [{"target_id": 0, "type": 12, "vendor": "BQ", "product": "BQ-X7200 QTV7300"}]}]}]})");
  }
};

TEST_F(ControllerFilterTest, ListFollowsTableOrderAndMatchesCaseSensitively) {
  const auto list = FindArrayControllers();
  ASSERT_EQ(list->GetSize(), 4);
  // The device type plays no part: the type 0 disk is listed because its text contains a model
  // name.
  const char* expected[] = {"QTV7300 CLONE", "BELQUOR CTL-12", "ORVANTIS-A 7000", "BQ-X7200 QTV7300"};
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(std::strstr(list->GetAt(i)->InquiryText, expected[i]), nullptr) << i;
  EXPECT_EQ(list->GetAt(4), nullptr);  // a device naming two models is in once; "qtv7300" not at all
}

TEST_F(ControllerFilterTest, FindNthDeviceCountsFromOneInTableOrder) {
  ScsiDevice* second = FindNthDevice("QTV7300", 2);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(std::strstr(second->InquiryText, "BQ-X7200"), nullptr);
  EXPECT_EQ(FindNthDevice("QTV7300", 3), nullptr);
  EXPECT_EQ(FindNthDevice("QTV7300", 0), nullptr);
  EXPECT_EQ(FindNthDevice("QTV7300", -1), nullptr);
  // Any piece of the inquiry text will do, here the end of "CTL-12".
  EXPECT_NE(FindNthDevice("12", 1), nullptr);
}

TEST_F(ControllerFilterTest, NoControllerGivesAnEmptyList) {
  // Nothing has built the table since SetUp, so the lab can be replaced without a reset.
  UseLab("{}");
  const auto list = FindArrayControllers();
  EXPECT_EQ(list->GetSize(), 0);
  EXPECT_EQ(list->GetAt(0), nullptr);
}

}  // namespace
}  // namespace quarnell
