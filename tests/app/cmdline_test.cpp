#include "app/modapuzr.h"
#include "core/gridio/endstate.h"
#include "core/process/transport.h"
#include "tests/support/test_support.h"

#include "core/errors.h"

#include <cfenv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(CommandLine, ToUpperCase)
{
    EXPECT_EQ(ToUpperCase("warning"), "WARNING");
    EXPECT_EQ(ToUpperCase("MiXed-1_z\xC3\xA4"), "MIXED-1_Z\xC3\xA4");
    EXPECT_EQ(ToUpperCase(""), "");
}

TEST(CommandLine, OptionScan)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int level;
        std::string file;
        std::vector<int> controlFiles;
    };
    const std::vector<Case> cases = {
        {"no options", {"a.ctl"}, 4, "", {1}},
        {"small letters", {"-diaglevel:warning", "a.ctl"}, 2, "", {2}},
        {"each level", {"-diaglevel:FATAL"}, 0, "", {}},
        {"error", {"-diaglevel:Error"}, 1, "", {}},
        {"info", {"-diaglevel:info"}, 3, "", {}},
        {"unknown word", {"-diaglevel:verbose"}, 4, "", {}},
        {"no colon is a control file", {"-diaglevel", "x"}, 4, "", {1, 2}},
        {"file and mode",
         {"a.ctl", "-diagfile:d.xml", "-mode:routing", "b.ctl"},
         4,
         "d.xml",
         {1, 4}},
        {"dump options anywhere",
         {"x-dumpmode:3", "-closeAfterDump", "-repairAfterDump", "c"},
         4,
         "",
         {4}},
        // Only the last occurrence is an option; the earlier one is taken as a control file.
        {"option twice", {"-diagfile:a.xml", "-diagfile:b.xml"}, 4, "b.xml", {1}},
        {"short argument", {"-mode"}, 4, "", {1}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        std::vector<char*> argv{const_cast<char*>("talvovzo64")};
        for (const std::string& a : k.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        CommandLineOptions o = ScanCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(o.diagLevel, k.level);
        EXPECT_EQ(o.diagFile, k.file);
        EXPECT_EQ(o.controlFiles, k.controlFiles);
    }
}

// The SIGINT handler changes the state of the current run only, and nothing once it is gone.
TEST(Signals, InterruptTouchesOnlyTheCurrentRun)
{
    {
        ModellApplication app;
        EXPECT_EQ(controlstate::Get(), 0);
        OnInterrupt(SIGINT);
        EXPECT_EQ(controlstate::Get(), 1);
        controlstate::Set(3);
        OnInterrupt(SIGINT); // any state other than 0 stays
        EXPECT_EQ(controlstate::Get(), 3);
    }
    controlstate::Set(0);
    // No run: SIGINT takes its default action, as SIGTERM does (a child, which it ends).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        OnInterrupt(SIGINT);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(controlstate::Get(), 0);
    std::signal(SIGINT, SIG_DFL);
}

// SIGTERM is kept whatever the run is doing: in a spin-up repetition that has staged its end
// state (the request ends the run after the step) and while the end state is written (exit 99).
TEST(Signals, TerminateKeptWhileTheEndStateIsStaged)
{
    {
        ModellApplication app;
        SetInteractiveConsole(false);
        endstate::g_pending = 1;
        OnTerminate(SIGTERM);
        EXPECT_EQ(controlstate::Get(), controlstate::kFinishRequested);
        controlstate::Set(99);
        SetEndStateWriting(true);
        OnTerminate(SIGTERM);
        EXPECT_EQ(RunExitCode(controlstate::Get()), 99);
        SetEndStateWriting(false);
        endstate::g_pending = 0;
        controlstate::Set(0);
        SetInteractiveConsole(true);
    }
}

// A finish request that lands while the main thread agrees the step's state (after it read the
// state, before it wrote the agreed one) is kept until the run acts on it.
TEST(Signals, RequestBetweenReadAndWriteIsKept)
{
    for (const bool terminate : {true, false})
    {
        SCOPED_TRACE(terminate ? "SIGTERM" : "SIGINT in a batch job");
        ModellApplication app;
        SetInteractiveConsole(false);
        const int read = app.ControlState();
        EXPECT_EQ(read, 0);
        if (terminate)
            OnTerminate(SIGTERM);
        else
            OnInterrupt(SIGINT);
        app.SetControlState(read); // the agreement of a step without request
        EXPECT_EQ(app.ControlState(), controlstate::kFinishRequested);
        app.SetControlState(1); // agreed: finish after this step
        app.SetControlState(0);
        EXPECT_EQ(app.ControlState(), 0);
        SetInteractiveConsole(true);
    }
}

// The exit code of a run: 99 whenever a finish was asked for, also by a signal in the last step
// (the control state not yet agreed); 0 otherwise.
TEST(Signals, RunExitCodes)
{
    const struct
    {
        int state;
        int code;
    } cases[] = {{0, 0}, {1, 99}, {3, 0}, {controlstate::kFinishRequested, 99}, {99, 99}};
    for (const auto& k : cases)
        EXPECT_EQ(RunExitCode(k.state), k.code) << k.state;
}

// The folders of the end state: the state file's own (a sub-folder, an absolute name) first,
// then the output folder; a start looks in the input and output folders and, once the names are
// known, beside the state files.
TEST(EndStateFolders, NamedInOnePlace)
{
    const EndStateFolderSet early = EndStateFolders("in/", "out/", "", "");
    EXPECT_TRUE(early.written.empty());
    EXPECT_EQ(early.looked, (std::vector<std::string>{"in/", "out/"}));
    const EndStateFolderSet sub =
        EndStateFolders("in/", "out/", "in/states/soil_state_0", "out/states/soil_state_0");
    EXPECT_EQ(sub.written, (std::vector<std::string>{"out/states", "out/"}));
    EXPECT_EQ(sub.looked, (std::vector<std::string>{"in/", "out/", "in/states", "out/states"}));
    const EndStateFolderSet absolute =
        EndStateFolders("", "", "/data/run/soil_state_1", "/data/run/soil_state_1");
    EXPECT_EQ(absolute.written, (std::vector<std::string>{"/data/run", ""}));
    EXPECT_EQ(absolute.looked, (std::vector<std::string>{"", "", "/data/run", "/data/run"}));
}

// Without a terminal on standard input SIGINT asks nobody: it finishes the run like the menu's 1;
// SIGTERM does the same (over a pending Ctrl-C too), and a stop without saving stays.
TEST(Signals, BatchInterruptAndTerminateFinishTheRun)
{
    {
        ModellApplication app;
        SetInteractiveConsole(false);
        OnInterrupt(SIGINT);
        EXPECT_EQ(controlstate::Get(), controlstate::kFinishRequested);
        controlstate::Set(0);
        OnTerminate(SIGTERM);
        EXPECT_EQ(controlstate::Get(), controlstate::kFinishRequested);
        controlstate::Set(1);
        OnTerminate(SIGTERM);
        EXPECT_EQ(controlstate::Get(), controlstate::kFinishRequested);
        controlstate::Set(2);
        OnTerminate(SIGTERM);
        EXPECT_EQ(controlstate::Get(), 2);
        controlstate::Set(0);
        SetInteractiveConsole(true);
    }
    std::signal(SIGINT, SIG_DFL);
}

// Only a terminal on standard input answers the Ctrl-C menu: a pipe (mpiexec.mpich gives the
// first process one, whose end would read as an answer), /dev/null and a file do not.
TEST(Signals, OnlyATerminalAnswersTheMenu)
{
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    struct Case
    {
        const char* name;
        int fd; // becomes standard input
        bool answers;
    };
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int null = ::open("/dev/null", O_RDONLY);
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(null, 0);
    std::vector<Case> cases = {{"a pipe", pipeEnds[0], false}, {"/dev/null", null, false}};
    if (terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0)
        cases.push_back(
            {"a pseudo-terminal", ::open(::ptsname(terminal), O_RDWR | O_NOCTTY), true});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.fd, 0);
        ASSERT_GE(::dup2(c.fd, STDIN_FILENO), 0);
        EXPECT_EQ(StandardInputMayAnswer(), c.answers);
        ::close(c.fd);
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ::close(pipeEnds[1]);
    if (terminal >= 0)
        ::close(terminal);
}

// --help, -help and -h ask for the usage; a name that merely holds them does not.
TEST(CommandLine, HelpIsAskedForByWholeArguments)
{
    const char* help[] = {"talvo", "run.txt", "--help"};
    const char* shortHelp[] = {"talvo", "-h"};
    const char* none[] = {"talvo", "run--help.txt", "-hx"};
    EXPECT_TRUE(AsksForHelp(3, const_cast<char**>(help)));
    EXPECT_TRUE(AsksForHelp(2, const_cast<char**>(shortHelp)));
    EXPECT_FALSE(AsksForHelp(3, const_cast<char**>(none)));
}

// An integer division by zero ends the process with a FATAL line instead of looping forever in
// the handler; a trapping floating-point division completes with infinity and sets the flag.
TEST(SignalsDeathTest, IntegerDivisionEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InstallFloatingPointHandler();
            int quotient = 7;
            int remainder = 0;
            const int zero = 0;
            // The division in machine code: in C++ it is undefined and a sanitizer stops it first.
            asm volatile("cltd\n\tidivl %2" : "+a"(quotient), "=&d"(remainder) : "r"(zero));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(errc::IntegerDivisionSignal & 0xFF),
        "FATAL: integer division by zero or overflow \\(SIGFPE\\)");
    EXPECT_EXIT(
        {
            InstallFloatingPointHandler();
            feenableexcept(FE_DIVBYZERO);
            volatile double zero = 0;
            volatile double x = 1 / zero;
            std::_Exit(std::isinf(x) && FloatingPointErrorFlag() == 1 ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(Signals, FloatingPointErrorIsReportedOnce)
{
    ResetFloatingPointErrorFlag();
    OnFloatingPointError(SIGFPE);
    EXPECT_EQ(FloatingPointErrorFlag(), 1);
    OnFloatingPointError(SIGFPE);
    EXPECT_EQ(FloatingPointErrorFlag(), 1);
    ResetFloatingPointErrorFlag();
    std::signal(SIGFPE, SIG_DFL);
}

// The shell sees the low 8 bits of a code; a non-zero code whose low 8 bits are 0 must not read
// as success.
TEST(ExitStatus, LowBitsAndNeverZeroForAFailure)
{
    struct Case
    {
        int code;
        int status;
    };
    const Case cases[] = {{0, 0}, {2, 2}, {255, 255}, {256, 255}, {512, 255}, {1400, 1400}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(transport::ExitStatus(c.code), c.status);
        EXPECT_EQ(transport::ExitStatus(c.code) & 0xFF, c.status & 0xFF);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(transport::AbortAll(1400), testing::ExitedWithCode(120), "");
    EXPECT_EXIT(transport::AbortAll(256), testing::ExitedWithCode(255), "");
    EXPECT_EXIT(transport::AbortAll(4), testing::ExitedWithCode(4), "");
}
