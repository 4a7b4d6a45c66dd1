// gtest main for every test binary: starts and stops the process layer, so that the same tests
// run in the serial build and under mpirun.
//
// Which tests run at several processes. A test that never calls the process layer (no rank, no
// process count, no message, no collective) does at two to four processes what it does at one,
// once per process. So the distributed runs go in steps, each recording for the next what the
// tests called (transport::CountedCalls before and after each test; calls in a suite's set-up or
// tear-down count for each of its tests):
//   at one process every test runs; those that called the process layer at all run at two;
//   at two processes those that exchanged (a collective, a message, a shared file) run at three
//   and four. A test that only asks for its rank and the process count gets a process other than
//   the first and a split domain at two; one that exchanges runs at every count.
// The record is made by the same program in the same build, so a new test that calls the
// process layer is in it the first time it runs. The process layer's own tests run whole at
// every count.
//   TALVO_TEST_RECORD_CALLERS=<file>     write the names of the tests that called the process
//                                        layer, one a line, and "end" as the last line
//   TALVO_TEST_RECORD_EXCHANGERS=<file>  the same for the tests that exchanged
//   TALVO_TEST_ONLY=<file>               run only the tests a record names; a missing or
//                                        unfinished record, or a name this program does not
//                                        have, fails the run
//   TALVO_TEST_WHOLE_FILES=<a,b,...>     test files (base names) whose tests every record names

#include "core/process/transport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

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

std::string FullName(const ::testing::TestInfo& t)
{
    return std::string(t.test_suite_name()) + "." + t.name();
}

// Records the tests that called the process layer (or only those that exchanged) and writes
// their names at the program's end.
class CallerRecorder : public ::testing::EmptyTestEventListener
{
  public:
    CallerRecorder(std::string path, bool exchangesOnly, std::set<std::string> wholeFiles)
        : path_(std::move(path)), exchangesOnly_(exchangesOnly), wholeFiles_(std::move(wholeFiles))
    {
    }

  private:
    std::uint64_t Calls() const
    {
        const transport::CallCounts c = transport::CountedCalls();
        return exchangesOnly_ ? c.exchanges : c.queries + c.exchanges;
    }
    void OnTestSuiteStart(const ::testing::TestSuite&) override
    {
        suiteStart_ = Calls();
        inTests_ = 0;
    }
    void OnTestStart(const ::testing::TestInfo&) override { testStart_ = Calls(); }
    void OnTestEnd(const ::testing::TestInfo& t) override
    {
        const std::uint64_t calls = Calls() - testStart_;
        inTests_ += calls;
        const std::string file = std::filesystem::path(t.file()).filename().string();
        if (calls > 0 || wholeFiles_.count(file))
            named_.insert(FullName(t));
    }
    void OnTestSuiteEnd(const ::testing::TestSuite& s) override
    {
        if (Calls() - suiteStart_ == inTests_)
            return;
        for (int i = 0; i < s.total_test_count(); ++i)
            if (s.GetTestInfo(i)->should_run())
                named_.insert(FullName(*s.GetTestInfo(i)));
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override
    {
        std::ofstream out(path_, std::ios::trunc);
        for (const std::string& name : named_)
            out << name << "\n";
        out << "end\n";
        if (!out.flush())
            std::fprintf(stderr, "cannot write the record %s\n", path_.c_str());
    }

    std::string path_;
    bool exchangesOnly_;
    std::set<std::string> wholeFiles_;
    std::set<std::string> named_;
    std::uint64_t suiteStart_ = 0;
    std::uint64_t testStart_ = 0;
    std::uint64_t inTests_ = 0;
};

std::set<std::string> SplitCommas(const char* text)
{
    std::set<std::string> parts;
    std::stringstream in(text ? text : "");
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty())
            parts.insert(part);
    return parts;
}

// Reads a record of callers into a gtest filter. Returns false with a message if the record is
// missing or unfinished.
bool FilterFromRecord(const std::string& path, std::string& filter, std::size_t& count,
                      std::string& error)
{
    std::ifstream in(path);
    if (!in)
    {
        error = "no record of the tests to run: " + path;
        return false;
    }
    std::string line;
    bool ended = false;
    count = 0;
    filter.clear();
    while (std::getline(in, line))
    {
        if (line == "end")
        {
            ended = true;
            break;
        }
        filter += (count++ ? ":" : "") + line;
    }
    if (!ended)
    {
        error = "the record of the tests to run is unfinished: " + path;
        return false;
    }
    // A filter without a pattern would run every test; this one matches none.
    if (count == 0)
        filter = "-*";
    return true;
}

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
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    if (transport::Rank() != 0)
    {
        // Other processes report only failures, so the output stays readable.
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new FailurePrinter);
    }
    // The records are written by the first process: at two processes every message and
    // collective of a test involves it.
    const std::set<std::string> wholeFiles = SplitCommas(std::getenv("TALVO_TEST_WHOLE_FILES"));
    if (transport::Rank() == 0)
    {
        if (const char* record = std::getenv("TALVO_TEST_RECORD_CALLERS"))
            listeners.Append(new CallerRecorder(record, false, wholeFiles));
        if (const char* record = std::getenv("TALVO_TEST_RECORD_EXCHANGERS"))
            listeners.Append(new CallerRecorder(record, true, wholeFiles));
    }
    std::size_t selected = 0;
    const char* only = std::getenv("TALVO_TEST_ONLY");
    if (only)
    {
        std::string filter;
        std::string error;
        if (!FilterFromRecord(only, filter, selected, error))
        {
            std::fprintf(stderr, "%s\n", error.c_str());
            transport::Stop();
            return 1;
        }
        GTEST_FLAG_SET(filter, filter);
    }
    const std::string runFolder = MakeRunFolder();
    int result = RUN_ALL_TESTS();
    if (only && static_cast<std::size_t>(::testing::UnitTest::GetInstance()->test_to_run_count()) !=
                    selected)
    {
        // A name in the record this program does not have: the record is another program's.
        std::fprintf(stderr, "%s names %zu tests, this program has %d of them\n", only, selected,
                     ::testing::UnitTest::GetInstance()->test_to_run_count());
        result = 1;
    }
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
