// gtest main for every test binary: starts and stops the process layer, so that the same tests
// run in the serial build and under mpirun.

#include "core/process/transport.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
// On processes other than the first: one line per failed assertion, tagged with the process.
class FailurePrinter : public ::testing::EmptyTestEventListener
{
    void OnTestPartResult(const ::testing::TestPartResult& r) override
    {
        if (r.failed())
            std::printf("[process %d] %s:%d: %s\n", transport::Rank(),
                        r.file_name() ? r.file_name() : "?", r.line_number(), r.summary());
    }
};
} // namespace

int main(int argc, char** argv)
{
    transport::Start(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (transport::Rank() != 0)
    {
        // Other processes report only failures, so the output stays readable.
        auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new FailurePrinter);
    }
    int result = RUN_ALL_TESTS();
    // Every process must agree: a failure on any process fails the run.
    result = transport::MaxReduceBroadcast(result);
    transport::Stop();
    return result;
}
