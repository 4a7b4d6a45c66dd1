// Probes of the unit tests' records of the tests that call the process layer
// (tests/support/test_main.cpp, checked by tests/support/records_check.py): each does one kind of
// call, or none.

#include "core/process/transport.h"

#include <gtest/gtest.h>

namespace
{
TEST(RecordProbe, CallsNothing)
{
    SUCCEED();
}

TEST(RecordProbe, AsksTheProcessCount)
{
    EXPECT_GE(transport::Size(), 1);
}

TEST(RecordProbe, Exchanges)
{
    EXPECT_EQ(transport::MaxReduceBroadcast(transport::Rank()), transport::Size() - 1);
}

// The suite's set-up exchanges, its test calls nothing itself.
class RecordProbeSuite : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { transport::Barrier(); }
};

TEST_F(RecordProbeSuite, CallsNothingItself)
{
    SUCCEED();
}
} // namespace
