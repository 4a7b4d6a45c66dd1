// The run driver's own units: the dump options, the control-state agreement and the menus, the
// coupling handshake with a shell-script partner, the spin-up decisions and the pre-spin-up's
// day-end test.

#include "app/modapuzr.h"
#include "core/errors.h"
#include "tests/support/test_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// The returned pointers aim into the caller's strings, so args must outlive the result and must
// not grow or change while it is in use. The closing null mirrors the argv that main receives; it
// is not part of the count, which is why callers pass args.size() and not argv.size().
std::vector<char*> Argv(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// True for whatever stat can reach, a directory included; a path that cannot be reached counts as
// absent, the same as a missing file.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Runs the current test in dir and returns to the old working directory at the end.
class WorkIn
{
  public:
    // The working directory belongs to the whole process, so threads and shell children started
    // afterwards work in dir too. Tests declare this object after their TempDir: destruction runs
    // in reverse order, so the process has left the folder before the TempDir goes.
    explicit WorkIn(const std::string& dir)
    {
        char buffer[4096];
        // If the old directory cannot be read, "." makes the later return a change to the current
        // place.
        old_ = ::getcwd(buffer, sizeof buffer) ? buffer : ".";
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    ~WorkIn() { (void)::chdir(old_.c_str()); }

  private:
    std::string old_;
};
} // namespace

TEST(DumpOptions, ArgumentsAndTheirCount)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        bool dump, close, repair;
        long max;
        const char* info; // expected INFO text, or null
    };
    const Case cases[] = {
        {"none", {"talvo", "a.ctl"}, false, false, false, 0, nullptr},
        {"alone", {"talvo", "-dumpmode"}, true, false, false, 0, nullptr},
        {"count",
         {"talvo", "-dumpmode:25"},
         true,
         false,
         false,
         25,
         "max dumpfiles given in argument -dumpmode:25 read as 25"},
        {"digits then letters", {"talvo", "-dumpmode:12xy"}, true, false, false, 12, "read as 12"},
        {"close and repair",
         {"talvo", "-closeAfterDump", "-repairAfterDump"},
         false,
         true,
         true,
         0,
         nullptr},
        // One argument with both words: dump mode only.
        {"both in one", {"talvo", "-dumpmode-closeAfterDump"}, true, false, false, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        std::vector<std::string> args = c.args;
        std::vector<char*> argv = Argv(args);
        // The count leaves out the null pointer at the end of argv, as argc does.
        const DumpOptions d =
            ParseDumpOptions(log.Log(), static_cast<int>(args.size()), argv.data());
        EXPECT_EQ(d.dumpMode, c.dump);
        EXPECT_EQ(d.closeAfterDump, c.close);
        EXPECT_EQ(d.repairAfterDump, c.repair);
        EXPECT_EQ(d.maxDumpFiles, c.max);
        // A case without an expected text demands that no INFO entry appears at all, so a plain
        // -dumpmode must not report a count.
        if (c.info)
            EXPECT_NE(log.Console().find(c.info), std::string::npos) << log.Console();
        else
            EXPECT_EQ(log.Console().find("INFO"), std::string::npos) << log.Console();
    }
}

// Three ways to have no usable count: letters only, nothing after the colon, and a value far
// beyond the range of a 64-bit integer. Compare "12xy" in the test above, which passes because it
// begins with digits. Each one must throw the code and name the whole argument in the XML log.
TEST(DumpOptions, CountThatIsNoNumberFails)
{
    for (const char* arg : {"-dumpmode:abc", "-dumpmode:", "-dumpmode:99999999999999999999999"})
    {
        SCOPED_TRACE(arg);
        CapturedLog log;
        std::vector<std::string> args = {"talvo", arg};
        std::vector<char*> argv = Argv(args);
        EXPECT_CODE(errc::DumpCount, ParseDumpOptions(log.Log(), 2, argv.data()));
        const std::string xml = log.CloseAndReadXml();
        EXPECT_NE(xml.find("Error in argument list: invalid number of max dumpfiles given in "
                           "argument " +
                           std::string(arg)),
                  std::string::npos)
            << xml;
    }
}

TEST(ControlState, MenuAnswers)
{
    struct Case
    {
        const char* input;
        int choice;
    };
    // Blanks before the number are skipped, a word gives 0 (continue), and input that is empty or
    // blank gives 1. A number outside the menu, such as 9, is handed back as it is; the wait menu
    // further down turns such a number into 0.
    const Case cases[] = {{"1", 1}, {"   3\n", 3}, {"2", 2}, {"x", 0},
                          {"", 1},  {"  ", 1},     {"9", 9}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        EXPECT_EQ(ReadMenuChoice(in), c.choice);
    }
}

// One process: state 1 shows the menu and takes the answer; any other state becomes 0 without
// a menu.
TEST(ControlState, AgreementActsOnCtrlCOnly)
{
    struct Case
    {
        int state;
        const char* input;
        int agreed;
        bool menu;
    };
    // The rows without a menu carry an answer that would give another result if it were read:
    // state 3 with "1" waiting must still agree on 0, and the finish request with "0" waiting must
    // still agree on 1.
    const Case cases[] = {{1, "1", 1, true},
                          {1, "3", 3, true},
                          {1, "a", 0, true},
                          {0, "1", 0, false},
                          {3, "1", 0, false},
                          {99, "1", 0, false},
                          // SIGTERM, or SIGINT in a batch job: finish without the menu.
                          {controlstate::kFinishRequested, "0", 1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.state) + " " + c.input);
        CapturedLog log;
        std::istringstream in(c.input);
        EXPECT_EQ(AgreeControlState(c.state, log.Log(), in), c.agreed);
        // Compared with the flag in both directions: the menu has to appear for state 1 and has to
        // be absent for the other rows.
        EXPECT_EQ(log.Console().find("Ctrl-C: cancel the model? \n0 = no (continue)\n1 = cancel "
                                     "with next interval") != std::string::npos,
                  c.menu);
    }
}

TEST(ControlState, WaitMenuAnswers)
{
    struct Case
    {
        const char* input;
        int state;
    };
    // Only 1 and 3 come back as themselves; other numbers, words and empty input mean 0, so the
    // wait goes on. The answer 2 does not return a state but throws, and is therefore tested
    // outside the table.
    const Case cases[] = {{"0", 0}, {"1", 1}, {"3", 3}, {"-1", 0}, {"7", 0}, {"abc", 0}, {"", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        EXPECT_EQ(ReadWaitMenuChoice(in), c.state);
    }
    std::istringstream two("2");
    EXPECT_CODE(errc::ConsoleCancel, ReadWaitMenuChoice(two));
}

TEST(Coupling, SemaphoreCommands)
{
    // The starting state 5 differs from the result of every known command (0 to 3), so getting 5
    // back proves that the line left the state alone.
    struct Case
    {
        const char* line;
        int state; // from state 5
    };
    // A command word may also end with the line, as "StopWithoutSaving" does without its
    // semicolon. An unknown word such as "Pause" keeps the state.
    const Case cases[] = {
        {"Command=SaveAndContinue;", 3},  {"Command=Continue;", 0}, {"Command=Finish;", 1},
        {"Command=StopWithoutSaving", 2}, {"no command here", 5},   {"Command=Pause;", 5},
        {"Command=;Finish", 5}, // the word ends at the first other character
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SemaphoreCommand(c.line, 5), c.state);
    }
}

TEST(Coupling, WaitDueByLetter)
{
    // The date reads minute, hour, day, month, year; a mark has the same order without the minute.
    const ModelDate date{0, 6, 15, 3, 2001};
    const CouplingMark same{6, 15, 3, 2001};
    const CouplingMark otherDay{6, 14, 3, 2001};
    const CouplingMark first; // before any wait: -1 everywhere
    for (char letter : {'H', 'D', 'M', 'Y'})
    {
        SCOPED_TRACE(letter);
        EXPECT_TRUE(CouplingUnitChanged(letter, date, first));
        EXPECT_FALSE(CouplingUnitChanged(letter, date, same));
    }
    EXPECT_TRUE(CouplingUnitChanged('I', date, same));
    EXPECT_TRUE(CouplingUnitChanged('D', date, otherDay));
    // Each letter compares its own unit only: the hour is 6 in both, so H is not due although the
    // day went from 14 to 15.
    EXPECT_FALSE(CouplingUnitChanged('H', date, otherDay));
    // An unknown letter is not due even against the unset mark, which makes the four known letters
    // due.
    EXPECT_FALSE(CouplingUnitChanged('X', date, first));
}

// The partner is a shell script that writes its semaphore file the safe way (temporary name,
// then rename) a little later; the wait finds it and takes its command.
TEST(Coupling, WaitForAShellPartner)
{
    TempDir dir;
    WorkIn here(dir.Path());
    CapturedLog log;
    ModellApplication app;
    app.SetLog(&log.Log());
    std::istringstream console("");
    app.SetConsole(&console);
    // The closing & puts the partner in the background, so the shell returns 0 at once and the
    // wait begins before the file exists. The rename stays within one folder, so the wait cannot
    // find a half-written file.
    ASSERT_EQ(std::system("(sleep 0.3; printf 'Command=Finish;\\nrest\\n' > sem.tmp.$$; "
                          "mv sem.tmp.$$ partner.sem) &"),
              0);
    // Finish is state 1, which must be both returned and stored in the application.
    EXPECT_EQ(app.WaitForFile("partner.sem", 20), 1);
    EXPECT_EQ(app.ControlState(), 1);
    EXPECT_NE(log.Console().find("waiting for external synchronisation file partner.sem..."
                                 "found it! "),
              std::string::npos)
        << log.Console();
    // The file stays: the configuration deletes it after reading the external grids.
    EXPECT_TRUE(Exists("partner.sem"));
}

// Ctrl-C during the wait: the wait menu; 2 cancels through the FATAL path, 1 and 3 become the
// state that the semaphore's command may then replace.
TEST(Coupling, CtrlCDuringTheWait)
{
    TempDir dir;
    WorkIn here(dir.Path());
    {
        CapturedLog log;
        ModellApplication app;
        app.SetLog(&log.Log());
        std::istringstream console("2");
        app.SetConsole(&console);
        // State 1 is what brings up the menu, so no real signal has to be sent. The file never.sem
        // is not written by anyone; the answer 2 is what ends this wait.
        app.SetControlState(1);
        EXPECT_CODE(errc::ConsoleCancel, app.WaitForFile("never.sem", 10));
        EXPECT_NE(log.Console().find("Ctrl-C pressed while waiting for never.sem\nCancel the "
                                     "model? \n0 = no (continue)\n2 = cancel now"),
                  std::string::npos);
        EXPECT_NE(log.Console().find("Exception in Modellapplication::WaitForFile() caught!"),
                  std::string::npos);
    }
    struct Case
    {
        const char* answer;
        const char* command;
        int state;
    };
    const Case cases[] = {
        {"3", "no command\n", 3}, {"1", "no command\n", 1}, {"1", "Command=Continue;\n", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.answer) + " " + c.command);
        CapturedLog log;
        ModellApplication app;
        app.SetLog(&log.Log());
        std::istringstream console(c.answer);
        app.SetConsole(&console);
        app.SetControlState(1);
        // The cases share one folder. A file left by the case before would be found at once, with
        // the old command in it.
        std::remove("late.sem");
        // The partner writes under another name and renames, so the wait sees the whole command or
        // no file. It holds c by reference, which is valid because the thread is joined before the
        // loop moves on.
        std::thread partner(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                WriteFile("late.tmp", c.command);
                std::rename("late.tmp", "late.sem");
            });
        app.WaitForFile("late.sem", 10);
        partner.join();
        EXPECT_EQ(app.ControlState(), c.state);
    }
    // A signal's handling is process-wide and would outlast this test, so SIGINT gets its default
    // action back for the tests that follow.
    std::signal(SIGINT, SIG_DFL);
}

// The inform file appears under its target name only when complete; the temporary name is this
// process's own and never left behind; the partner script sees the text.
TEST(Coupling, InformAShellPartner)
{
    TempDir dir;
    WorkIn here(dir.Path());
    CapturedLog log;
    ModellApplication app;
    app.SetLog(&log.Log());
    // The partner looks for the file up to 100 times, 0.05 s apart, so it gives up after about 5 s
    // and does not linger if the file fails to appear.
    ASSERT_EQ(std::system("(i=0; while [ ! -f to_partner ] && [ $i -lt 100 ]; do sleep 0.05; "
                          "i=$((i+1)); done; cat to_partner > seen) &"),
              0);
    // A planted file under the old fixed name is neither used nor touched.
    WriteFile(ModellApplication::kTemporarySemaphore, "planted");
    app.InformExternalModel("to_partner", "Command=Continue;");
    app.InformExternalModel("to_partner_Done", "Command=Finish;");
    EXPECT_EQ(ReadFile("to_partner_Done"), "Command=Finish;");
    EXPECT_EQ(ReadFile(ModellApplication::kTemporarySemaphore), "planted");
    // The shell creates "seen" empty before cat writes to it, so the loop waits for text and not
    // for the file's existence. It too is bounded, at 100 times 50 ms.
    for (int i = 0; i < 100 && ReadFile("seen").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFile("seen"), "Command=Continue;");
    // The temporary name is the fixed name plus this process's number, so processes sharing a
    // folder do not write to the same file.
    const std::string own = std::string(ModellApplication::kTemporarySemaphore) + "." +
                            std::to_string(static_cast<long>(::getpid()));
    EXPECT_FALSE(Exists(own));

    // A target that cannot be reached: an ERROR entry and a code, never silence.
    EXPECT_CODE(errc::SemaphoreWrite, app.InformExternalModel("no/such/dir/sem", "x"));
    EXPECT_NE(log.Console().find("cannot rename the semaphore file"), std::string::npos)
        << log.Console();
    // The temporary file must be gone after a failed rename as well.
    EXPECT_FALSE(Exists(own));
}

TEST(SpinUp, Repetitions)
{
    struct Case
    {
        const char* name;
        int spinUp;
        bool routingOnly;
        int counter, repeatCnt, state;
        bool repeats;
    };
    // A repetition follows only with switch 1, no routing-only run, state 0 and a counter below
    // the repeat count: 2 of 3 repeats, 3 of 3 does not. Each later row changes one of these
    // conditions from the first row.
    const Case cases[] = {
        {"first of three", 1, false, 1, 3, 0, true},
        {"second of three", 1, false, 2, 3, 0, true},
        {"last", 1, false, 3, 3, 0, false},
        {"switch 2 runs once", 2, false, 1, 3, 0, false},
        {"routing-only", 1, true, 1, 3, 0, false},
        {"Ctrl-C finish ends the run", 1, false, 1, 3, 99, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpinUpRepeats(c.spinUp, c.routingOnly, c.counter, c.repeatCnt, c.state),
                  c.repeats);
    }
}

TEST(SpinUp, LastStepOfDay)
{
    struct Case
    {
        std::int64_t minute, hour;
        double shift;
        bool last;
    };
    // The shift is in minutes and is added to the time; the step is the last one when the sum
    // reaches 24:00. So 23:00 plus 60 and 23:30 plus 30 are last, while 23:45 plus 0 is not. The
    // day's end is written as hour 24; hour 0 is its beginning, and 0:00 plus 60 is only 1:00.
    const Case cases[] = {{0, 24, 0, true},  {0, 23, 0, false},  {0, 23, 60, true},
                          {0, 0, 60, false}, {30, 23, 30, true}, {45, 23, 0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
        EXPECT_EQ(IsLastStepOfDay(c.minute, c.hour, c.shift), c.last);
    }
}

// Without a complete initialisation nothing is flushed and no object is asked for final output.
TEST(ClearMemory, AfterAFailedSetUp)
{
    CapturedLog log;
    ModellApplication app;
    app.SetLog(&log.Log());
    app.ClearMemory();
    // The whole console text is compared, so a single extra message, for example from a flush,
    // fails the test.
    EXPECT_EQ(log.Console(),
              "reached end of simulation sucessfully\no.k.\n\ndeleting modules...\n");
}

// Initialisation failures: every failure leaves through init's FATAL entry with its code.
TEST(Init, FailuresLeaveWithTheirCode)
{
    TempDir dir;
    const std::string fixture = std::string(TALVO_TEST_DATA) + "/config/data/control.txt";
    WriteFile(dir.File("basin.ctl"), ReadFile(fixture));
    struct Case
    {
        const char* name;
        std::string file;
        int code;
        const char* text;
    };
    // The file name alone has 2401 characters, one more than allowed, so the case holds whatever
    // the length of the folder's path. The last case opens a readable control file and fails only
    // on a missing entry.
    const Case cases[] = {
        {"name longer than 2400", dir.File(std::string(2401, 'c')), errc::NameTooLong,
         "is longer than 2400 characters"},
        {"missing file", dir.File("missing.ctl"), errc::ControlFileOpen, "missing.ctl"},
        {"control file without zone grid", dir.File("basin.ctl"), errc::ControlFileEntry,
         "error in control file, [zone_grid]; (EOF)not found!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        // The count "abc" is invalid too, yet each case expects the code of its file: the failure
        // of the control file has to win over that of the dump option.
        std::vector<std::string> args = {"talvo", c.file, "-dumpmode:abc"};
        std::vector<char*> argv = Argv(args);
        ModellApplication app;
        EXPECT_CODE(c.code, app.init(&log.Log(), 3, argv.data(), 1));
        const std::string console = log.Console();
        EXPECT_NE(console.find(c.text), std::string::npos) << console;
        EXPECT_NE(console.find("exceptions in ModellApplication::init() caught!"),
                  std::string::npos);
        EXPECT_FALSE(app.InitComplete());
        // Clearing up has to work after a set-up that stopped at any of these three points.
        app.ClearMemory();
    }
}
