#include "passthrough/request_result.h"

#include <gtest/gtest.h>

namespace quarnell {
namespace {

TEST(RequestResult, EveryStatusFallsInItsCategory) {
  struct Case {
    bool callSucceeded;
    bool made;  // a request block exists
    std::uint8_t status;
    RequestResult result;
    int statusOf;
  };
  const Case cases[] = {
      {false, true, 0x00, RequestResult::CallFailed, kPassThroughCallFailed},  // a stale GOOD is no answer
      {true, false, 0x00, RequestResult::CallFailed, kPassThroughCallFailed},
      {true, true, 0x00, RequestResult::Good, 0x00},
      {true, true, 0x02, RequestResult::CheckCondition, 0x02},
      {true, true, 0x08, RequestResult::OtherStatus, 0x08},
      {true, true, 0x18, RequestResult::OtherStatus, 0x18},
  };
  for (const Case& c : cases) {
    PassThroughRequest request{};
    request.Spt.ScsiStatus = c.status;
    const PassThroughRequest* r = c.made ? &request : nullptr;
    EXPECT_EQ(ResultOf(c.callSucceeded, r), c.result) << int{c.status};
    EXPECT_EQ(StatusOf(c.callSucceeded, r), c.statusOf) << int{c.status};
    EXPECT_EQ(IsGood(c.callSucceeded, r), c.result == RequestResult::Good) << int{c.status};
  }
}

// Sense is read only as far as it was asked for, whatever length the
// driver left, and through the one parser for either format.
TEST(RequestResult, SenseIsReadWithinWhatWasAskedFor) {
  PassThroughRequest request{};
  request.Spt.SenseInfoLength = 0xFF;
  EXPECT_EQ(SenseLengthOf(request), kRequestedSenseLength);
  request.Spt.SenseInfoLength = 0;
  EXPECT_FALSE(SenseOf(request).has_value());

  request.SenseBuf[0] = 0x70;  // fixed format: key in byte 2, codes in 12 and 13
  request.SenseBuf[2] = 0x05;
  request.SenseBuf[12] = 0x24;
  request.Spt.SenseInfoLength = 18;
  auto sense = SenseOf(request);
  ASSERT_TRUE(sense.has_value());
  EXPECT_EQ(sense->key, 0x05);
  EXPECT_TRUE(sense->hasCodes);
  EXPECT_EQ(sense->asc, 0x24);
  request.Spt.SenseInfoLength = 12;  // stops before the codes
  sense = SenseOf(request);
  ASSERT_TRUE(sense.has_value());
  EXPECT_FALSE(sense->hasCodes);
}

}  // namespace
}  // namespace quarnell
