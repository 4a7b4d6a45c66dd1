// gtest main for every test binary: starts and stops the process layer, so that the same tests
// run in the serial build and under mpirun.

#include "core/process/transport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

// Every scratch folder of a test binary's run (TempDir) lies inside one folder of the run,
// removed at its end: a death test's child ends without destructors, and its folders would be
// left behind otherwise. The child, started again with the same environment, finds the folder
// named in TALVO_TEST_ROOT and uses it. Returns the folder this process made, or "".
std::string MakeRunFolder()
{
    if (std::getenv("TALVO_TEST_ROOT"))
        return "";
    std::string pattern =
        (std::filesystem::temp_directory_path() / "talvo-test-run-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return "";
    setenv("TALVO_TEST_ROOT", pattern.c_str(), 1);
    setenv("TMPDIR", pattern.c_str(), 1); // std::filesystem::temp_directory_path
    return pattern;
}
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
    const std::string runFolder = MakeRunFolder();
    int result = RUN_ALL_TESTS();
    // Every process must agree: a failure on any process fails the run.
    result = transport::MaxReduceBroadcast(result);
    transport::Stop();
    if (!runFolder.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(runFolder, ignored);
    }
    return result;
}
